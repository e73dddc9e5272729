#pragma once
// The selection manager of a document window: eight chained array controllers, each level's
// content the children of the selected objects of the level above, bound synchronously:
//
//   tracks ── clips ── clip effects ── clip attributes ── clip keyframes
//      └──── track effects ── track attributes ── track keyframes
//
// It is the one place where the program reads and sets selections, and keeps the chain
// coherent by the master rule: before a non-empty selection of a lower level is set, the
// level above is set to the masters of the new objects (their track, their filter root, their
// graphic), which rippling up reaches the tracks, so that the lower controller's content holds
// the objects before they are selected. Deselecting never changes the levels above.
//
// Contents follow their masters' selections at once, and the store's changes at the end of
// each change processing (objects-did-change, which the context posts when the turn of each
// edit, undo or redo ends); a selection of objects made in this very turn has the context
// process its changes first, so that a new shape or track can be selected while it is drawn.
// The two keyframe levels have no selection property: callers use their controllers directly.
#include "Classes/selection/TQSelectionManaging.h"
#include "Platform/Base/NotificationCenter.h"
#include "Classes/model/TQScene.h"
#include "Platform/Kit/ArrayController.h"

#include <QPointer>
#include <array>
#include <memory>

namespace tq {

class TQScene;

// The selection properties, also keys of the manager's key-value coding.
inline const QString kSelectedGraphicsTracksKey = QStringLiteral("selectedGraphicsTracks");
inline const QString kSelectedGraphicClipsKey = QStringLiteral("selectedGraphicClips");
inline const QString kSelectedGraphicClipEffectsKey = QStringLiteral("selectedGraphicClipEffects");
inline const QString kSelectedGraphicClipAttributesKey = QStringLiteral("selectedGraphicClipAttributes");
inline const QString kSelectedGraphicTrackEffectsKey = QStringLiteral("selectedGraphicTrackEffects");
inline const QString kSelectedGraphicTrackAttributesKey = QStringLiteral("selectedGraphicTrackAttributes");

class TQSelectionManager : public Object, public TQSelectionManaging {
    Q_OBJECT
public:
    // The levels, in the order of their fields.
    enum Level { Tracks, TrackEffects, TrackAttributes, TrackTimedValues, Clips, ClipEffects, ClipAttributes, ClipTimedValues, LevelCount };

    explicit TQSelectionManager(QObject *parent = nullptr);
    ~TQSelectionManager() override;

    // Binds the chain's contents to the scene (null: unbinds them and empties every level); the
    // controllers drop the objects its context deletes or resets.
    void setScene(TQScene *scene);
    TQScene *scene() const { return myScene; }

    ArrayController *controller(Level level) const { return myControllers[size_t(level)].get(); }
    ArrayController *tracksArrayController() const override { return controller(Tracks); }
    ArrayController *trackEffectsArrayController() const override { return controller(TrackEffects); }
    ArrayController *trackAttributesArrayController() const override { return controller(TrackAttributes); }
    ArrayController *trackTimedValuesArrayController() const override { return controller(TrackTimedValues); }
    ArrayController *clipsArrayController() const override { return controller(Clips); }
    ArrayController *clipEffectsArrayController() const override { return controller(ClipEffects); }
    ArrayController *clipAttributesArrayController() const override { return controller(ClipAttributes); }
    ArrayController *clipTimedValuesArrayController() const override { return controller(ClipTimedValues); }

    // Each getter answers a new list of the controller's selected objects.
    QVariantList selectedGraphicsTracks() const override { return selection(Tracks); }
    QVariantList selectedGraphicClips() const override { return selection(Clips); }
    QVariantList selectedGraphicClipEffects() const override { return selection(ClipEffects); }
    QVariantList selectedGraphicClipAttributes() const override { return selection(ClipAttributes); }
    QVariantList selectedGraphicTrackEffects() const override { return selection(TrackEffects); }
    QVariantList selectedGraphicTrackAttributes() const override { return selection(TrackAttributes); }

    // Nothing happens for a selection equal to the current one (same objects, same order);
    // otherwise the master rule runs for a detail level, then the controller takes it.
    void setSelectedGraphicsTracks(const QVariantList &tracks) override { setSelection(Tracks, tracks); }
    void setSelectedGraphicClips(const QVariantList &clips) override { setSelection(Clips, clips); }
    void setSelectedGraphicClipEffects(const QVariantList &effects) override { setSelection(ClipEffects, effects); }
    void setSelectedGraphicClipAttributes(const QVariantList &attributes) override { setSelection(ClipAttributes, attributes); }
    void setSelectedGraphicTrackEffects(const QVariantList &effects) override { setSelection(TrackEffects, effects); }
    void setSelectedGraphicTrackAttributes(const QVariantList &attributes) override { setSelection(TrackAttributes, attributes); }

    // The indexed accessors of an ordered to-many selection: the would-be selection goes through
    // the master rule, then the object joins (or leaves) the controller's selection.
    void insertObjectInSelectionAtIndex(Level level, const QVariant &object, int index);
    void removeObjectFromSelectionAtIndex(Level level, int index);

    // The master rule for a detail controller and the objects about to be selected.
    void updateMasterSelectionForController(ArrayController *detail, const QVariantList &selectedObjects,
                                            const QString &detailMasterKey, const QString &myMasterSelectionKey);

    // The selection property of a level, empty for the keyframe levels.
    static QString selectionKey(Level level);

private:
    QVariantList selection(Level level) const { return controller(level)->selectedObjects(); }
    void setSelection(Level level, const QVariantList &objects);
    void applyMasterRule(Level level, const QVariantList &wouldBe);
    void makeContentsCurrentFor(Level level, const QVariantList &objects);
    void bindContents();
    void unbindContents();

    std::array<std::unique_ptr<ArrayController>, LevelCount> myControllers;
    QPointer<TQScene> myScene;
    ObserverId myChangesObserver = 0;
};

} // namespace tq
