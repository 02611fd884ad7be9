// The built viewer as a command: what its command line answers, the
// start-up failures that it explains, and its end: the window closed, Ctrl+Q
// and its handshake with another program, and an end signal.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/os/socket.h"
#include "support/build_paths.h"
#include "support/e2e_codes.h"
#include "support/loopback.h"
#include "support/poll.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Desk;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::PrivateDisplay;
using kestrel_e2e::ViewerProcess;
using Clock = std::chrono::steady_clock;

// The message boxes' title.
constexpr char kBoxTitle[] = "MORV Viewer";
// From the window's close to the process's end. The release build takes
// well under 0.5 s (bench/shell_bench.cpp times it); the test build adds
// the sanitizers' exit work, the leak scan symbolizing the libraries'
// suppressed blocks, a second or more on a busy machine.
constexpr int kCloseLimitMs = 10000 * kestrel_e2e::kSlowdown;

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The output's lines, without their newlines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The parent and state ('R', 'S', 'Z', ...) of a process; false when it
// is gone.
bool ReadProcess(long pid, long* parent, char* state)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat))
        return false;
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size())
        return false;
    *state = stat[close + 2];
    *parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    return true;
}

// Every process below pid, children first found first.
std::vector<long> Descendants(long pid)
{
    std::vector<std::pair<long, long>> all; // pid, parent
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (proc == nullptr)
        return {};
    while (dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        long p = std::strtol(e->d_name, &end, 10);
        long parent = 0;
        char state = 0;
        if (*end == '\0' && p > 0 && ReadProcess(p, &parent, &state))
            all.emplace_back(p, parent);
    }
    std::vector<long> found = {pid};
    for (size_t i = 0; i < found.size(); ++i) {
        for (const auto& [p, parent] : all) {
            if (parent == found[i])
                found.push_back(p);
        }
    }
    found.erase(found.begin());
    return found;
}

// A process that has ended (gone, or a zombie nobody has reaped yet).
bool Ended(long pid)
{
    long parent = 0;
    char state = 0;
    return !ReadProcess(pid, &parent, &state) || state == 'Z' || state == 'X';
}

class StartupTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer output ----\n%s\n-----------------------\n", viewer.Log().c_str());
        viewer.Kill();
        controller.Stop();
        display.Stop();
    }

    // Runs the viewer without a display and without its trace, so that
    // its output is only what it says itself; the exit code, or -1 when it
    // did not end within ms.
    int Run(const std::vector<std::string>& args, int ms)
    {
        if (!viewer.Start(m_temp.Path().string(), "", args, {"DISPLAY", "KESTREL_TRACE="}))
            return -1;
        int code = -1;
        return viewer.WaitExit(ms, &code) ? code : -1;
    }

    // Starts a display and a desk to read it with.
    void StartDisplay()
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
    }
    // Starts the viewer on the launcher (no options) and waits for its
    // first page to be drawn: anything but the black of a new window.
    void StartOnTheLauncher()
    {
        ASSERT_NO_FATAL_FAILURE(StartDisplay());
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(), {}));
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
        constexpr int kWidth = 1024, kHeight = 576;
        auto drawn = [this] {
            kestrel_e2e::Shot shot;
            if (!desk->Screenshot(window, kWidth, kHeight, &shot))
                return false;
            for (int y = 8; y < kHeight; y += 16) {
                for (int x = 8; x < kWidth; x += 16) {
                    if (shot.Pixel(x, y) != 0)
                        return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(kestrel_test::PollUntil(kStartLimitMs, drawn, kestrel_test::PollPause(100)))
            << "the launcher was never drawn";
    }
    // Milliseconds from `from` to the viewer's end, which must come with 0;
    // -1 when it did not come within ms.
    int MsToCleanEnd(Clock::time_point from, int ms)
    {
        int code = -1;
        if (!viewer.WaitExit(ms, &code))
            return -1;
        const int took = MsSince(from);
        EXPECT_EQ(code, 0);
        return took;
    }
    // The viewer's message box (its window), or 0 when none came.
    unsigned long WaitForBox() { return desk->FindBox(kBoxTitle, kStartLimitMs); }
    // Answers the box as a user would and waits for the viewer's end.
    bool DismissAndWaitExit(int* code)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            desk->DismissBoxes(kBoxTitle);
            if (viewer.WaitExit(200, code))
                return true;
        }
        return false;
    }

    kestrel_test::TempFolder m_temp{"kestrel-e2e-start"};
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    ViewerProcess viewer;
    unsigned long window = 0;
};

