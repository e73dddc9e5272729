#pragma once
// Shared by the kit's tests: a small observable item, a log watcher, and a store of notes.
#include "Platform/Base/Log.h"
#include "Platform/Base/Object.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "Platform/Store/PersistentStore.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace tq::test {

// Keys "name" (text), "opacity" (number), "visible" (boolean) and "tags" (list); each setter
// call is counted, so that a test sees how often a value arrived.
class Item : public Object {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(bool visible READ visible WRITE setVisible)
    Q_PROPERTY(QVariantList tags READ tags WRITE setTags)
public:
    explicit Item(QString name = {}, double opacity = 1.0) : myName(std::move(name)), myOpacity(opacity) {}
    QString name() const { return myName; }
    void setName(const QString &n) { ++sets; myName = n; }
    double opacity() const { return myOpacity; }
    void setOpacity(double o) { ++sets; myOpacity = o; }
    bool visible() const { return myVisible; }
    void setVisible(bool v) { ++sets; myVisible = v; }
    QVariantList tags() const { return myTags; }
    void setTags(const QVariantList &t) { ++sets; myTags = t; }
    int sets = 0;

private:
    QString myName;
    double myOpacity;
    bool myVisible = true;
    QVariantList myTags;
};

// The log lines written while it lives.
class LogWatch {
public:
    LogWatch() { myPrevious = setLogHandler([this](const QString &line) { lines << line; }); }
    ~LogWatch() { setLogHandler(myPrevious); }
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    bool contains(const QString &part) const
    {
        for (const QString &l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
    QStringList lines;

private:
    LogHandler myPrevious;
};

inline std::shared_ptr<const ManagedObjectModel> noteModel()
{
    static std::shared_ptr<const ManagedObjectModel> model = ManagedObjectModel::fromJson(R"({
        "format": "scenira-model", "formatVersion": 1, "name": "Notes", "version": 1,
        "entities": [{"name": "Note", "attributes": [{"name": "text", "type": "String"}]}]})");
    return model;
}

// An in-memory store of notes and its context.
struct NoteStore {
    NoteStore() : coordinator(std::make_shared<PersistentStoreCoordinator>(noteModel()))
    {
        coordinator->addPersistentStore(kXMLStoreType, QString(), &error);
        context = std::make_unique<ManagedObjectContext>(coordinator);
    }
    ManagedObject *note(const QString &text)
    {
        ManagedObject *n = context->insertNewObject(QStringLiteral("Note"));
        n->setValueForKey(text, QStringLiteral("text"));
        return n;
    }
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    Error error;
    std::unique_ptr<ManagedObjectContext> context;
};

} // namespace tq::test
