// A window manager just big enough to show how the viewer asks for full
// screen: the tests' private X servers run none, and without one a request
// for full screen goes unanswered. It takes the root window's substructure
// redirect, maps, configures and stacks windows as their clients ask, and
// answers the _NET_WM_STATE client message for _NET_WM_STATE_FULLSCREEN
// (add, remove, toggle) as a desktop does: the property on the window
// changes and the window takes the screen's size at (0, 0), or its size and
// place from before. Like a desktop's manager it places a window mapped
// without a place of its own (no USPosition or PPosition in its normal
// hints) in the middle of the window it is transient for, else at the
// first place of a cascade (kCascadeX, kCascadeY), and never makes a window
// smaller than its hints' minimum size.
//
// Threads: Start and Stop on the test's thread; the manager runs on a
// thread of its own with a display connection of its own.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kestrel_e2e {

class FakeWindowManager {
public:
    static constexpr int kCascadeX = 64;
    static constexpr int kCascadeY = 48;

    FakeWindowManager() = default;
    ~FakeWindowManager();
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;

    // false when the display cannot be opened or another manager holds the
    // redirect.
    bool Start(const std::string& display);
    void Stop();

private:
    void Run();

    void* m_display = nullptr; // Display*
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_wake[2] = {-1, -1};
};

} // namespace kestrel_e2e
