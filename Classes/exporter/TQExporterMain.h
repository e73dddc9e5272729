#pragma once
// Reelbinder, the exporter: started by the main application with "-NSOpen" and the absolute
// path of a saved document, which it exports into a movie; it quits when its window closes.
#include <QObject>
#include <QString>

#include <memory>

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

// Tests shorten the wait for one frame of an export chosen beforehand with this variable (seconds,
// from 0 to the default wait); nothing else sets it.
inline constexpr const char *kFrameWaitVariable = "SCENIRA_EXPORT_FRAME_WAIT_SECONDS";

class TQMovieExportDocument;

// The exporter's application delegate. At launch it reads the command line, adds the main
// application's defaults as a suite of the standard ones (the settings its document and canvas
// code read), translates the main menu's titles, and opens the document, which then exports;
// the last window closed ends the program.
class TQExporterMainController : public QObject {
    Q_OBJECT
public:
    TQExporterMainController();
    ~TQExporterMainController() override;

    // False when nothing can be exported (a wrong command line, a document that cannot be
    // opened): the program then ends with exitStatus().
    bool applicationDidFinishLaunching();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // After the event loop has ended with `status`: what the program exits with.
    int applicationDidFinish(int status);
    int exitStatus() const { return myExitStatus; }
    TQMovieExportDocument *document() const { return myDocument.get(); }

private:
    bool watchForTermination();
    void translateMainMenu();

    std::unique_ptr<TQMovieExportDocument> myDocument;
    bool myIsUnattended = false;
    int myExitStatus = 0;
};

// main(): the application object and its delegate, run until the document has closed.
int exporterMain(int argc, char **argv);

} // namespace tq
