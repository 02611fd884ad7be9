#include "platform/gfx/events.h"

#include "platform/gfx/gl_window.h"
#include "platform/gfx/keys.h"
#include "platform/os/end_signals.h"
#include "platform/os/trace.h"
#include "platform/os/utf.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Translated events waiting to be handed out (one SDL event can make more:
// a key that types a control character, text of several units). Main
// thread only. When full, further units of one text event are dropped.
constexpr int kPendingMax = 64;
GfxEvent g_pending[kPendingMax];
int g_pendingHead = 0;
int g_pendingCount = 0;

std::atomic<uint32_t> g_wakeType{0};
std::atomic<uint32_t> g_destroyType{0};
// Set while a wake event is queued, so that a burst of wakes queues one.
std::atomic<bool> g_wakeQueued{false};
std::atomic<bool> g_init{false};
uint32_t g_windowId = 0;
// Buttons held, from the button events themselves (SDL's polled state can
// be ahead of the event being handled).
uint32_t g_buttons = 0;
SDL_Cursor* g_arrow = nullptr;
bool g_videoHeld = false; // GfxGetScreenSize started the video subsystem (main thread)
SDL_Cursor* g_ibeam = nullptr;

void Push(const GfxEvent& e)
{
    if (g_pendingCount >= kPendingMax)
        return;
    g_pending[(g_pendingHead + g_pendingCount) % kPendingMax] = e;
    ++g_pendingCount;
}

bool Pop(GfxEvent* e)
{
    if (g_pendingCount == 0)
        return false;
    *e = g_pending[g_pendingHead];
    g_pendingHead = (g_pendingHead + 1) % kPendingMax;
    --g_pendingCount;
    return true;
}

bool OurWindow(uint32_t windowId)
{
    return g_windowId == 0 || windowId == g_windowId;
}

uint32_t ButtonBit(uint8_t button)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return GFX_BUTTON_LEFT;
    case SDL_BUTTON_MIDDLE:
        return GFX_BUTTON_MIDDLE;
    case SDL_BUTTON_RIGHT:
        return GFX_BUTTON_RIGHT;
    default:
        return 0;
    }
}

void Other(const SDL_Event& ev, uint32_t detail)
{
    GfxEvent e;
    e.type = GFX_EVENT_OTHER;
    e.raw = ev.type;
    e.raw2 = detail;
    Push(e);
}

// Whether SDL hands on the X event that destroyed the window whose events
// are reported. Main thread: SDL reads the display there.
bool DestroysOurWindow(const SDL_Event& ev)
{
    if (ev.type != SDL_SYSWMEVENT || ev.syswm.msg == nullptr || ev.syswm.msg->subsystem != SDL_SYSWM_X11)
        return false;
    const XEvent& x = ev.syswm.msg->msg.x11.event;
    // Only a window's own destruction: an error about a window (ours or
    // not) is the X error handler's to trace, and ends nothing.
    if (x.type != DestroyNotify || g_windowId == 0)
        return false;
    const unsigned long ours = GfxGetX11Window(g_windowId);
    return ours != 0 && x.xdestroywindow.window == ours;
}

// SDL's event filter (any thread that queues an event; SDL's own X events
// on the main thread). The window-system events are enabled for the one
// that says the window was destroyed: every other X event SDL reads comes
// as one too, and is dropped here rather than queued.
int SDLCALL KeepEvent(void*, SDL_Event* ev)
{
    return ev->type != SDL_SYSWMEVENT || DestroysOurWindow(*ev) ? 1 : 0;
}

// The window's own events: close, lost content, a new size; the rest are
// handed on for tracing.
void TranslateWindowEvent(const SDL_Event& ev)
{
    if (!OurWindow(ev.window.windowID))
        return;
    GfxEvent e;
    switch (ev.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        e.type = GFX_EVENT_CLOSE;
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        e.type = GFX_EVENT_PAINT;
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        e.type = GFX_EVENT_RESIZE;
        e.width = ev.window.data1;
        e.height = ev.window.data2;
        // The drawable can differ from the window size on scaled
        // screens; GL needs the drawable.
        SDL_Window* w = SDL_GetWindowFromID(ev.window.windowID);
        if (w != nullptr)
            SDL_GL_GetDrawableSize(w, &e.width, &e.height);
        break;
    }
    default:
        Other(ev, ev.window.event);
        return;
    }
    Push(e);
}

