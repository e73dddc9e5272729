#pragma once
// The frames a threaded export passes from the main thread, which renders every frame, to the
// export thread, which encodes them: the keys asked for and not yet rendered, and the frames
// rendered and not yet handed over, under one lock. The export thread asks for the frame it
// needs and the next ones, predicted with the export's own frame times, so that the main
// thread renders while the component encodes; entries the export has passed are dropped.
#include "Platform/Media/ExportComponent.h"

#include <QImage>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace tq {

class TQExportFrameExchange {
public:
    // Look-ahead limits: no asking ahead once this many keys wait to be rendered (so at most one
    // more is asked for), nor while this many rendered frames wait to be handed over.
    static constexpr size_t kMaxKeysAskedFor = 9;
    static constexpr size_t kMaxFramesWaiting = 4;
    // The longest wait for one frame before the export gives up.
    static constexpr double kDefaultFrameWaitSeconds = 60.0;

    enum class Answer { Delivered, Cancelled, TimedOut };

    // Keys are times in `timeScale` units of frames timed by `rate`, up to `durationKey`.
    // `requestRendering` is called (outside the lock, on the export thread) whenever keys were
    // added: it asks the main thread to render.
    TQExportFrameExchange(ExportFrameRate rate, int64_t timeScale, int64_t durationKey,
                          std::function<void()> requestRendering);

    void setFrameWaitSeconds(double seconds) { myWaitSeconds = seconds; }

    // Export thread: the rendered frame for `key`, waiting for it at most the wait limit.
    Answer takeFrame(int64_t key, QImage *frame);

    // Main thread: the earliest key asked for, none when nothing waits (or after a cancel).
    std::optional<int64_t> nextKeyToRender();
    // Main thread: the frame rendered for a key; answers whether more keys wait.
    bool putRenderedFrame(int64_t key, QImage frame);

    // Wakes a waiting export thread, which then answers Cancelled; the tables are emptied.
    void cancel();
    bool isCancelled() const;

    // Frames rendered and then dropped, never handed over (including those left at the end).
    int64_t framesRenderedNotTaken() const;
    int64_t framesRendered() const;

private:
    void askFor(int64_t key);                  // under the lock
    void dropStale(int64_t key);               // under the lock

    const ExportFrameRate myRate;
    const int64_t myTimeScale;
    const int64_t myDurationKey;
    const std::function<void()> myRequestRendering;
    double myWaitSeconds = kDefaultFrameWaitSeconds;

    mutable std::mutex myLock;
    std::condition_variable myFrameArrived;
    std::set<int64_t> myKeysAskedFor;
    std::map<int64_t, QImage> myFramesRendered;
    bool myCancelled = false;
    int64_t myDropped = 0;
    int64_t myRendered = 0;
};

} // namespace tq