TEST_F(StartupTest, HelpVersionAndAnUnknownOption)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* firstLine; // how the output starts
        bool oneLine;
    } cases[] = {
        {{"--help"}, 0, "Usage:", false},
        {{"/LOOPBACK:1", "--version"}, 0, "kestrel ", true},
        {{"--frobnicate"}, 2, "kestrel: unknown option '--frobnicate'", true},
        {{"/LOOPBACK:1", "/loopback:2"}, 2, "kestrel: unknown option '/loopback:2'", true},
        // A bad value is named, not wrapped (99999 would connect to 34463).
        {{"/LOOPBACK:99999"}, 2, "kestrel: /LOOPBACK: takes a port 1-65535 (0: none), not '99999'", true},
        {{"/LOOPBACK:1", "/WNDDX:", "huge"}, 2, "kestrel: /WNDDX: takes a width in pixels", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(Run(c.args, kStartLimitMs), c.code);
        const std::vector<std::string> lines = Lines(viewer.Log());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(c.firstLine, 0), 0u) << lines[0];
        if (c.oneLine)
            EXPECT_EQ(lines.size(), 1u);
        else
            EXPECT_GT(lines.size(), 20u) << "every option and variable has a line";
    }
}

// An option's value keeps every word up to the next option, whatever its
// first character, and blanks before an option are skipped: each of these
// is taken (without a display the viewer then ends with 1 and the display's
// reason, not with 2 and a refusal).
TEST_F(StartupTest, ValuesKeepEveryWordUpToTheNextOption)
{
    const std::vector<std::vector<std::string>> taken = {
        {"/NAME:Home", "-", "Upstairs"},
        {"/USER:bob", "/PASS:", "-secret"},
        {"/LOOPBACK:1", "/WNDX:", "-10"},
        {" /LOOPBACK:1"},
    };
    for (const auto& args : taken) {
        SCOPED_TRACE(args.front() + " " + args.back());
        EXPECT_EQ(Run(args, kStartLimitMs), 1);
        EXPECT_NE(viewer.Log().find("kestrel: cannot open the X display"), std::string::npos) << viewer.Log();
        EXPECT_EQ(viewer.Log().find("unknown option"), std::string::npos) << viewer.Log();
    }
}

// The same forms against a controller: " /LOOPBACK:<port>" with a
// negative /WNDX: value after a blank connects and logs in.
TEST_F(StartupTest, ABlankBeforeAnOptionAndANegativeValueConnect)
{
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    controller.SetExpectPrimer(false);
    ASSERT_TRUE(controller.Start());
    ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(),
                             {" /LOOPBACK:" + std::to_string(controller.GetPort()), "/WNDX:", "-10"}));
    ASSERT_TRUE(controller.WaitForClient(kStartLimitMs));
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs, nullptr));
}

// Without a display the viewer ends at once and says why, trace or not:
// nothing blames OpenGL, and no message box is tried.
TEST_F(StartupTest, NoDisplayEndsWithTheReason)
{
    // It takes about a second on a quiet machine, nearly all of it loading
    // the sanitizer build's libraries; the limit is the harness's, so that
    // a busy machine does not fail the test.
    EXPECT_EQ(Run({"/LOOPBACK:1"}, kStartLimitMs), 1);
    const std::string out = viewer.Log();
    EXPECT_NE(out.find("kestrel: cannot open the X display: DISPLAY is not set"), std::string::npos);
    EXPECT_EQ(out.find("OpenGL"), std::string::npos);
}

// A window's place and size on the screen (xwininfo); false when unknown.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
bool ReadGeometry(const std::string& display, unsigned long window, Geometry* g)
{
    std::string out;
    if (!kestrel_e2e::RunTool({"xwininfo", "-id", std::to_string(window)}, {"DISPLAY=" + display}, kEventLimitMs, &out))
        return false;
    auto field = [&out](const char* name, int* value) {
        const size_t at = out.find(name);
        if (at == std::string::npos)
            return false;
        *value = std::atoi(out.c_str() + at + std::strlen(name));
        return true;
    };
    return field("Absolute upper-left X:", &g->x) && field("Absolute upper-left Y:", &g->y) &&
           field("Width:", &g->width) && field("Height:", &g->height);
}

