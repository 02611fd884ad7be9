// The network scan: the systems that answer the launcher's broadcast on the
// local network, listed so that the user can take one's name into the add
// page instead of typing it.
//
// CNetScanner runs the thread "LocalDiscovery": it sends the locator request
// (i32 1, i32 0) to UDP port 1444 every 1.5 s, on the destinations of local
// search (syslocator.h), and keeps the list of answers: one entry per
// distinct 40-byte reply (the whole reply is its identity, so a system that
// changes any byte gets a second entry until the first expires), at most 32,
// each dropped 5 s after it was last heard. It never touches a widget: each
// change is queued as an event that the main thread takes (TakeEvents) and
// applies to the rows.
//
// CUserLaunchNetScan is the page ("Local Systems"), pushed by the add page;
// a row's "Select" (shown only when no saved system has that name) fills
// the add page's name field and returns to it. The page drains the
// scanner's events on a timer of its own (main thread) and stops and joins
// the thread when it is destroyed.
//
// Threads: CNetScanner's public methods on the owner's thread (the main
// thread), the notify callback on the scan thread; the page on the main
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tq_core/os/tqthread.h"
#include "tq_surf/launcher/launch_page.h"

class CControllerList;
class CHzSeparator;
class CLauncherButton;
class CLauncherScrollSurf;
class CLauncherText;
class CSurfWaitGraphic2;
class CUserLaunchAddCtlr;

struct NetScanEvent {
    enum Kind { kAdd, kRemove };
    Kind kind = kAdd;
    // The reply as received: its identity.
    std::array<uint8_t, 40> reply{};
};

struct NetScanOptions {
    uint16_t port = 1444;
    uint32_t requestPeriodMs = 1500;
    uint32_t waitMs = 500;
    uint32_t expiryMs = 5000;
    size_t maxEntries = 32;
    // Millisecond ticks (TQGetTickCount when empty); tests turn the clock.
    std::function<uint32_t()> clock;
};

class CNetScanner {
public:
    explicit CNetScanner(const NetScanOptions& options = NetScanOptions());
    // Stops and joins the thread.
    virtual ~CNetScanner();
    CNetScanner(const CNetScanner&) = delete;
    CNetScanner& operator=(const CNetScanner&) = delete;

    // Starts the thread; false when its wake socket could not be made.
    bool Start();
    // Stops the thread and waits for it (bounded).
    void Stop();
    bool IsRunning();

    // Called on the scan thread after it queued events.
    void SetNotify(std::function<void()> notify);
    // The changes since the last call, oldest first.
    std::vector<NetScanEvent> TakeEvents();

    struct State;

private:
    std::shared_ptr<State> m_state;
    CTQThread m_thread;
};

// A controller's 8-bit name as text (each byte one character).
std::u16string LocatorNameText(std::string_view name);
// The system name of a 40-byte reply, read within its field (bytes 12-39,
// up to the first zero), as text.
std::u16string NetScanReplyName(const std::array<uint8_t, 40>& reply);

// One system that answered: its name and, unless a saved system has that
// name, "Select".
class CLocalSystemCell : public CLauncherSurf {
public:
    static constexpr int kHeight = 55;

    CLocalSystemCell(CSurf* parent, CUserLaunchAddCtlr* addPage, const std::array<uint8_t, 40>& reply, bool selectable);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // "Select": the name goes to the add page, which returns to itself.
    int OnChildCommand(CSurf* child) override;

    const std::array<uint8_t, 40>& GetReply() const { return m_reply; }
    std::u16string GetName() const;
    CLauncherButton* GetSelect() const { return m_select; }
    CLauncherText* GetNameText() const { return m_name; }

private:
    CUserLaunchAddCtlr* m_addPage;
    std::array<uint8_t, 40> m_reply;
    CLauncherText* m_name;
    CLauncherButton* m_select = nullptr;
};

class CUserLaunchNetScan : public CUserLaunchContent {
public:
    // The page drains the scanner's events this often.
    static constexpr uint32_t kPollMs = 100;

    // systems: the saved systems (read to mark the ones already saved);
    // addPage: where "Select" goes. The scan starts at once.
    CUserLaunchNetScan(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1, CControllerList* systems,
                       CUserLaunchAddCtlr* addPage, const NetScanOptions& options = NetScanOptions());
    // Stops and joins the scan thread before the rows go.
    ~CUserLaunchNetScan() override;

    CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // Takes the scanner's events: rows come and go (main thread).
    void OnTimer() override;

    int GetRowCount() const { return int(m_rows.size()); }
    CLocalSystemCell* GetRow(int index) const;
    CLauncherScrollSurf* GetScroll() const { return m_scroll; }
    CNetScanner* GetScanner() const { return m_scanner.get(); }

private:
    CControllerList* m_systems;
    CUserLaunchAddCtlr* m_addPage;
    CLauncherText* m_heading;
    CHzSeparator* m_separator;
    CLauncherScrollSurf* m_scroll;
    std::vector<CLocalSystemCell*> m_rows;
    std::unique_ptr<CNetScanner> m_scanner;
};

class CNetScanMenubar : public CUserLaunchMenubar {
public:
    static constexpr int kSpinner = 53;

    CNetScanMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0, const CTQRect& rect1);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // The back button returns to the add page without a choice.
    int OnChildCommand(CSurf* child) override;
    // Escape presses the back button.
    CSurf* GetEscapeButton() override;
    CLauncherButton* GetBack() const { return m_back; }
    CLauncherText* GetTitle() const { return m_title; }
    CSurfWaitGraphic2* GetSpinner() const { return m_spinner; }

private:
    CLauncherButton* m_back;
    CLauncherText* m_title;
    CSurfWaitGraphic2* m_spinner;
};
