/*
 * Hands rendered frames from a rendering thread to an encoding thread under a single lock.
 * takeFrame enters its key and the look-ahead keys, requests rendering and sleeps until
 * putRenderedFrame or cancel wakes it. The rendering side reads a key with nextKeyToRender and
 * answers it with putRenderedFrame. Keys must be taken in rising order, since each take discards
 * what lies before its key.
 */
#include "Classes/exporter/TQExportFrameExchange.h"

#include <chrono>

namespace tq {

TQExportFrameExchange::TQExportFrameExchange(ExportFrameRate rate, int64_t timeScale, int64_t durationKey,
                                             std::function<void()> requestRendering)
    : myRate(rate), myTimeScale(timeScale), myDurationKey(durationKey), myRequestRendering(std::move(requestRendering))
{
}

void TQExportFrameExchange::dropStale(int64_t key)
{
    // Frames are asked for in time order: whatever lies before the key is never asked again.
    myKeysAskedFor.erase(myKeysAskedFor.begin(), myKeysAskedFor.lower_bound(key));
    const auto end = myFramesRendered.lower_bound(key);
    // Only frames already rendered count as dropped; keys discarded before rendering do not.
    myDropped += int64_t(std::distance(myFramesRendered.begin(), end));
    myFramesRendered.erase(myFramesRendered.begin(), end);
}

TQExportFrameExchange::Answer TQExportFrameExchange::takeFrame(int64_t key, QImage *frame)
{
    std::unique_lock<std::mutex> locker(myLock);
    dropStale(key);
    bool added = false;
    if (!myCancelled && !myFramesRendered.count(key)) {
        added = myKeysAskedFor.insert(key).second;
        // Ask ahead with the export's own frame times, never past its end.
        if (myFramesRendered.size() <= kMaxFramesWaiting) {
            for (int64_t next = myRate.frameIndexAt(key, myTimeScale) + 1; myKeysAskedFor.size() <= kMaxKeysAskedFor; ++next) {
                const int64_t nextKey = myRate.requestTime(next, myTimeScale);
                if (nextKey >= myDurationKey)
                    break;
                if (nextKey > key && !myFramesRendered.count(nextKey))
                    added = myKeysAskedFor.insert(nextKey).second || added;
            }
        }
    }
    if (added) {
        // The mutex is not recursive: a callback that came back into this object with the lock
        // held would deadlock.
        locker.unlock();
        myRequestRendering();
        locker.lock();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(myWaitSeconds);
    // The condition is tested before sleeping, so a frame put while the lock was released is not
    // missed. A wake-up for another key does not extend the deadline.
    const bool ready = myFrameArrived.wait_until(locker, deadline, [&] { return myCancelled || myFramesRendered.count(key); });
    if (myCancelled)
        return Answer::Cancelled;
    if (!ready)
        return Answer::TimedOut;
    const auto found = myFramesRendered.find(key);
    *frame = std::move(found->second);
    myFramesRendered.erase(found);
    return Answer::Delivered;
}

std::optional<int64_t> TQExportFrameExchange::nextKeyToRender()
{
    std::lock_guard<std::mutex> locker(myLock);
    if (myCancelled || myKeysAskedFor.empty())
        return std::nullopt;
    // The key stays in the set until putRenderedFrame erases it, so asking twice without a put
    // gives the same key.
    return *myKeysAskedFor.begin();
}

bool TQExportFrameExchange::putRenderedFrame(int64_t key, QImage frame)
{
    std::lock_guard<std::mutex> locker(myLock);
    ++myRendered;
    // Passed over (or cancelled) while it was being rendered.
    if (myKeysAskedFor.erase(key) == 0 || myCancelled)
        ++myDropped;
    else
        myFramesRendered[key] = std::move(frame);
    myFrameArrived.notify_all();
    return !myCancelled && !myKeysAskedFor.empty();
}

void TQExportFrameExchange::cancel()
{
    std::lock_guard<std::mutex> locker(myLock);
    myCancelled = true;
    // Waiting frames move from the map into the count, so framesRenderedNotTaken gives the same
    // number before and after a cancel.
    myDropped += int64_t(myFramesRendered.size());
    myFramesRendered.clear();
    myKeysAskedFor.clear();
    myFrameArrived.notify_all();
}

bool TQExportFrameExchange::isCancelled() const
{
    std::lock_guard<std::mutex> locker(myLock);
    return myCancelled;
}

int64_t TQExportFrameExchange::framesRenderedNotTaken() const
{
    std::lock_guard<std::mutex> locker(myLock);
    return myDropped + int64_t(myFramesRendered.size());
}

int64_t TQExportFrameExchange::framesRendered() const
{
    std::lock_guard<std::mutex> locker(myLock);
    return myRendered;
}

} // namespace tq
