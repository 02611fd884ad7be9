#include "platform/gfx/gl_window.h"

#include "platform/gfx/events.h"
#include "platform/gfx/gl.h"
#include "platform/os/trace.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's name for "no window" clashes with Failure::None below.
#undef None

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

void CopyGLString(GLenum name, char* out, size_t size)
{
    const GLubyte* text = glGetString(name);
    std::snprintf(out, size, "%s", text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

// What Create asks the driver for, in the words of a failure report.
constexpr char kContextAsked[] =
    "asked for OpenGL 2.0 (compatibility profile), RGBA 8/8/8/8, depth 24, stencil 8, double-buffered";

std::string DisplayName()
{
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? name : "";
}

GfxWindowLooks g_looks; // main thread

// A window and context left to the process's end, referenced from here
// until then (volatile: the stores are kept, though nothing reads them).
struct {
    SDL_Window* volatile window = nullptr;
    void* volatile context = nullptr;
} g_leftForExit;

// X protocol errors met so far (OnXError).
std::atomic<uint64_t> g_xErrors{0};

// Xlib calls this on the thread whose request failed, for every connection
// of the process, with the connection unlocked; it may make no request of
// its own (XGetErrorText reads Xlib's tables only). The failed request did
// nothing: the error is traced and counted, and the program goes on.
int OnXError(Display* display, XErrorEvent* error)
{
    g_xErrors.fetch_add(1);
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    // The error's resource field holds the bad value of a BadValue.
    platform::TraceError("ERROR: gfx: X error %u (%s) of request %u.%u (resource or value 0x%lx, serial %lu): the "
                         "request did nothing\n",
                         unsigned(error->error_code), text, unsigned(error->request_code), unsigned(error->minor_code),
                         static_cast<unsigned long>(error->resourceid), static_cast<unsigned long>(error->serial));
    return 0;
}

// The minimum size GfxSetMinimumSize asked for, applied on the main thread.
std::atomic<uint32_t> g_minimumWindow{0};
std::atomic<uint32_t> g_minimumSize{0}; // width << 16 | height
std::atomic<bool> g_minimumPending{false};

bool X11Handles(SDL_Window* window, Display** display, Window* xwindow)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return true;
}

// Rewrites the window's normal hints on SDL's display connection (main
// thread): change gets them, and they are set again.
template <typename Change>
void EditNormalHints(SDL_Window* window, Change change)
{
    Display* display = nullptr;
    Window xwindow = 0;
    if (!X11Handles(window, &display, &xwindow))
        return;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return;
    long supplied = 0;
    if (!XGetWMNormalHints(display, xwindow, hints, &supplied))
        hints->flags = 0;
    change(hints);
    XSetWMNormalHints(display, xwindow, hints);
    XFree(hints);
    XFlush(display);
}

void ApplyLooks(SDL_Window* window)
{
    const int w = g_looks.iconWidth, h = g_looks.iconHeight;
    if (w <= 0 || h <= 0 || g_looks.iconRgba.size() != size_t(w) * size_t(h) * 4)
        return;
    // SDL copies the pixels into the window's property; the surface only
    // lends them for the call.
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormatFrom(g_looks.iconRgba.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon == nullptr) {
        platform::TraceError("ERROR: gfx: window icon refused: %s\n", SDL_GetError());
        return;
    }
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

} // namespace

void GfxSetWindowLooks(GfxWindowLooks looks)
{
    g_looks = std::move(looks);
}

void GfxSetMinimumSize(uint32_t windowId, int width, int height)
{
    width = width > 0 && height > 0 ? std::min(width, 0xFFFF) : 0;
    height = width > 0 ? std::min(height, 0xFFFF) : 0;
    g_minimumWindow.store(windowId);
    g_minimumSize.store(uint32_t(width) << 16 | uint32_t(height));
    g_minimumPending.store(true);
    GfxWake();
}

void GfxApplyPendingMinimumSize()
{
    if (!g_minimumPending.exchange(false))
        return;
    SDL_Window* window = SDL_GetWindowFromID(g_minimumWindow.load());
    if (window == nullptr)
        return;
    const uint32_t size = g_minimumSize.load();
    const int minW = int(size >> 16), minH = int(size & 0xFFFF);
    EditNormalHints(window, [minW, minH](XSizeHints* hints) {
        if (minW > 0) {
            hints->flags |= PMinSize;
            hints->min_width = minW;
            hints->min_height = minH;
        } else {
            hints->flags &= ~PMinSize;
            hints->min_width = hints->min_height = 0;
        }
    });
    if (minW <= 0 || (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) != 0)
        return;
    // The hints bind the user from here on; the window as it is now is made
    // large enough by us (with no window manager nothing else would).
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (w < minW || h < minH)
        SDL_SetWindowSize(window, std::max(w, minW), std::max(h, minH));
}

uint64_t GfxXErrorCount()
{
    return g_xErrors.load();
}

unsigned long GfxGetX11Window(uint32_t windowId)
{
    Display* display = nullptr;
    Window xwindow = 0;
    if (!X11Handles(SDL_GetWindowFromID(windowId), &display, &xwindow))
        return 0;
    return xwindow;
}

bool GfxWindow::Fail(Failure kind, const std::string& text)
{
    m_failureKind = kind;
    m_failure = text;
    platform::TraceError("ERROR: gfx: %s\n", text.c_str());
    Destroy();
    return false;
}

bool GfxIsContextCurrent()
{
    // Per thread: SDL keeps the current context in thread-local storage.
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GL_GetCurrentContext() != nullptr;
}

GfxWindow::~GfxWindow()
{
    Destroy();
}

bool GfxWindow::Create(const GfxWindowOptions& options)
{
    if (m_window != nullptr)
        return true;
    m_failureKind = Failure::None;
    m_failure.clear();

    // Stage 1: the video subsystem on X11. The hints override the
    // environment, because a Wayland or EGL choice would leave GLEW (GLX
    // only here) without entry points.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_FORCE_EGL, "0", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // SDL's own words ("x11 not available") do not name the cause.
        const std::string display = DisplayName();
        if (display.empty())
            return Fail(Failure::NoDisplay,
                        std::string("cannot open the X display: DISPLAY is not set (") + SDL_GetError() + ")");
        return Fail(Failure::NoDisplay, "cannot open the X display \"" + display + "\" (" + SDL_GetError() + ")");
    }
    m_videoInit = true;
    // Set after SDL's start of the video subsystem, which puts in a handler
    // of its own that hands every error on to Xlib's, and so ends the
    // process. SDL sets handlers of its own only around single calls, and
    // puts this one back after them.
    XSetErrorHandler(OnXError);

    // Stage 2: the window with the pixel format the drawing code expects
    // (alpha for render targets, stencil for rounded clipping).
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    // Made hidden and shown once its looks are set.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (options.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    int x = options.placed ? options.x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    int y = options.placed ? options.y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    // (Centred for a screen without a window manager; one that runs places
    // the window itself, see below.)
    m_window =
        SDL_CreateWindow(options.title != nullptr ? options.title : "", x, y, options.width, options.height, flags);
    if (m_window == nullptr) {
        // SDL makes the window with the GL visual: no visual that fits the
        // format fails here.
        return Fail(Failure::NoWindow, "cannot create the " + std::to_string(options.width) + "x" +
                                           std::to_string(options.height) + " window (" + kContextAsked +
                                           "): " + SDL_GetError());
    }

    ApplyLooks(m_window);
    // SDL names every window's place as the user's (USPosition); a window
    // not placed by the caller is the window manager's to place.
    if (!options.placed)
        EditNormalHints(m_window, [](XSizeHints* hints) { hints->flags &= ~(USPosition | PPosition); });
    if (!options.hidden)
        SDL_ShowWindow(m_window);

    // Stage 3: the context, current on this thread.
    m_context = SDL_GL_CreateContext(m_window);
    if (m_context == nullptr)
        return Fail(Failure::NoGL2, std::string("no OpenGL 2.0 context: ") + kContextAsked +
                                        ", the driver gave none: " + SDL_GetError());
    if (SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_context)) != 0)
        return Fail(Failure::NoGL2,
                    std::string("no OpenGL 2.0 context: the context could not be made current: ") + SDL_GetError());
    // No vsync: the main loop paces itself by its frame-rate intervals.
    if (SDL_GL_SetSwapInterval(0) != 0)
        platform::TraceInfo("gfx: swap interval 0 not taken: %s\n", SDL_GetError());

    // Stage 4: the entry points above 1.1, loaded for the current context.
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK)
        return Fail(Failure::NoGL2, std::string("no OpenGL 2.0 context: its entry points could not be loaded: ") +
                                        reinterpret_cast<const char*>(glewGetErrorString(glew)));
    CopyGLString(GL_VERSION, m_glVersion, sizeof m_glVersion);
    CopyGLString(GL_RENDERER, m_glRenderer, sizeof m_glRenderer);

    // Stage 5: shaders, buffers and non-power-of-two textures need 2.0.
    if (!GLEW_VERSION_2_0)
        return Fail(Failure::NoGL2, std::string("no OpenGL 2.0 context: ") + kContextAsked + ", the driver gave \"" +
                                        m_glVersion + "\" (" + m_glRenderer + ")");

    int r = 0, g = 0, b = 0, a = 0, depth = 0, stencil = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &r);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &g);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &b);
    SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &a);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    platform::TraceInfo("gfx: GL \"%s\" on \"%s\", RGBA %d/%d/%d/%d depth %d stencil %d\n", m_glVersion, m_glRenderer,
                        r, g, b, a, depth, stencil);
    return true;
}

