#include "platform/gfx/msgbox.h"

#include "platform/gfx/gl_window.h"
#include "platform/os/end_signals.h"
#include "platform/os/trace.h"
#include "platform/os/utf.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The box is drawn here with Xlib on a display connection of its own, in
// this process and on this thread. SDL's box runs in a forked copy of the
// process instead; a fork taken while another thread holds an allocator's
// lock (the sanitizers' allocator has no fork handlers) leaves that copy
// waiting for the lock forever, and the program with it. The text is
// drawn with a core font in ISO 10646 encoding, so that no locale has to
// be set (the locale is process-wide, which is what the fork was for).

namespace {

constexpr int kMargin = 16;
constexpr int kLineGap = 3;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 28;
constexpr int kMinTextWidth = 220;
constexpr int kMaxLines = 40;
constexpr unsigned long kBackground = 0xE8E8E8;
constexpr unsigned long kForeground = 0x000000;
constexpr unsigned long kButtonFace = 0xF8F8F8;
constexpr unsigned long kButtonPressed = 0xC8C8C8;
constexpr unsigned long kAccent[] = {0x2A6FC9, 0xD99A00, 0xC62828}; // information, warning, error

// Fonts tried in turn: Unicode encodings first (any text), then the
// server's default (Latin-1).
const char* const kFonts[] = {
    "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1",
    "-*-fixed-medium-r-normal--*-*-*-*-*-*-iso10646-1",
    "fixed",
};

std::vector<std::vector<XChar2b>> TextLines(const char* text)
{
    std::vector<std::vector<XChar2b>> lines(1);
    const std::u16string wide = platform::Utf8ToUtf16(text != nullptr ? text : "");
    for (char16_t c : wide) {
        if (c == u'\n') {
            if (lines.size() == kMaxLines)
                break;
            lines.emplace_back();
            continue;
        }
        if (c == u'\r')
            continue;
        // Outside the basic plane (a surrogate): one replacement mark.
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c >= 0xDC00)
                continue;
            c = u'?';
        }
        if (c == u'\t')
            c = u' ';
        lines.back().push_back(XChar2b{static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)});
    }
    return lines;
}

int LineWidth(XFontStruct* font, const std::vector<XChar2b>& line)
{
    return XTextWidth16(font, line.data(), static_cast<int>(line.size()));
}

class Box {
public:
    Box(Display* display, XFontStruct* font, const char* title, const char* text, GfxBoxIcon icon, Window owner,
        uint32_t ownerId)
        : m_display(display), m_font(font), m_lines(TextLines(text)), m_accent(kAccent[icon]), m_ownerId(ownerId)
    {
        m_lineHeight = m_font->ascent + m_font->descent + kLineGap;
        int textWidth = kMinTextWidth;
        for (const auto& line : m_lines)
            textWidth = std::max(textWidth, LineWidth(m_font, line));
        const int screen = DefaultScreen(m_display);
        const int screenWidth = DisplayWidth(m_display, screen);
        const int screenHeight = DisplayHeight(m_display, screen);
        m_width = std::min(textWidth + 2 * kMargin + kAccentWidth, std::max(screenWidth, 320));
        m_height = kMargin + int(m_lines.size()) * m_lineHeight + kMargin + kButtonHeight + kMargin;
        m_button = {m_width - kMargin - kButtonWidth, m_height - kMargin - kButtonHeight};

        // In the middle of the owner, else of the screen (a third down).
        int x = (screenWidth - m_width) / 2;
        int y = (screenHeight - m_height) / 3;
        bool placed = false;
        if (owner != 0) {
            Window rootWindow = 0, child = 0;
            int ox = 0, oy = 0;
            unsigned ow = 0, oh = 0, border = 0, depth = 0;
            if (XGetGeometry(m_display, owner, &rootWindow, &ox, &oy, &ow, &oh, &border, &depth) &&
                XTranslateCoordinates(m_display, owner, rootWindow, 0, 0, &ox, &oy, &child)) {
                x = ox + (int(ow) - m_width) / 2;
                y = oy + (int(oh) - m_height) / 2;
                placed = true;
            }
        }
        x = std::max(0, std::min(x, screenWidth - m_width));
        y = std::max(0, std::min(y, screenHeight - m_height));
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), x, y, unsigned(m_width),
                                       unsigned(m_height), 0, kForeground, kBackground);
        if (owner != 0)
            XSetTransientForHint(m_display, m_window, owner);
        XSelectInput(m_display, m_window,
                     ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                         StructureNotifyMask);

        // Titles: the window system's plain one and the UTF-8 one.
        const std::string name = title != nullptr ? title : "";
        XStoreName(m_display, m_window, name.c_str());
        Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name.data()), int(name.size()));
        Atom dialog = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
        // A fixed size, taking the keyboard.
        XSizeHints* size = XAllocSizeHints();
        if (size != nullptr) {
            size->flags = PMinSize | PMaxSize;
            // Placed on its owner by the program.
            if (placed) {
                size->flags |= PPosition;
                size->x = x;
                size->y = y;
            }
            size->min_width = size->max_width = m_width;
            size->min_height = size->max_height = m_height;
            XSetWMNormalHints(m_display, m_window, size);
            XFree(size);
        }
        XWMHints* hints = XAllocWMHints();
        if (hints != nullptr) {
            hints->flags = InputHint;
            hints->input = True;
            XSetWMHints(m_display, m_window, hints);
            XFree(hints);
        }
        m_deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(m_display, m_window, &m_deleteWindow, 1);

        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        XSetFont(m_display, m_gc, m_font->fid);

        // A key already held down when the box comes up (the user typing
        // in the main window as the link closed) answers nothing: its
        // repeats come here once the box has the focus. With detectable
        // repeats a held key sends presses alone and its one release when
        // it is let go; from then on it counts. (The keyboard cannot press
        // a key again without letting it go first, so every press of a key
        // still held since then is a repeat.)
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(m_display, True, &detectable);
        XQueryKeymap(m_display, m_heldAtStart);
        m_repeatsPaired = detectable == False;
        XMapRaised(m_display, m_window);
    }

    ~Box()
    {
        if (m_lost)
            return;
        XFreeGC(m_display, m_gc);
        if (!m_destroyed)
            XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }

    // The display connection is gone (set by the connection's exit
    // handler): nothing more is asked of it.
    bool* LostFlag() { return &m_lost; }

    // Until OK, Enter, Escape, Space, the window's close button, the end of
    // the window or of the connection (another program's doing), or the
    // owner's close.
    void Run()
    {
        for (;;) {
            // Events of the box first; then, while none come, a look at
            // the owner's close every kOwnerLookMs.
            while (!m_lost && XPending(m_display) > 0) {
                XEvent e;
                XNextEvent(m_display, &e);
                if (m_lost || Handle(e))
                    return;
            }
            if (m_lost)
                return;
            if (OwnerClosed())
                return;
            // A broken connection reads as readable: XPending then meets
            // its end and the exit handler notes it.
            pollfd fd = {ConnectionNumber(m_display), POLLIN, 0};
            (void)poll(&fd, 1, kOwnerLookMs);
        }
    }

