// CMainWnd: window input - size, mouse, keys, characters - and the Ctrl+Q
// handshake.
#include "kestrel_ts_opengl/mainwnd.h"

#include <chrono>
#include <memory>

#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "platform/gfx/events.h"
#include "platform/gfx/keys.h"
#include "platform/os/lockfile.h"
#include "platform/os/utf.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/launcher/launch_page.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_textentry.h"

namespace {

// The lock another program holds while the viewer must not end yet.
constexpr char kShutdownLockName[] = "ShutdownTabraMutex";
constexpr int kShutdownLockWaitMs = 2000;
constexpr int kShutdownGraceMs = 1000;

} // namespace

void CMainWnd::OnSize(int width, int height)
{
    (void)width;
    (void)height;
    // The size is reported once the window has been still for a moment
    // (the worker), read from the window itself then.
    m_resizeTick = TQGetTickCount();
    SetRootBits(ROOT_STATE_SIZE_WAITING | ROOT_STATE_RESET_DRAW_RECT);
    ApplyLauncherSize();
}

void CMainWnd::OnMouse(int msg, uint32_t x, uint32_t y, uint32_t keyFlags)
{
    int layout = m_layoutIndex;
    // The window as it shows the tree, whatever rectangle the controller
    // gave the root.
    const CDXYRect client = GetWindowArea(layout);
    switch (msg) {
    case GFX_EVENT_MOUSE_MOVE: {
        // Both bounds inclusive; a captured mouse left of or above the
        // window arrives with large unsigned values and is dropped here.
        if (x > static_cast<uint32_t>(client.dx) || y > static_cast<uint32_t>(client.dy))
            return;
        CTQLock lock(&m_renderLock);
        OnPointerMove(layout, static_cast<int>(x), static_cast<int>(y), keyFlags);
        break;
    }
    case GFX_EVENT_MOUSE_DOWN: {
        NoteUserAction();
        GfxCaptureMouse(true);
        CTQLock lock(&m_renderLock);
        CClipStack clip;
        clip.Init(client);
        OnPointerDown(layout, static_cast<int>(x), static_cast<int>(y), keyFlags, &clip);
        break;
    }
    case GFX_EVENT_MOUSE_UP: {
        GfxCaptureMouse(false);
        CTQLock lock(&m_renderLock);
        OnPointerUp(layout, static_cast<int>(x), static_cast<int>(y), keyFlags);
        break;
    }
    default:
        ReportAssert("mainwnd", 630, 1);
        break;
    }
}

void CMainWnd::OnWheel(int x, int y, int delta)
{
    int layout = m_layoutIndex;
    const CDXYRect client = GetWindowArea(layout);
    if (x < 0 || y < 0 || x > client.dx || y > client.dy)
        return;
    CTQLock lock(&m_renderLock);
    // The surfs take the wheel in root coordinates; the low 16 bits carry
    // the signed delta.
    OnMouseWheel(layout, x, y, static_cast<int>(static_cast<uint16_t>(static_cast<int16_t>(delta))));
}

int CMainWnd::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    int result = CSurfRect::OnPointerDown(layout, x, y, buttons, clip);
    if (result != kSurfNotHandled)
        return result;
    // No surf took the press: it may become a swipe on the background.
    m_pressX = x;
    m_pressY = y;
    SetRootBits(ROOT_STATE_PRESS_PENDING);
    return 1;
}

int CMainWnd::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    if (GetState() & ROOT_STATE_PRESS_PENDING) {
        // The move goes nowhere else while the press is pending; one
        // horizontal stroke of more than half the window's width is a
        // swipe (a root wider than the window could never be swiped).
        int half = GetWindowArea(layout).dx / 2;
        int64_t dx = static_cast<int64_t>(x) - m_pressX;
        if (dx > half || -dx > half) {
            ClearRootBits(ROOT_STATE_PRESS_PENDING);
            CTQMSG swipe(0, TQMSG_UI_SWIPE, 0, 1);
            swipe.PutU32(x > m_pressX ? kSwipeRight : kSwipeLeft);
            SendToController(&swipe);
        }
        return 1;
    }
    return CSurfRect::OnPointerMove(layout, x, y, buttons);
}

int CMainWnd::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    ClearRootBits(ROOT_STATE_PRESS_PENDING);
    return CSurfRect::OnPointerUp(layout, x, y, buttons);
}

