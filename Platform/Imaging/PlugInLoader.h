#pragma once
// Loading the filter plug-ins: every entry whose name ends in "plugin" in the install's own
// PlugIns folder, once per process. Never the working directory, the environment or a
// document's folder. A bundle that fails is reported as the application error 256 ("Could not
// load plugin") with the reason and its file name; one that raised an exception carrying an
// error of its own is passed over without a second message; the other bundles still load.
#include "Platform/Base/Error.h"

#include <QList>
#include <QString>

namespace tq {

// The main bundle's built-in plug-ins folder (tq::Bundle::main().builtInPlugInsPath()).
QList<Error> loadBuiltInPlugIns();

// The same for one folder; bundles already loaded in this process are skipped.
QList<Error> loadPlugInsInFolder(const QString &folder);

// How many plug-in bundles this process has loaded without an error.
int loadedPlugInCount();

} // namespace tq