// A loopback port where nothing listens: the link never opened, and the
// message that ends the program says so (on standard error too), not that
// it closed, and what to check. The box belongs to the main window
// (transient for it, centred on it); the program fails (status 1).
TEST_F(StartupTest, ALoopbackLinkThatNeverOpenedSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    // Bound but not listening: a connect is refused, and no other program
    // can take the port meanwhile.
    platform::Socket closed = platform::OpenTcp();
    platform::SockAddrV4 address = kestrel_test::Loopback();
    ASSERT_TRUE(platform::Bind(closed, address));
    ASSERT_TRUE(platform::GetLocalAddress(closed, &address));
    const std::string port = std::to_string(platform::NetToHost16(address.port));
    ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(), {"/LOOPBACK:" + port}));
    const unsigned long box = WaitForBox();
    ASSERT_NE(box, 0u) << "no message box";
    const std::string why = "could not connect to 127.0.0.1:" + port + ": connection refused";
    const std::string check = "Is the controller running, and listening on port " + port + " of this computer?";
    const std::string out = viewer.Log();
    EXPECT_NE(out.find(std::string("message box \"") + kBoxTitle + "\": " + why + "\n\n" + check), std::string::npos);
    EXPECT_NE(out.find("kestrel: " + why + ". " + check), std::string::npos);
    EXPECT_EQ(out.find("has been Closed"), std::string::npos);

    window = desk->FindWindow("KESTREL", kStartLimitMs);
    ASSERT_NE(window, 0u);
    std::string transient;
    ASSERT_TRUE(kestrel_e2e::RunTool({"xprop", "-id", std::to_string(box), "WM_TRANSIENT_FOR"},
                                     {"DISPLAY=" + display.Name()}, kEventLimitMs, &transient));
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    EXPECT_NE(transient.find(std::string("window id # ") + id), std::string::npos) << transient;
    Geometry main, boxPlace;
    ASSERT_TRUE(ReadGeometry(display.Name(), window, &main));
    ASSERT_TRUE(ReadGeometry(display.Name(), box, &boxPlace));
    EXPECT_NEAR(boxPlace.x + boxPlace.width / 2, main.x + main.width / 2, 2);
    EXPECT_NEAR(boxPlace.y + boxPlace.height / 2, main.y + main.height / 2, 2);
    std::error_code ec;
    std::filesystem::create_directories(kestrel_build::ScreensDir(), ec);
    EXPECT_TRUE(kestrel_e2e::RunTool({"import", "-window", std::to_string(box),
                                      std::string(kestrel_build::ScreensDir()) + "/box-loopback-refused.png"},
                                     {"DISPLAY=" + display.Name()}, kEventLimitMs));

    int code = -1;
    EXPECT_TRUE(DismissAndWaitExit(&code));
    EXPECT_EQ(code, 1);
    platform::Close(closed);
}

// The same box, ended another way than its OK: the main window closed (as a
// window manager closes it), the box's window destroyed by another program
// (xdotool windowclose) or its connection killed (xdotool windowkill, a
// window manager's kill). Each ends the program, with status 1.
TEST_F(StartupTest, TheFailedStartsBoxEndsWithTheWindowOrWhenKilled)
{
    const char* const ways[] = {"close the main window", "windowclose", "windowkill"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        ASSERT_NO_FATAL_FAILURE(StartDisplay());
        platform::Socket closed = platform::OpenTcp();
        platform::SockAddrV4 address = kestrel_test::Loopback();
        ASSERT_TRUE(platform::Bind(closed, address));
        ASSERT_TRUE(platform::GetLocalAddress(closed, &address));
        const std::string port = std::to_string(platform::NetToHost16(address.port));
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(), {"/LOOPBACK:" + port}));
        const unsigned long box = WaitForBox();
        ASSERT_NE(box, 0u) << "no message box";
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
        const std::string target =
            std::string(way) == "close the main window" ? std::to_string(window) : std::to_string(box);
        if (std::string(way) == "close the main window")
            ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), target}, {"DISPLAY=" + display.Name()},
                                             kEventLimitMs));
        else
            ASSERT_TRUE(kestrel_e2e::RunTool({"xdotool", way, target}, {"DISPLAY=" + display.Name()}, kEventLimitMs));
        int code = -1;
        ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
        EXPECT_EQ(code, 1);
        platform::Close(closed);
        viewer.Kill();
        display.Stop();
    }
}

