// The launcher's root page and its page flow.
//
// CUserLaunchPage stands between the main window and the launcher's
// screens while no controller session exists. It holds
// - a background (built-in image 9) and, over the top 60 pixels, a dark
//   bar backdrop shown while the top bar wants it;
// - a stack of screens: pairs of a content page (CUserLaunchContent) and
//   its menu bar (CUserLaunchMenubar), at most kMaxLaunchPages deep; the
//   top pair is the visible one, the ones below wait one page width to the
//   left, transparent;
// - at most one modal dialog over everything.
// A push slides the new screen in from the right over 500 ms (fading in
// over 250 ms) while the old one leaves to the left; a pop does the
// reverse. A popped pair and a closed dialog stay children, marked for the
// framework's purge, until their animations have settled.
//
// The first screen: the command-line page while the session holds the
// login of a quoted -systemid= start; else the locked pass-code page when
// a pass code is stored; else the start page.
//
// Sizes are design pixels of the 1024 x 576 reference screen, through
// ScaleSize.
//
// Threads: main thread (input, timers, child commands), or a thread that
// holds the root's render lock.
#pragma once

#include "tq_core/util/tqstring.h"
#include "tq_surf/launcher/launcher_keys.h"
#include "tq_surf/launcher/launcher_surf.h"

class CSurfRect;
class CLauncherIcon;
class CTQServer;
class CUserLaunchPage;
class CUserLaunchMenubar;

constexpr int kMaxLaunchPages = 10;
// The menu bar's height.
constexpr int kLaunchBarHeight = 60;
// The smallest window every launcher page and dialog lays out in without
// overlap. Height: the start page's head (its upper 55 percent) holds the
// bar's row, the 150-pixel logo, the 36-pixel caption, the version line and
// the privacy link in 316 pixels; any lower and the caption covers the
// version. Width: the connect dialog's own 640, so that it is never cut.
constexpr int kLaunchMinWidth = 640;
constexpr int kLaunchMinHeight = 576;
// The backdrop's alpha under a bar that wants it.
constexpr int kLaunchBackdropAlpha = 75;
// Push and pop slide for this long; pages and dialogs fade for half of it.
constexpr int kLaunchSlideMs = 500;
constexpr int kLaunchFadeMs = 250;

// The body of a screen. Its keys (CLauncherKeyTarget): none in the base.
class CUserLaunchContent : public CLauncherSurf, public CLauncherKeyTarget {
public:
    CUserLaunchContent(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1);

    // Builds the screen's menu bar, not yet linked. Base: a plain bar.
    virtual CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1);
    // The bar's confirming button was pressed. Base: nothing, 0.
    virtual int OnDone();

    // Forward to the root page.
    void PushPage(CUserLaunchContent* content);
    void PopPage();
    CUserLaunchPage* GetLaunchPage() const { return m_page; }

protected:
    CUserLaunchPage* m_page;
};

// A screen's bar. Its buttons' commands go to its content page. Its keys
// (CLauncherKeyTarget, asked before the content's): none in the base.
class CUserLaunchMenubar : public CLauncherSurf, public CLauncherKeyTarget {
public:
    CUserLaunchMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0, const CTQRect& rect1);

    // 1: the dark backdrop shows behind the bar. Base: 1.
    virtual int WantsBackdrop();
    // Base: the content page handles the command.
    int OnChildCommand(CSurf* child) override;
    CUserLaunchContent* GetContent() const { return m_content; }

protected:
    CUserLaunchPage* m_page;
    CUserLaunchContent* m_content;
};

class CUserLaunchPage : public CLauncherSurf {
public:
    // The main window passes itself, its two client rects, 1, and the
    // session (which holds the login of a command-line start and connects;
    // may be null in tests). The caller links the page.
    CUserLaunchPage(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, int allowAutoConnect,
                    CTQServer* session);
    // Tells the root first (so it no longer refers to the page), then the
    // children go.
    ~CUserLaunchPage() override;

    // Shows a new screen on top (the page takes it). A full stack refuses
    // it: reported, and the content is deleted.
    void PushContent(CUserLaunchContent* content);
    // Back to the screen below; the first screen is never popped.
    void PopContent();
    // At most one dialog: an open one is closed first.
    // Puts the launcher's first screen of an ordinary start (the start
    // page, or the locked pass-code page) in place of the command-line
    // screen, which fades out; the session forgets the command line's login.
    void LeaveCommandLine();

    void ShowDialog(CLauncherSurf* dialog);
    void CloseDialog();

    void LayoutChildren(const CTQRect& rect, int layout) override;

    // A key-down from the main window (virtual key, GFX_MOD_* modifiers,
    // auto-repeat): Tab, Shift+Tab, Enter, Space, Escape and the screen's
    // own keys act on the dialog, else on the top screen and its bar. 1
    // when the key was used; characters and keys with Ctrl or Alt are left
    // to the field that has the keyboard (0).
    int OnKey(uint32_t key, uint32_t modifiers, bool repeat);
    // What the keyboard acts on: the dialog, else the top screen and its
    // bar.
    std::vector<CSurf*> GetKeyScopes() const;
    CLauncherFocus& GetFocus() { return m_focus; }
    // The mark follows its widget before every frame.
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    // A press takes the keyboard's mark away.
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    // The window's close request: true when the launcher answers it itself
    // (the connect dialog of a failed command-line start leaves for the
    // start page, as Escape does); false leaves it to end the program.
    bool OnWindowClose();

    CTQServer* GetSession() const { return m_session; }
    // The folder of the saved systems and the pass code (empty: none).
    CTQString GetAppDataFolder() const;
    int GetDepth() const { return m_depth; }
    CUserLaunchContent* GetContentAt(int index) const;
    CUserLaunchMenubar* GetMenubarAt(int index) const;
    CUserLaunchContent* GetTopContent() const { return GetContentAt(m_depth - 1); }
    CLauncherSurf* GetDialog() const { return m_dialog; }
    CLauncherIcon* GetBackground() const { return m_background; }
    CSurfRect* GetBackdrop() const { return m_backdrop; }

private:
    // The bar's place in a page rect: its top 60 pixels.
    static CTQRect BarRect(const CTQRect& pageRect);

    CTQServer* m_session;
    CLauncherIcon* m_background;
    CSurfRect* m_backdrop;
    CUserLaunchContent* m_contents[kMaxLaunchPages] = {};
    CUserLaunchMenubar* m_bars[kMaxLaunchPages] = {};
    int m_depth = 0;
    CLauncherSurf* m_dialog = nullptr;
    CLauncherFocus m_focus;
};

// The screen shown while a start from the command line connects: on the
// next main-loop pass it opens the connect dialog, which connects by name.
class CConnectDlg;
class CUserLaunchContentCommandLine : public CUserLaunchContent {
public:
    explicit CUserLaunchContentCommandLine(CUserLaunchPage* page);
    void OnTimer() override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    CConnectDlg* GetConnectDialog() const { return m_dialog; }
    // Once the connection failed, Enter or Escape leave for the launcher's
    // first screen.
    int OnScreenKey(uint32_t key) override;
    // The connection failed: the dialog may be left.
    bool CanLeave() const;

private:
    CConnectDlg* m_dialog = nullptr;
};

// The first screen of a new root page (not linked).
CUserLaunchContent* MakeFirstLaunchScreen(CUserLaunchPage* page, int allowAutoConnect);
