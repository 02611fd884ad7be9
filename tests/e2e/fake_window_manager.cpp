/*
 * Plays the window manager for one X display by answering the requests that the server redirects
 * to it. Start claims the redirect and hands its connection to Run on a second thread, which
 * handles one event at a time until Stop sets m_stop and writes to the m_wake pipe. Start uses the
 * connection only before that thread exists and Stop only after joining it, so the two threads
 * never share it at once.
 */
#include "fake_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace kestrel_e2e {

namespace {

// Set while Start asks for the redirect: another manager holds it.
std::atomic<bool> g_refused{false};

// Xlib's default handler ends the process on a protocol error, while this one returns and lets the
// test go on. A handler gets no pointer to its caller's object, which is why the refusal is kept
// in a global.
int NoteError(Display* display, XErrorEvent* error)
{
    (void)display;
    if (error->error_code == BadAccess)
        g_refused = true;
    // Windows that went away between a request and its answer are no
    // failure of the manager.
    return 0;
}

struct Place {
    int x, y;
    unsigned width, height;
};

// Reads the list afresh from the window, at most 32 atoms of it. A window without the property
// yields a count of 0 and so false. Xlib hands out format 32 items as longs, which is why the cast
// to Atom fits on 64-bit systems too.
bool IsFullScreen(Display* d, Window w, Atom state, Atom full)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool on = false;
    if (XGetWindowProperty(d, w, state, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            on = on || atoms[i] == full;
    }
    if (data != nullptr)
        XFree(data);
    return on;
}

// A window's normal hints; flags 0 when it has none.
XSizeHints NormalHints(Display* d, Window w)
{
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, w, &hints, &supplied))
        hints.flags = 0;
    return hints;
}

// Where a window that names no place of its own goes: centred on the window
// it is transient for, else at the first place of a cascade.
void PlaceNewWindow(Display* d, Window w)
{
    if (NormalHints(d, w).flags & (USPosition | PPosition))
        return;
    Window rootWindow = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &rootWindow, &x, &y, &width, &height, &border, &depth))
        return;
    // The owner's geometry is relative to its parent, so its origin is translated to root
    // coordinates before it is used.
    int areaX = 0, areaY = 0;
    Window owner = 0;
    unsigned ownerW = 0, ownerH = 0;
    // (SDL names the root as the owner of a plain window on a server that
    // knows no Motif hints.)
    if (XGetTransientForHint(d, w, &owner) && owner != 0 && owner != rootWindow &&
        XGetGeometry(d, owner, &rootWindow, &x, &y, &ownerW, &ownerH, &border, &depth) &&
        XTranslateCoordinates(d, owner, rootWindow, 0, 0, &areaX, &areaY, &child)) {
        // An 800x600 owner at (100, 50) puts a 300x200 window at (350, 250). The casts to int
        // matter when the window is larger than its owner: the unsigned difference would wrap
        // instead of going negative.
        XMoveWindow(d, w, areaX + (int(ownerW) - int(width)) / 2, areaY + (int(ownerH) - int(height)) / 2);
        return;
    }
    XMoveWindow(d, w, FakeWindowManager::kCascadeX, FakeWindowManager::kCascadeY);
}

} // namespace

FakeWindowManager::~FakeWindowManager()
{
    Stop();
}

bool FakeWindowManager::Start(const std::string& displayName)
{
    Display* d = XOpenDisplay(displayName.c_str());
    if (d == nullptr)
        return false;
    XSetErrorHandler(NoteError);
    g_refused = false;
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
    // The server reports a refused redirect asynchronously; the round trip makes sure NoteError
    // has run before g_refused is read.
    XSync(d, False);
    if (g_refused || pipe(m_wake) != 0) {
        XCloseDisplay(d);
        return false;
    }
    m_display = d;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Does nothing when Start failed or Stop has already run, so the destructor can call it in either
// case.
void FakeWindowManager::Stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        // Wakes the poll in Run at once; otherwise the join could wait for its 1000 ms timeout.
        const char byte = 1;
        (void)!write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    if (m_display != nullptr) {
        XCloseDisplay(static_cast<Display*>(m_display));
        m_display = nullptr;
    }
    for (int& fd : m_wake) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void FakeWindowManager::Run()
{
    auto* d = static_cast<Display*>(m_display);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    const int screenW = DisplayWidth(d, DefaultScreen(d));
    const int screenH = DisplayHeight(d, DefaultScreen(d));
    std::map<Window, Place> before;
    while (!m_stop) {
        // Events that Xlib has already read into its queue no longer make the socket readable, so
        // poll is reached only when the queue is empty.
        if (XPending(d) == 0) {
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            poll(fds, 2, 1000);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case MapRequest:
            // Placed while still unmapped, so the window first appears where it belongs.
            PlaceNewWindow(d, e.xmaprequest.window);
            XMapWindow(d, e.xmaprequest.window);
            break;
        case ConfigureRequest: {
            const XConfigureRequestEvent& r = e.xconfigurerequest;
            XWindowChanges changes{};
            changes.x = r.x;
            changes.y = r.y;
            changes.width = r.width;
            changes.height = r.height;
            // A window is never made smaller than its smallest size.
            const XSizeHints hints = NormalHints(d, r.window);
            if (hints.flags & PMinSize) {
                changes.width = std::max(changes.width, hints.min_width);
                changes.height = std::max(changes.height, hints.min_height);
            }
            changes.border_width = r.border_width;
            changes.sibling = r.above;
            changes.stack_mode = r.detail;
            // The mask limits the change to the fields the client asked for, so a raised width or
            // height has no effect on a pure move.
            XConfigureWindow(d, r.window, unsigned(r.value_mask), &changes);
            break;
        }
        case ClientMessage: {
            const XClientMessageEvent& m = e.xclient;
            if (m.message_type != state || m.format != 32 || (Atom(m.data.l[1]) != full && Atom(m.data.l[2]) != full))
                break;
            const Window w = m.window;
            const bool on = IsFullScreen(d, w, state, full);
            // The first word is 0 to remove, 1 to add and 2 to toggle. A toggle on a full screen
            // window gives want false with on true, which restores it.
            const bool want = m.data.l[0] == 1 || (m.data.l[0] == 2 && !on);
            // A second add changes nothing, so the saved place is not overwritten with the full
            // screen rectangle.
            if (want && !on) {
                Window rootWindow;
                Place p{};
                unsigned border = 0, depth = 0;
                XGetGeometry(d, w, &rootWindow, &p.x, &p.y, &p.width, &p.height, &border, &depth);
                before[w] = p;
                XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&full), 1);
                XMoveResizeWindow(d, w, 0, 0, unsigned(screenW), unsigned(screenH));
            } else if (!want && on) {
                XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, nullptr, 0);
                auto it = before.find(w);
                // A window whose property was set without this manager has no saved place; it
                // loses the state and keeps its size.
                if (it != before.end()) {
                    XMoveResizeWindow(d, w, it->second.x, it->second.y, it->second.width, it->second.height);
                    before.erase(it);
                }
            }
            break;
        }
        default:
            break;
        }
        XFlush(d);
    }
}

} // namespace kestrel_e2e