// The closed-link box holds the main thread; it is drawn by the viewer
// itself, not by a forked copy (a copy forked while another thread holds an
// allocator's lock can wait for it forever). A SIGTERM then ends the viewer
// at once, and nothing of it is left behind.
TEST_F(StartupTest, SigtermWhileTheClosedLinkBoxIsUpEndsEveryProcess)
{
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    controller.SetExpectPrimer(false);
    ASSERT_TRUE(controller.Start());
    ASSERT_TRUE(
        viewer.Start(m_temp.Path().string(), display.Name(), {"/LOOPBACK:" + std::to_string(controller.GetPort())}));
    ASSERT_TRUE(controller.WaitForClient(kStartLimitMs));
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs, nullptr));
    controller.DropClient();
    ASSERT_NE(WaitForBox(), 0u) << "no closed-link box";
    EXPECT_NE(viewer.Log().find("The Connection to the System has been Closed"), std::string::npos);
    const std::vector<long> below = Descendants(viewer.GetPid());
    EXPECT_TRUE(below.empty()) << "the box was shown by another process";

    ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "SIGTERM did not end the viewer";
    EXPECT_EQ(code, 128 + SIGTERM);
    // Anything below it dies with the viewer (a death signal, delivered a
    // moment after the viewer's end).
    for (long pid : below) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        while (!Ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Ended(pid)) << "process " << pid << " outlived the viewer";
        if (!Ended(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

// The window closed as a window manager closes it, on the launcher: the
// viewer ends at once, its threads told to stop together and the window and
// GL context left to the process's end.
TEST_F(StartupTest, ClosingTheWindowOnTheLauncherEndsTheViewer)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTheLauncher());
    const Clock::time_point closing = Clock::now();
    ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                     {"DISPLAY=" + display.Name()}, kEventLimitMs));
    const int ms = MsToCleanEnd(closing, kCloseLimitMs);
    std::fprintf(stderr, "window closed: the viewer ended %d ms later\n", ms);
    ASSERT_GE(ms, 0) << "the viewer did not end within " << kCloseLimitMs << " ms";
    EXPECT_NE(viewer.Log().find("GL released, window closed"), std::string::npos);
}

// Ctrl+Q is a handshake with another program that holds the named lock
// "ShutdownTabraMutex" (a lock file in the runtime folder): the viewer waits
// up to 2 s for the lock, then 1 s more, and ends. Only the lower bounds
// are timed: they hold on any machine.
TEST_F(StartupTest, CtrlQWaitsForTheOtherProgramsLockThenEnds)
{
    struct Case {
        bool held; // the other program keeps the lock throughout
        int atLeastMs;
    } cases[] = {{false, 1000}, {true, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held ? "lock held" : "lock free");
        ASSERT_NO_FATAL_FAILURE(StartOnTheLauncher());
        const std::string path = m_temp.Path().string() + "/ShutdownTabraMutex.lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        if (c.held) {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        const Clock::time_point pressed = Clock::now();
        ASSERT_TRUE(kestrel_e2e::RunTool({"xdotool", "windowfocus", std::to_string(window), "key", "ctrl+q"},
                                         {"DISPLAY=" + display.Name()}, kEventLimitMs));
        const int ms = MsToCleanEnd(pressed, kCloseLimitMs + c.atLeastMs);
        ::close(fd);
        std::fprintf(stderr, "Ctrl+Q (%s): the viewer ended %d ms later\n", c.held ? "lock held" : "lock free", ms);
        ASSERT_GE(ms, 0) << "the viewer did not end";
        EXPECT_GE(ms, c.atLeastMs);
        viewer.Kill();
        display.Stop();
    }
}

} // namespace
