// document_save_as_child SOURCE DESTINATION TYPE BYTES: opens the document at SOURCE, marks its
// metadata "complete", adds a note holding BYTES bytes (a stand-in for media read into the
// document) and saves it as TYPE at DESTINATION. Prints "saving" before the save and "saved"
// after, for the test that kills it in between.
#include "Platform/Document/PersistentDocument.h"
#include "tests/Platform/Document/DocumentTestModel.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tq;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 2;
    PersistentDocument doc(test::noteModel());
    Error error;
    if (!doc.readFromURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])), kSceniraMovieDocumentType, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    PersistentStoreCoordinator *coordinator = doc.managedObjectContext()->persistentStoreCoordinator();
    QVariantMap metadata = coordinator->metadata();
    metadata.insert(QStringLiteral("complete"), qint64(1));
    coordinator->setMetadata(metadata);
    ManagedObject *note = doc.managedObjectContext()->insertNewObject(QStringLiteral("Note"));
    note->setValueForKey(QStringLiteral("new"), QStringLiteral("text"));
    note->setValueForKey(test::noteBytes(QString::fromLocal8Bit(argv[4]).toLongLong()), QStringLiteral("bytes"));
    std::printf("saving\n");
    std::fflush(stdout);
    if (!doc.saveToURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), QString::fromLocal8Bit(argv[3]), SaveOperation::SaveAs, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    std::printf("saved\n");
    return 0;
}
