#pragma once
// The end of a turn of the main run loop, as the tests need it: undo groups close, changes are
// announced, per-turn caches clear. What is due by now runs whatever the clock says (a loaded
// machine may let a whole fixed time pass before the loop is first looked at, leaving an undo
// group open for the next edits to join), then the loop runs a little longer for what that
// work schedules in turn.
#include "Platform/Base/RunLoop.h"

#include <gtest/gtest.h>
#include <memory>

namespace tq::test {

// How long the loop runs on after the work that was due, unless a helper needs longer.
inline constexpr double kTurnLingerSeconds = 0.02;
// A bound for reaching the work that is due, never met but by a stuck loop.
inline constexpr double kTurnLimitSeconds = 60.0;

inline void endRunLoopTurn(double lingerSeconds = kTurnLingerSeconds)
{
    // A zero-delay marker in every mode runs after everything already due.
    const auto reached = std::make_shared<bool>(false);
    RunLoop::main().performAfterDelay(nullptr, 0, [reached] { *reached = true; }, RunLoopModes::common());
    EXPECT_TRUE(RunLoop::main().runUntil([reached] { return *reached; }, kTurnLimitSeconds)) << "the run loop is stuck";
    RunLoop::main().runUntil([] { return false; }, lingerSeconds);
}

} // namespace tq::test
