#pragma once
// Reelbinder, the exporter: started by the main application with "-NSOpen" and the absolute
// path of a saved document, which it exports into a movie; it quits when its window closes.
#include <QString>

namespace tq {

// The main application's identifier: its defaults (the settings its document and canvas code
// read) and the folder of the user's export templates are named by it.
inline const QString kMainApplicationIdentifier = QStringLiteral("org.scenira.Scenira");

// Exit statuses: a wrong command line, and a document that cannot be opened. An export that
// fails exits with TQMovieExportDocument::kExportFailedStatus; one ended by SIGTERM (the main
// application quitting), SIGINT or SIGHUP exits with 128 plus the signal's number once what it
// wrote is removed, the destination left as it was.
constexpr int kExporterUsageExitStatus = 64;
constexpr int kExporterOpenFailureExitStatus = 66;

// Tests run the exporter without the save panel: the template file named here (read as the
// panel reads templates) and the absolute destination path below make the export's choice.
inline constexpr const char *kExportChoiceVariable = "SCENIRA_EXPORT_CHOICE";
inline constexpr const char *kExportDestinationVariable = "SCENIRA_EXPORT_DESTINATION";

int exporterMain(int argc, char **argv);

} // namespace tq
