// The start page's "Systems" list and its rows.
//
// CControllerListCtrl shows one row (CControllerCell) per saved system in a
// launcher scroll view, with the "Connect Automatically" check box below
// (shown in management mode with exactly one system saved). It owns the
// saved systems (CControllerList, mysystems.dat) and their discovery
// (CSystemDiscovery): while the list is idle the discovery threads look for
// the systems on the local network and through the relay service, and the
// list takes their findings on the main thread when discovery posts them
// (a timer of no delay: the list polls nothing while nothing changes) and
// marks the rows "LOCAL" and "ONLINE". Discovery stops in management mode,
// while a row connects, and when the list goes.
//
// Pressing a row connects to its system on the row's thread
// "ConnectThread" (CLaunchConnectJob): directly at the address of its last
// local reply when it answers on the local network, else through the relay
// service; a system whose password is not saved and that is not local is
// asked for its password first. The other rows dim while one connects; the
// connecting row shows the connection's progress texts on dark blue. A
// success starts the root's worker (the launcher then goes); a failure
// brings the list back, discovery running again, and the row keeps the
// cause in words on dark red until the user's next press or key on the
// launcher. In management mode a row opens the edit page instead.
//
// Automatic connection: with the permission (exactly one system saved,
// "Connect Automatically" on and a start page that allows it, or the demo
// account) the discovery decides, and the list connects the row it names.
// It never happens for a controller found without a name.
//
// Changes to the saved systems (AddSystem, UpdateSystem, RemoveSystem, the
// check box) are saved at once; a failed save leaves the list and the file
// as they were and returns 0 (the caller tells the user).
//
// Threads: main thread (or under the root's render lock); the discovery
// and connect threads touch no surf.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/os/socket.h"
#include "tq_core/util/tqstring.h"
#include "tq_surf/launcher/app_store/discovery.h"
#include "tq_surf/launcher/launch_connect.h"
#include "tq_surf/launcher/launcher_surf.h"

class CControllerList;
class CControllerListCtrl;
class CLauncherButton;
class CLauncherCheckBox;
class CLauncherIcon;
class CLauncherScrollSurf;
class CLauncherWake;
class CLauncherText;
class CSavedSystemDef;
class CSurfRect;
class CSurfWaitGraphic2;
class CTQServer;
class CUserLaunchContentStart;

// Row states.
enum : int {
    ROW_NORMAL = 0,
    ROW_MANAGEMENT = 1, // derived while management mode is on
    ROW_OTHER_CONNECTING = 2,
    ROW_CONNECTING = 3,
};

class CControllerCell : public CLauncherSurf {
public:
    static constexpr int kHeight = 55;

    CControllerCell(CControllerListCtrl* list, CSavedSystemDef* record, int discoveryId);
    // Waits (bounded) for a running connect thread.
    ~CControllerCell() override;

    void SetRowState(int state);
    int GetRowState() const { return m_state; }
    // The record's new values: title, name key, password.
    void SetSystem(CSavedSystemDef* record);
    // The discovery's findings.
    void SetMarkers(bool local, bool online, const platform::SockAddrV4& address);
    // Connects with the saved password (or the given one, for this attempt
    // only). false when a connection of this row still runs.
    bool StartConnect();
    bool StartConnect(const std::u16string& password);
    // A progress text of the connection in the status text.
    void OnConnectProgress(const std::u16string& text, int flags);
    // The connection's progress and outcome, and the end of a failure's
    // text at the user's next action; the list's OnTimer calls it.
    void Poll();
    // The row's failure text goes (the row shows its title again).
    void ClearFailure();
    // The row says why its last attempt (or its link) ended, in place of
    // its title, until the user's next action on the launcher.
    void ShowFailure(int failure);

    void LayoutChildren(const CTQRect& rect, int layout) override;
    int OnChildCommand(CSurf* child) override;

    CSavedSystemDef* GetRecord() const { return m_record; }
    int GetDiscoveryId() const { return m_discoveryId; }
    const CTQString& GetNameKey() const { return m_nameKey; }
    bool IsLocal() const { return m_local; }
    bool IsOnline() const { return m_online; }
    bool IsConnecting() { return m_job.IsRunning() || m_connectPending; }
    // A failed connection's cause shows (a ConnectFailure; NONE when not).
    bool IsFailed() const { return m_failed; }
    int GetFailure() const { return m_failed ? m_failure : 0; }
    CLauncherText* GetTitle() const { return m_title; }
    CLauncherText* GetLocalMarker() const { return m_localText; }
    CLauncherText* GetOnlineMarker() const { return m_onlineText; }
    CLauncherText* GetStatus() const { return m_status; }
    CLauncherButton* GetButton() const { return m_button; }
    CLauncherIcon* GetEditIcon() const { return m_editIcon; }
    CSurfRect* GetOverlay() const { return m_overlay; }
    CSurfRect* GetBusyBack() const { return m_busyBack; }
    CSurfWaitGraphic2* GetSpinner() const { return m_spinner; }

private:
    // The state the layout shows: management mode overrides the stored one.
    int ShownState() const;

