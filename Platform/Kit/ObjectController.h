#pragma once
// Controllers that stand between views and model objects, reached by key-value coding and
// bindings like any tq::Object. Their keys send their own change notices:
//
//   ObjectController   "content" (also the binding "contentObject"), "selectedObjects",
//                      "selection", "canRemove"
//   ArrayController    "content" (also the binding "contentArray"), "arrangedObjects",
//                      "selectionIndexes", "selectedObjects", "selection", "canRemove"
//
// "selection" is a proxy over the selected objects: reading a key answers the value the
// selected objects share, the multiple-values marker when they disagree and nil without a
// selection; setting a key sets it on every selected object. Keys read through the proxy are
// watched on the selected objects, so that observers of "selection.name" hear their changes.
//
// An object destroyed while the controller holds it leaves content and selection at once. A
// controller given a managed object context also drops objects of that context when the
// context's objects-did-change notice lists them as deleted, and all of them on its will-reset
// notice, so that no content or selection holds a dead object.
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/Object.h"

#include <QPointer>
#include <memory>
#include <vector>

namespace tq {

class ManagedObjectContext;
class ObjectController;

inline const QString kContentKey = QStringLiteral("content");
inline const QString kSelectedObjectsKey = QStringLiteral("selectedObjects");
inline const QString kSelectionKey = QStringLiteral("selection");
inline const QString kCanRemoveKey = QStringLiteral("canRemove");

// Items of a controller are the same by identity when they are objects (whatever pointer type
// their QVariant carries), by equality otherwise.
bool isSameItem(const QVariant &a, const QVariant &b);
qsizetype indexOfItem(const QVariantList &list, const QVariant &item);

// The "selection" of a controller.
class SelectionProxy : public Object {
    Q_OBJECT
public:
    explicit SelectionProxy(ObjectController *controller);
    ~SelectionProxy() override;

    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
    bool automaticallyNotifiesObserversForKey(const QString &) const override { return false; }

    // The controller's selection changed: watch the new objects.
    void selectionDidChange();

private:
    struct Watch;
    ObjectController *myController;
    // Reading a key starts watching it: the watch is the proxy's link to the selected objects,
    // not part of the value it answers.
    std::unique_ptr<Watch> myWatch;
};

class ObjectController : public Object {
    Q_OBJECT
public:
    explicit ObjectController(QObject *parent = nullptr);
    ~ObjectController() override;

    QVariant content() const { return myContent; }
    virtual void setContent(const QVariant &content);
    virtual QVariantList selectedObjects() const;
    SelectionProxy *selection() const { return mySelection.get(); }
    virtual bool canRemove() const { return !selectedObjects().isEmpty(); }

    void setManagedObjectContext(ManagedObjectContext *context);
    ManagedObjectContext *managedObjectContext() const;

    bool automaticallyNotifiesObserversForKey(const QString &) const override { return false; }

protected:
    // The objects of the context that are gone: drop them from content and selection.
    virtual void dropObjects(const QVariantList &gone);
    // Will and did notices for the selection keys, around `change`; the proxy rewires after.
    void changeSelection(const std::function<void()> &change, const QStringList &alsoKeys = {});
    // Drops each held object when it is destroyed (called whenever the content changes).
    void watchLifetimes(const QVariantList &held);

    QVariant myContent;

private:
    std::unique_ptr<SelectionProxy> mySelection;
    QPointer<ManagedObjectContext> myContext;
    std::vector<ObserverId> myNotices;
    std::vector<QMetaObject::Connection> myLifetimes;
};

} // namespace tq
