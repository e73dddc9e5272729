/*
 * Collects undo closures into a tree of groups and plays them back. A registration goes to the
 * innermost open group; a closing group folds into its parent, and the outermost becomes one step
 * on the undo stack. Undo and redo share one path that pops a step, runs it in reverse and gathers
 * what its actions register into the opposite step, through a collecting pointer that outranks the
 * open groups. Groups opened for an event close through a zero-delay run loop request, and a flag
 * tells them from explicit groups. The scope class at the end ties a group to a C++ scope.
 */
#include "Platform/Base/UndoManager.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/StringsTable.h"

#include <algorithm>
#include <exception>

namespace tq {

bool UndoManager::Group::isEmpty() const
{
    return std::all_of(items.begin(), items.end(), [](const Item &i) { return i.group ? i.group->isEmpty() : !i.action; });
}

void UndoManager::Group::removeTarget(const void *target)
{
    // Nested groups are cleaned first, so that one emptied here is erased below in the same call.
    // Removing T from [T, [T, U]] leaves [[U]]; from [T, [T]] it leaves nothing.
    for (Item &i : items)
        if (i.group)
            i.group->removeTarget(target);
    std::erase_if(items, [target](const Item &i) { return (!i.group && i.target == target) || (i.group && i.group->isEmpty()); });
}

namespace {
std::vector<UndoManager *> &liveUndoManagers()
{
    static std::vector<UndoManager *> managers;
    return managers;
}
} // namespace

UndoManager::UndoManager(QObject *parent) : QObject(parent) { liveUndoManagers().push_back(this); }

UndoManager::~UndoManager()
{
    RunLoop::main().cancelPreviousPerformRequests(this);
    std::erase(liveUndoManagers(), this);
}

std::vector<UndoManager *> UndoManager::allUndoManagers() { return liveUndoManagers(); }

int UndoManager::closeAllOpenGroups()
{
    const int open = int(myOpenGroups.size());
    if (open == 0)
        return 0;
    RunLoop::main().cancelPreviousPerformRequests(this, QStringLiteral("closeEventGroup"), {});
    while (!myOpenGroups.empty())
        endUndoGrouping();
    myEventGroupOpen = false;
    return open;
}

void UndoManager::post(const QString &name) { NotificationCenter::defaultCenter().postNotificationName(name, this); }

void UndoManager::scheduleEventGroupClose()
{
    // The event's group closes when this turn of the loop ends, in drags and dialogs as well.
    RunLoop::main().cancelPreviousPerformRequests(this, QStringLiteral("closeEventGroup"), {});
    RunLoop::main().performAfterDelay(this, QStringLiteral("closeEventGroup"), {}, 0, [this] { closeEventGroup(); }, RunLoopModes::common());
}

void UndoManager::closeEventGroup()
{
    // A request can outlive its group: closeAllOpenGroups() may schedule a close while unwinding
    // and then end the event's group itself.
    if (!myEventGroupOpen)
        return;
    if (myOpenGroups.size() > 1)
        return; // an explicit group spans turns (a drag): its end schedules the close again
    myEventGroupOpen = false;
    endUndoGrouping();
}

void UndoManager::registerUndo(const void *target, std::function<void()> action)
{
    // While registration is disabled the action is dropped, during an undo as well, where the redo
    // step then lacks it.
    if (!action || myDisabled > 0)
        return;
    // Comes before the open groups: what an undo or redo registers belongs to the inverse step and
    // must not clear the redo stack.
    if (myCollecting) {
        myCollecting->items.push_back(Item{target, std::move(action), nullptr});
        return;
    }
    if (myOpenGroups.empty()) {
        if (!myGroupsByEvent)
            throw Exception(kInternalInconsistencyException, QStringLiteral("registerUndo: must begin a group before registering undo"));
        myOpenGroups.push_back(std::make_unique<Group>());
        myEventGroupOpen = true;
        scheduleEventGroupClose();
    }
    myOpenGroups.back()->items.push_back(Item{target, std::move(action), nullptr});
    myRedoStack.clear(); // a new change makes the redo steps meaningless
}

void UndoManager::beginUndoGrouping()
{
    // Called with nothing open, this makes two groups, so the level becomes 2. During undo or redo
    // no event group is added: registrations go to the inverse step, and the group opened here
    // stays empty and is dropped when ended.
    if (myOpenGroups.empty() && myGroupsByEvent && !myCollecting && !myEventGroupOpen) {
        // An explicit group lies inside the event's group, which then closes with the turn.
        myOpenGroups.push_back(std::make_unique<Group>());
        myEventGroupOpen = true;
        scheduleEventGroupClose();
    }
    myOpenGroups.push_back(std::make_unique<Group>());
}

void UndoManager::endUndoGrouping()
{
    if (myOpenGroups.empty())
        throw Exception(kInternalInconsistencyException, QStringLiteral("endUndoGrouping: called with no matching begin"));
    std::unique_ptr<Group> group = std::move(myOpenGroups.back());
    myOpenGroups.pop_back();
    if (!myOpenGroups.empty()) {
        Group &parent = *myOpenGroups.back();
        if (!group->isEmpty()) {
            // Names given to an inner group name the step.
            if (!group->actionName.isEmpty())
                myOpenGroups.front()->actionName = group->actionName;
            parent.items.push_back(Item{nullptr, {}, std::move(group)});
        }
        if (myOpenGroups.size() == 1 && myEventGroupOpen)
            scheduleEventGroupClose(); // back at the event's level: it closes with this turn
        return;
    }
    myEventGroupOpen = false;
    if (group->isEmpty())
        return;
    myUndoStack.push_back(std::move(group));
    post(kUndoManagerDidCloseUndoGroupNotification);
}

void UndoManager::setActionName(const QString &name)
{
    // The outermost group becomes the step, so it takes the name whatever the depth. With no group
    // open, no undo running and no step closed, the name is lost.
    if (!myOpenGroups.empty())
        myOpenGroups.front()->actionName = name;
    else if (myCollecting)
        myCollecting->actionName = name;
    else if (!myUndoStack.empty())
        myUndoStack.back()->actionName = name;
}

bool UndoManager::hasOpenChanges() const
{
    // Checks every level, as a change in an inner group is not in its parent until that group
    // ends.
    return std::any_of(myOpenGroups.begin(), myOpenGroups.end(), [](const auto &group) { return !group->isEmpty(); });
}

QString UndoManager::undoActionName() const
{
    if (!myOpenGroups.empty() && !myOpenGroups.front()->isEmpty())
        return myOpenGroups.front()->actionName;
    return myUndoStack.empty() ? QString() : myUndoStack.back()->actionName;
}

QString UndoManager::redoActionName() const { return myRedoStack.empty() ? QString() : myRedoStack.back()->actionName; }

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? localized(QStringLiteral("Undo")) : localized(QStringLiteral("Undo")) + QLatin1Char(' ') + name;
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? localized(QStringLiteral("Redo")) : localized(QStringLiteral("Redo")) + QLatin1Char(' ') + name;
}

