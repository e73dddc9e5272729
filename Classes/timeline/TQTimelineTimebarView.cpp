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
    const double width = hasFocus() ? kTQTimelineTimebarFocusedLineWidth : kTQTimelineTimebarLineWidth;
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
    const Rect b = bounds();
    // The line keeps its distance to the pointer: it does not jump to where the press was.
    const double offset = b.minX() + b.width() / 2 - locationOfEvent(press).x;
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
    // The bindings' commands go along the chain from here: the table below first.
    return sendCommand(selector, this, this);
}

const CommandTable &TQTimelineTimebarView::commandTable() const
{
    static const CommandTable table = CommandTable::of<TQTimelineTimebarView>({
        {"moveBackward:", &TQTimelineTimebarView::moveBackward},
        {"moveForward:", &TQTimelineTimebarView::moveForward},
        {"moveLeft:", &TQTimelineTimebarView::moveBackward},
        {"moveRight:", &TQTimelineTimebarView::moveForward},
        {"moveWordBackward:", &TQTimelineTimebarView::moveWordBackward},
        {"moveWordForward:", &TQTimelineTimebarView::moveWordForward},
        {"pageUp:", &TQTimelineTimebarView::moveWordBackward},
        {"pageDown:", &TQTimelineTimebarView::moveWordForward},
        {"moveToBeginningOfDocument:", &TQTimelineTimebarView::moveToBeginningOfDocument},
        {"moveToEndOfDocument:", &TQTimelineTimebarView::moveToEndOfDocument},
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

void TQTimelineTimebarView::moveWordBackward(QObject *sender)
{
    if (TQTimelineView *view = timelineView())
        view->moveWordBackward(sender);
}

void TQTimelineTimebarView::moveWordForward(QObject *sender)
{
    if (TQTimelineView *view = timelineView())
        view->moveWordForward(sender);
}

void TQTimelineTimebarView::moveToBeginningOfDocument(QObject *sender)
{
    if (TQTimelineView *view = timelineView())
        view->moveToBeginningOfDocument(sender);
}

void TQTimelineTimebarView::moveToEndOfDocument(QObject *sender)
{
    if (TQTimelineView *view = timelineView())
        view->moveToEndOfDocument(sender);
}

} // namespace tq
