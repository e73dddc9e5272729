#pragma once
// The column of track headers beside the timeline's rows ("timeline" interface file). It is
// kept level with the timeline view in place, height and vertical scrolling (scrolling either
// pane scrolls the other), makes one header layer per row as the timeline announces new rows
// and drops it when the row goes. A press that no header takes, and every command the column
// does not answer itself, goes on to the timeline view, so the column acts as part of it.
#include "Classes/timeline/TQTimelineTrackHeaderLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Classes/views/TQView.h"
#include "Platform/Kit/LayerHostingView.h"

#include <QHash>
#include <QPointer>
#include <memory>
#include <vector>

namespace tq {

struct Notification;

inline constexpr double kTQTimelineHeaderGrey = 0.25;

class TQTimelineHeaderView : public TQView, public LayerDelegate, public LayoutManager, public CommandResponder {
    Q_OBJECT
public:
    explicit TQTimelineHeaderView(QWidget *parent = nullptr);
    ~TQTimelineHeaderView() override;

    TQTimelineView *timelineView() const { return myTimelineView; }
    // The old timeline view forgets the column, the new one takes it as its header view.
    void setTimelineView(TQTimelineView *view);
    // Starts following the timeline view and both clip views; once both panes are in place.
    void awakeFromNib();

    const LayerPtr &rootLayer() const { return myRootLayer; }
    std::vector<std::shared_ptr<TQTimelineTrackHeaderLayer>> trackHeaderLayers() const;
    void updateGUI();

    void timelineViewFrameChanged();
    // The column's clip view takes the timeline clip view's height and place in the window.
    void matchTimelineClipView();
    void timelineViewScrolled();
    void superviewScrolled();
    // The pane was resized: the timeline keeps the rows seen at its top (its own resize), so
    // the column's clip view, corrected for its new size meanwhile, follows the timeline after
    // this turn instead of scrolling it.
    void resizeWithOldSuperviewSize(Size oldSize) override;
    void timelineDidAddTrackLayers(const Notification &notification);
    void timelineDidRemoveTrackLayers(const Notification &notification);

    void layoutSublayersOfLayer(Layer &layer) override;
    LayerAction actionForLayer(Layer &layer, const QString &key) override;
    void updateTrackingAreas() override;
    // A tracking area owned by a header, with what its owner needs to know.
    int addTrackingAreaForHeader(const Rect &rect, unsigned options, const std::shared_ptr<TQTimelineTrackHeaderLayer> &owner,
                                 const TQTimelineTrackHeaderLayer::AreaInfo &info);
    int headerTrackingAreaCount() const { return int(myAreas.size()); }
    // A header moved with its row: the areas are rebuilt once this turn ends.
    void headerDidMove();
    // The cursor an area at a point asks for (tests read it), arrow where none is.
    Qt::CursorShape cursorAt(Point point) const;

    void mouseDown(const MouseEvent &event) override;
    void drawRect(QPainter &painter, const Rect &dirty) override;

    // Commands: none of its own; the timeline view answers them.
    const CommandTable &commandTable() const override;
    CommandResponder *forwardingTargetForCommand(const QString &selector) const override;

protected:
    void geometryDidChange() override;
    bool acceptsFirstResponder() const override { return true; }
    bool keyDown(const KeyEvent &event) override;
    void cursorUpdate(const TrackingArea &area, const MouseEvent &event) override;
    void mouseEntered(const TrackingArea &area, const MouseEvent &event) override;
    void mouseExited(const TrackingArea &area, const MouseEvent &event) override;

private:
    struct Area {
        std::weak_ptr<TQTimelineTrackHeaderLayer> owner;
        TQTimelineTrackHeaderLayer::AreaInfo info;
        Rect rect;
    };
    void stopObserving();
    std::shared_ptr<TQTimelineTrackHeaderLayer> headerForRow(const Layer *row) const;

    LayerHost myHost;
    LayerPtr myRootLayer;
    QPointer<TQTimelineView> myTimelineView;
    QHash<int, Area> myAreas;
    // What the areas were built from: the headers, in order, and their geometry.
    std::vector<const Layer *> myAreasHeaders;
    std::vector<Rect> myAreasGeometry;
    bool myIsAwake = false;
    bool mySyncingScroll = false;
    bool myFollowsAfterResize = false;
    bool myMatchingClipView = false;
    Size myOwnClipSize{0, 0};
    void followTimelineLater();
    bool myAreasUpdatePending = false;
};

} // namespace tq
