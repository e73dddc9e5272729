#pragma once
// The attribute mode of a document window says which half of the selection chain its views
// edit: in clip mode (0) the selected graphics, effects and attributes are the selection
// manager's clip selections, in track mode (1) its track selections; any other mode has none,
// so that a read answers nothing and a set changes nothing. The mode is read on every call.
#include "Classes/selection/TQSelectionManaging.h"

#include <QVariantList>

namespace tq {

enum TQAttributeMode : int { TQClipAttributeMode = 0, TQTrackAttributeMode = 1 };

// What a view selects, whichever half the mode names.
enum class TQRoutedSelection { Graphics, Effects, Attributes };

QVariantList TQSelectedObjectsInMode(const TQSelectionManaging *manager, int mode, TQRoutedSelection what);
void TQSetSelectedObjectsInMode(TQSelectionManaging *manager, int mode, TQRoutedSelection what, const QVariantList &objects);

} // namespace tq
