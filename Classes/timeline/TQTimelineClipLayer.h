#pragma once
// The body of one clip on a row: a rounded shape filled with a vertical gradient whose
// colours say whether the clip is selected, whether the window is key and whether the clip is
// still being dragged in; the clip's title in its lower left corner; and, inside the body, a
// picture of the clip's medium that darkens the gradient (the poster, or a visualizer where one
// is registered for the medium). The trim zones at its ends, the cursor over them and renaming
// in place belong here too. A transition is drawn by a subclass as a capsule that answers hit
// tests only inside the diamond inscribed in its bounds.
//
// The body draws in tiles on the tile threads, from a snapshot of its bounds, its gradient
// (read through the layer's lock) and whether the view has the keyboard focus in the key window.
// Until it has been drawn wider than kTQClipLayerMinimumDrawnWidth it builds no title,
// poster or visualizer: the first such drawing asks the main thread for an update.
#include "Classes/timeline/TQMovieVisualizer.h"
#include "Classes/timeline/TQTiledLayer.h"
#include "Classes/timeline/TQTimelineProtocols.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Kit/FieldEditor.h"

#include <QGradientStops>
#include <QPainterPath>
#include <atomic>
#include <functional>
#include <mutex>

namespace tq {

class TQTimelineTrackLayer;
class TQTimelineView;

inline constexpr double kTQClipLayerOpacity = 0.9;
inline constexpr double kTQClipCornerRadius = 6;
inline constexpr double kTQTransitionCornerRadius = 50;
inline constexpr double kTQClipBorderWidth = 0.5;
// Bodies drawn at or below this width build nothing else.
inline constexpr double kTQClipLayerMinimumDrawnWidth = 9;
// The gradient's dark and light rims, and the least height they are measured against.
inline constexpr double kTQClipGradientRim = 4;
inline constexpr double kTQClipGradientMinimumHeight = 20;
// The row height assumed for a layer without a view.
inline constexpr double kTQDefaultTrackHeight = 60;
// The picture inside the body keeps this far from its edges.
inline constexpr double kTQClipPictureInset = 4;
// Trim zones: min(width / 3, 8); the cursor test: min(width / 2, 8).
inline constexpr double kTQClipTrimZone = 8;
// The title, and where it sits.
inline constexpr double kTQClipTitleWidth = 200;
inline constexpr double kTQClipTitleHeight = 12;
inline constexpr double kTQClipTitleMargin = 2;
inline constexpr double kTQClipTitleFontSize = 9; // the platform's mini control size
// A body narrower than its title, or than this (beside its margins), shows none: a cut name
// would only overlap its neighbours.
inline constexpr double kTQClipTitleMinimumWidth = 12;
inline constexpr double kTQClipTitleOpacity = 0.8;
// A movie's waveform takes this part of the picture's height, at least the least height.
inline constexpr double kTQClipSoundBandFraction = 0.45;
inline constexpr double kTQClipSoundBandLeastHeight = 16;
// Renaming: the editor is at least this wide.
inline constexpr double kTQClipRenameMinimumWidth = 200;
inline constexpr double kTQClipRenameFontSize = 11;
// The outline's inset with and without the keyboard focus in the key window.
inline constexpr double kTQClipFocusedInset = 1.5;
inline constexpr double kTQClipInset = 0.5;
inline constexpr double kTQClipOutlineRadius = 6;
inline const QString kTQDarkenCompositingFilter = QStringLiteral("CIDarkenBlendMode");
inline const QString kTQShowVideoFramesInTimelineKey = QStringLiteral("showVideoFramesInTimeline");
inline const QString kTQShowAudioGraphsInTimelineKey = QStringLiteral("showAudioGraphsInTimeline");

// What a clip's gradient depends on.
struct TQClipGradientState {
    bool temporary = false;
    bool selected = false;
    bool windowKey = false;
};
// The body gradient's stops (bottom at 0) for a body `height` points high.
QGradientStops clipGradientStops(const TQClipGradientState &state, double height);
QGradientStops transitionGradientStops(const TQClipGradientState &state);
// The outline of a body with these bounds.
QPainterPath clipBorderPath(const Rect &bounds, bool focusedInKeyWindow);

using TQMovieVisualizerFactory = std::function<std::shared_ptr<TQMovieVisualizer>()>;

class TQTimelineClipLayer : public TQTiledLayer, public FieldEditorDelegate, public TQTimelineTrackingOwner {
    Q_OBJECT
public:
    TQTimelineClipLayer();
    ~TQTimelineClipLayer() override;
    static std::shared_ptr<TQTimelineClipLayer> layer();

    // Film strips for movies with video (1), waveforms for sound (2).
    static void setVisualizerFactory(TQTimelineMediaType type, TQMovieVisualizerFactory factory);

