#pragma once
// A scroll view hosting one document view, on QAbstractScrollArea. Its viewport is a clip
// view whose bounds origin is the scroll position: the document view keeps its frame (in the
// clip view's coordinates) and scrolling moves the clip view's bounds over it, so that
// visibleRect() and scrollRectToVisible() work by plain coordinate conversion. A document
// smaller than the clip view is centred in it. The clip view is flipped when the document
// view is.
//
// Zoom controls are small buttons at the start of the scroll bars; the scroll view only makes
// room for them and hands them out (what they send is up to their owner).
//
// A horizontal ruler (RulerView.h) sits above the clip view while the rulers are shown and
// redraws whenever the clip view scrolls.
#include "Platform/Kit/View.h"

#include <QAbstractScrollArea>
#include <utility>
#include <QPointer>

class QToolButton;

namespace tq {

class RulerView;
class ScrollView;

class ClipView : public View {
    Q_OBJECT
public:
    explicit ClipView(ScrollView *scrollView);

    View *documentView() const { return myDocumentView; }
    bool isFlipped() const override;
    // Scrolls so that the bounds origin is `origin`, within the document; answers whether the
    // origin moved.
    bool scrollToPoint(Point origin);
    // The origin a requested one is corrected to: inside the document, or centring a document
    // that is smaller than the clip view.
    Point constrainScrollPoint(Point origin) const;
    // The document rect in clip coordinates.
    Rect documentRect() const;
    ScrollView *scrollView() const { return myScrollView; }

protected:
    void geometryDidChange() override;
    void subviewFrameDidChange(View *view) override;

private:
    friend class ScrollView;
    void setDocumentView(View *view);
    QPointer<View> myDocumentView;
    ScrollView *myScrollView;
    Size myLastSize{0, 0};   // the size the document view was last told of
};

enum class ZoomButton { HorizontalZoomIn, HorizontalZoomOut, VerticalZoomIn, VerticalZoomOut };

class ScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ScrollView(QWidget *parent = nullptr);
    ~ScrollView() override;

    // Takes `view` as the document view (the scroll view's clip view becomes its parent);
    // a previous document view is removed and handed back to the caller's ownership.
    void setDocumentView(View *view);
    View *documentView() const;
    ClipView *clipView() const { return myClipView; }
    // The visible part of the document in its own coordinates.
    Rect documentVisibleRect() const;

    // Zoom controls: turning them on also keeps the scroll bars always shown.
    void setHasHorizontalZoomControls(bool on) { setZoomControls(Qt::Horizontal, on); }
    void setHasVerticalZoomControls(bool on) { setZoomControls(Qt::Vertical, on); }
    bool hasHorizontalZoomControls() const { return myHorizontalZoom; }
    bool hasVerticalZoomControls() const { return myVerticalZoom; }
    // The button, or null while its axis has no zoom controls.
    QToolButton *zoomButton(ZoomButton which) const;

    // Brings the scroll bars in line with the clip view's position and the document's size.
    void reflectScrolledClipView();

    // Rulers: made on the first request, shown only while the rulers are visible.
    void setHasHorizontalRuler(bool on);
    bool hasHorizontalRuler() const { return myHorizontalRuler != nullptr; }
    RulerView *horizontalRulerView() const { return myHorizontalRuler; }
    void setRulersVisible(bool visible);
    bool rulersVisible() const { return myRulersVisible; }
    // Places the ruler above the clip view (its thickness may have changed).
    void tileRulers();
    // Room kept free above (below any ruler) and below the clip view, so that a pane can stand
    // level with another beside it.
    void setClipViewInsets(int top, int bottom);
    std::pair<int, int> clipViewInsets() const { return myClipViewInsets; }

protected:
    // The document view's frame changed (or another document view came); nothing by default.
    virtual void documentViewFrameDidChange() {}
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    friend class ClipView;
    QToolButton *makeZoomButton(const QString &name, const QString &title);
    void setZoomControls(Qt::Orientation axis, bool on);
    ClipView *myClipView;
    bool myHorizontalZoom = false;
    bool myVerticalZoom = false;
    bool myReflecting = false;
    QToolButton *myButtons[4] = {};
    RulerView *myHorizontalRuler = nullptr;
    bool myRulersVisible = false;
    int myRulerMargin = 0;
    std::pair<int, int> myClipViewInsets{0, 0};
};

} // namespace tq
