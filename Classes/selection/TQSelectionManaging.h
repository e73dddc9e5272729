#pragma once
// What the canvas uses of the document window's selection manager: the key "selection" of six
// of its array controllers (observed to redraw) and the selected objects of each, read as new
// lists in the controllers' order and set only when they differ (setting selects the owners of
// the new objects first). The selection manager itself belongs to the document window; tests
// give the canvas one of their own.
#include "Platform/Base/Object.h"

#include <QVariantList>

namespace tq {

class ArrayController;

class TQSelectionManaging {
public:
    virtual ~TQSelectionManaging();

    // The controllers whose "selection" the canvas observes; null before they exist.
    virtual Object *tracksArrayController() const = 0;
    virtual Object *trackEffectsArrayController() const = 0;
    virtual Object *trackAttributesArrayController() const = 0;
    virtual Object *clipsArrayController() const = 0;
    virtual Object *clipEffectsArrayController() const = 0;
    virtual Object *clipAttributesArrayController() const = 0;
    // The keyframes of the selected attributes (their controllers are used directly); null
    // where a manager has none.
    virtual ArrayController *trackTimedValuesArrayController() const { return nullptr; }
    virtual ArrayController *clipTimedValuesArrayController() const { return nullptr; }

    virtual QVariantList selectedGraphicsTracks() const = 0;
    virtual QVariantList selectedGraphicClips() const = 0;
    virtual QVariantList selectedGraphicTrackEffects() const = 0;
    virtual QVariantList selectedGraphicClipEffects() const = 0;
    virtual QVariantList selectedGraphicTrackAttributes() const = 0;
    virtual QVariantList selectedGraphicClipAttributes() const = 0;

    virtual void setSelectedGraphicsTracks(const QVariantList &tracks) = 0;
    virtual void setSelectedGraphicClips(const QVariantList &clips) = 0;
    virtual void setSelectedGraphicTrackEffects(const QVariantList &effects) = 0;
    virtual void setSelectedGraphicClipEffects(const QVariantList &effects) = 0;
    virtual void setSelectedGraphicTrackAttributes(const QVariantList &attributes) = 0;
    virtual void setSelectedGraphicClipAttributes(const QVariantList &attributes) = 0;
};

} // namespace tq
