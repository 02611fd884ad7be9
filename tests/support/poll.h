// Waiting for a state that shows up on its own time (a frame on the screen,
// a file the viewer writes, a line in its log) where no event reports it:
// the state is checked again and again until it holds or the limit passes.
// The limit only ends a wait that will not be answered.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kestrel_test {

// Checks `done` until it holds (true) or `ms` have passed (false); it is
// checked once at least. `between` runs after each miss: a pause before
// the next screenshot, a ping that keeps the link busy, test time moved on.
inline bool PollUntil(int ms, const std::function<bool()>& done, const std::function<void()>& between)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        between();
    }
}

// A `between` for PollUntil: a pause of `ms` before the next check.
inline std::function<void()> PollPause(int ms)
{
    return [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

} // namespace kestrel_test
