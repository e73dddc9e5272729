#pragma once
// Queued calls to the main thread, where the model, the views and every notification live.
#include <functional>

namespace tq {

bool isMainThread();

// Runs `call` on the main thread: queued (at a later turn of its event loop) unless `wait` is
// set, in which case the caller blocks until it has run (called directly on the main thread).
// Without a running application the call is made at once on the caller's thread.
void performOnMainThread(std::function<void()> call, bool wait = false);

} // namespace tq