    const TQTimelineClipRef &clip() const { return myClip; }
    void setClip(const TQTimelineClipRef &clip);
    const std::shared_ptr<TextLayer> &titleLayer() const { return myTitleLayer; }
    double titleTextWidth() const { return myTitleTextWidth; }
    const LayerPtr &posterImageLayer() const { return myPosterImageLayer; }
    const std::shared_ptr<TQMovieVisualizer> &visualizerLayer() const { return myVisualizerLayer; }
    // The waveform of a movie clip's sound, below its film strip (null for other clips).
    const std::shared_ptr<TQMovieVisualizer> &soundVisualizerLayer() const { return mySoundLayer; }
    TQTimelineTrackLayer *trackLayer() const { return myTrackLayer; }
    void setTrackLayer(TQTimelineTrackLayer *row);
    TQTimelineView *timelineView() const;

    bool isTemporary() const;
    bool isSelected() const { return myIsSelected; }
    virtual void setIsSelected(bool selected);
    LayerAction actionForKey(const QString &key) override;

    std::shared_ptr<const QGradientStops> gradient() const;
    void setGradient(std::shared_ptr<const QGradientStops> gradient);
    virtual void updateGradient();
    bool hasBeenDrawn() const { return myHasBeenDrawn->load(); }

    static bool displaysVideoFrames();
    static bool displaysAudioGraphs();
    // Title, picture and poster follow the clip (nothing before the first usable drawing).
    void update();
    void removeFromSuperlayer() override;
    std::vector<TQTimelineAttributeRef> attributes() const;

    // Renaming in place, in `view`; ended by the field editor (Return, Tab, a click elsewhere).
    void startEditingTitle(TQTimelineView &view);
    bool isEditingTitle() const;
    // Ends a rename without writing anything (the clip went, the document resets).
    void abortEditingTitle();
    void fieldEditorDidEndEditing(FieldEditor &editor, FieldEditorEnd how) override;

    double trimZone() const;
    Rect rectInView() const;
    void updateTrackingAreas();
    Qt::CursorShape cursorForPoint(Point point) const override;

    // -1, 0 or 1: transitions after clips, clips by time.
    int compare(const Layer &other) const;
    Rect imageRect() const;

protected:
    std::shared_ptr<const TileDrawing> makeTileDrawing() const override;
    void boundsDidChange(const Rect &oldBounds) override;
    void layoutSublayers() override;
    TQClipGradientState gradientState() const;
    // The title's place: cut to the body, and moved right while the body's start lies left of
    // the view's visible part, so that it stays in sight (clips at the bottom left, transitions
    // at the top, in the middle, where no clip's title is).
    virtual void placeTitle();
    // Shows or hides a title as it fits; answers `shown`.
    static bool showTitle(TextLayer &title, bool shown);
    void setTitleShifted(bool shifted) { myTitleShifted = shifted; }

public:
    // How far into the body a transition over its start reaches (its title starts beyond it).
    void setTitleCover(double width)
    {
        if (width == myTitleCover)
            return;
        myTitleCover = width;
        placeTitle();
    }

public:
    // The view's visible part moved or the clip did: a title across the edge, or one that
    // kept to it before, is placed again (main thread).
    void followVisibleEdge(double edgeX)
    {
        const Rect f = frame();
        if (myTitleShifted || (f.minX() < edgeX && f.maxX() > edgeX))
            placeTitle();
    }

public:
    // A transition wins the press over the clips it overlaps.
    virtual bool isTransitionLayer() const { return false; }

private:
    void dropVisualizer();
    void dropSoundVisualizer();
    std::shared_ptr<TQMovieVisualizer> makePicture(const TQMovieVisualizerFactory &factory) const;
    void placePictures();
    TQTimelineClipRef myClip;
    std::shared_ptr<TextLayer> myTitleLayer;
    double myTitleTextWidth = 0;   // the title's natural width, measured when it is set
    bool myTitleShifted = false;   // kept to the visible part's edge
    double myTitleCover = 0;
    std::shared_ptr<TQMovieVisualizer> myVisualizerLayer;
    std::shared_ptr<TQMovieVisualizer> mySoundLayer;
    LayerPtr myPosterImageLayer;
    bool myIsSelected = true; // so that the first setIsSelected(false) applies the look
    TQTimelineTrackLayer *myTrackLayer = nullptr;
    mutable std::mutex myGradientLock;
    std::shared_ptr<const QGradientStops> myGradient;
    std::shared_ptr<std::atomic<bool>> myHasBeenDrawn = std::make_shared<std::atomic<bool>>(false);
};

class TQTimelineTransitionLayer : public TQTimelineClipLayer {
    Q_OBJECT
public:
    TQTimelineTransitionLayer();
    static std::shared_ptr<TQTimelineTransitionLayer> layer();
    void setIsSelected(bool selected) override;
    void updateGradient() override;
    // The diamond through the midpoints of the bounds' edges.
    QPainterPath bezierPath() const;
    Layer *hitTest(Point point) override;

protected:
    bool isTransitionLayer() const override { return true; }
    void placeTitle() override;
};

int compareTimelineClipsByTime(const TQTimelineClipProtocol &a, const TQTimelineClipProtocol &b);
int compareTimelineClipLayers(const Layer &a, const Layer &b);

} // namespace tq
