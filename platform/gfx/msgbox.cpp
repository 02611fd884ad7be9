#include "platform/gfx/msgbox.h"

#include "platform/os/end_signals.h"
#include "platform/os/trace.h"
#include "platform/os/utf.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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
    Box(Display* display, XFontStruct* font, const char* title, const char* text, GfxBoxIcon icon)
        : m_display(display), m_font(font), m_lines(TextLines(text)), m_accent(kAccent[icon])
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

        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), (screenWidth - m_width) / 2,
                                       (screenHeight - m_height) / 3, unsigned(m_width), unsigned(m_height), 0,
                                       kForeground, kBackground);
        XSelectInput(m_display, m_window,
                     ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);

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
        XMapRaised(m_display, m_window);
    }

    ~Box()
    {
        XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }

    // Until OK, Enter, Escape, Space or the window's close button.
    void Run()
    {
        for (;;) {
            XEvent e;
            XNextEvent(m_display, &e);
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
                KeySym key = XLookupKeysym(&e.xkey, 0);
                if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space)
                    return;
                break;
            }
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
                        return;
                    Draw();
                }
                break;
            case ClientMessage:
                if (e.xclient.format == 32 && Atom(e.xclient.data.l[0]) == m_deleteWindow)
                    return;
                break;
            default:
                break;
            }
        }
    }

private:
    static constexpr int kAccentWidth = 6;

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
};

} // namespace

bool GfxShowMessageBox(const char* title, const char* text, GfxBoxIcon icon)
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
    {
        Box box(display, font, title, text, icon);
        box.Run();
    }
    platform::SetOrderlyClose(orderly);
    XFreeFont(display, font);
    XCloseDisplay(display);
    return true;
}
