// document_saver_child PATH TYPE TEXT: opens the document at PATH, adds a note with TEXT, prints
// "ready" and saves it in place when a line arrives on its input. Then prints "saved", or
// "refused CODE" with the error on the standard error, for the tests of two programs saving
// one document.
#include "Platform/Document/PersistentDocument.h"
#include "tests/Platform/Document/DocumentTestModel.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tq;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    const QString type = QString::fromLocal8Bit(argv[2]);
    PersistentDocument doc(test::noteModel());
    Error error;
    if (!doc.readFromURL(url, type, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    doc.managedObjectContext()->insertNewObject(QStringLiteral("Note"))->setValueForKey(QString::fromLocal8Bit(argv[3]), QStringLiteral("text"));
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 3;
    if (!doc.saveToURL(url, type, SaveOperation::Save, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        std::printf("refused %d\n", error.code());
        return 0;
    }
    std::printf("saved\n");
    return 0;
}