void GfxWindow::Destroy()
{
    if (m_context != nullptr) {
        if (SDL_GL_GetCurrentContext() == m_context)
            SDL_GL_MakeCurrent(m_window, nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
        m_context = nullptr;
    }
    if (m_window != nullptr) {
        Display* display = nullptr;
        Window xwindow = 0;
        const bool x11 = X11Handles(m_window, &display, &xwindow);
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
        // A window that another program destroyed fails its destruction
        // here (BadWindow). The error is taken in now, while OnXError
        // serves it: leaving the video subsystem puts Xlib's own handler
        // back, which would end the process on it when the display closes.
        if (x11)
            XSync(display, False);
    }
    if (m_videoInit) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        m_videoInit = false;
    }
    m_glVersion[0] = 0;
    m_glRenderer[0] = 0;
    m_partialPresent = PartialPresent::Unknown;
    m_copySubBuffer = nullptr;
}

void GfxWindow::LeaveForExit()
{
    if (m_window == nullptr)
        return;
    if (m_context != nullptr && SDL_GL_GetCurrentContext() == m_context)
        SDL_GL_MakeCurrent(m_window, nullptr);
    // Off the screen now: the window no longer answers.
    SDL_HideWindow(m_window);
    g_leftForExit.window = std::exchange(m_window, nullptr);
    g_leftForExit.context = std::exchange(m_context, nullptr);
    // The video subsystem stays up with them (GfxEventsLeaveForExit).
    m_videoInit = false;
    m_glVersion[0] = 0;
    m_glRenderer[0] = 0;
}

