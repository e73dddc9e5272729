#pragma once
// What the user chose in the exporter's save panel: the export component, its settings and the
// destination. The panel makes it; the export canvas runs the export from it, and tests make one
// directly, so that both go through the same configuration.
#include "Platform/Media/AtomContainer.h"
#include "Platform/Media/ExportComponent.h"

#include <QUrl>

namespace tq {

struct TQExportChoice {
    ComponentDescription component;
    AtomContainer settings;
    QUrl destination;
};

} // namespace tq
