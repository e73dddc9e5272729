#pragma once
// Shared by the document tests of saving beside other programs: the two store kinds, a notes
// document made on disk, and the notes a file holds.
#include "Platform/Document/PersistentDocument.h"
#include "tests/Platform/Document/DocumentTestModel.h"

#include <gtest/gtest.h>

namespace tq::test {

struct StoreKind {
    const char *name;
    QString documentType;
    QString extension;
};
inline const StoreKind kStoreKinds[] = {
    {"SQLite", kSceniraMovieDocumentType, "scenira"},
    {"XML", kSceniraXMLMovieDocumentType, "sceniraxml"},
};

inline void makeDocument(const QString &path, const QString &type, const QStringList &texts)
{
    PersistentDocument doc(noteModel());
    ASSERT_TRUE(doc.initWithType(type));
    for (const QString &text : texts)
        doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(text, "text");
    Error error;
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), type, SaveOperation::SaveAs, &error)) << error.localizedDescription().toStdString();
}

// The notes of the document at `path`, sorted; "unreadable: ..." when it does not open.
inline QStringList notesAt(const QString &path)
{
    PersistentDocument doc(noteModel());
    Error error;
    if (!doc.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error))
        return {"unreadable: " + error.localizedDescription()};
    QStringList texts;
    for (ManagedObject *o : doc.managedObjectContext()->executeFetchRequest(FetchRequest("Note")))
        texts << o->valueForKey("text").toString();
    texts.sort();
    return texts;
}

} // namespace tq::test