void GfxWindow::Show()
{
    if (m_window != nullptr)
        SDL_ShowWindow(m_window);
}

void GfxWindow::Hide()
{
    if (m_window != nullptr)
        SDL_HideWindow(m_window);
}

void GfxWindow::SetSize(int width, int height)
{
    if (m_window != nullptr && width > 0 && height > 0)
        SDL_SetWindowSize(m_window, width, height);
}

void GfxWindow::GetSize(int* width, int* height) const
{
    int w = 0, h = 0;
    if (m_window != nullptr)
        SDL_GL_GetDrawableSize(m_window, &w, &h);
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
}

uint32_t GfxWindow::GetWindowId() const
{
    return m_window != nullptr ? SDL_GetWindowID(m_window) : 0;
}

bool GfxWindow::MakeCurrent()
{
    if (m_window == nullptr || m_context == nullptr)
        return false;
    if (SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_context)) != 0) {
        platform::TraceError("ERROR: gfx: make current failed: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

void GfxWindow::ReleaseCurrent()
{
    if (m_window != nullptr)
        SDL_GL_MakeCurrent(m_window, nullptr);
}

int GfxWindow::GetRefreshRate() const
{
    if (m_window == nullptr)
        return 0;
    // The display's mode as it is now (the window's own mode is the one it
    // would take full screen).
    const int display = SDL_GetWindowDisplayIndex(m_window);
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0)
        return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

void GfxWindow::Swap()
{
    if (m_window != nullptr)
        SDL_GL_SwapWindow(m_window);
}

namespace {

using QueryExtensionsString = const char* (*)(Display*, int);
using CopySubBuffer = void (*)(Display*, XID, int, int, int, int);

bool HasWord(const char* list, const char* word)
{
    const size_t n = std::strlen(word);
    for (const char* p = list; p != nullptr && *p != 0;) {
        while (*p == ' ')
            ++p;
        const char* end = std::strchr(p, ' ');
        const size_t len = end != nullptr ? size_t(end - p) : std::strlen(p);
        if (len == n && std::strncmp(p, word, n) == 0)
            return true;
        p = end;
    }
    return false;
}

} // namespace

bool GfxWholeFramesAsked()
{
    static const bool asked = [] {
        const char* v = std::getenv("KESTREL_WHOLE_FRAMES");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return asked;
}

bool GfxWindow::CanPresentRects()
{
    if (m_partialPresent == PartialPresent::Unknown) {
        // A copy of parts of the back buffer to the window, where the GLX
        // driver offers one (the buffer's age is not needed: only the
        // parts given are shown).
        m_partialPresent = PartialPresent::Missing;
        Display* display = nullptr;
        Window xwindow = 0;
        if (m_window != nullptr && m_context != nullptr && X11Handles(m_window, &display, &xwindow)) {
            auto query = reinterpret_cast<QueryExtensionsString>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
            void* copy = SDL_GL_GetProcAddress("glXCopySubBufferMESA");
            if (query != nullptr && copy != nullptr &&
                HasWord(query(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer")) {
                m_copySubBuffer = copy;
                m_partialPresent = PartialPresent::Offered;
            }
        }
        platform::TraceInfo("gfx: partial present %s\n",
                            m_partialPresent == PartialPresent::Offered ? "offered" : "missing");
    }
    return m_partialPresent == PartialPresent::Offered;
}

bool GfxWindow::PresentRects(const std::vector<Rect>& rects, int bufferHeight)
{
    if (!CanPresentRects())
        return false;
    Display* display = nullptr;
    Window xwindow = 0;
    if (!X11Handles(m_window, &display, &xwindow))
        return false;
    // The window as the server has it now. The driver sizes its buffers by
    // the window when a frame begins after a swap, so a resize that the
    // program has not drawn for yet leaves the frame's size behind: a part
    // beyond the buffer is refused (BadValue) or read from outside the
    // buffer's memory, and the rows of a frame of another height land
    // elsewhere than drawn.
    Window root = 0;
    int wx = 0, wy = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(display, xwindow, &root, &wx, &wy, &width, &height, &border, &depth) == 0 ||
        int64_t(height) != bufferHeight)
        return false;
    const uint64_t errorsBefore = g_xErrors.load();
    auto copy = reinterpret_cast<CopySubBuffer>(m_copySubBuffer);
    for (const Rect& r : rects) {
        const int x1 = std::max(r.x, 0);
        const int x2 = int(std::min<int64_t>(int64_t(r.x) + r.width, width));
        const int y1 = std::max(r.y, 0);
        const int y2 = int(std::min<int64_t>(int64_t(r.y) + r.height, bufferHeight));
        // GLX counts the buffer's rows from the bottom.
        if (x2 > x1 && y2 > y1)
            copy(display, xwindow, x1, bufferHeight - y2, x2 - x1, y2 - y1);
    }
    // The errors of the copies are in by now (the driver's shared-memory
    // copy waits for each; its plain one does not).
    XSync(display, False);
    return g_xErrors.load() == errorsBefore;
}

bool GfxWindow::ReadShownPixels(std::vector<uint32_t>* pixels, int* width, int* height) const
{
    Display* display = nullptr;
    Window xwindow = 0;
    if (m_window == nullptr || !X11Handles(m_window, &display, &xwindow))
        return false;
    XSync(display, False);
    XWindowAttributes a;
    if (XGetWindowAttributes(display, xwindow, &a) == 0 || a.map_state != IsViewable)
        return false;
    // What another window covers is not the window's own (the server keeps
    // no pixels under it): read only while nothing lies over it.
    Window root = 0, parent = 0, top = xwindow;
    Window* children = nullptr;
    unsigned count = 0;
    for (;;) {
        if (XQueryTree(display, top, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        top = parent;
    }
    int left = 0, upper = 0;
    Window child = 0;
    XTranslateCoordinates(display, xwindow, root, 0, 0, &left, &upper, &child);
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
        return false;
    bool covered = false;
    bool above = false;
    for (unsigned i = 0; i < count && !covered; ++i) {
        if (children[i] == top) {
            above = true;
            continue;
        }
        XWindowAttributes o;
        if (!above || XGetWindowAttributes(display, children[i], &o) == 0 || o.map_state != IsViewable)
            continue;
        covered = o.x < left + a.width && left < o.x + o.width + 2 * o.border_width && o.y < upper + a.height &&
                  upper < o.y + o.height + 2 * o.border_width;
    }
    if (children != nullptr)
        XFree(children);
    if (covered)
        return false;
    XImage* image = XGetImage(display, xwindow, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    const unsigned long rm = image->red_mask, gm = image->green_mask, bm = image->blue_mask;
    auto channel = [](unsigned long value, unsigned long mask) {
        if (mask == 0)
            return 0u;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const unsigned long max = mask >> shift;
        return unsigned(((value & mask) >> shift) * 255 / max);
    };
    pixels->resize(size_t(a.width) * size_t(a.height));
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            (*pixels)[size_t(y) * size_t(a.width) + size_t(x)] =
                channel(v, rm) | channel(v, gm) << 8 | channel(v, bm) << 16 | 0xFF000000u;
        }
    }
    XDestroyImage(image);
    *width = a.width;
    *height = a.height;
    return true;
}
