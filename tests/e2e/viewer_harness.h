// Runs the real viewer binary against the test controller on a display of
// its own.
//
// Every test gets a private X server (Xvfb, found through -displayfd), so
// that its window, its screenshots and the input it injects (xdotool) meet
// no other test's windows while the tests run side by side. The viewer runs
// with its cache and settings in a temporary folder, full tracing into a
// log file, and the leak checker told about the libraries whose process-wide
// caches are not the viewer's.
//
// Every wait is bounded; a test that fails leaves the processes killed by
// the destructors. The viewer leads a process group of its own (killing it
// kills what it forked) and dies with the thread that started it, so not
// even a test program that crashes leaves a viewer running.
//
// Tests wait for events, never for a time; the limits below only end a wait
// that will not be answered, and they hold on a machine whose every core is
// busy with other work. There, the sanitizer build of the viewer takes tens
// of seconds from its start to its hello (the GL driver loads and compiles
// the shader programs on a small share of a core), Xvfb several seconds to
// take connections, and each helper tool seconds to start.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/poll.h"
#include "support/test_controller.h"

namespace kestrel_e2e {

// Waits and time limits are this many times longer under ThreadSanitizer
// (make tsan), which slows the viewer and the software GL it draws with
// several times over.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 8;
#else
constexpr int kSlowdown = 1;
#endif
// From the start of a process (Xvfb, the viewer) to its first answer, its
// window, or its end (the leak check at exit included).
constexpr int kStartLimitMs = 180000 * kSlowdown;
// Anything else: a record answering one the test sent, a frame, a tool's run.
constexpr int kEventLimitMs = 60000 * kSlowdown;
// The test controller keeps a logged-in link busy at this period
// (CTestController::SetKeepAlive), well inside the viewer's 10 s idle rule.
constexpr int kKeepAliveMs = 2000;

// The viewer program the tests start: the one KESTREL_E2E_VIEWER names
// (another build of it, such as the release build that users run: `make
// test-release-e2e`), else the test build's own.
const char* ViewerUnderTest();

// Runs a helper tool to its end (bounded); its standard output is returned.
// false when it did not start, did not end in time (it is killed) or
// exited with another code than 0.
bool RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs,
             std::string* output = nullptr);

class PrivateDisplay {
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool Start(int width, int height);
    void Stop();
    // ":N"
    const std::string& Name() const { return m_name; }

private:
    long m_pid = -1;
    std::string m_name;
};

class ViewerProcess {
public:
    ViewerProcess() = default;
    ~ViewerProcess();
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // Starts the viewer with the arguments; extraEnv adds NAME=value
    // entries (and overrides inherited ones and the harness's own); a bare
    // NAME takes the variable out.
    // inheritFd (when not -1) is handed to the viewer as descriptor 3.
    bool Start(const std::string& folder, const std::string& display, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}, int inheritFd = -1);
    // Programs the viewer is started through (each execs the next, so the
    // process stays the viewer's): a private namespace, say. Empty: none.
    void SetWrapper(const std::vector<std::string>& prefix) { m_wrapper = prefix; }
    // Waits up to ms for the exit; true with the exit code.
    bool WaitExit(int ms, int* code);
    void Kill();
    // False once the viewer has ended (WaitExit still gives its code).
    bool IsRunning();
    // The process id while it runs (-1 otherwise).
    long GetPid() const { return m_pid; }
    // What the viewer traced so far.
    std::string Log() const;
    // A size line of the running viewer's /proc status, in KiB ("VmRSS",
    // "VmHWM": its peak); 0 when it cannot be read.
    long StatusKiB(const std::string& field) const;

private:
    long m_pid = -1;
    bool m_ended = false;
    int m_exitCode = -1;
    std::string m_log;
    std::vector<std::string> m_wrapper;
};

// A screenshot of one window, 8-bit RGB rows top-down.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // 0x00BBGGRR, the controller's colour form; 0xFFFFFFFF outside.
    uint32_t Pixel(int x, int y) const;
};

// The desktop side of a test: the display's tools.
class Desk {
public:
    explicit Desk(const std::string& display) : m_display(display) {}

    // The first window named exactly `name`, waiting up to ms; 0 when none.
    unsigned long FindWindow(const std::string& name, int ms);
    bool Screenshot(unsigned long window, int width, int height, Shot* shot);
    // The w x h pixels at (x, y) of a window of that size alone (a reading
    // quick enough to time a picture by).
    bool ScreenshotArea(unsigned long window, int width, int height, int x, int y, int w, int h, Shot* shot);
    bool Click(unsigned long window, int x, int y);
    // Left button from (x1, y) to (x2, y) in steps.
    bool Drag(unsigned long window, int x1, int x2, int y);
    // The left button goes down at (x, y) and stays down; moves with it
    // held; goes up where the pointer is.
    bool PointerDown(unsigned long window, int x, int y);
    bool PointerMove(unsigned long window, int x, int y);
    bool PointerUp();
    // A vertical stroke with the left button: down at (x, y1), `steps`
    // moves `stepMs` apart to (x, y2), still for `holdMs`, then up.
    bool Stroke(unsigned long window, int x, int y1, int y2, int steps, int stepMs, int holdMs);
    // Wheel notches at (x, y): positive away from the user (button 4),
    // negative toward the user (button 5).
    bool Wheel(unsigned long window, int x, int y, int notches);
    bool Resize(unsigned long window, int width, int height);
    // Gives the window the keyboard and presses the keys one after another
    // (xdotool's names: "Tab", "shift+Tab", "Return", "KP_1").
    bool Key(unsigned long window, const std::vector<std::string>& keys);
    // Gives the window the keyboard and types the text.
    bool Type(unsigned long window, const std::string& text);
    // Presses Return in every visible window of that name (a message box).
    void DismissBoxes(const std::string& name);
    // The first top-level window of that name (a message box: xdotool's
    // search does not see one), waiting up to ms; 0 when none.
    unsigned long FindBox(const std::string& name, int ms);

private:
    // The top-level windows named exactly `name` ("": unnamed ones).
    std::vector<unsigned long> TopWindows(const std::string& name);
    bool Xdotool(const std::vector<std::string>& args, std::string* output = nullptr);
    std::string m_display;
};

// Each channel of two colours (0x00BBGGRR) within `tolerance` of the other.
inline bool PixelNear(uint32_t got, uint32_t want, int tolerance)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Places in a window, (x, y), and the colour each should show.
using PixelList = std::vector<std::pair<std::pair<int, int>, uint32_t>>;

// Whether the shot shows every place's colour within `tolerance`.
inline bool ShowsPixels(const Shot& shot, const PixelList& want, int tolerance)
{
    for (const auto& w : want)
        if (!PixelNear(shot.Pixel(w.first.first, w.first.second), w.second, tolerance))
            return false;
    return true;
}

// Screenshots until `ok` holds for one (true, `shot` holds it) or the event
// limit passes (false, `shot` holds the last one). Frames come as the
// viewer draws them: `between` runs after each miss, a pause by default, a
// ping as well where the link must be kept busy.
inline bool WaitForShot(Desk& desk, unsigned long window, int width, int height,
                        const std::function<bool(const Shot&)>& ok, Shot* shot,
                        const std::function<void()>& between = kestrel_test::PollPause(100))
{
    return kestrel_test::PollUntil(
        kEventLimitMs, [&] { return desk.Screenshot(window, width, height, shot) && ok(*shot); }, between);
}

} // namespace kestrel_e2e
