// The main window's input and the main loop's wait.
//
// SDL delivers window, mouse and keyboard events on the thread that
// created the window; this file turns them into GfxEvent values shaped the
// way the viewer's window procedure takes them (Windows-style mouse, key
// and character messages, see keys.h), and gives the main loop one wait for
// "input or a wake-up". Other threads wake the loop with GfxWake (coalesced:
// at most one wake event is queued at a time) and end it with
// GfxPostDestroy.
//
// Mouse coordinates are the window's, and may lie outside it (negative)
// while the mouse is captured. Right and middle buttons and
// other window events come through as GFX_EVENT_OTHER so that the caller
// can trace them.
//
// Threads: GfxWake and GfxPostDestroy from any thread; everything else on
// the main thread, after GfxEventsInit.
#pragma once

#include <cstdint>
#include <string>

enum GfxEventType : int {
    GFX_EVENT_NONE = 0,
    GFX_EVENT_WAKE,       // GfxWake
    GFX_EVENT_DESTROY,    // GfxPostDestroy
    GFX_EVENT_CLOSE,      // the user closed the window (the window manager's close request)
    GFX_EVENT_GONE,       // another program destroyed the window (it cannot come back)
    GFX_EVENT_QUIT,       // an end signal asks the program to end (GfxInstallEndSignals)
    GFX_EVENT_PAINT,      // the window's content was lost (exposed)
    GFX_EVENT_RESIZE,     // width, height: the new drawable size
    GFX_EVENT_MOUSE_MOVE, // x, y, keyFlags
    GFX_EVENT_MOUSE_DOWN, // left button; x, y, keyFlags
    GFX_EVENT_MOUSE_UP,   // left button; x, y, keyFlags
    GFX_EVENT_KEY_DOWN,   // key (virtual key), keyData, modifiers
    GFX_EVENT_KEY_UP,     // key, keyData, modifiers
    GFX_EVENT_CHAR,       // ch (one UTF-16 unit), modifiers
    GFX_EVENT_WHEEL,      // x, y: the pointer; raw: delta, 120 a notch, positive away from the user
    GFX_EVENT_OTHER,      // raw: SDL's event type, raw2: its detail
};

struct GfxEvent {
    GfxEventType type = GFX_EVENT_NONE;
    int x = 0;
    int y = 0;
    uint32_t keyFlags = 0;  // MK_* word
    uint32_t key = 0;       // virtual-key code
    uint32_t keyData = 0;   // repeat / release bits (KeyMessageData)
    uint32_t modifiers = 0; // GFX_MOD_*
    char16_t ch = 0;
    int width = 0;
    int height = 0;
    uint32_t raw = 0;
    uint32_t raw2 = 0;
};

// SIGTERM, SIGINT and SIGHUP end the program at any moment (see
// platform/os/end_signals.h): while the events run, the first one arrives
// as GFX_EVENT_QUIT, which ends the program as the window's close does; SDL installs no
// handlers of its own. Main thread, before anything starts SDL or a thread.
bool GfxInstallEndSignals();

// Starts SDL's event handling (safe to call again). false on failure.
bool GfxEventsInit();
// Ends it, and lets go of the video subsystem GfxGetScreenSize started.
void GfxEventsQuit();
// For a process about to end whose window was left to the end
// (GfxWindow::LeaveForExit): end signals end the process at once from here
// on, and SDL is left up, since quitting its video would delete that window
// and close the display, the very work the window was left to avoid.
void GfxEventsLeaveForExit();

// Only events of this window are reported (0: any window). Its
// destruction by another program (XDestroyWindow) comes as GFX_EVENT_GONE;
// X sends nothing else then, and SDL reports nothing of its own. With no
// window set, no destruction is reported.
void GfxEventsSetWindow(uint32_t windowId);

// The next event, waiting up to ms milliseconds (0: none waits; negative:
// no limit, until an event or GfxWake). false when nothing came within the
// time.
bool GfxWaitEvent(GfxEvent* event, int ms);

// Wakes GfxWaitEvent. Any thread.
void GfxWake();
// Queues GFX_EVENT_DESTROY. Any thread.
void GfxPostDestroy();

// Keeps mouse events coming while a button is held outside the window.
void GfxCaptureMouse(bool capture);
// The pointer shape: the arrow.
void GfxSetArrowCursor();
// Starts or stops text input (characters arrive as GFX_EVENT_CHAR).
void GfxEnableTextInput(bool on);
// Where text is being typed (the caret), in window coordinates: input
// methods place their windows there.
void GfxSetTextInputRect(int x, int y, int width, int height);
// The pointer shape over editable text: the I-beam.
void GfxSetIBeamCursor();
// The desktop's clipboard (the CLIPBOARD selection) as UTF-16 units.
// false when it could not be set, or holds no text.
bool GfxSetClipboardText(const std::u16string& text);
bool GfxGetClipboardText(std::u16string* text);
// The window's title, UTF-8.
void GfxSetWindowTitle(uint32_t windowId, const char* title);
// Full screen at the desktop's size.
void GfxSetFullScreen(uint32_t windowId);
// Full screen on when it is off, off when it is on (the window takes back
// the size it had before).
void GfxToggleFullScreen(uint32_t windowId);
// The screen's size; false when it cannot be read. Starts the video
// subsystem when nothing has, and keeps it for the window.
bool GfxGetScreenSize(int* width, int* height);