private:
    static constexpr int kAccentWidth = 6;
    static constexpr int kOwnerLookMs = 50;

    // A close request for the owner waits in SDL's queue (left there for
    // the main loop, which ends the program with it).
    bool OwnerClosed() const
    {
        if (m_ownerId == 0 || SDL_WasInit(SDL_INIT_VIDEO) == 0)
            return false;
        SDL_PumpEvents();
        SDL_Event events[64];
        if (SDL_PeepEvents(events, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0)
            return true;
        const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
        for (int i = 0; i < n; ++i) {
            if (events[i].window.windowID == m_ownerId && events[i].window.event == SDL_WINDOWEVENT_CLOSE)
                return true;
        }
        return false;
    }

    // true when the event ends the box.
    bool Handle(const XEvent& e)
    {
        switch (e.type) {
        case Expose:
            if (e.xexpose.count == 0)
                Draw();
            break;
        case MapNotify:
            // Without a window manager nothing else gives it the keys.
            XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
            break;
        case KeyPress: {
            XKeyEvent key = e.xkey;
            // A press another program sends on purpose (not the keyboard's)
            // answers whatever the keyboard holds down.
            if (!key.send_event && HeldSinceStart(key.keycode)) {
                if (!m_heldKeyTraced)
                    platform::TraceInfo("message box: key %u held since the box came up; not an answer\n", key.keycode);
                m_heldKeyTraced = true;
                break;
            }
            KeySym sym = XLookupKeysym(&key, 0);
            if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape || sym == XK_space)
                return true;
            break;
        }
        case KeyRelease:
            // The keyboard's own release (another program's says nothing
            // of the keyboard). Without detectable repeats every repeat
            // comes as a release and a press at once: only a release with
            // no press right behind it is the key let go.
            if (!e.xkey.send_event && HeldSinceStart(e.xkey.keycode) && !(m_repeatsPaired && RepeatFollows(e.xkey)))
                m_heldAtStart[e.xkey.keycode / 8] &= char(~(1 << (e.xkey.keycode % 8)));
            break;
        case ButtonPress:
            if (e.xbutton.button == Button1 && OnButton(e.xbutton.x, e.xbutton.y)) {
                m_pressed = true;
                Draw();
            }
            break;
        case ButtonRelease:
            if (e.xbutton.button == Button1 && m_pressed) {
                m_pressed = false;
                if (OnButton(e.xbutton.x, e.xbutton.y))
                    return true;
                Draw();
            }
            break;
        case ClientMessage:
            if (e.xclient.format == 32 && Atom(e.xclient.data.l[0]) == m_deleteWindow)
                return true;
            break;
        case DestroyNotify:
            // Another program destroyed the window: answered.
            if (e.xdestroywindow.window == m_window) {
                m_destroyed = true;
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

    bool HeldSinceStart(unsigned keycode) const
    {
        return keycode < 256 && (m_heldAtStart[keycode / 8] & (1 << (keycode % 8))) != 0;
    }

    // The press of the same key at the same moment queued right behind a
    // release: a repeat (server time stamps of a pair are equal).
    bool RepeatFollows(const XKeyEvent& release) const
    {
        if (XEventsQueued(m_display, QueuedAfterReading) == 0)
            return false;
        XEvent next;
        XPeekEvent(m_display, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    bool OnButton(int x, int y) const
    {
        return x >= m_button.x && x < m_button.x + kButtonWidth && y >= m_button.y && y < m_button.y + kButtonHeight;
    }

    void Draw()
    {
        XSetForeground(m_display, m_gc, kBackground);
        XFillRectangle(m_display, m_window, m_gc, 0, 0, unsigned(m_width), unsigned(m_height));
        // A bar in the kind's colour along the left edge.
        XSetForeground(m_display, m_gc, m_accent);
        XFillRectangle(m_display, m_window, m_gc, 0, 0, kAccentWidth, unsigned(m_height));
        XSetForeground(m_display, m_gc, kForeground);
        int y = kMargin + m_font->ascent;
        for (const auto& line : m_lines) {
            XDrawString16(m_display, m_window, m_gc, kAccentWidth + kMargin, y, line.data(), int(line.size()));
            y += m_lineHeight;
        }
        XSetForeground(m_display, m_gc, m_pressed ? kButtonPressed : kButtonFace);
        XFillRectangle(m_display, m_window, m_gc, m_button.x, m_button.y, kButtonWidth, kButtonHeight);
        XSetForeground(m_display, m_gc, kForeground);
        XDrawRectangle(m_display, m_window, m_gc, m_button.x, m_button.y, kButtonWidth - 1, kButtonHeight - 1);
        static const XChar2b kOk[] = {{0, 'O'}, {0, 'K'}};
        const int okWidth = XTextWidth16(m_font, kOk, 2);
        XDrawString16(m_display, m_window, m_gc, m_button.x + (kButtonWidth - okWidth) / 2,
                      m_button.y + (kButtonHeight + m_font->ascent - m_font->descent) / 2, kOk, 2);
        XFlush(m_display);
    }

    Display* m_display;
    XFontStruct* m_font;
    std::vector<std::vector<XChar2b>> m_lines;
    unsigned long m_accent;
    int m_lineHeight = 0;
    int m_width = 0;
    int m_height = 0;
    struct {
        int x, y;
    } m_button{};
    Window m_window = 0;
    GC m_gc = nullptr;
    Atom m_deleteWindow = 0;
    bool m_pressed = false;
    uint32_t m_ownerId = 0;
    bool m_destroyed = false;
    bool m_lost = false;
    // Keys down when the box came up, one bit a key code, until released.
    char m_heldAtStart[32] = {};
    // The server pairs a release with every repeat (no detectable repeats).
    bool m_repeatsPaired = false;
    bool m_heldKeyTraced = false;
};

// Called by Xlib when the box's connection breaks (another program killed
// it): the box ends instead of the process.
void NoteLostConnection(Display* display, void* lost)
{
    (void)display;
    *static_cast<bool*>(lost) = true;
}

} // namespace

bool GfxShowMessageBox(const char* title, const char* text, GfxBoxIcon icon, uint32_t owner)
{
    platform::TraceInfo("message box \"%s\": %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    if (icon != GFX_BOX_WARNING && icon != GFX_BOX_ERROR)
        icon = GFX_BOX_INFORMATION;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        platform::TraceError("ERROR: message box not shown (no X display): %s\n", text != nullptr ? text : "");
        return false;
    }
    XFontStruct* font = nullptr;
    for (const char* name : kFonts) {
        if ((font = XLoadQueryFont(display, name)) != nullptr)
            break;
    }
    if (font == nullptr) {
        platform::TraceError("ERROR: message box not shown (no font): %s\n", text != nullptr ? text : "");
        XCloseDisplay(display);
        return false;
    }
    // The box holds the main thread: no event is taken meanwhile, so an end
    // signal ends the program at once instead of asking the loop.
    bool orderly = platform::SetOrderlyClose(false);
    bool lost = false;
    {
        Box box(display, font, title, text, icon, owner != 0 ? Window(GfxGetX11Window(owner)) : Window(0), owner);
        XSetIOErrorExitHandler(display, NoteLostConnection, box.LostFlag());
        box.Run();
        lost = *box.LostFlag();
    }
    platform::SetOrderlyClose(orderly);
    if (lost) {
        // Xlib has no use for a broken connection but its memory; the
        // descriptor is the process's until it ends.
        platform::TraceError("ERROR: message box \"%s\": its connection to the display broke\n",
                             title != nullptr ? title : "");
        return true;
    }
    XFreeFont(display, font);
    XCloseDisplay(display);
    return true;
}
