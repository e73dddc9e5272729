// scenira-make-sample <folder>: makes the sample document in the folder and prints its path.
#include "SampleDocument.h"

#include "Platform/Base/Bundle.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Nothing is shown: text and pictures are laid out and drawn offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tq::setMainBundleIdentifier(QStringLiteral("org.scenira.Scenira"));
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2 || arguments[1].isEmpty()) {
        std::fprintf(stderr, "usage: scenira-make-sample <folder>\n");
        return 2;
    }
    tq::Error error;
    const QString path = tq::sample::makeSampleDocument(arguments[1], &error);
    if (path.isEmpty()) {
        std::fprintf(stderr, "scenira-make-sample: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}
