// The program's window and its OpenGL context.
//
// One SDL2 window with a legacy (compatibility) OpenGL 2.0 context: RGBA
// 8/8/8/8, depth 24, stencil 8, double buffered, swap interval 0. The video
// driver is forced to X11 with GLX because the distribution's GLEW loads
// its entry points through GLX only; an EGL or Wayland context would leave
// every entry point above 1.1 unresolved.
//
// Threads: every method runs on the main thread (the thread that created
// the window). The context is current on at most one thread at a time; the
// main loop makes it current for a pass and releases it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

struct GfxWindowOptions {
    const char* title = "";
    int width = 1024;
    int height = 576;
    bool hidden = false; // created unmapped (tests, or shown later)
    // Where the window's top-left corner goes on the screen, as a place the
    // user asked for. Unless placed the window manager chooses (the window
    // names no place of its own: no USPosition or PPosition in its hints).
    bool placed = false;
    int x = 0;
    int y = 0;
    bool resizable = true;
};

// What the desktop is told about a window besides its title: its icon,
// iconWidth x iconHeight pixels as the bytes red, green, blue, alpha
// (straight), rows top-down (empty: none).
struct GfxWindowLooks {
    std::vector<uint8_t> iconRgba;
    int iconWidth = 0;
    int iconHeight = 0;
};
// The looks that every later Create gives its window before the window is
// shown.
void GfxSetWindowLooks(GfxWindowLooks looks);

// The smallest size the user can give the window of that SDL id (0 x 0: no
// limit); a window smaller than that (and not full screen) is made that
// large. Any thread: the change is made on the main thread, by the next
// GfxWaitEvent (which this wakes). Set through the window's size hints
// directly: SDL's own minimum size cannot be taken away again, and setting
// it on a shown window makes SDL resize the window to its own idea of the
// size, undoing a resize the window system made meanwhile.
void GfxSetMinimumSize(uint32_t windowId, int width, int height);
// Main thread (GfxWaitEvent): applies a size asked for by GfxSetMinimumSize.
void GfxApplyPendingMinimumSize();
// The X window of that SDL id (0 when there is none): message boxes
// belong to it.
unsigned long GfxGetX11Window(uint32_t windowId);
// X protocol errors. Xlib's own handler ends the process at the first error
// of any request, and SDL's hands it on to that one. From the first window
// on (GfxWindow::Create) an error is traced instead (its code and text, the
// request, the resource and the serial) and counted, and the program goes
// on: the request that failed did nothing. A lost connection to the X
// server still ends the process (Xlib's handler of that cannot return).
// How many errors came so far, on any connection of the process.
uint64_t GfxXErrorCount();
// KESTREL_WHOLE_FRAMES=1 in the environment: every frame is drawn whole,
// as before frames drew only what changed (a baseline for benchmarks and
// tests). Read once.
bool GfxWholeFramesAsked();

class GfxWindow {
public:
    GfxWindow() = default;
    ~GfxWindow();
    GfxWindow(const GfxWindow&) = delete;
    GfxWindow& operator=(const GfxWindow&) = delete;

    // Creates the window and the context, makes the context current, loads
    // the GL entry points and checks for OpenGL 2.0. On any failure the
    // stage and the reason are traced, what was made is undone in reverse
    // and false is returned; GetFailure then says what went wrong in words
    // for the user.
    bool Create(const GfxWindowOptions& options);
    enum class Failure {
        None,
        NoDisplay, // the X display could not be opened
        NoWindow,
        NoGL2, // no context of OpenGL 2.0 or later
    };
    Failure GetFailureKind() const { return m_failureKind; }
    // "cannot open the X display \":1\": ...", "no OpenGL 2.0 context: asked
    // for ..., the driver gave ..."; empty after a success.
    const std::string& GetFailure() const { return m_failure; }
    // Deletes the context and the window; safe to call twice.
    void Destroy();
    // For a process about to end: hides the window and releases the
    // context from this thread, and leaves both to the end of the process
    // instead of deleting them. Deleting them costs the driver up to seconds
    // on a busy machine (with the sanitizers) and gains nothing then: the X
    // server frees a client's windows when its connection goes, and the
    // context's memory is the process's own. They stay referenced until
    // the end, so that a leak checker finds nothing lost. IsOpen is false
    // afterwards; no window or context of the process may be made again.
    void LeaveForExit();
    bool IsOpen() const { return m_window != nullptr; }

    void Show();
    void Hide();
    void SetSize(int width, int height);
    // Size of the drawable area in pixels (0 x 0 without a window).
    void GetSize(int* width, int* height) const;
    // SDL's id of this window, to match window events to it.
    uint32_t GetWindowId() const;
    // The refresh rate of the display the window is on, in Hz (0: not
    // known, or no window).
    int GetRefreshRate() const;

    bool MakeCurrent();
    void ReleaseCurrent();
    void Swap();
    // A rectangle of the drawable area in pixels, (0, 0) top-left.
    struct Rect {
        int x, y, width, height;
    };
    // Shows only these rectangles of the back buffer, bufferHeight rows
    // high as drawn, in the window, which keeps its other pixels; the back
    // buffer is left as it is (context current). Each rectangle is cut to
    // the window as the X server has it at that moment. False when the
    // driver cannot, when the window is not bufferHeight rows high now (a
    // resize not yet drawn for: the rows would not land where they were
    // drawn), or when the window system refused a part: the caller shows
    // the whole frame instead (some parts may have been shown).
    bool PresentRects(const std::vector<Rect>& rects, int bufferHeight);
    // Whether PresentRects can show rectangles (context current).
    bool CanPresentRects();
    // From now on PresentRects refuses, as with a driver that cannot (for
    // tests of the fallback).
    void RefusePresentRects() { m_partialPresent = PartialPresent::Missing; }
    // The window's pixels as the window system shows them (not GL's
    // buffers), rows top-down, red in bits 0-7, green 8-15, blue 16-23 and
    // alpha 255; false when the window is not shown or another window
    // lies over it.
    bool ReadShownPixels(std::vector<uint32_t>* pixels, int* width, int* height) const;

    // The GL_VERSION and GL_RENDERER texts read at creation (empty before).
    const char* GetGLVersion() const { return m_glVersion; }
    const char* GetGLRenderer() const { return m_glRenderer; }

private:
    SDL_Window* m_window = nullptr;
    void* m_context = nullptr; // SDL_GLContext
    bool m_videoInit = false;
    char m_glVersion[128] = {};
    char m_glRenderer[128] = {};
    Failure m_failureKind = Failure::None;
    std::string m_failure;
    // glXCopySubBufferMESA once looked up (null: not offered).
    enum class PartialPresent { Unknown, Offered, Missing };
    PartialPresent m_partialPresent = PartialPresent::Unknown;
    void* m_copySubBuffer = nullptr;

    bool Fail(Failure kind, const std::string& text);
};
