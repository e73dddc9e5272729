// The canvas between the user's keys and mouse and the tools: playback on the space bar, nudges
// of the selection, centring, the hit tests the tools ask, and the info window.
#include "Classes/canvas/TQCanvas.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QPalette>
#include <QTextEdit>
#include <QToolTip>
#include <cmath>
#include <limits>

namespace tq {

namespace {

// Turns canvas input into changes of the selected graphics' attributes and answers what lies under
// the pointer. Key commands become nudges; nudges and centring both end in
// moveCurrentSelectionWithPoint, which writes through the attributes. The hit tests run from
// coarse to fine: getAttributeKeyAtPoint asks getAttributeKeyForGraphic, which asks
// isAttributeHitAtPoint for each handle's distance, and only then is the track under the pointer
// looked for. The attribute mode and the selection are the state these paths share: moveKey picks
// the attribute from the mode for the moves and the hit tests alike. The info window stands apart
// and is built when first needed.
const QString kOffsetKey = QStringLiteral("offset");
const QString kOriginKey = QStringLiteral("origin");
const QString kFrameKey = QStringLiteral("frame");
const QString kStartPointKey = QStringLiteral("startPoint");
const QString kMoveUpCommand = QStringLiteral("moveUp:");
const QString kMoveDownCommand = QStringLiteral("moveDown:");
const QString kMoveLeftCommand = QStringLiteral("moveLeft:");
const QString kMoveRightCommand = QStringLiteral("moveRight:");
// A point value's only handle: what a drag of a whole graphic moves.
constexpr int kWholeGraphicPointLocation = 1;
// The info window's size in points; its text sits on a faint tool-tip colour.
constexpr int kInfoWinWidth = 80;
constexpr int kInfoWinHeight = 14;
constexpr double kInfoBackgroundAlpha = 0.3;
const QColor kInfoFallbackBackground = QColor::fromRgbF(1.0f, 0.98f, 0.83f);
const QPointF kInfoShadowOffset(0.0, 0.0);
constexpr double kInfoShadowBlurRadius = 3.0;

// Gives null both when the variant holds no object and when the object is of another class, so
// callers test the result once and skip that entry.
template <typename T>
T *objectOf(const QVariant &value)
{
    return qobject_cast<T *>(objectFromVariant(value));
}

} // namespace

// Clip mode moves a graphic by its offset; any other mode falls to the origin. The nudges and the
// hit tests share this choice, so a drag and an arrow key address the same attribute.
QString TQCanvas::moveKey() const { return myAttributeMode == TQClipAttributeMode ? kOffsetKey : kOriginKey; }

// Finds the attribute that carries a graphic's position when it lacks the mode's move key. A frame
// is preferred, with its centre, handle 9, as the grip; a start point comes second, with its
// single handle 1. When neither exists, or the graphic is null, the result is null and location
// keeps its old value.
TQGraphicAttribute *TQCanvas::attributeMovingWholeGraphic(const TQGraphic *graphic, int *location)
{
    constexpr int kFrameCentrePointLocation = 9;
    const std::pair<const QString &, int> ways[] = {{kFrameKey, kFrameCentrePointLocation}, {kStartPointKey, kWholeGraphicPointLocation}};
    for (const auto &[key, handle] : ways)
        if (TQGraphicAttribute *attribute = graphic ? graphic->graphicAttributeForKey(key) : nullptr) {
            if (location)
                *location = handle;
            return attribute;
        }
    return nullptr;
}

// Keys ------------------------------------------------------------------------------------------

bool TQCanvas::keyDown(const KeyEvent &event)
{
    // Only the key code counts: the space bar plays and stops whatever modifiers are held.
    if (event.keyCode == kKeyCodeSpace) {
        // Returning true marks the key as used, so the base view does not see the space bar.
        togglePlay();
        return true;
    }
    return OpenGLView::keyDown(event);
}

// Handles the four arrow commands and reports them as done; any other selector goes to the base
// view, whose answer is passed on.
bool TQCanvas::doCommandBySelector(const QString &selector)
{
    if (selector == kMoveUpCommand)
        moveUp();
    else if (selector == kMoveDownCommand)
        moveDown();
    else if (selector == kMoveRightCommand)
        moveRight();
    else if (selector == kMoveLeftCommand)
        moveLeft();
    else
        return OpenGLView::doCommandBySelector(selector);
    return true;
}

void TQCanvas::mouseDown(const MouseEvent &event)
{
    // Without a current tool the press is dropped; it is not forwarded to the base view.
    if (TQCanvasTool *tool = currentCanvasTool())
        tool->mouseDown(event, *this);
}

// Moving the selection ------------------------------------------------------------------------------

void TQCanvas::moveCurrentSelectionWithPoint(Point delta)
{
    // Read once, so one nudge uses the same key for the whole selection.
    const QString key = moveKey();
    for (const QVariant &value : selectedGraphics()) {
        auto *graphic = objectOf<TQGraphic>(value);
        if (!graphic)
            continue;
        if (TQGraphicAttribute *attribute = graphic->graphicAttributeForKey(key)) {
            const QVariant current = attribute->currentValue();
            // A value that is not yet a point counts as (0, 0), so the delta itself becomes the
            // new value. With a present value of (10, 20), a delta of (0, 5) gives (10, 25).
            const Point p = current.canConvert<Point>() ? current.value<Point>() : Point();
            attribute->setCurrentValue(QVariant::fromValue(Point(p.x + delta.x, p.y + delta.y)));
            continue;
        }
        // The graphic has no attribute under the move key, so its frame or start point is moved
        // instead. With neither, current stays an invalid variant, both conversions below fail and
        // whole is not dereferenced.
        TQGraphicAttribute *whole = attributeMovingWholeGraphic(graphic, nullptr);
        const QVariant current = whole ? whole->currentValue() : QVariant();
        if (current.canConvert<Rect>()) {
            whole->setCurrentValue(QVariant::fromValue(current.value<Rect>().offsetBy(delta.x, delta.y)));
        } else if (current.canConvert<Point>()) {
            const Point p = current.value<Point>();
            whole->setCurrentValue(QVariant::fromValue(Point(p.x + delta.x, p.y + delta.y)));
        }
    }
}

// Moves the selection as one block: a single delta is taken from the union of the rendered
// extents, so the graphics keep their places relative to each other. In a 1920 by 1080 scene, a
// union centred on (500, 300) gives a delta of (460, 240).
void TQCanvas::alignCenter()
{
    if (!myScene)
        return;
    constexpr double kLargestFinite = std::numeric_limits<float>::max();
    Rect united;
    for (const QVariant &value : selectedGraphics()) {
        auto *graphic = objectOf<TQGraphic>(value);
        if (!graphic)
            continue;
        const Image image = graphic->filteredAndTransformedToGlobalOutputCIImage();
        if (!image)
            continue;
        const Rect extent = image.extent();
        // An endless or absurd extent has no centre to speak of.
        if (extent.isInfinite() || extent.isNull() || extent.minX() > kLargestFinite || extent.minY() > kLargestFinite)
            continue;
        // The first usable extent replaces the empty start value, so the empty rectangle at the
        // origin has no part in the union.
        united = united.isEmpty() ? extent : united.unionWith(extent);
    }
    // Nothing selected has a usable image, so there is no centre to move from.
    if (united.isEmpty())
        return;
    moveCurrentSelectionWithPoint(Point(myScene->width() * 0.5 - united.midX(), myScene->height() * 0.5 - united.midY()));
}

// Hit tests -------------------------------------------------------------------------------------

TQGraphicsTrack *TQCanvas::graphicsTrackAtPoint(Point point) const
{
    if (!myScene)
        return nullptr;
    const std::vector<ManagedObject *> tracks = myScene->sortedGraphicTracks();
    // The first in sorted order is drawn on top.
    for (ManagedObject *object : tracks)
        if (auto *track = qobject_cast<TQGraphicsTrack *>(object); track && track->boundsInGlobalCoordinates().containsPoint(point))
            return track;
    return nullptr;
}

bool TQCanvas::graphicsTrackIntersectsRect(TQGraphicsTrack *track, const Rect &rect)
{
    return track && track->boundsInGlobalCoordinates().intersects(rect);
}

// Places each handle at the scene's current time and in global coordinates, with the same
// attribute transform the overlay uses for its knobs, so a press is tested where the knob is seen.
// The first handle in location order wins, and location is written only on a hit.
bool TQCanvas::isAttributeHitAtPoint(const TQGraphicAttribute *attribute, Point point, int *location) const
{
    TQGraphic *graphic = attribute ? attribute->graphic() : nullptr;
    if (!graphic || !myScene)
        return false;
    // A graphic that lies on no track shows no handles; a track is its own track.
    if (!graphic->track())
        return false;
    const double t = myScene->time();
    const AffineTransform toGlobal = graphic->affineTransformToGlobalForAttribute(attribute);
    for (int l : attribute->pointValueLocations()) {
        const Point q = toGlobal.transformPoint(attribute->pointValueAtTime(t, l));
        // Single precision, as the handles are drawn.
        const float dx = float(q.x) - float(point.x), dy = float(q.y) - float(point.y);
        // The radius itself is outside: a press at exactly kHandleRadius misses.
        if (std::sqrt(dx * dx + dy * dy) < kHandleRadius) {
            if (location)
                *location = l;
            return true;
        }
    }
    return false;
}

// Searches the graphic and its related graphics in their given order and stops at the first handle
// hit. On a miss neither key nor location is changed.
bool TQCanvas::getAttributeKeyForGraphic(const TQGraphic *graphic, Point point, QString *key, int *location) const
{
    if (!graphic)
        return false;
    for (TQGraphic *g : graphic->graphicAndRelatedGraphics())
        for (TQGraphicAttribute *attribute : g->graphicAttributes())
            if (isAttributeHitAtPoint(attribute, point, location)) {
                if (key)
                    *key = attribute->key();
                return true;
            }
    return false;
}

// True means that one handle was pressed, and hit names its attribute and location. False covers
// the rest: hit may still describe a move of whole graphics, which hasGraphics tells. With nothing
// selected, hit is left as the caller passed it.
bool TQCanvas::getAttributeKeyAtPoint(Point point, Hit &hit) const
{
    const QVariantList selected = selectedGraphics();
    if (selected.isEmpty())
        return false;
    if (selected.size() >= 2) {
        // Several graphics: every press addresses the whole selection.
        hit.pointLocation = kWholeGraphicPointLocation;
        hit.key = moveKey();
        hit.graphics = selected;
        hit.hasGraphics = true;
        return false;
    }
    // Selected attributes are tried before the others, so where handles overlap the selected one
    // gets the press.
    for (const QVariant &value : selectedGraphicAttributes()) {
        auto *attribute = objectOf<TQGraphicAttribute>(value);
        if (attribute && isAttributeHitAtPoint(attribute, point, &hit.pointLocation)) {
            hit.graphics = {toVariant(attribute->graphic())};
            hit.hasGraphics = true;
            hit.key = attribute->key();
            return true;
        }
    }
    auto *only = objectOf<TQGraphic>(selected.front());
    if (getAttributeKeyForGraphic(only, point, &hit.key, &hit.pointLocation)) {
        hit.graphics = {selected.front()};
        hit.hasGraphics = true;
        return true;
    }
    // Empties the whole hit, so that no earlier value survives a press on nothing, and returns
    // false so that callers can return it directly.
    const auto nothing = [&hit] {
        hit.pointLocation = 0;
        hit.key.clear();
        hit.graphics.clear();
        hit.hasGraphics = false;
        return false;
    };
    TQGraphicsTrack *track = graphicsTrackAtPoint(point);
    if (!track)
        return nothing();
    const QVariant trackValue = toVariant(track);
    const QVariantList selectedTracks = mySelectionManager ? mySelectionManager->selectedGraphicsTracks() : QVariantList();
    // A press inside a selected track moves what is selected, which may be a graphic other than
    // the track itself.
    if (tqIndexOfObject(selectedTracks, track) >= 0) {
        hit.graphics = selected;
        hit.hasGraphics = true;
    } else if (myAttributeMode == TQTrackAttributeMode) {
        hit.graphics = {trackValue};
        hit.hasGraphics = true;
    } else if (myAttributeMode == TQClipAttributeMode) {
        // In clip mode the press takes the clip the track currently shows; a track without one
        // counts as nothing hit.
        TQGraphic *current = track->currentGraphic();
        if (!current)
            return nothing();
        hit.graphics = {toVariant(current)};
        hit.hasGraphics = true;
    }
    hit.pointLocation = kWholeGraphicPointLocation;
    hit.key = moveKey();
    return false;
}

// The info window -------------------------------------------------------------------------------

namespace {

// Blends the tool-tip colour over the window colour by hand, since the panel is painted opaque. A
// tool-tip channel of 1.0 over a window channel of 0.9 gives 0.3 * 1.0 + 0.7 * 0.9 = 0.93.
QColor infoBackgroundColor()
{
    QColor tip = QToolTip::palette().color(QPalette::ToolTipBase);
    if (!tip.isValid())
        tip = kInfoFallbackBackground;
    const QColor under = QApplication::palette().color(QPalette::Window);
    const auto mix = [](float over, float below) { return float(kInfoBackgroundAlpha) * over + float(1 - kInfoBackgroundAlpha) * below; };
    return QColor::fromRgbF(mix(tip.redF(), under.redF()), mix(tip.greenF(), under.greenF()), mix(tip.blueF(), under.blueF()));
}

} // namespace

// Builds the panel on the first call and returns that same one afterwards. The canvas owns it;
// callers get a plain pointer and must not delete it.
Panel *TQCanvas::infoWin()
{
    if (myInfoWin)
        return myInfoWin.get();
    myInfoWin = std::make_unique<Panel>(kPanelBorderless | kPanelFloating);
    auto *text = new QTextEdit;
    text->setReadOnly(true);
    text->setFrameStyle(0);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setFixedSize(kInfoWinWidth, kInfoWinHeight);
    // Qt's default margin of 4 on each side would leave only 6 of the 14 points of height for the
    // text.
    text->document()->setDocumentMargin(0);
    // The whole window is painted, opaque: a see-through window shows black where no compositor
    // runs. Its colour is the faint tool-tip colour as it looks over a window's background. The
    // text edit fills it and its viewport stays clear, so that the viewport's white shadow falls
    // around the letters, not around the viewport's rectangle.
    QPalette palette = text->palette();
    palette.setColor(QPalette::Window, infoBackgroundColor());
    palette.setColor(QPalette::Base, Qt::transparent);
    text->setPalette(palette);
    text->setAutoFillBackground(true);
    text->viewport()->setAutoFillBackground(false);
    // The effect sits on the viewport, where the text is painted, and not on the text edit, whose
    // filled background would cast the shadow as a rectangle.
    auto *shadow = new QGraphicsDropShadowEffect(text->viewport());
    shadow->setOffset(kInfoShadowOffset);
    shadow->setBlurRadius(kInfoShadowBlurRadius);
    shadow->setColor(Qt::white);
    text->viewport()->setGraphicsEffect(shadow);
    myInfoWin->setContentView(text);
    myInfoWin->setFixedSize(kInfoWinWidth, kInfoWinHeight);
    myInfoWin->orderFront();
    return myInfoWin.get();
}

void TQCanvas::setInfoWinText(const QString &text)
{
    Panel *panel = infoWin();
    auto *view = qobject_cast<QTextEdit *>(panel->contentView());
    if (!view)
        return;
    // Black on the window's faint tool-tip colour; the same for every canvas of the process.
    static const QTextCharFormat format = [] {
        // Built on the first call and not at program start, because the application font needs a
        // running QApplication.
        QTextCharFormat f;
        QFont font = QApplication::font("QLabel");
        f.setFont(font);
        f.setForeground(Qt::black);
        return f;
    }();
    // The old text goes first; the new text is then inserted with its own format, so the result
    // does not depend on the format left at the cursor.
    view->clear();
    view->textCursor().insertText(text, format);
    // Read at each call, so the window moves to the pointer whenever its text is set.
    const QPoint pointer = QCursor::pos();
    panel->setFrameOriginOnScreen(pointer);
}

QString TQCanvas::infoWinText() const
{
    // Reads without creating: before the window exists the answer is an empty string, and asking
    // does not bring a panel on screen as infoWin would.
    const auto *view = myInfoWin ? qobject_cast<QTextEdit *>(myInfoWin->contentView()) : nullptr;
    return view ? view->toPlainText() : QString();
}

} // namespace tq
