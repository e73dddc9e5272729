/*
 * Runs operations on worker threads that share one waiting list. Adding an operation appends it
 * under the queue's mutex, starts a worker if the limit allows and wakes the workers; a worker
 * picks the highest priority, releases the mutex for the run and takes it again to update the
 * count. Each operation has its own mutex and condition, so waiting for one of them doesn't
 * involve the queue.
 */
#include "Platform/Base/OperationQueue.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <thread>

namespace tq {

namespace {

QString typeName(const std::type_info &type)
{
    int status = 0;
    // The demangler allocates the buffer with malloc, hence free(); on failure the pointer is
    // null, which free() accepts, and the raw name is used.
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

} // namespace

Operation::Operation(std::function<void(Operation &)> work) : myWork(std::move(work)) {}

void Operation::main()
{
    if (myWork)
        myWork(*this);
}

// A cancelled operation skips only its work: the completion still runs and the state still becomes
// finished, so waiters are released.
void Operation::run()
{
    if (!myCancelled) {
        myState = kExecuting;
        // A throw ends the operation; the log says what was thrown and by which operation.
        try {
            main();
        } catch (const Exception &x) {
            logMessage(QStringLiteral("Exception %1 in operation %2: %3").arg(x.name(), typeName(typeid(*this)), x.reason()));
        } catch (const std::exception &x) {
            logMessage(QStringLiteral("Exception %1 in operation %2: %3")
                           .arg(typeName(typeid(x)), typeName(typeid(*this)), QString::fromUtf8(x.what())));
        } catch (...) {
            logMessage(QStringLiteral("Exception of a type that is no std::exception in operation %1").arg(typeName(typeid(*this))));
        }
    }
    // Runs before the state changes, so waitUntilFinished() returns only after the completion is
    // done. The completion must therefore not wait for its own operation.
    if (myCompletion)
        myCompletion();
    {
        // The state is atomic, but the lock is still needed: without it the change and the
        // notification could fall between a waiter's check and its sleep, and the waiter would
        // miss them.
        std::lock_guard lock(myMutex);
        myState = kFinished;
    }
    myFinished.notify_all();
}

void Operation::waitUntilFinished()
{
    std::unique_lock lock(myMutex);
    myFinished.wait(lock, [this] { return myState == kFinished; });
}

OperationQueue::OperationQueue(int maxConcurrentOperationCount) : myMax(maxConcurrentOperationCount) {}

OperationQueue::~OperationQueue()
{
    cancelAllOperations();
    {
        std::lock_guard lock(myMutex);
        myStopping = true;
        // Workers of a suspended queue would leave with operations still waiting. Resuming lets
        // them take these, already cancelled, so that completions run and waiters return.
        mySuspended = false;
    }
    myWake.notify_all();
    for (std::thread &t : myThreads)
        t.join();
}

int OperationQueue::effectiveMax() const
{
    if (myMax > 0)
        return myMax;
    // hardware_concurrency() may answer 0 when the number is unknown, so at least one worker is
    // allowed.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// With a limit of 4, one operation running and two waiting, threads are added up to three.
// Lowering the limit ends no thread; the surplus ones are held back by the running count.
void OperationQueue::ensureWorkers()
{
    // One worker per possible concurrent operation, made when first needed.
    while (int(myThreads.size()) < effectiveMax() && int(myThreads.size()) < myRunning + int(myWaiting.size()))
        myThreads.emplace_back([this] { workerLoop(); });
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(myMutex);
        myMax = count;
        ensureWorkers();
    }
    myWake.notify_all();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(myMutex);
    return myMax;
}

void OperationQueue::addOperation(const OperationRef &operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(myMutex);
        myWaiting.push_back(operation);
        ensureWorkers();
    }
    myWake.notify_all();
}

OperationRef OperationQueue::addOperation(std::function<void(Operation &)> work, OperationQueuePriority priority)
{
    auto op = std::make_shared<Operation>(std::move(work));
    // Set before the operation is queued, since a worker may take it at once.
    op->setQueuePriority(priority);
    addOperation(op);
    return op;
}

// Needs a list that isn't empty. The strict comparison keeps the earliest among equals: of
// priorities 0, 4, 4 the second is taken.
OperationRef OperationQueue::takeNext()
{
    // Priorities may have changed since the operations were added: choose now.
    auto best = myWaiting.end();
    for (auto it = myWaiting.begin(); it != myWaiting.end(); ++it)
        if (best == myWaiting.end() || (*it)->myPriority > (*best)->myPriority)
            best = it;
    OperationRef op = *best;
    myWaiting.erase(best);
    return op;
}

void OperationQueue::workerLoop()
{
    std::unique_lock lock(myMutex);
    for (;;) {
        myWake.wait(lock, [this] {
            return myStopping || (!mySuspended && !myWaiting.empty() && myRunning < effectiveMax());
        });
        if (myStopping && (myWaiting.empty() || mySuspended))
            return;
        if (myWaiting.empty() || myRunning >= effectiveMax())
            continue;
        OperationRef op = takeNext();
        ++myRunning;
        lock.unlock();
        op->run();
        // Released while the queue is unlocked: if this is the last reference, the destructors of
        // the operation and its captures may call the queue.
        op.reset();
        lock.lock();
        --myRunning;
        myIdle.notify_all();
        // The freed slot may let a worker go on that was held back by the limit.
        myWake.notify_all();
    }
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(myMutex);
        mySuspended = suspended;
    }
    myWake.notify_all();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(myMutex);
    return mySuspended;
}

// Marks the waiting operations only and leaves them in the list, so operationCount() falls as
// workers take them. Running ones are not told.
void OperationQueue::cancelAllOperations()
{
    std::lock_guard lock(myMutex);
    for (const auto &op : myWaiting)
        op->cancel();
}

// Must not be called from an operation of this queue, which would count as running and wait for
// itself.
void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(myMutex);
    myIdle.wait(lock, [this] { return myRunning == 0 && (myWaiting.empty() || mySuspended); });
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(myMutex);
    return int(myWaiting.size()) + myRunning;
}

} // namespace tq