bool UndoManager::canUndo() const
{
    if (!myUndoStack.empty())
        return true;
    // undo() can close the event's group into a step by itself, so its changes count; an explicit
    // group is the caller's to end.
    return myOpenGroups.size() == 1 && myEventGroupOpen && !myOpenGroups.front()->isEmpty();
}

bool UndoManager::canRedo() const { return !myRedoStack.empty(); }

void UndoManager::run(Group &group)
{
    // Later changes are taken back before the ones they built on. Items A, [B, C], D run as D, C,
    // B, A; their inverses, registered in that order, run from A's to D's on redo.
    for (auto it = group.items.rbegin(); it != group.items.rend(); ++it) {
        if (it->group)
            run(*it->group);
        else if (it->action)
            it->action();
    }
}

void UndoManager::step(bool undoing)
{
    auto &from = undoing ? myUndoStack : myRedoStack;
    auto &to = undoing ? myRedoStack : myUndoStack;
    if (from.empty())
        return;
    std::unique_ptr<Group> group = std::move(from.back());
    // The step leaves its stack before it runs. When an action throws, the step is on neither
    // stack, the partial inverse is dropped and no closing notification is posted.
    from.pop_back();
    post(undoing ? kUndoManagerWillUndoChangeNotification : kUndoManagerWillRedoChangeNotification);
    auto inverse = std::make_unique<Group>();
    inverse->actionName = group->actionName;
    myCollecting = inverse.get();
    (undoing ? myUndoing : myRedoing) = true;
    try {
        run(*group);
    } catch (...) {
        myCollecting = nullptr;
        myUndoing = myRedoing = false;
        throw;
    }
    // Cleared before the inverse is handed on or freed, or later registrations would land in it.
    myCollecting = nullptr;
    myUndoing = myRedoing = false;
    if (!inverse->isEmpty())
        to.push_back(std::move(inverse));
    post(undoing ? kUndoManagerDidUndoChangeNotification : kUndoManagerDidRedoChangeNotification);
}

void UndoManager::closeOpenEventGroupFor(const char *what)
{
    if (myOpenGroups.size() > 1 || (myOpenGroups.size() == 1 && !myEventGroupOpen))
        throw Exception(kInternalInconsistencyException, QStringLiteral("%1: is called with too many nested undo groups").arg(QLatin1String(what)));
    if (myOpenGroups.size() == 1) {
        RunLoop::main().cancelPreviousPerformRequests(this, QStringLiteral("closeEventGroup"), {});
        endUndoGrouping();
    }
}