    CControllerListCtrl* m_list;
    CSavedSystemDef* m_record;
    int m_discoveryId;
    CTQString m_nameKey;
    std::u16string m_password;
    bool m_local = false;
    bool m_online = false;
    platform::SockAddrV4 m_address;
    int m_state = ROW_NORMAL;
    CLaunchConnectJob m_job;
    bool m_connectPending = false;
    bool m_failed = false;
    int m_failure = 0;
    uint32_t m_failedAtAction = 0; // the root's user-action count when it failed

    CSurfRect* m_busyBack; // behind a connecting row
    CSurfRect* m_overlay;  // behind a failed row
    CLauncherButton* m_button;
    CLauncherText* m_title;
    CLauncherText* m_onlineText;
    CLauncherText* m_localText;
    CLauncherText* m_status;
    CSurfRect* m_line;
    CSurfWaitGraphic2* m_spinner;
    CLauncherIcon* m_editIcon;
};

class CControllerListCtrl : public CLauncherSurf {
public:
    // Loads the saved systems from the root's application-data folder and
    // starts discovery with the session's relay pool (no session: no relay
    // status, no connecting).
    CControllerListCtrl(CUserLaunchContentStart* owner, CTQServer* session, int allowAutoConnect,
                        const DiscoveryOptions& options = DiscoveryOptions());
    ~CControllerListCtrl() override;

    // Saved-system changes, each saved at once. 1 saved; 0 not, and
    // nothing changed (AddSystem: the caller keeps the record).
    int AddSystem(CSavedSystemDef* record);
    int UpdateSystem(CSavedSystemDef* record, const CSavedSystemDef& values);
    int RemoveSystem(CSavedSystemDef* record);
    // "Continue with Demo Account": the demo system saved and shown, and
    // permission to connect to it by itself. 1 saved.
    int AddDemoSystem();

    // Management mode changed (the start page): the check box shows or
    // hides, discovery stops or runs, the rows lay out again.
    void OnEditModeChanged();
    // A row was pressed (or discovery chose it for the automatic
    // connection).
    int ConnectCell(CControllerCell* row);
    // The password prompt's answer for a row.
    void ConnectWithPassword(CControllerCell* row, const std::u16string& password);
    // The prompt was cancelled: rows back to normal, discovery stays
    // stopped until management mode next changes.
    void ClearRowStates();
    // A connection failed: rows back to normal, discovery runs again.
    void ResetRows();

    void StartDiscovery();
    void StopDiscovery();
    // Permission for one automatic connection (the demo account sets it).
    void SetAutoConnect(bool allowed);

    void OnCheckChanged(CLauncherCheckBox* box, int checked) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // Takes discovery's findings and the connections' progress and results
    // once their threads posted them (see GetWake), and clears a failure's
    // text after a user action.
    void OnTimer() override;
    // The user acted on the launcher (a press, a key): a row's failure text
    // goes at the next OnTimer.
    void OnUserAction();
    // What discovery and the rows' connections post to when they have
    // something for OnTimer: nothing polls while the list stands still.
    const std::shared_ptr<CLauncherWake>& GetWake() const { return m_wake; }

    bool IsEditMode() const;
    CTQServer* GetSession() const { return m_session; }
    CControllerList* GetSystems() const { return m_systems.get(); }
    CSystemDiscovery* GetDiscovery() const { return m_discovery.get(); }
    int GetRowCount() const { return int(m_rows.size()); }
    CControllerCell* GetRow(int index) const;
    CControllerCell* FindRow(const CSavedSystemDef* record) const;
    CLauncherCheckBox* GetCheckBox() const { return m_checkBox; }
    CLauncherScrollSurf* GetScroll() const { return m_scroll; }
    CUserLaunchContentStart* GetOwner() const { return m_owner; }

private:
    CControllerCell* AddRow(CSavedSystemDef* record);
    void LayoutRows();

    CUserLaunchContentStart* m_owner;
    CTQServer* m_session;
    std::unique_ptr<CControllerList> m_systems;
    std::unique_ptr<CSystemDiscovery> m_discovery;
    std::shared_ptr<CLauncherWake> m_wake;
    CLauncherScrollSurf* m_scroll;
    CLauncherCheckBox* m_checkBox;
    std::vector<CControllerCell*> m_rows;
    int m_nextDiscoveryId = 1;
};
