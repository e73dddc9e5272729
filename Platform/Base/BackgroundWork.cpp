#include "Platform/Base/BackgroundWork.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

namespace tq::background {

namespace {

constexpr int kKindCount = int(BackgroundWorkKind::FrameTools) + 1;

int processorCount() { return std::max(1, int(std::thread::hardware_concurrency())); }

} // namespace

int concurrentOperationLimit(BackgroundWorkKind kind)
{
    switch (kind) {
    case BackgroundWorkKind::FilmStrips:
        return 2;   // film strips ask the frame tools, which decode in processes of their own
    case BackgroundWorkKind::Envelopes:
        return std::max(processorCount(), 2) - 1;   // every processor but one
    case BackgroundWorkKind::Posters:
    case BackgroundWorkKind::Thumbnails:
        return std::clamp(processorCount() / 2, 1, 4);
    case BackgroundWorkKind::Imports:
        return 2;
    case BackgroundWorkKind::FrameTools:
        return 4;   // each waits for a tool to register its name, which costs no processor
    }
    return 1;
}

OperationQueue &queue(BackgroundWorkKind kind)
{
    // Made once and never destroyed: work still running at exit is not waited for.
    static std::array<OperationQueue *, kKindCount> queues{};
    static std::once_flag made;
    std::call_once(made, [] {
        for (int k = 0; k < kKindCount; ++k)
            queues[std::size_t(k)] = new OperationQueue(concurrentOperationLimit(BackgroundWorkKind(k)));
    });
    return *queues[std::size_t(kind)];
}

} // namespace tq::background