void UndoManager::undo()
{
    post(kUndoManagerCheckpointNotification);
    closeOpenEventGroupFor("undo");
    step(true);
}

void UndoManager::redo()
{
    post(kUndoManagerCheckpointNotification);
    closeOpenEventGroupFor("redo");
    step(false);
}

void UndoManager::undoNestedGroup()
{
    std::unique_ptr<Group> group;
    if (!myOpenGroups.empty()) {
        auto &items = myOpenGroups.back()->items;
        // Only a nested group in last place counts: [A, [B]] runs B and keeps A, while [[B], A] is
        // left as it is.
        if (items.empty() || !items.back().group)
            return;
        group = std::move(items.back().group);
        items.pop_back();
    } else {
        if (myUndoStack.empty())
            return;
        group = std::move(myUndoStack.back());
        myUndoStack.pop_back();
    }
    discard(*group);
}

void UndoManager::discard(Group &group)
{
    post(kUndoManagerWillUndoChangeNotification);
    // What the undone group registers is thrown away: there is nothing to redo.
    Group discarded;
    myCollecting = &discarded;
    myUndoing = true;
    try {
        run(group);
    } catch (...) {
        myCollecting = nullptr;
        myUndoing = false;
        throw;
    }
    myCollecting = nullptr;
    myUndoing = false;
    post(kUndoManagerDidUndoChangeNotification);
}

void UndoManager::endUndoGroupingAndDiscard()
{
    if (myOpenGroups.empty())
        throw Exception(kInternalInconsistencyException, QStringLiteral("endUndoGroupingAndDiscard: called with no matching begin"));
    std::unique_ptr<Group> group = std::move(myOpenGroups.back());
    myOpenGroups.pop_back();
    // The group is already off the list, so its parent never receives it, and the event's close is
    // arranged before the actions run.
    if (myOpenGroups.empty())
        myEventGroupOpen = false;
    else if (myOpenGroups.size() == 1 && myEventGroupOpen)
        scheduleEventGroupClose();
    if (!group->isEmpty())
        discard(*group);
}

void UndoManager::removeAllActions()
{
    RunLoop::main().cancelPreviousPerformRequests(this, QStringLiteral("closeEventGroup"), {});
    // Open groups go without their actions being run. An endUndoGrouping() still due for one of
    // them then throws, while UndoGroupScope sees the lower level and does nothing.
    myOpenGroups.clear();
    myEventGroupOpen = false;
    myUndoStack.clear();
    myRedoStack.clear();
}

void UndoManager::removeAllActionsWithTarget(const void *target)
{
    for (auto *stack : {&myUndoStack, &myRedoStack}) {
        for (auto &g : *stack)
            g->removeTarget(target);
        std::erase_if(*stack, [](const auto &g) { return g->isEmpty(); });
    }
    // Open groups stay even when emptied, because their matching ends are still to come.
    for (auto &g : myOpenGroups)
        g->removeTarget(target);
}

// UndoGroupScope ------------------------------------------------------------------------------

UndoGroupScope::UndoGroupScope(UndoManager *undo) : myUndo(undo), myUncaught(std::uncaught_exceptions())
{
    if (!myUndo)
        return;
    myUndo->beginUndoGrouping();
    myLevel = myUndo->groupingLevel();
}

UndoGroupScope::~UndoGroupScope()
{
    // A fault inside may have closed the groups already (the dispatch balances them): only a
    // group still open is ended here, and nothing is thrown from a destructor.
    if (!myUndo || myUndo->groupingLevel() < myLevel)
        return;
    // Compares counts because the scope may itself live inside an unwinding: 1 at the start and 1
    // now is no failure of this scope, 1 and then 2 is.
    const bool failed = !mySucceeded || std::uncaught_exceptions() > myUncaught;
    try {
        // These fold into the scope's group, so a discard takes their changes back too.
        while (myUndo->groupingLevel() > myLevel)
            myUndo->endUndoGrouping(); // inner groups the scope's work left open
        if (failed)
            myUndo->endUndoGroupingAndDiscard();
        else
            myUndo->endUndoGrouping();
    } catch (const std::exception &exception) {
        logCaughtException(QStringLiteral("UndoGroupScope"), exception);
    }
}

void UndoManager::enableUndoRegistration()
{
    // Disables nest: two need two enables, and the count must not go below 0.
    if (myDisabled == 0)
        throw Exception(kInternalInconsistencyException, QStringLiteral("enableUndoRegistration: called without a matching disable"));
    --myDisabled;
}

} // namespace tq
