// Adding a system to the saved list, or editing or deleting a saved one.
//
// CUserLaunchAddCtlr is the form ("Add new System" / "Edit System"): the
// name field, and unless the system is one saved by its system id (kind 1),
// the password field with "Save Password"; a scan button (adding) that
// opens the network scan, or a delete button (editing, when more than one
// system is saved) that asks first. "Done" in the bar, enabled while the
// name is not empty, stores the form through the system list, which saves
// mysystems.dat; a save that fails is told in a message box and the form
// stays. The back button leaves without storing.
//
// CSystemSearch is the short search of "Configure my System Now": its
// thread "SearchThread" asks the local network for controllers (the locator
// request every 300 ms) for up to 2 s and takes the first reply that names
// a controller. It never touches a widget: the main thread takes the result
// (TakeResult) and fills the form.
//
// Threads: CSystemSearch's public methods on the owner's thread, the notify
// callback on the search thread; the page on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tq_core/os/tqthread.h"
#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_surf/launcher/launch_page.h"

class CControllerListCtrl;
class CEditBox;
class CLauncherButton;
class CLauncherCheckBox;
class CLauncherText;
class CSavedSystemDef;
class CSurfWaitGraphic2;
class CUserLaunchContentStart;

struct SystemSearchOptions {
    uint32_t limitMs = 2000; // the whole search
    uint32_t waitMs = 100;   // one wait for a reply
    uint32_t periodMs = 300; // requests
    uint16_t port = 0;       // 0: the locator's own port
};

class CSystemSearch {
public:
    explicit CSystemSearch(const SystemSearchOptions& options = SystemSearchOptions());
    // Stops and joins the thread.
    virtual ~CSystemSearch();
    CSystemSearch(const CSystemSearch&) = delete;
    CSystemSearch& operator=(const CSystemSearch&) = delete;

    // Starts the search (once).
    void Start();
    // Ends the search early and waits for the thread (bounded).
    void Stop();

    // Called on the search thread when it has finished.
    void SetNotify(std::function<void()> notify);
    // True once the search has finished (the first time only): `name` is
    // the controller's name, empty when none answered.
    bool TakeResult(std::u16string* name);

    struct State;

private:
    std::shared_ptr<State> m_state;
    CTQThread m_thread;
};

class CUserLaunchAddCtlr : public CUserLaunchContent, public CDialogHandler {
public:
    static constexpr int kFormWidth = 400;
    static constexpr int kFormHeight = 200;
    static constexpr int kFocusDelayMs = 250;
    static constexpr uint32_t kPollMs = 100;

    // system: the saved system to edit, or null to add one; search: run the
    // local search that fills in the name ("Configure my System Now").
    CUserLaunchAddCtlr(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1,
                       CUserLaunchContentStart* owner, CControllerListCtrl* list, CSavedSystemDef* system, int search,
                       const SystemSearchOptions& searchOptions = SystemSearchOptions());
    // Stops and joins the search.
    ~CUserLaunchAddCtlr() override;

    CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // "Done": the form stored (1), or a message when it could not be saved.
    int OnDone() override;
    // The delete and scan buttons.
    int OnChildCommand(CSurf* child) override;
    void OnTextChanged(CSurfEditText* edit) override;
    void OnCheckChanged(CLauncherCheckBox* box, int checked) override;
    // The first focus on the name field, or the search's result.
    void OnTimer() override;
    // The delete question's answers, or the message box's Ok.
    void OnDialogOK() override;
    void OnDialogCancel() override;

    // The scan page's choice: the name filled in, back to this page.
    void SelectSystem(const std::u16string& name);

    CEditBox* GetNameField() const { return m_name; }
    CEditBox* GetPasswordField() const { return m_password; }
    CLauncherCheckBox* GetSavePassword() const { return m_savePassword; }
    CLauncherButton* GetDeleteButton() const { return m_delete; }
    CLauncherButton* GetScanButton() const { return m_scan; }
    CLauncherButton* GetDoneButton() const { return m_done; }
    CSurfWaitGraphic2* GetSpinner() const { return m_spinner; }
    bool IsSearching() const { return m_search != nullptr; }

private:
    // "Done" follows the name field.
    void UpdateDone();
    void ShowMessage(const std::u16string& text);
    void FinishSearch(const std::u16string& name);

    CUserLaunchContentStart* m_owner;
    CControllerListCtrl* m_list;
    CSavedSystemDef* m_system;
    CLauncherText* m_nameLabel;
    CEditBox* m_name;
    CLauncherText* m_passwordLabel = nullptr;
    CEditBox* m_password = nullptr;
    CLauncherCheckBox* m_savePassword = nullptr;
    CLauncherButton* m_delete = nullptr;
    CLauncherButton* m_scan = nullptr;
    CLauncherButton* m_done = nullptr;
    CSurfWaitGraphic2* m_spinner = nullptr;
    std::unique_ptr<CSystemSearch> m_search;
    // The open dialog asks about deleting (else it is a message).
    bool m_asking = false;
};

class CAddCtlrMenubar : public CUserLaunchMenubar {
public:
    CAddCtlrMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0, const CTQRect& rect1,
                    bool editing);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // Back: leave without storing; "Done": the page's OnDone.
    int OnChildCommand(CSurf* child) override;
    // Enter presses "Done", Escape the back button.
    CSurf* GetEnterButton() override;
    CSurf* GetEscapeButton() override;
    CLauncherButton* GetBack() const { return m_back; }
    CLauncherButton* GetDone() const { return m_done; }
    CLauncherText* GetTitle() const { return m_title; }

private:
    CLauncherButton* m_back;
    CLauncherText* m_title;
    CLauncherButton* m_done;
};

// The texts of the message boxes of failed saves.
extern const char16_t kSystemNotSavedText[];
extern const char16_t kSystemNotDeletedText[];
