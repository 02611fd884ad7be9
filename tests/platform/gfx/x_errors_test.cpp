// X protocol errors once a window exists: traced and counted, never the
// end of the process (Xlib's own handler exits at the first one); parts
// of a frame shown only within the window as it is; and the window's
// destruction by another program, reported as such.
#include "platform/gfx/events.h"
#include "platform/gfx/gl_window.h"
#include "platform/os/trace.h"
#include "support/gl_harness.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the platform layer traced while it was installed.
class TraceCapture {
public:
    TraceCapture() { m_previous = platform::SetTraceHook(&TraceCapture::Hook); }
    ~TraceCapture() { platform::SetTraceHook(m_previous); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    static std::string Text()
    {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_text;
    }

private:
    static void Hook(platform::TraceLevel, const char* text)
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_text += text;
    }
    platform::TraceHook m_previous = nullptr;
    static inline std::mutex s_lock;
    static inline std::string s_text;
};

using XErrorTest = GLTest;

TEST_F(XErrorTest, AnErrorIsTracedAndTheProgramGoesOn)
{
    TraceCapture trace;
    // A connection of the test's own: the handler serves every connection
    // of the process.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const uint64_t before = GfxXErrorCount();
    // No such window: BadWindow (3) of MapWindow (8).
    XMapWindow(display, 0x1FFFFFFF);
    XSync(display, False);
    XCloseDisplay(display);
    EXPECT_EQ(GfxXErrorCount(), before + 1);
    const std::string text = TraceCapture::Text();
    EXPECT_NE(text.find("X error 3 ("), std::string::npos) << text;
    EXPECT_NE(text.find("of request 8.0 (resource or value 0x1fffffff"), std::string::npos) << text;
}

TEST_F(XErrorTest, PartsAreCutToTheWindowAndRefusedForAnotherHeight)
{
    GfxWindow& window = gl.Window();
    ASSERT_TRUE(window.CanPresentRects()) << "the driver shows no parts of a buffer";
    const uint64_t before = GfxXErrorCount();
    // The harness's window is 64 x 64: parts reaching past its edges, or
    // wholly outside it, are cut to it; nothing the driver is given lies
    // outside its buffer.
    EXPECT_TRUE(window.PresentRects({{40, 40, 100, 100}, {-20, -20, 30, 30}, {70, 0, 8, 8}, {0, 70, 8, 8}}, 64));
    EXPECT_EQ(GfxXErrorCount(), before);
    // A frame of another height than the window's: its rows would land
    // elsewhere than drawn.
    EXPECT_FALSE(window.PresentRects({{0, 0, 8, 8}}, 80));
    EXPECT_FALSE(window.PresentRects({{0, 0, 8, 8}}, 48));
    EXPECT_EQ(GfxXErrorCount(), before);
}

// Another program destroys windows of the process: only the one whose
// events are reported ends anything (GFX_EVENT_GONE, once). Errors of the
// drawing into it meanwhile are traced and change nothing.
TEST_F(XErrorTest, OnlyTheReportedWindowsDestructionComesAsAnEvent)
{
    ASSERT_TRUE(GfxEventsInit());
    GfxWindowOptions options;
    options.hidden = true;
    options.width = 32;
    options.height = 32;
    GfxWindow other;
    ASSERT_TRUE(other.Create(options));
    ASSERT_TRUE(gl.Window().MakeCurrent());
    GfxEventsSetWindow(gl.Window().GetWindowId());
    const unsigned long ours = GfxGetX11Window(gl.Window().GetWindowId());
    const unsigned long theirs = GfxGetX11Window(other.GetWindowId());
    ASSERT_NE(ours, 0u);
    ASSERT_NE(theirs, 0u);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The other window first: X reports in order, so its destruction is
    // handled before ours.
    XDestroyWindow(display, theirs);
    XSync(display, False);
    XDestroyWindow(display, ours);
    XSync(display, False);
    XCloseDisplay(display);

    int gone = 0;
    GfxEvent e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (gone == 0 && std::chrono::steady_clock::now() < deadline) {
        if (GfxWaitEvent(&e, 100) && e.type == GFX_EVENT_GONE)
            ++gone;
    }
    // Drawn and shown into the window that is gone: refused, traced.
    glClear(GL_COLOR_BUFFER_BIT);
    gl.Window().Swap();
    while (GfxWaitEvent(&e, 0))
        gone += e.type == GFX_EVENT_GONE ? 1 : 0;
    EXPECT_EQ(gone, 1);
    GfxEventsQuit();
}

} // namespace
