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
// Threads: main thread.
#pragma once

#include <functional>
#include <string>

#include "tq_util/tqstring.h"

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
