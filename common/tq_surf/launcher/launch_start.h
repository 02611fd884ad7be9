// The launcher's home screen.
//
// CUserLaunchContentStart: the logo with the caption "Home" (or
// "Management" in management mode), the program's version, the link to the
// privacy statement, and the "Systems" list (CControllerListCtrl). While no
// system is saved, the welcome panel (CUserLaunchWelcome) takes the list's
// place with "Continue with Demo Account" (saves the demo system and
// connects to it at once, its row showing the progress and any failure, and
// lets the list connect to it by itself later) and "Configure my System Now" (the add
// page with a local search). The page also runs the password prompt for a
// system whose password is not saved, and tells the user in a message box
// when the demo system or the list's "Connect Automatically" could not be
// saved (nothing changes then), and, once a run, when the saved systems
// could not be read (the file is kept aside at the next save).
//
// CStartupMenubar: the pass-code button, the add button and the
// management toggle; the two buttons show only in management mode (the add
// button only below 20 saved systems), and the dark backdrop only then.
// Management mode ends whenever another screen covers the start page.
//
// Threads: main thread (or under the root's render lock).
#pragma once

#include <string>

#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_surf/launcher/launch_page.h"
#include "tq_surf/launcher/launcher_dialog.h"

class CControllerCell;
class CControllerListCtrl;
class CHzSeparator;
class CLauncherButton;
class CLauncherLinkSurf;
class CLauncherText;
class CSavedSystemDef;
class CStartupMenubar;
class CSurfText;

// The version line of the start page.
extern const char16_t kLauncherVersionText[];
// The message boxes of failed saves.
extern const char16_t kDemoNotSavedText[];
extern const char16_t kAutoConnectNotSavedText[];
// The notice of a saved-systems file that could not be read: the text, the
// name it will be kept under, the tail.
extern const char16_t kSystemsDamagedText[];
extern const char16_t kSystemsDamagedTail[];
// With this many saved systems the add button no longer shows.
constexpr int kAddButtonLimit = 20;

// The privacy statement that ships with the program: its path (the
// installed copy beside the program, or the source tree's for a build that
// runs in place); empty when none is found. Opened through the desktop's
// opener.
std::string FindPrivacyStatement();

class CUserLaunchWelcome : public CLauncherSurf {
public:
    CUserLaunchWelcome(CSurf* parent);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // The buttons' commands go to the start page.
    int OnChildCommand(CSurf* child) override;
    CLauncherButton* GetDemoButton() const { return m_demo; }
    CLauncherButton* GetConfigureButton() const { return m_configure; }
    CLauncherText* GetTitle() const { return m_title; }

private:
    CLauncherText* m_title;
    CLauncherButton* m_demo;
    CLauncherButton* m_configure;
};

class CStartupMenubar : public CUserLaunchMenubar {
public:
    CStartupMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0, const CTQRect& rect1);
    // The backdrop shows in management mode only.
    int WantsBackdrop() override;
    int OnChildCommand(CSurf* child) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // Covered by another screen: management mode ends.
    void OnPageHidden() override;
    // Escape leaves management mode.
    CSurf* GetEscapeButton() override;

    bool IsToggleSelected() const;
    CLauncherButton* GetPasscodeButton() const { return m_passcode; }
    CLauncherButton* GetAddButton() const { return m_add; }
    CLauncherButton* GetToggle() const { return m_toggle; }

private:
    CLauncherButton* m_passcode;
    CLauncherButton* m_add;
    CLauncherButton* m_toggle;
};

class CUserLaunchContentStart : public CUserLaunchContent, public CPasswordHandler, public CDialogHandler {
public:
    CUserLaunchContentStart(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1, int allowAutoConnect);

    CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // Tells of a saved-systems file that could not be read.
    void OnTimer() override;

    // Management mode: 1 while the bar's toggle is selected.
    int IsEditMode() const;
    // Lays the page and the list out for the toggle's state.
    void SetEditMode();

    // For the system list.
    void EditSystem(CSavedSystemDef* record);
    void AskPassword(CSavedSystemDef* record, CControllerCell* row);
    // CPasswordHandler (the password prompt).
    void OnPasswordEntered(const std::u16string& text) override;
    void OnPasswordCancelled() override;
    // A message box over the launcher; its "Ok" closes it.
    void ShowMessage(const std::u16string& text);
    void OnDialogOK() override;
    void OnDialogCancel() override;

    // The welcome panel's buttons.
    void StartDemo();
    void ConfigureNewSystem();
    // The bar's buttons.
    void OpenPasscodeSettings();
    void AddNewSystem();

    CControllerListCtrl* GetList() const { return m_list; }
    CUserLaunchWelcome* GetWelcome() const { return m_welcome; }
    CStartupMenubar* GetMenubar() const { return m_bar; }
    CLauncherLinkSurf* GetPrivacyLink() const { return m_privacy; }
    CLauncherText* GetCaption(bool management) const { return management ? m_management : m_home; }
    CLauncherText* GetHeading() const { return m_heading; }

private:
    CLauncherIcon* m_logo;
    CLauncherText* m_home;
    CLauncherText* m_management;
    CSurfText* m_version;
    CLauncherLinkSurf* m_privacy;
    CLauncherText* m_heading;
    CHzSeparator* m_separator;
    CControllerListCtrl* m_list;
    CUserLaunchWelcome* m_welcome = nullptr;
    CStartupMenubar* m_bar = nullptr;
    // The system and row of an open password prompt.
    CSavedSystemDef* m_pendingSystem = nullptr;
    CControllerCell* m_pendingRow = nullptr;
    // The name an unreadable saved-systems file is kept under, until told.
    std::string m_damagedFile;
};
