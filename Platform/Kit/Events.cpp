/*
 * Turns Qt's key and mouse events into the plain structs views read, and names the editing command
 * a key stands for. KeyEvent::fromQt() translates the key and modifiers, and commandForKeyEvent()
 * decides from the resulting code and the Shift flag alone. Mouse presses also go through one
 * process-wide ClickCounter, so MouseEvent::fromQt() changes shared state and must see presses in
 * the order they happen.
 */
#include "Platform/Kit/Events.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <algorithm>
#include <array>
#include <utility>

namespace tq {

// Ctrl becomes the command flag and Meta the control flag, so Ctrl+Shift gives kCommandKeyMask |
// kShiftKeyMask. Other Qt modifiers, such as the keypad's, set nothing.
ModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers)
{
    ModifierFlags flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= kShiftKeyMask;
    if (modifiers & Qt::ControlModifier)
        flags |= kCommandKeyMask;
    if (modifiers & Qt::AltModifier)
        flags |= kOptionKeyMask;
    if (modifiers & Qt::MetaModifier)
        flags |= kControlKeyMask;
    return flags;
}

// Searches the table row by row. Its declared size must equal the number of rows: a spare one
// would be filled with {0, 0} and make Qt key 0 answer A's code.
int keyCodeForQtKey(int qtKey)
{
    // Our key codes follow the keys' places on the keyboard, not the alphabet (A is 0, S is 1).
    static constexpr std::array<std::pair<int, int>, 70> kTable{{
        {Qt::Key_A, 0},   {Qt::Key_S, 1},   {Qt::Key_D, 2},   {Qt::Key_F, 3},   {Qt::Key_H, 4},
        {Qt::Key_G, 5},   {Qt::Key_Z, 6},   {Qt::Key_X, 7},   {Qt::Key_C, 8},   {Qt::Key_V, 9},
        {Qt::Key_B, 11},  {Qt::Key_Q, 12},  {Qt::Key_W, 13},  {Qt::Key_E, 14},  {Qt::Key_R, 15},
        {Qt::Key_Y, 16},  {Qt::Key_T, 17},  {Qt::Key_1, 18},  {Qt::Key_2, 19},  {Qt::Key_3, 20},
        {Qt::Key_4, 21},  {Qt::Key_6, 22},  {Qt::Key_5, 23},  {Qt::Key_Equal, 24}, {Qt::Key_9, 25},
        {Qt::Key_7, 26},  {Qt::Key_Minus, 27}, {Qt::Key_8, 28}, {Qt::Key_0, 29}, {Qt::Key_BracketRight, 30},
        {Qt::Key_O, 31},  {Qt::Key_U, 32},  {Qt::Key_BracketLeft, 33}, {Qt::Key_I, 34}, {Qt::Key_P, 35},
        {Qt::Key_Return, kKeyCodeReturn}, {Qt::Key_L, 37}, {Qt::Key_J, 38}, {Qt::Key_Apostrophe, 39},
        {Qt::Key_K, 40},  {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42}, {Qt::Key_Comma, 43},
        {Qt::Key_Slash, 44}, {Qt::Key_N, 45}, {Qt::Key_M, 46}, {Qt::Key_Period, 47},
        {Qt::Key_Tab, kKeyCodeTab}, {Qt::Key_Backtab, kKeyCodeTab}, {Qt::Key_Space, kKeyCodeSpace},
        {Qt::Key_QuoteLeft, 50}, {Qt::Key_Backspace, kKeyCodeDelete}, {Qt::Key_Escape, kKeyCodeEscape},
        {Qt::Key_Enter, 76}, {Qt::Key_Home, kKeyCodeHome}, {Qt::Key_PageUp, kKeyCodePageUp},
        {Qt::Key_Delete, kKeyCodeForwardDelete}, {Qt::Key_End, kKeyCodeEnd}, {Qt::Key_PageDown, kKeyCodePageDown},
        {Qt::Key_Left, kKeyCodeLeftArrow}, {Qt::Key_Right, kKeyCodeRightArrow},
        {Qt::Key_Down, kKeyCodeDownArrow}, {Qt::Key_Up, kKeyCodeUpArrow},
        {Qt::Key_F1, 122}, {Qt::Key_F2, 120}, {Qt::Key_F3, 99}, {Qt::Key_F4, 118}, {Qt::Key_F5, 96},
        {Qt::Key_F6, 97}, {Qt::Key_F7, 98},
    }};
    for (const auto &[key, code] : kTable)
        if (key == qtKey)
            return code;
    return kKeyCodeUnknown;
}

