#include "Platform/Kit/ScrollView.h"

#include "Platform/Kit/RulerView.h"

#include <QEvent>
#include <QScrollBar>
#include <QToolButton>
#include <cmath>

namespace tq {

// ClipView -------------------------------------------------------------------------------

ClipView::ClipView(ScrollView *scrollView) : View(static_cast<QWidget *>(nullptr)), myScrollView(scrollView) {}

bool ClipView::isFlipped() const { return myDocumentView ? myDocumentView->isFlipped() : false; }

void ClipView::setDocumentView(View *view)
{
    if (myDocumentView == view)
        return;
    if (myDocumentView)
        myDocumentView->setParent(nullptr);
    myDocumentView = view;
    if (view)
        addSubview(view);
    scrollToPoint(bounds().origin);
    if (myScrollView) {
        myScrollView->reflectScrolledClipView();
        myScrollView->documentViewFrameDidChange();
    }
}

Rect ClipView::documentRect() const { return myDocumentView ? myDocumentView->frame() : Rect(0, 0, 0, 0); }

Point ClipView::constrainScrollPoint(Point origin) const
{
    const Rect d = documentRect();
    const Rect b = bounds();
    auto axis = [](double wanted, double dMin, double dLen, double bLen) {
        if (dLen <= bLen)
            return dMin + (dLen - bLen) / 2; // centred
        return std::clamp(wanted, dMin, dMin + dLen - bLen);
    };
    return Point(axis(origin.x, d.minX(), d.width(), b.width()), axis(origin.y, d.minY(), d.height(), b.height()));
}

bool ClipView::scrollToPoint(Point origin)
{
    const Point p = constrainScrollPoint(origin);
    if (p == bounds().origin)
        return false;
    setBoundsOrigin(p);
    if (myScrollView)
        myScrollView->reflectScrolledClipView();
    return true;
}

void ClipView::geometryDidChange()
{
    // The viewport was resized: the document view may follow (its own resize comes back here,
    // with the size already told), then the position is kept valid (and a small document centred).
    const Size old = myLastSize;
    myLastSize = bounds().size;
    if (old != myLastSize && myDocumentView)
        myDocumentView->resizeWithOldSuperviewSize(old);
    const Point p = constrainScrollPoint(bounds().origin);
    if (p != bounds().origin)
        setBoundsOrigin(p);
    if (myScrollView) {
        if (RulerView *ruler = myScrollView->horizontalRulerView())
            ruler->setNeedsDisplay(); // the ruler scrolls with the clip view
        myScrollView->reflectScrolledClipView();
    }
}

void ClipView::subviewFrameDidChange(View *view)
{
    if (view != myDocumentView)
        return;
    geometryDidChange();
    if (myScrollView)
        myScrollView->documentViewFrameDidChange();
}

// ScrollView -----------------------------------------------------------------------------

ScrollView::ScrollView(QWidget *parent) : QAbstractScrollArea(parent), myClipView(new ClipView(this))
{
    setViewport(myClipView);
}

ScrollView::~ScrollView()
{
    // The clip view's callbacks must not reach a half-destroyed scroll view.
    myClipView->myScrollView = nullptr;
}

void ScrollView::setDocumentView(View *view) { myClipView->setDocumentView(view); }

View *ScrollView::documentView() const { return myClipView->documentView(); }

Rect ScrollView::documentVisibleRect() const
{
    View *doc = documentView();
    return doc ? doc->visibleRect() : Rect::null();
}

void ScrollView::reflectScrolledClipView()
{
    if (myReflecting)
        return;
    myReflecting = true;
    const Rect d = myClipView->documentRect();
    const Rect b = myClipView->bounds();
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    // A scroll bar repaints at every page step it is given, even the one it has: a zoom would
    // repaint the vertical one (its gradients fill hundreds of rows, on Qt's thread pool).
    const auto setPageStep = [](QScrollBar *bar, int step) {
        if (bar->pageStep() != step)
            bar->setPageStep(step);
    };
    h->setRange(0, int(std::lround(std::max(0.0, d.width() - b.width()))));
    setPageStep(h, std::max(1, int(b.width())));
    h->setValue(int(std::lround(b.minX() - d.minX())));
    v->setRange(0, int(std::lround(std::max(0.0, d.height() - b.height()))));
    setPageStep(v, std::max(1, int(b.height())));
    // The scroll bar counts from the top; a y-up clip view's top is its maxY.
    v->setValue(int(std::lround(myClipView->isFlipped() ? b.minY() - d.minY() : d.maxY() - b.maxY())));
    myReflecting = false;
}

void ScrollView::scrollContentsBy(int, int)
{
    if (myReflecting)
        return;
    const Rect d = myClipView->documentRect();
    const Rect b = myClipView->bounds();
    const double x = d.minX() + horizontalScrollBar()->value();
    const double top = verticalScrollBar()->value();
    const double y = myClipView->isFlipped() ? d.minY() + top : d.maxY() - b.height() - top;
    myReflecting = true;
    myClipView->scrollToPoint(Point(x, y));
    myReflecting = false;
}

bool ScrollView::viewportEvent(QEvent *event)
{
    // The clip view paints and handles its own events; the area takes only the wheel, which
    // scrolls.
    if (event->type() == QEvent::Wheel)
        return QAbstractScrollArea::viewportEvent(event);
    // The area's own resizes never reach resizeEvent (QAbstractScrollArea handles them), the
    // clip view's do: the ruler follows the clip view's place and width from here.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        tileRulers();
    return false;
}

QToolButton *ScrollView::makeZoomButton(const QString &name, const QString &title)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(title);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void ScrollView::setZoomControls(Qt::Orientation axis, bool on)
{
    const bool horizontal = axis == Qt::Horizontal;
    bool &flag = horizontal ? myHorizontalZoom : myVerticalZoom;
    if (on == flag)
        return;
    flag = on;
    QToolButton *&in = myButtons[int(horizontal ? ZoomButton::HorizontalZoomIn : ZoomButton::VerticalZoomIn)];
    QToolButton *&out = myButtons[int(horizontal ? ZoomButton::HorizontalZoomOut : ZoomButton::VerticalZoomOut)];
    const Qt::ScrollBarPolicy policy = on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    if (on) {
        const QString prefix = horizontal ? QStringLiteral("horizontal") : QStringLiteral("vertical");
        in = makeZoomButton(prefix + QStringLiteral("ZoomIn"), QStringLiteral("+"));
        out = makeZoomButton(prefix + QStringLiteral("ZoomOut"), QStringLiteral("-"));
        // Along the horizontal bar zoom-out comes first, along the vertical one zoom-in.
        const Qt::Alignment start = horizontal ? Qt::AlignLeft : Qt::AlignTop;
        addScrollBarWidget(horizontal ? out : in, start);
        addScrollBarWidget(horizontal ? in : out, start);
    } else {
        delete in;
        delete out;
        in = out = nullptr;
    }
    if (horizontal)
        setHorizontalScrollBarPolicy(policy);
    else
        setVerticalScrollBarPolicy(policy);
}

QToolButton *ScrollView::zoomButton(ZoomButton which) const { return myButtons[int(which)]; }

void ScrollView::setHasHorizontalRuler(bool on)
{
    if (on == hasHorizontalRuler())
        return;
    if (on)
        myHorizontalRuler = new RulerView(this);
    else
        delete std::exchange(myHorizontalRuler, nullptr);
    tileRulers();
}

void ScrollView::setRulersVisible(bool visible)
{
    myRulersVisible = visible;
    tileRulers();
}

void ScrollView::setClipViewInsets(int top, int bottom)
{
    top = std::max(0, top);
    bottom = std::max(0, bottom);
    if (std::pair(top, bottom) == myClipViewInsets)
        return;
    myClipViewInsets = {top, bottom};
    setViewportMargins(0, myRulerMargin + top, 0, bottom);
}

void ScrollView::tileRulers()
{
    const bool shown = myHorizontalRuler && myRulersVisible;
    const double thickness = shown ? myHorizontalRuler->requiredThickness() : 0.0;
    // Only the room the ruler took is given back: a scroll view without one keeps its margins.
    if (const int margin = int(std::ceil(thickness)); margin != myRulerMargin) {
        myRulerMargin = margin;
        setViewportMargins(0, margin + myClipViewInsets.first, 0, myClipViewInsets.second);
    }
    if (!myHorizontalRuler)
        return;
    myHorizontalRuler->setVisible(shown);
    const QRect clip = viewport()->geometry();
    myHorizontalRuler->setFrame(Rect(clip.x(), clip.y() - thickness, clip.width(), thickness));
    myHorizontalRuler->setNeedsDisplay();
}

} // namespace tq
