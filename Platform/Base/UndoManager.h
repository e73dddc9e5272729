#pragma once
// The undo manager: undo actions are closures registered with a target, collected in groups.
// By default everything registered in one turn of the event loop is one group (opened by the
// first registration, closed when the turn ends); explicit groups nest inside it and may span
// turns (a drag). A group that registered nothing leaves no undo step. Undoing a group runs its
// actions last first; what they register while undoing becomes the redo step, and the other way.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace tq {

inline const QString kUndoManagerWillUndoChangeNotification = QStringLiteral("NSUndoManagerWillUndoChangeNotification");
inline const QString kUndoManagerDidUndoChangeNotification = QStringLiteral("NSUndoManagerDidUndoChangeNotification");
inline const QString kUndoManagerWillRedoChangeNotification = QStringLiteral("NSUndoManagerWillRedoChangeNotification");
inline const QString kUndoManagerDidRedoChangeNotification = QStringLiteral("NSUndoManagerDidRedoChangeNotification");
// Posted as undo or redo begins, before any open group is looked at, so that an editing session
// holding a group open (text being typed) can close it first.
inline const QString kUndoManagerCheckpointNotification = QStringLiteral("NSUndoManagerCheckpointNotification");
inline const QString kUndoManagerDidCloseUndoGroupNotification = QStringLiteral("NSUndoManagerDidCloseUndoGroupNotification");

class UndoManager : public QObject {
    Q_OBJECT
public:
    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    // Registers the inverse of a change just made. `target` is what the action works on, so
    // that removeAllActionsWithTarget() can drop it when the target goes away.
    void registerUndo(const void *target, std::function<void()> action);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return int(myOpenGroups.size()); }
    bool groupsByEvent() const { return myGroupsByEvent; }
    void setGroupsByEvent(bool value) { myGroupsByEvent = value; }

    // The name of the step being built, or of the last one closed.
    void setActionName(const QString &name);
    // Whether an open group (the turn's, or an explicit one) holds a change yet: a name given
    // only then never renames the step before when an edit changed nothing.
    bool hasOpenChanges() const;
    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo <name>" / "Redo <name>", localized; just "Undo" / "Redo" without a name.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    bool canUndo() const;
    bool canRedo() const;
    // Closes the event's group first when it is the only one open; an explicit group still open
    // is an internal inconsistency.
    void undo();
    void redo();
    // Undoes the group closed last at the current level (inside the open group, or the top undo
    // step) and discards it: nothing it registers becomes a redo step (a drag that leaves).
    void undoNestedGroup();
    // Ends the innermost open group and takes back what it registered, leaving neither an undo
    // nor a redo step (a drop that failed partway). A group that registered nothing changes
    // nothing, and no other group is touched.
    void endUndoGroupingAndDiscard();
    bool isUndoing() const { return myUndoing; }
    bool isRedoing() const { return myRedoing; }

    void removeAllActions();
    void removeAllActionsWithTarget(const void *target);

    // Closes every group still open, explicit ones and the event's, keeping what they collected
    // as one undo step: after a fault skipped the ends of groups, undo and redo work again.
    // Answers how many groups were open.
    int closeAllOpenGroups();
    // The undo managers alive now (main thread), oldest first: a fault caught at the event
    // dispatch balances them all.
    static std::vector<UndoManager *> allUndoManagers();

    void disableUndoRegistration() { ++myDisabled; }
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return myDisabled == 0; }

    int undoCount() const { return int(myUndoStack.size()); }
    int redoCount() const { return int(myRedoStack.size()); }

private:
    struct Group;
    struct Item {
        const void *target = nullptr;
        std::function<void()> action;
        std::unique_ptr<Group> group; // a nested group instead of an action
    };
    struct Group {
        QString actionName;
        std::vector<Item> items;
        bool isEmpty() const;
        void removeTarget(const void *target);
    };
    void run(Group &group);
    void discard(Group &group);
    void step(bool undoing);
    void closeOpenEventGroupFor(const char *what);
    void closeEventGroup();
    void scheduleEventGroupClose();
    void post(const QString &name);

    bool myGroupsByEvent = true;
    bool myEventGroupOpen = false;   // the outermost open group was opened for the event
    bool myUndoing = false, myRedoing = false;
    int myDisabled = 0;
    std::vector<std::unique_ptr<Group>> myOpenGroups;
    std::vector<std::unique_ptr<Group>> myUndoStack;
    std::vector<std::unique_ptr<Group>> myRedoStack;
    Group *myCollecting = nullptr;   // the inverse step while undoing or redoing
};

// An explicit group for one scope (a drop, a paste, a delete of several objects): opened when
// made, closed when the scope ends, on every path. A scope that ends by an exception, or that
// was told its work failed (setSucceeded(false)), takes back what it registered and leaves no
// undo or redo step. Without an undo manager it does nothing.
class UndoGroupScope {
public:
    explicit UndoGroupScope(UndoManager *undo);
    ~UndoGroupScope();
    UndoGroupScope(const UndoGroupScope &) = delete;
    UndoGroupScope &operator=(const UndoGroupScope &) = delete;

    void setSucceeded(bool succeeded) { mySucceeded = succeeded; }

private:
    UndoManager *myUndo;
    int myLevel = 0; // the level with this scope's group open
    int myUncaught;
    bool mySucceeded = true;
};

} // namespace tq