// Moves and the left button; the other buttons are handed on for tracing.
void TranslateMouse(const SDL_Event& ev)
{
    GfxEvent e;
    if (ev.type == SDL_MOUSEMOTION) {
        if (!OurWindow(ev.motion.windowID) || ev.motion.which == SDL_TOUCH_MOUSEID)
            return;
        e.type = GFX_EVENT_MOUSE_MOVE;
        e.x = ev.motion.x;
        e.y = ev.motion.y;
        e.keyFlags = MouseKeyFlags(g_buttons, ModifiersFromSDL(SDL_GetModState()));
        Push(e);
        return;
    }
    if (!OurWindow(ev.button.windowID) || ev.button.which == SDL_TOUCH_MOUSEID)
        return;
    bool down = ev.type == SDL_MOUSEBUTTONDOWN;
    uint32_t bit = ButtonBit(ev.button.button);
    if (down)
        g_buttons |= bit;
    else
        g_buttons &= ~bit;
    if (ev.button.button != SDL_BUTTON_LEFT) {
        Other(ev, ev.button.button);
        return;
    }
    e.type = down ? GFX_EVENT_MOUSE_DOWN : GFX_EVENT_MOUSE_UP;
    e.x = ev.button.x;
    e.y = ev.button.y;
    e.keyFlags = MouseKeyFlags(g_buttons, ModifiersFromSDL(SDL_GetModState()));
    Push(e);
}

// A key with a virtual-key code, and the control character a key-down
// types; keys without a code are handed on for tracing.
void TranslateKey(const SDL_Event& ev)
{
    if (!OurWindow(ev.key.windowID))
        return;
    GfxEvent e;
    bool up = ev.type == SDL_KEYUP;
    e.key = VirtualKeyFromSDL(ev.key.keysym.sym);
    if (e.key == 0) {
        Other(ev, static_cast<uint32_t>(ev.key.keysym.sym));
        return;
    }
    e.type = up ? GFX_EVENT_KEY_UP : GFX_EVENT_KEY_DOWN;
    e.keyData = KeyMessageData(up, ev.key.repeat != 0);
    e.keyData |= KeyScanCodeBits(static_cast<uint32_t>(ev.key.keysym.scancode));
    e.modifiers = ModifiersFromSDL(ev.key.keysym.mod);
    Push(e);
    if (!up) {
        char16_t c = ControlCharForKey(e.key, e.modifiers);
        if (c != 0) {
            GfxEvent ch;
            ch.type = GFX_EVENT_CHAR;
            ch.ch = c;
            ch.modifiers = e.modifiers;
            ch.keyData = e.keyData;
            Push(ch);
        }
    }
}

// Committed text, one character event a UTF-16 unit.
void TranslateText(const SDL_Event& ev)
{
    if (!OurWindow(ev.text.windowID))
        return;
    std::u16string units = platform::Utf8ToUtf16(ev.text.text);
    uint32_t mods = ModifiersFromSDL(SDL_GetModState());
    for (char16_t unit : units) {
        GfxEvent ch;
        ch.type = GFX_EVENT_CHAR;
        ch.ch = unit;
        ch.modifiers = mods;
        ch.keyData = 1;
        Push(ch);
    }
}

void TranslateWheel(const SDL_Event& ev)
{
    if (!OurWindow(ev.wheel.windowID))
        return;
    // One notch is 120, the unit the window procedure's wheel message
    // carries; a flipped wheel (natural scrolling) turns the sign back.
    int notches = ev.wheel.y;
    if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
        notches = -notches;
    if (notches == 0)
        return;
    GfxEvent w;
    w.type = GFX_EVENT_WHEEL;
    SDL_GetMouseState(&w.x, &w.y);
    w.raw =
        static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(std::clamp(notches * 120, -32768, 32767))));
    Push(w);
}

