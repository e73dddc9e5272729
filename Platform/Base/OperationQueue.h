#pragma once
// An operation queue: operations run on worker threads, at most N at a time, the highest
// priority first (in the order added among equals). A priority changed while an operation
// waits takes effect at once. A suspended queue starts nothing new; a cancelled operation that
// has not started is finished without running. Results go back with performOnMainThread().
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tq {

enum class OperationQueuePriority : int { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

class Operation : public std::enable_shared_from_this<Operation> {
public:
    explicit Operation(std::function<void(Operation &)> work = {});
    virtual ~Operation() = default;

    void cancel() { myCancelled = true; }
    bool isCancelled() const { return myCancelled; }
    bool isExecuting() const { return myState == kExecuting; }
    bool isFinished() const { return myState == kFinished; }
    void setQueuePriority(OperationQueuePriority p) { myPriority = int(p); }
    OperationQueuePriority queuePriority() const { return OperationQueuePriority(myPriority.load()); }
    // Runs on the worker thread after the work (also for a cancelled operation).
    void setCompletionBlock(std::function<void()> block) { myCompletion = std::move(block); }
    void waitUntilFinished();
    // Runs the operation on the calling thread, outside any queue (a cancelled one does not run).
    void start() { run(); }

protected:
    // The work; long work checks isCancelled() now and then.
    virtual void main();

private:
    friend class OperationQueue;
    enum State { kReady, kExecuting, kFinished };
    void run();
    std::function<void(Operation &)> myWork;
    std::function<void()> myCompletion;
    std::atomic<bool> myCancelled{false};
    std::atomic<int> myPriority{0};
    std::atomic<int> myState{kReady};
    std::mutex myMutex;
    std::condition_variable myFinished;
};

using OperationRef = std::shared_ptr<Operation>;

class OperationQueue {
public:
    // -1: as many as the machine has cores.
    explicit OperationQueue(int maxConcurrentOperationCount = -1);
    // Cancels what has not started and waits for what runs.
    ~OperationQueue();
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void addOperation(const OperationRef &operation);
    OperationRef addOperation(std::function<void(Operation &)> work, OperationQueuePriority priority = OperationQueuePriority::Normal);
    void setSuspended(bool suspended);
    bool isSuspended() const;
    void cancelAllOperations();
    // Returns once nothing runs and nothing waits (or only waits in a suspended queue).
    void waitUntilAllOperationsAreFinished();
    // Waiting and running operations.
    int operationCount() const;

private:
    void workerLoop();
    OperationRef takeNext(); // with the lock held
    void ensureWorkers();    // with the lock held
    int effectiveMax() const;

    mutable std::mutex myMutex;
    std::condition_variable myWake;
    std::condition_variable myIdle;
    std::deque<OperationRef> myWaiting;
    int myRunning = 0;
    int myMax;
    bool mySuspended = false;
    bool myStopping = false;
    std::vector<std::thread> myThreads;
};

} // namespace tq
