// X protocol errors once a window exists: traced and counted, never the
// end of the process (Xlib's own handler exits at the first one); and parts
// of a frame shown only within the window as it is.
#include "platform/gfx/gl_window.h"
#include "platform/os/trace.h"
#include "support/gl_harness.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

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

} // namespace