KeyEvent KeyEvent::fromQt(const QKeyEvent &event)
{
    KeyEvent e;
    e.type = event.type() == QEvent::KeyRelease ? Type::KeyUp : Type::KeyDown;
    e.qtKey = event.key();
    e.keyCode = keyCodeForQtKey(event.key());
    e.modifiers = modifierFlagsFromQt(event.modifiers());
    e.characters = event.text();
    e.isRepeat = event.isAutoRepeat();
    return e;
}

// Tab and Backtab share a key code, so Shift alone picks insertBacktab:. Other modifiers are not
// looked at: Ctrl+Left still gives moveLeft:, so a caller that treats it differently must test for
// it first.
QString commandForKeyEvent(const KeyEvent &event)
{
    const bool shift = event.modifiers & kShiftKeyMask;
    switch (event.keyCode) {
    case kKeyCodeUpArrow: return shift ? QStringLiteral("moveUpAndModifySelection:") : QStringLiteral("moveUp:");
    case kKeyCodeDownArrow: return shift ? QStringLiteral("moveDownAndModifySelection:") : QStringLiteral("moveDown:");
    case kKeyCodeLeftArrow: return shift ? QStringLiteral("moveLeftAndModifySelection:") : QStringLiteral("moveLeft:");
    case kKeyCodeRightArrow: return shift ? QStringLiteral("moveRightAndModifySelection:") : QStringLiteral("moveRight:");
    case kKeyCodeEscape: return QStringLiteral("cancelOperation:");
    // 76 is the code keyCodeForQtKey() gives Qt::Key_Enter, so both Enter keys insert a newline.
    case kKeyCodeReturn: case 76: return QStringLiteral("insertNewline:");
    case kKeyCodeTab: return shift ? QStringLiteral("insertBacktab:") : QStringLiteral("insertTab:");
    case kKeyCodeDelete: return QStringLiteral("deleteBackward:");
    case kKeyCodeForwardDelete: return QStringLiteral("deleteForward:");
    // 116, 121, 115 and 119 equal the Page Up, Page Down, Home and End constants.
    case 116: return QStringLiteral("scrollPageUp:");
    case 121: return QStringLiteral("scrollPageDown:");
    case 115: return QStringLiteral("scrollToBeginningOfDocument:");
    case 119: return QStringLiteral("scrollToEndOfDocument:");
    default: return {};
    }
}

MouseEvent MouseEvent::fromQt(const QMouseEvent &event, const QWidget &widget)
{
    MouseEvent e;
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double-click event in place of the second press, so it has to become Down or that
    // press would never reach the click counter.
    case QEvent::MouseButtonDblClick: e.type = Type::Down; break;
    case QEvent::MouseButtonRelease: e.type = Type::Up; break;
    default: e.type = event.buttons() != Qt::NoButton ? Type::Dragged : Type::Moved; break;
    }
    e.button = event.button();
    e.buttons = event.buttons();
    e.windowPosition = widget.mapTo(widget.window(), event.position());
    e.globalPosition = event.globalPosition();
    e.modifiers = modifierFlagsFromQt(event.modifiers());
    e.timestamp = event.timestamp();
    // Convert each press only once: a repeat has no time gap or movement and would raise a count
    // of 1 to 2. A release takes the last press's count; moves and drags keep 0.
    if (e.type == Type::Down)
        e.clickCount = sharedClickCounter().press(e.button, e.globalPosition, e.timestamp);
    else if (e.type == Type::Up)
        e.clickCount = sharedClickCounter().current();
    return e;
}

int ClickCounter::press(Qt::MouseButton button, QPointF globalPosition, quint64 timestamp)
{
    const auto *hints = QGuiApplication::styleHints();
    // Clamped before the cast, since -1 made unsigned would let any time gap pass.
    const quint64 interval = quint64(std::max(0, hints->mouseDoubleClickInterval()));
    const double distance = hints->mouseDoubleClickDistance();
    const QPointF moved = globalPosition - myPosition;
    // Measured from the last press, not the first: with an interval of 400, presses at 1000, 1300
    // and 1600 on one spot count 1, 2, 3, and one at 2100 starts again at 1. Time order is tested
    // first because the unsigned subtraction would wrap for an earlier timestamp.
    const bool continues = myCount > 0 && button == myButton && timestamp >= myTimestamp &&
                           timestamp - myTimestamp <= interval &&
                           std::abs(moved.x()) <= distance && std::abs(moved.y()) <= distance;
    myCount = continues ? myCount + 1 : 1;
    myButton = button;
    myPosition = globalPosition;
    myTimestamp = timestamp;
    return myCount;
}

ClickCounter &sharedClickCounter()
{
    static ClickCounter counter;
    return counter;
}

} // namespace tq
