// The application pass code's page: locked at start until the stored code is
// typed, or, from the start page's bar ("App Pass Code"), turning the code
// off or setting a new one after asking for it twice. The code lives in
// passcode.dat (app_store/passcode.h).
//
// CPasscodeEntry is the page's logic apart from its widgets: the mode, the
// digits typed so far and the two entries of a new code, and what a fourth
// digit does. A change of the stored code that cannot be saved changes no
// mode: the entry stays where it was (the digits are cleared) and the
// outcome says so, so that the page can tell the user.
//
// Modes: 0 locked at start; 1 settings (becomes 2 or 3 at once); 2 a code is
// set, enter it to turn it off; 3 no code, enter a new one; 4 enter the new
// code again; 5 a new code was just set, enter it to turn it off.
//
// CPasscodePage shows the entry: four rings that fill with dots as digits
// are typed (or the prompt while none is), and a 3 x 4 keypad. Its bar,
// CPasscodeMenubar, has the title "App Pass Code" and, in every mode but
// the locked one, a back button. A code that cannot be saved is told in a
// message box.
//
// Threads: main thread.
#pragma once

#include <functional>
#include <string>

#include "tq_core/util/tqstring.h"
#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_surf/launcher/launch_page.h"

class CLauncherButton;
class CLauncherText;
class CSurfRect;

enum PasscodeMode : int {
    PASSCODE_LOCKED = 0,
    PASSCODE_SETTINGS = 1,
    PASSCODE_ENABLED = 2,
    PASSCODE_DISABLED = 3,
    PASSCODE_CONFIRM = 4,
    PASSCODE_NEW_ENABLED = 5,
};

class CPasscodeEntry {
public:
    static constexpr int kDigits = 4;

    // What a digit did.
    enum Outcome {
        kTaken,      // stored; nothing else happened
        kUnlocked,   // locked mode, the right code: the start page follows
        kSaveFailed, // the stored code could not be changed; no mode changed
    };

    // read: the stored code (empty when none); write: stores a code (empty
    // turns it off), 1 when saved.
    CPasscodeEntry(int mode, std::function<CTQString()> read, std::function<int(const CTQString&)> write);

    // A digit 0-9 typed. Every mode acts at the fourth digit.
    Outcome AddDigit(int digit);

    int GetMode() const { return m_mode; }
    // How many dots show: the digits of the entry being typed.
    int GetCount() const;
    // The prompt of the mode.
    std::u16string GetPrompt() const;
    static std::u16string PromptOf(int mode);

private:
    std::u16string Stored() const;

    int m_mode;
    std::u16string m_entered;
    std::u16string m_first;
    std::u16string m_second;
    std::function<CTQString()> m_read;
    std::function<int(const CTQString&)> m_write;
};

class CPasscodePage : public CUserLaunchContent, public CDialogHandler {
public:
    static constexpr int kKey = 70;      // a keypad button's side
    static constexpr int kGap = 8;       // between keypad buttons
    static constexpr int kRing = 40;     // a ring's side
    static constexpr int kRingStep = 48; // from ring to ring
    static constexpr int kDot = 30;      // a dot's side
    static constexpr int kPromptLines = 2;

    // mode: PASSCODE_LOCKED (the root page's first screen) or
    // PASSCODE_SETTINGS (from the start page's bar).
    CPasscodePage(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1, int mode);

    CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // A digit button: the digit typed (1); any other child 0.
    int OnChildCommand(CSurf* child) override;
    // The keyboard's digits (top row and keypad) press the keypad's.
    int OnScreenKey(uint32_t key) override;
    // The message box of a failed save: Ok closes it.
    void OnDialogOK() override;
    void OnDialogCancel() override;

    int GetMode() const { return m_entry.GetMode(); }
    const CPasscodeEntry& GetEntry() const { return m_entry; }
    // Button k of 0-8 types k + 1, button 9 types 0.
    CLauncherButton* GetDigitButton(int index) const { return m_keys[index]; }
    CLauncherText* GetPrompt() const { return m_prompt; }
    CSurfRect* GetRing(int index) const { return m_rings[index]; }
    CSurfRect* GetDot(int index) const { return m_dots[index]; }

private:
    // Prompt, rings and dots for the entry's state, without animation.
    void ShowCount();

    CPasscodeEntry m_entry;
    CSurfRect* m_rings[CPasscodeEntry::kDigits];
    CSurfRect* m_dots[CPasscodeEntry::kDigits];
    CLauncherButton* m_keys[10];
    CLauncherText* m_prompt;
};

class CPasscodeMenubar : public CUserLaunchMenubar {
public:
    // No back button in the locked mode.
    CPasscodeMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0, const CTQRect& rect1,
                     bool withBack);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // The back button returns to the page below.
    int OnChildCommand(CSurf* child) override;
    // Escape presses the back button (none when locked).
    CSurf* GetEscapeButton() override;
    CLauncherButton* GetBack() const { return m_back; }
    CLauncherText* GetTitle() const { return m_title; }

private:
    CLauncherButton* m_back = nullptr;
    CLauncherText* m_title;
};

// The text of the message box after a failed save.
extern const char16_t kPasscodeNotSavedText[];
