#pragma once
// Keyboard and mouse events as the system's views read them: our own key codes, one small
// number per physical key, numbered by the key's place on a US keyboard rather than by the
// letter it prints (49 is the space bar, 53 Escape, 123 to 126 the arrow keys), so that a
// shortcut stays on its key whatever layout is active; modifier flags in which Ctrl is the
// command key and Alt the option key; and click counts for presses.
// Positions are kept in window coordinates (Qt's, of the top-level widget); a view turns them
// into its own with View::locationOfEvent().
#include <QPointF>
#include <QString>
#include <Qt>

class QKeyEvent;
class QMouseEvent;
class QWidget;

namespace tq {

enum ModifierFlag : unsigned {
    kShiftKeyMask = 1u << 17,
    kControlKeyMask = 1u << 18, // the Meta (Super) key
    kOptionKeyMask = 1u << 19,  // Alt
    kCommandKeyMask = 1u << 20, // Ctrl
};
using ModifierFlags = unsigned;
ModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);

// Key codes the system's code compares against.
inline constexpr int kKeyCodeReturn = 36;
inline constexpr int kKeyCodeTab = 48;
inline constexpr int kKeyCodeSpace = 49;
inline constexpr int kKeyCodeDelete = 51;
inline constexpr int kKeyCodeEscape = 53;
// Home, End, Page Up and Page Down carry no characters: code decides by these.
inline constexpr int kKeyCodeHome = 115;
inline constexpr int kKeyCodePageUp = 116;
inline constexpr int kKeyCodeForwardDelete = 117;
inline constexpr int kKeyCodeEnd = 119;
inline constexpr int kKeyCodePageDown = 121;
inline constexpr int kKeyCodeLeftArrow = 123;
inline constexpr int kKeyCodeRightArrow = 124;
inline constexpr int kKeyCodeDownArrow = 125;
inline constexpr int kKeyCodeUpArrow = 126;
inline constexpr int kKeyCodeUnknown = -1;

// The key code of a Qt key, or kKeyCodeUnknown.
int keyCodeForQtKey(int qtKey);

struct KeyEvent {
    enum class Type { KeyDown, KeyUp };
    Type type = Type::KeyDown;
    int keyCode = kKeyCodeUnknown;
    int qtKey = 0;
    ModifierFlags modifiers = 0;
    QString characters;
    bool isRepeat = false;

    static KeyEvent fromQt(const QKeyEvent &event);
};

// The command a view's key bindings make of a key ("moveUp:", "cancelOperation:", ...);
// empty when the key is text input or bound to nothing.
QString commandForKeyEvent(const KeyEvent &event);

struct MouseEvent {
    enum class Type { Down, Dragged, Up, Moved, Entered, Exited };
    Type type = Type::Down;
    Qt::MouseButton button = Qt::NoButton; // the button that went down or up
    Qt::MouseButtons buttons;               // the buttons held after the event
    QPointF windowPosition;                 // in the top-level widget's coordinates
    QPointF globalPosition;                 // on the screen
    ModifierFlags modifiers = 0;
    int clickCount = 0;                     // presses and releases: 1, 2 (double click), 3, ...
    quint64 timestamp = 0;                  // milliseconds, the event's own clock

    // The event as it reached `widget`; click counts come from the click counter.
    static MouseEvent fromQt(const QMouseEvent &event, const QWidget &widget);
};

// Counts clicks: a press of the same button within the double-click interval of the last one
// and near it continues the count. Uses the events' timestamps, never the wall clock.
class ClickCounter {
public:
    int press(Qt::MouseButton button, QPointF globalPosition, quint64 timestamp);
    int current() const { return myCount; }

private:
    Qt::MouseButton myButton = Qt::NoButton;
    QPointF myPosition;
    quint64 myTimestamp = 0;
    int myCount = 0;
};
// The one counter of the process: clicks are counted across widgets like the system does.
ClickCounter &sharedClickCounter();

} // namespace tq
