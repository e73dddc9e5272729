#pragma once
// Reelbinder, the exporter: started by the main application with "-NSOpen" and the absolute
// path of a saved document, which it exports into a movie; it quits when its window closes.
#include <QString>

namespace tq {

// The main application's identifier: its defaults (the settings its document and canvas code
// read) and the folder of the user's export templates are named by it.
inline const QString kMainApplicationIdentifier = QStringLiteral("org.scenira.Scenira");

// Exit statuses: a wrong command line, and a document that cannot be opened.
constexpr int kExporterUsageExitStatus = 64;
constexpr int kExporterOpenFailureExitStatus = 66;

int exporterMain(int argc, char **argv);

} // namespace tq
