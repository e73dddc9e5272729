#pragma once
// A row of the timeline: one track. It keeps one clip layer per clip of its track, matched
// by item, lays them out by time in its upper half (all of it unless the row shows an
// attribute below), draws a two-tone separator between the halves, answers the nearest clip
// edges for snapping and adds the two row-height zones along its top and bottom edges.
#include "Classes/timeline/TQTiledLayer.h"
#include "Classes/timeline/TQTimelineProtocols.h"

#include <QPointer>
#include <limits>
#include <optional>
#include <vector>

namespace tq {

class TQTimelineClipLayer;
class TQTimelineView;
using TQTimelineClipLayerRef = std::shared_ptr<TQTimelineClipLayer>;

// The row-height zones: min(kTQTrackResizeZone, height × kTQTrackResizeZoneFraction), none below 1 point.
inline constexpr double kTQTrackResizeZone = 6;
inline constexpr double kTQTrackResizeZoneFraction = 0.125;
// Clips after the drop time move aside from this much before it.
inline constexpr double kTQDropTimeTolerance = 0.0001;
// A row scrolled near the visible area places the clips this far to either side of it (beyond
// the compositor's keep margin, so that a scroll places more only every few hundred points); a
// zoom or an edit places only those within the keep margin.
inline constexpr double kTQRowPlacedMargin = 1024;
// A transition's z position is its start time times this.
inline constexpr double kTQTransitionZFactor = 1000;

// The three looks of a row.
struct TQTrackLook {
    QColor background, border;
    double borderWidth;
};
TQTrackLook trackLookNew();
TQTrackLook trackLookSelected();
TQTrackLook trackLookDeselected();

class TQTimelineTrackLayer : public TQTiledLayer, public TQTimelineTrackingOwner {
    Q_OBJECT
public:
    TQTimelineTrackLayer();
    ~TQTimelineTrackLayer() override;
    static std::shared_ptr<TQTimelineTrackLayer> layer() { return std::make_shared<TQTimelineTrackLayer>(); }

    const TQTimelineTrackRef &track() const { return myTrack; }
    void setTrack(const TQTimelineTrackRef &track);
    // The track's layer value, or the one set for a row without a track.
    float trackLayer() const;
    void setTrackLayer(float layer) { myLayer = layer; }
    TQTimelineView *timelineView() const;
    void setTimelineView(TQTimelineView *view);

    const std::vector<TQTimelineClipLayerRef> &clipLayers() const { return myClipLayers; }
    void addClipLayersObject(const TQTimelineClipLayerRef &layer);
    void removeClipLayersObject(const TQTimelineClipLayerRef &layer);
    const LayerPtr &attributeLayer() const { return myAttributeLayer; }
    void setAttributeLayer(LayerPtr layer);
    bool attributeValuesVisible() const { return myAttributeValuesVisible; }
    void setAttributeValuesVisible(bool visible);
    bool isSelected() const { return myIsSelected; }
    void setIsSelected(bool selected);

    void update();
    void updateClipLayers();
    void updateAttributeViews() {}
    void layoutSublayers() override;
    void removeFromSuperlayer() override;
    // A row places only the clips around the visible area (none while it is far from it, and
    // none until right after the frame while it is near but out of sight);
    // the others may stand where an earlier scale or edit put them, out of sight. Whatever
    // asks for a clip's place (a hit test, rectInView, the view's clipLayerWithClip) lays the
    // row out in full first, and the view places more before it draws a part not yet placed;
    // either way without animation.
    bool hasDeferredLayout() const { return !myPlacedSpan.isAll(); }
    void layOutIfDeferred();
    // Places the clips around the visible area (the view's visibleRect) if the row is near it
    // and they are not placed yet. With `outOfSightWaits` a row near it but out of sight waits
    // and answers true (the view places it right after the frame).
    bool layOutNearVisibleArea(const Rect &visible, bool outOfSightWaits = false);
    Layer *hitTest(Point point) override;

    // The nearest clip edge before (after) x, transitions and excluded clips left out.
    double stickyXBeforeX(double x, const std::vector<TQTimelineClipRef> &exclude) const;
    double stickyXAfterX(double x, const std::vector<TQTimelineClipRef> &exclude) const;
    // The start and end times of the clips an edge may stick to (transitions and `exclude`
    // left out), and the nearest edge time before t (0 when none) or after t (none) among them.
    struct StickySpan {
        double start, end;
    };
    std::vector<StickySpan> stickySpans(const std::vector<TQTimelineClipRef> &exclude) const;
    static double stickyTimeBefore(const std::vector<StickySpan> &spans, double t);
    static std::optional<double> stickyTimeAfter(const std::vector<StickySpan> &spans, double t);
    TQTimelineClipLayerRef clipLayerAtPoint(Point point) const;

    // The row's rect in the view and its resize zone's height (0: none).
    Rect rectInView() const;
    double resizeZone() const;
    void updateTrackingAreas();
    Qt::CursorShape cursorForPoint(Point point) const override;

protected:
    std::shared_ptr<const TileDrawing> makeTileDrawing() const override;

private:
    void applyLook(const TQTrackLook &look);
    // A range of x in the row's coordinates.
    struct Span {
        double minX, maxX;
        static Span all() { return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}; }
        static Span none() { return {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}; }
        bool isAll() const { return minX == -std::numeric_limits<double>::infinity() && maxX == std::numeric_limits<double>::infinity(); }
        bool contains(const Span &o) const { return minX <= o.minX && o.maxX <= maxX; }
        bool meets(double x0, double x1) const { return x0 <= maxX && minX <= x1; }
    };
    Span spanAroundVisibleArea(const Rect &visible, const Rect &inView, double margin) const;
    void placeClipLayers(const TQTimelineView &view, Span span);
    void placeHiddenAttributeLayer();
    void placeClipLayersNow(const TQTimelineView &view, Span span);
    TQTimelineTrackRef myTrack;
    std::vector<TQTimelineClipLayerRef> myClipLayers;
    LayerPtr myAttributeLayer;
    QPointer<TQTimelineView> myTimelineView;
    float myLayer = 0;
    bool myIsSelected = false;
    bool myAttributeValuesVisible = false;
    Span myPlacedSpan = Span::all(); // where the clips stand as their times say
};

} // namespace tq