void Translate(const SDL_Event& ev)
{
    GfxEvent e;
    if (ev.type == g_wakeType.load()) {
        g_wakeQueued.store(false);
        e.type = GFX_EVENT_WAKE;
        Push(e);
        return;
    }
    if (ev.type == g_destroyType.load()) {
        e.type = GFX_EVENT_DESTROY;
        Push(e);
        return;
    }

    switch (ev.type) {
    case SDL_QUIT:
        e.type = GFX_EVENT_QUIT;
        Push(e);
        return;
    case SDL_SYSWMEVENT:
        // Only those KeepEvent kept. Drawing into the window meanwhile was
        // refused (BadWindow, BadDrawable) and traced as X errors.
        if (!DestroysOurWindow(ev))
            return;
        platform::TraceError("ERROR: gfx: window 0x%lx was destroyed by another program\n",
                             ev.syswm.msg->msg.x11.event.xdestroywindow.window);
        e.type = GFX_EVENT_GONE;
        Push(e);
        return;
    case SDL_WINDOWEVENT:
        TranslateWindowEvent(ev);
        return;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        TranslateMouse(ev);
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        TranslateKey(ev);
        return;
    case SDL_TEXTINPUT:
        TranslateText(ev);
        return;
    case SDL_MOUSEWHEEL:
        TranslateWheel(ev);
        return;
    default:
        return;
    }
}

// SDL keeps its error text in storage of each thread that it frees only for
// threads it made itself (and the main thread at its end): a thread of ours
// whose event SDL refused (a full queue) frees it as it ends.
void FreeSdlErrorAtThreadEnd()
{
    struct Cleanup {
        ~Cleanup() { SDL_TLSCleanup(); }
    };
    thread_local Cleanup cleanup;
    (void)cleanup;
}

// Runs on the end-signal thread: a quit event, which ends the program as
// the window's close does.
void PushQuit()
{
    SDL_Event ev{};
    ev.type = SDL_QUIT;
    FreeSdlErrorAtThreadEnd();
    if (SDL_PushEvent(&ev) != 1)
        platform::TraceError("ERROR: gfx: close request not queued: %s\n", SDL_GetError());
}

} // namespace

bool GfxInstallEndSignals()
{
    // SDL's own handlers only queue a quit event: one that comes while the
    // main thread waits in a message box (or before the loop runs) would
    // change nothing, and a forked message box would keep the handler.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return platform::InstallEndSignals(PushQuit);
}

bool GfxEventsInit()
{
    if (g_init.load())
        return true;
    // The window's close comes as its own event alone, never also as a
    // quit: the program decides what a close does (the launcher may take
    // it), and a quit is an end signal's.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        platform::TraceError("ERROR: gfx: event init failed: %s\n", SDL_GetError());
        return false;
    }
    Uint32 first = SDL_RegisterEvents(2);
    if (first == static_cast<Uint32>(-1)) {
        platform::TraceError("ERROR: gfx: no user events left\n");
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        return false;
    }
    g_wakeType.store(first);
    g_destroyType.store(first + 1);
    // The filter first: setting it empties the queue.
    SDL_SetEventFilter(KeepEvent, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    g_pendingHead = g_pendingCount = 0;
    g_buttons = 0;
    g_wakeQueued.store(false);
    g_init.store(true);
    // From here a quit event reaches the main loop.
    platform::SetOrderlyClose(true);
    return true;
}

void GfxEventsQuit()
{
    platform::SetOrderlyClose(false);
    if (g_videoHeld) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        g_videoHeld = false;
    }
    if (!g_init.exchange(false))
        return;
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    SDL_SetEventFilter(nullptr, nullptr);
    if (g_arrow != nullptr) {
        SDL_FreeCursor(g_arrow);
        g_arrow = nullptr;
    }
    if (g_ibeam != nullptr) {
        SDL_FreeCursor(g_ibeam);
        g_ibeam = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

void GfxEventsLeaveForExit()
{
    platform::SetOrderlyClose(false);
}

void GfxEventsSetWindow(uint32_t windowId)
{
    g_windowId = windowId;
}

bool GfxWaitEvent(GfxEvent* event, int ms)
{
    // A window size limit asked for by another thread is set first.
    if (g_init.load())
        GfxApplyPendingMinimumSize();
    if (Pop(event))
        return true;
    if (!g_init.load())
        return false;
    SDL_Event ev;
    // Several SDL events may translate to nothing (another window's); keep
    // taking what is already queued, then wait once.
    while (SDL_PollEvent(&ev)) {
        Translate(ev);
        if (Pop(event))
            return true;
    }
    if (ms == 0)
        return false;
    // A negative time waits without a limit: SDL then sleeps on the window
    // system's connection until an event or a pushed wake comes.
    if ((ms < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, ms)) == 0)
        return false;
    Translate(ev);
    return Pop(event);
}

