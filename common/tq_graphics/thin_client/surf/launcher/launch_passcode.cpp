/*
 * Collects digits and, at the fourth, compares, stores or clears a code according to the mode. The
 * typed digits gather in m_entered; while a new code is being set they are mirrored into m_first
 * and then m_second, which GetCount reads for the dots. The stored code is reached only through
 * the two callbacks.
 */
#include "tq_graphics/thin_client/surf/launcher/launch_passcode.h"

#include <utility>

// ---- CPasscodeEntry ------------------------------------------------------------------

CPasscodeEntry::CPasscodeEntry(int mode, std::function<CTQString()> read, std::function<int(const CTQString&)> write)
    : m_mode(mode), m_read(std::move(read)), m_write(std::move(write))
{
    // Settings mode is settled here because AddDigit has no case for it and would drop each digit.
    if (m_mode == PASSCODE_SETTINGS)
        m_mode = Stored().empty() ? PASSCODE_DISABLED : PASSCODE_ENABLED;
}

std::u16string CPasscodeEntry::Stored() const
{
    if (!m_read)
        return std::u16string();
    // The local keeps the string alive while its wide text is copied; a null pointer counts as no
    // code.
    CTQString code = m_read();
    const char16_t* wide = code.GetWide();
    return wide != nullptr ? std::u16string(wide) : std::u16string();
}

CPasscodeEntry::Outcome CPasscodeEntry::AddDigit(int digit)
{
    // Anything but 0 to 9 is ignored, though the outcome is the same as for a stored digit.
    if (digit < 0 || digit > 9)
        return kTaken;
    m_entered.push_back(char16_t(u'0' + digit));
    Outcome outcome = kTaken;
    switch (m_mode) {
    case PASSCODE_DISABLED:
        m_first = m_entered;
        if (int(m_entered.size()) < kDigits)
            break;
        m_mode = PASSCODE_CONFIRM;
        m_second.clear();
        m_entered.clear();
        break;
    case PASSCODE_CONFIRM:
        m_second = m_entered;
        if (int(m_entered.size()) < kDigits)
            break;
        // After 1234 and then 1243, both entries are dropped and the first is asked for anew.
        if (m_first != m_second) {
            // Start again.
            m_mode = PASSCODE_DISABLED;
            m_first.clear();
        } else if (m_write && m_write(CTQString(m_second.c_str()))) {
            m_mode = PASSCODE_NEW_ENABLED;
            m_first.clear();
        } else {
            // Still asking for the confirmation of the same first entry.
            outcome = kSaveFailed;
        }
        // When the save failed, m_first still holds 1234, so typing 1234 again retries it.
        // Clearing m_second brings the dots back to none.
        m_entered.clear();
        m_second.clear();
        break;
    case PASSCODE_LOCKED:
    case PASSCODE_ENABLED:
    case PASSCODE_NEW_ENABLED:
        if (int(m_entered.size()) < kDigits)
            break;
        if (m_entered == Stored()) {
            if (m_mode == PASSCODE_LOCKED) {
                outcome = kUnlocked;
            } else if (m_write && m_write(CTQString(u""))) {
                // m_first is already empty here, so the new mode starts with no dots.
                m_mode = PASSCODE_DISABLED;
            } else {
                outcome = kSaveFailed;
            }
        }
        // A wrong code only clears the dots.
        m_entered.clear();
        break;
    default:
        m_entered.clear();
        break;
    }
    return outcome;
}

int CPasscodeEntry::GetCount() const
{
    // These two modes count the mirrored copies, so AddDigit has to clear them along with
    // m_entered.
    if (m_mode == PASSCODE_DISABLED)
        return int(m_first.size());
    if (m_mode == PASSCODE_CONFIRM)
        return int(m_second.size());
    return int(m_entered.size());
}

std::u16string CPasscodeEntry::GetPrompt() const
{
    return PromptOf(m_mode);
}

std::u16string CPasscodeEntry::PromptOf(int mode)
{
    switch (mode) {
    case PASSCODE_LOCKED:
        return u"Please enter passcode";
    case PASSCODE_ENABLED:
        return u"Passcode is ENABLED, enter code to disable";
    case PASSCODE_DISABLED:
        return u"Passcode is DISABLED, enter new code to enable";
    case PASSCODE_CONFIRM:
        return u"Reenter new passcode to confirm";
    case PASSCODE_NEW_ENABLED:
        return u"New Passcode is ENABLED, enter code to disable";
    default:
        return std::u16string();
    }
}
