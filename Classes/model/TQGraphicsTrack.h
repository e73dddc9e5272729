#pragma once
// A graphics track: itself a graphic, it holds clips in time, answers which clip shows at a
// time (a transition wins over the clips it joins, otherwise the clip that started last),
// finds the pair of neighbouring clips a transition can join, keeps every transition's source
// and target up to date, and stacks with the scene's other tracks by a float layer (a lower
// layer lies in front).
#include "Classes/model/TQGraphic.h"

#include <QPointer>

namespace tq {

class TQImageFilter;

class TQGraphicsTrack : public TQGraphic {
    Q_OBJECT
public:
    TQGraphicsTrack();
    ~TQGraphicsTrack() override;

    std::vector<TQGraphic *> graphics() const;
    void addGraphicsObject(TQGraphic *graphic);
    void removeGraphicsObject(TQGraphic *graphic);
    std::vector<TQGraphic *> graphicsSortedByTime() const;
    std::vector<TQGraphic *> rootGraphicsSortedByTimeIncludeTransitions(bool includeTransitions) const;
    // Adds the graphic so that it starts where the graphic before the index ends (at 0.0 at
    // index 0).
    void insertObjectInGraphicsSortedByTimeAtIndex(TQGraphic *graphic, int index);
    void removeObjectFromGraphicsSortedByTimeAtIndex(int index);
    TQGraphic *graphicAtTime(double sceneTime) const;
    TQGraphic *currentGraphic();
    // What the track shows now: its current clip's filtered image in track coordinates, and
    // that clip's poster.
    Image outputCIImage() override;
    QImage posterImage() override;
    // The track's image area in scene coordinates: the zero rect without an image, the whole
    // scene for an infinite one (a generator), else the extent with non-negative sides.
    Rect boundsInGlobalCoordinates();
    // The neighbouring chain heads around the time between which a transition can go; YES
    // when they touch or overlap.
    bool getTransitionSourceGraphicTargetGraphicForTime(TQGraphic **source, TQGraphic **target, double sceneTime) const;
    void updateTransitions();
    // The transitions on the track whose source and target meet (TQImageFilter::joinsClipsThatMeet).
    std::vector<TQImageFilter *> transitionsJoiningClipsThatMeet() const;
    // While one lives, the track's transitions keep their neighbours: an edit that passes
    // through states that are not its result (a split's second half before it has its time)
    // would otherwise refit them to each of those states. The last to end updates them once.
    class TransitionUpdateHold {
    public:
        explicit TransitionUpdateHold(TQGraphicsTrack *track);
        ~TransitionUpdateHold();
        TransitionUpdateHold(const TransitionUpdateHold &) = delete;
        TransitionUpdateHold &operator=(const TransitionUpdateHold &) = delete;

    private:
        QPointer<TQGraphicsTrack> myTrack;
    };
    // A graphic joined or left the track, by any route (its own observation of its track tells
    // the track, so that the track never reads its whole list on a change): transitions, the
    // scene's duration and the attributed-value change of "graphics" follow.
    void graphicDidJoinOrLeave(TQGraphic *graphic, bool left);
    // A filter of the track became or stopped being a transition.
    void transitionsMayHaveChanged();

    double duration() const override;
    float layer() const;
    void setLayer(float layer);
    int compareLayer(const TQGraphicsTrack *other) const;
    // One place towards the back (higher layer) or the front (lower layer).
    void moveUp();
    void moveDown();
    QString compositeFilterName() const;
    void setCompositeFilterName(const QString &name);
    bool visible() const { return myVisible; }
    void setVisible(bool visible);
    Point origin() const { return myOrigin; }
    void setOrigin(Point origin);

    TQScene *scene() const override;
    void setScene(TQScene *scene);
    TQGraphicsTrack *track() const override { return const_cast<TQGraphicsTrack *>(this); }
    void setTrack(TQGraphicsTrack *) override {}
    bool canBeFilterRootGraphic() const override { return !graphics().empty(); }
    bool canSplitAtAttributeTime(double) const override { return false; }
    int imageTransformationModeForAttribute(const TQGraphicAttribute *) const override { return 2; }
    bool isOrphan(QHash<qint64, bool> &) const override { return scene() == nullptr; }
    void setNilValueForKey(const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &key) const override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;
    void encodeWithCoder(ArchiveEncoder &coder) const override;
    void initWithCoder(ArchiveDecoder &coder) override;

private:
    void moveBy(int step);
    int transitionCount();

    Point myOrigin;
    bool myVisible = true;
    // How many of the graphics are transitions, counted when first needed and kept up as
    // graphics join (most tracks have none, and every timing change asks).
    std::optional<int> myTransitionCount;
    int myTransitionHolds = 0;
    bool myTransitionUpdateHeldBack = false;
};

} // namespace tq