namespace {
// The key word's bit of an auto-repeated key-down (KeyMessageData).
constexpr uint32_t kKeyRepeatBit = 0x40000000u;
} // namespace

void CMainWnd::OnKeyDown(uint32_t key, uint32_t keyData, uint32_t modifiers)
{
    // F11 is the launcher's way in and out of full screen; on the
    // controller's pages it is a key like F10, routed below.
    if (key == VK_F11 && GetLauncherPage() != nullptr) {
        if (!(keyData & kKeyRepeatBit))
            GfxToggleFullScreen(m_window.GetWindowId());
        return;
    }
    NoteUserAction();
    CTQLock lock(&m_renderLock);
    if (CSurfTextEntry* entry = GetTextEntry()) {
        if (modifiers & GFX_MOD_LCTRL) {
            if (key == 'A')
                entry->SelectAll();
            else if (key == 'C')
                entry->Copy();
            else if (key == 'V' && !(keyData & kKeyRepeatBit))
                entry->Paste(); // once per press, not per auto-repeat
            return;
        }
        entry->OnKeyDown(key, keyData);
        return;
    }
    // The launcher's own screens take the keys a desktop user expects of
    // them first; the controller's pages never get here (no launcher page).
    if (auto* launcher = dynamic_cast<CUserLaunchPage*>(m_pLauncherPage)) {
        if (launcher->OnKey(key, modifiers, (keyData & kKeyRepeatBit) != 0))
            return;
    }
    auto* edit = dynamic_cast<CSurfEditText*>(GetFocusedEditText());
    if (edit == nullptr)
        return;
    // Only the left Ctrl key makes the shortcuts; other Ctrl keys go
    // nowhere.
    if (modifiers & GFX_MOD_LCTRL) {
        if (key == 'A')
            edit->SelectAll();
        else if (key == 'C')
            edit->Copy();
        else if (key == 'V')
            edit->Paste();
        return;
    }
    edit->OnKeyDown(key, keyData);
}

void CMainWnd::OnKeyUp(uint32_t key, uint32_t keyData, uint32_t modifiers)
{
    // The on-screen text entry's shortcuts act on key-up; without it
    // nothing does.
    (void)key;
    (void)keyData;
    (void)modifiers;
}

void CMainWnd::OnChar(char16_t ch, uint32_t keyData, uint32_t modifiers)
{
    (void)keyData;
    CTQLock lock(&m_renderLock);
    uint32_t flags = 0;
    if (modifiers & GFX_MOD_LSHIFT)
        flags |= EDIT_CHAR_SHIFT;
    if (modifiers & GFX_MOD_LCTRL)
        flags |= EDIT_CHAR_CTRL;
    if (CSurfTextEntry* entry = GetTextEntry()) {
        entry->OnChar(ch, flags);
        return;
    }
    // On the launcher, Tab, Enter and Escape did their work as keys; their
    // characters would only move a field's focus a second time.
    if (m_pLauncherPage != nullptr && (ch == 9 || ch == 13 || ch == 27))
        return;
    auto* edit = dynamic_cast<CSurfEditText*>(GetFocusedEditText());
    if (edit == nullptr)
        return;
    edit->OnChar(ch, flags);
}

bool CMainWnd::OfferCloseToLauncher()
{
    CTQLock lock(&m_renderLock);
    auto* launcher = dynamic_cast<CUserLaunchPage*>(m_pLauncherPage);
    return launcher != nullptr && launcher->OnWindowClose();
}

void CMainWnd::ShutdownHandshake()
{
    // Kept until the process ends: the viewer never gives the lock back.
    static std::unique_ptr<platform::NamedLock> lock;
    if (!lock)
        lock = std::make_unique<platform::NamedLock>(kShutdownLockName);
    if (lock->Open()) {
        lock->Acquire(kShutdownLockWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownGraceMs));
    }
    PostDestroy();
}

void CMainWnd::SetWindowTitle(const CTQString& title)
{
    CTQString copy(title);
    copy.MakeWide();
    std::string utf8 = platform::Utf16ToUtf8(copy.GetWide());
    {
        std::lock_guard<std::mutex> lock(m_titleLock);
        m_pendingTitle = utf8;
    }
    m_titlePending = true;
    Wake();
}