void GfxWake()
{
    if (!g_init.load())
        return;
    if (g_wakeQueued.exchange(true))
        return;
    SDL_Event ev{};
    ev.type = g_wakeType.load();
    if (SDL_PushEvent(&ev) != 1) {
        FreeSdlErrorAtThreadEnd();
        g_wakeQueued.store(false);
    }
}

void GfxPostDestroy()
{
    if (!g_init.load())
        return;
    SDL_Event ev{};
    ev.type = g_destroyType.load();
    FreeSdlErrorAtThreadEnd();
    if (SDL_PushEvent(&ev) != 1)
        platform::TraceError("ERROR: gfx: destroy request not queued: %s\n", SDL_GetError());
}

void GfxCaptureMouse(bool capture)
{
    SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void GfxSetArrowCursor()
{
    if (g_arrow == nullptr)
        g_arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (g_arrow != nullptr)
        SDL_SetCursor(g_arrow);
}

void GfxSetTextInputRect(int x, int y, int width, int height)
{
    SDL_Rect r{x, y, width, height};
    SDL_SetTextInputRect(&r);
}

void GfxSetIBeamCursor()
{
    if (g_ibeam == nullptr)
        g_ibeam = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    if (g_ibeam != nullptr)
        SDL_SetCursor(g_ibeam);
}

bool GfxSetClipboardText(const std::u16string& text)
{
    // The clipboard's text ends at a NUL; a lone surrogate has no UTF-8 form.
    std::u16string_view units(text.data(), std::min(text.find(u'\0'), text.size()));
    return SDL_SetClipboardText(platform::Utf16ToUtf8(units).c_str()) == 0;
}

bool GfxGetClipboardText(std::u16string* text)
{
    text->clear();
    if (!SDL_HasClipboardText())
        return false;
    char* utf8 = SDL_GetClipboardText();
    if (utf8 == nullptr)
        return false;
    *text = platform::Utf8ToUtf16(utf8);
    SDL_free(utf8);
    return true;
}

void GfxEnableTextInput(bool on)
{
    if (on)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
}

void GfxSetWindowTitle(uint32_t windowId, const char* title)
{
    SDL_Window* w = SDL_GetWindowFromID(windowId);
    if (w != nullptr)
        SDL_SetWindowTitle(w, title != nullptr ? title : "");
}

void GfxSetFullScreen(uint32_t windowId)
{
    SDL_Window* w = SDL_GetWindowFromID(windowId);
    if (w != nullptr && SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        platform::TraceError("ERROR: gfx: full screen refused: %s\n", SDL_GetError());
}

void GfxToggleFullScreen(uint32_t windowId)
{
    SDL_Window* w = SDL_GetWindowFromID(windowId);
    if (w == nullptr)
        return;
    // The desktop kind includes the plain full-screen bit.
    const bool on = (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) != 0;
    if (SDL_SetWindowFullscreen(w, on ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        platform::TraceError("ERROR: gfx: full screen %s refused: %s\n", on ? "off" : "on", SDL_GetError());
}

bool GfxGetScreenSize(int* width, int* height)
{
    // Asked before the window exists: the video subsystem is started for
    // the question, on X11 as the window layer starts it, and kept for the
    // window that follows (GfxEventsQuit lets it go). Starting it twice
    // would open the display, its input method and keyboard maps twice.
    if (!g_videoHeld) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_FORCE_EGL, "0", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return false;
        g_videoHeld = true;
    }
    SDL_DisplayMode mode;
    bool ok = SDL_GetDesktopDisplayMode(0, &mode) == 0;
    if (ok) {
        *width = mode.w;
        *height = mode.h;
    }
    return ok;
}
