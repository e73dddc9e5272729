#include "Classes/timeline/TQTimelineTimebarView.h"

#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/FocusRing.h"
#include "Platform/Kit/MouseTracking.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

namespace tq {

namespace {
// The glow stands in for a shadow of that blur: white bands fading outwards.
constexpr int kGlowBands = 3;
} // namespace

TQTimelineTimebarView::TQTimelineTimebarView(const Rect &frame, QWidget *parent) : TQView(frame, parent)
{
    setObjectName(QStringLiteral("timebar"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

TQTimelineView *TQTimelineTimebarView::timelineView() const
{
    QWidget *parent = parentWidget();
    auto *view = qobject_cast<TQTimelineView *>(parent);
    if (parent && !view)
        logMessage(QStringLiteral("Superview of %1 is %2 instead of an TQTimelineView")
                       .arg(QLatin1String(metaObject()->className()), QLatin1String(parent->metaObject()->className())));
    return view;
}

void TQTimelineTimebarView::update()
{
    const TQTimelineView *view = timelineView();
    if (!view)
        return;
    const double x = view->xForTime(view->time());
    if (!std::isfinite(x))
        return;
    const Point origin(x - kTQTimelineTimebarLineX, 0);
    if (frame().origin != origin)
        setFrameOrigin(origin);
}

bool TQTimelineTimebarView::isFirstResponder() const
{
    const QWidget *w = window();
    return w && w->focusWidget() == this;
}

QColor TQTimelineTimebarView::lineColor() const
{
    const QWidget *w = window();
    const QWidget *parent = w ? w->parentWidget() : nullptr;
    if (parent && parent->window()->isActiveWindow())
        return QColor::fromRgbF(0.1f, 0.5f, 1.0f, 1.0f);
    return QColor::fromRgbF(1.0f, 0.0f, 0.0f, 1.0f);
}

void TQTimelineTimebarView::drawRect(QPainter &painter, const Rect &)
{
    const Rect b = bounds();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (isFirstResponderInKeyWindow(*this))
        drawFocusRing(painter, b.insetBy(kTQTimelineTimebarFocusRingInset, kTQTimelineTimebarFocusRingInset), palette());
    const double width = isFirstResponder() ? kTQTimelineTimebarFocusedLineWidth : kTQTimelineTimebarLineWidth;
    const QLineF line(QPointF(b.minX() + kTQTimelineTimebarLineX, b.minY()), QPointF(b.minX() + kTQTimelineTimebarLineX, b.maxY()));
    for (int band = kGlowBands; band > 0; --band) {
        QColor glow(Qt::white);
        glow.setAlphaF(float(1.0 / (kGlowBands + 1)));
        painter.setPen(QPen(glow, width + 2 * kTQTimelineTimebarGlowBlur * band / kGlowBands, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(line);
    }
    painter.setPen(QPen(lineColor(), width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(line);
}

void TQTimelineTimebarView::resetCursorRects() { addCursorRect(bounds(), Qt::OpenHandCursor); }

void TQTimelineTimebarView::focusInEvent(QFocusEvent *event)
{
    TQView::focusInEvent(event);
    setNeedsDisplay();
}

void TQTimelineTimebarView::focusOutEvent(QFocusEvent *event)
{
    TQView::focusOutEvent(event);
    setNeedsDisplay();
}

void TQTimelineTimebarView::changeEvent(QEvent *event)
{
    TQView::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        setNeedsDisplay(); // the focus ring follows the window's key state
}

// Scrubbing --------------------------------------------------------------------------------------

void TQTimelineTimebarView::mouseDown(const MouseEvent &press)
{
    TQTimelineView *view = timelineView();
    if (!view)
        return;
    // The line keeps its distance to the pointer: it does not jump to where the press was.
    // (Measured in the timeline view, whose coordinates hold the line's exact place.)
    const double offset = lineX() - view->locationOfEvent(press).x;
    const auto scrub = [&](const MouseEvent &event) {
        view->setTime(view->timeForX(view->locationOfEvent(event).x + offset));
        update();
    };
    pushCursor(Qt::ClosedHandCursor);
    // The time changes from the first movement on, never at the press itself.
    scrub(trackMouse(*view, press, scrub));
    popCursor();
}

// Keys and movement ------------------------------------------------------------------------------

bool TQTimelineTimebarView::keyDown(const KeyEvent &event)
{
    TQTimelineView *view = timelineView();
    if (!view)
        return View::keyDown(event);
    switch (view->handleTimeKey(event, this)) {
    case TQTimelineView::TimeKey::Handled: return true;
    case TQTimelineView::TimeKey::PlainArrow:
        event.keyCode == kKeyCodeLeftArrow ? moveBackward() : moveForward();
        return true;
    case TQTimelineView::TimeKey::Other: break;
    }
    // Up, down, Begin and the rest: the key bindings, which may reach the actions below.
    return View::keyDown(event);
}

bool TQTimelineTimebarView::doCommandBySelector(const QString &selector)
{
    // The bindings' commands go along the chain from here: the table below first, then the
    // timeline view, whose jumps to clip edges and to the ends are the playhead's too.
    return sendCommand(selector, this, this);
}

const CommandTable &TQTimelineTimebarView::commandTable() const
{
    static const CommandTable table = CommandTable::of<TQTimelineTimebarView>({
        {"moveBackward:", &TQTimelineTimebarView::moveBackward},
        {"moveForward:", &TQTimelineTimebarView::moveForward},
        {"moveLeft:", &TQTimelineTimebarView::moveBackward},
        {"moveRight:", &TQTimelineTimebarView::moveForward},
        {"pageUp:", &TQTimelineTimebarView::pageUp},
        {"pageDown:", &TQTimelineTimebarView::pageDown},
    });
    return table;
}

void TQTimelineTimebarView::moveByFrames(double frames)
{
    TQTimelineView *view = timelineView();
    TQTimelineViewDataSource *source = view ? view->dataSource() : nullptr;
    if (!source)
        return;
    const double step = source->timeStepForTimelineView(*view);
    if (std::isfinite(step) && step > 0)
        view->setTime(view->time() + frames * step);
}

void TQTimelineTimebarView::moveBackward(QObject *) { moveByFrames(-1); }
void TQTimelineTimebarView::moveForward(QObject *) { moveByFrames(1); }

void TQTimelineTimebarView::pageUp(QObject *sender)
{
    if (TQTimelineView *view = timelineView())
        view->moveWordBackward(sender);
}

void TQTimelineTimebarView::pageDown(QObject *sender)
{
    if (TQTimelineView *view = timelineView())
        view->moveWordForward(sender);
}

} // namespace tq
