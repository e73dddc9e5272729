/*
 * Reads and sets selections through a constant table of member-function pointers: the kind of
 * selection picks the row, the mode picks its clip or track pair. No state is kept between calls.
 */
#include "Classes/selection/TQAttributeModeRouting.h"

#include <array>

namespace tq {

// Declared without a body in the header; every derived destructor calls it, so it needs this one
// definition.
TQSelectionManaging::~TQSelectionManaging() = default;

namespace {

using Getter = QVariantList (TQSelectionManaging::*)() const;
using Setter = void (TQSelectionManaging::*)(const QVariantList &);

// The pointers name virtual methods, so a call through them runs the manager's override.
struct Route {
    Getter clipGet;
    Setter clipSet;
    Getter trackGet;
    Setter trackSet;
};

// In the order of TQRoutedSelection.
constexpr std::array<Route, 3> kRoutes = {{
    {&TQSelectionManaging::selectedGraphicClips, &TQSelectionManaging::setSelectedGraphicClips,
     &TQSelectionManaging::selectedGraphicsTracks, &TQSelectionManaging::setSelectedGraphicsTracks},
    {&TQSelectionManaging::selectedGraphicClipEffects, &TQSelectionManaging::setSelectedGraphicClipEffects,
     &TQSelectionManaging::selectedGraphicTrackEffects, &TQSelectionManaging::setSelectedGraphicTrackEffects},
    {&TQSelectionManaging::selectedGraphicClipAttributes, &TQSelectionManaging::setSelectedGraphicClipAttributes,
     &TQSelectionManaging::selectedGraphicTrackAttributes, &TQSelectionManaging::setSelectedGraphicTrackAttributes},
}};

// The enumerator's value is the row index, unchecked: a new or moved enumerator needs the same
// change in kRoutes.
const Route &routeOf(TQRoutedSelection what) { return kRoutes[size_t(what)]; }

} // namespace

// Mode 1 with Effects takes row 1 and its trackGet, selectedGraphicTrackEffects. An empty list can
// also mean a null manager or another mode.
QVariantList TQSelectedObjectsInMode(const TQSelectionManaging *manager, int mode, TQRoutedSelection what)
{
    if (!manager)
        return {};
    const Route &route = routeOf(what);
    switch (mode) {
    case TQClipAttributeMode: return (manager->*route.clipGet)();
    case TQTrackAttributeMode: return (manager->*route.trackGet)();
    default: return {};
    }
}

void TQSetSelectedObjectsInMode(TQSelectionManaging *manager, int mode, TQRoutedSelection what, const QVariantList &objects)
{
    if (!manager)
        return;
    const Route &route = routeOf(what);
    switch (mode) {
    // An empty list is passed on too, unlike an unknown mode, which calls no setter.
    case TQClipAttributeMode: (manager->*route.clipSet)(objects); break;
    case TQTrackAttributeMode: (manager->*route.trackSet)(objects); break;
    default: break;
    }
}

} // namespace tq
