// Scenira: the application object, its delegate, and the documents named on the command line
// (an untitled one when none is named or none could be opened).
#include "Classes/app/TQApplication.h"
#include "Classes/app/TQApplicationDelegate.h"

#include <QFileInfo>
#include <QUrl>

int main(int argc, char **argv)
{
    tq::TQMovieApplication application(argc, argv);
    // Documents decide when the program ends: the library panel alone keeps nothing open.
    application.setQuitOnLastWindowClosed(false);
    tq::TQAppController delegate;
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    tq::DocumentController *documents = delegate.documentController();
    for (const QString &argument : QCoreApplication::arguments().mid(1)) {
        if (argument.startsWith(QLatin1Char('-')))
            continue; // options of Qt's own, already taken
        documents->openDocumentWithContentsOfURL(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()), true);
    }
    if (documents->documents().empty())
        documents->openUntitledDocument();
    return application.exec();
}
