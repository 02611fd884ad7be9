/*
 * Turns typed digits into pass-code decisions and shows their progress. A keypad command goes
 * through the page to the entry's AddDigit; a keyboard digit is first mapped to its keypad button
 * and takes the same path. The entry knows nothing of widgets or files: it reads and writes the
 * code through two functions, which the page binds to the root page's data folder. After a digit
 * the page redraws from the entry's state, then acts on the outcome by pushing the start page or
 * opening a message box.
 */
#include "tq_surf/launcher/launch_passcode.h"

#include <utility>

#include "tq_surf/launcher/app_store/passcode.h"
#include "tq_surf/launcher/launch_start.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"

const char16_t kPasscodeNotSavedText[] = u"The pass code could not be saved. It is unchanged.";

namespace {

// Screens are built unplaced; the push places them.
const CTQRect kUnplaced(0, 0, 1, 1);

// The shape starts transparent with an empty rect: LayoutChildren gives it its place and ShowCount
// decides whether it is seen.
CSurfRect* AddShape(CSurf* parent, int typeCode, int radius, int edge)
{
    auto* r = new CSurfRect(parent, NewLocalSurfId(), CTQRect(), CTQRect(), 0xFFFFFF, typeCode);
    r->SetShape(radius, edge, 0xFFFFFFFFu, 0);
    r->SetAlpha(0);
    parent->AppendChild(r);
    return r;
}

} // namespace

// ---- CPasscodeEntry ------------------------------------------------------------------

CPasscodeEntry::CPasscodeEntry(int mode, std::function<CTQString()> read, std::function<int(const CTQString&)> write)
    : m_mode(mode), m_read(std::move(read)), m_write(std::move(write))
{
    // The settings mode is resolved before any digit arrives, so the page can take its prompt and
    // bar from GetMode at once. Stored() may be called here because the members, m_read among
    // them, are initialised before the body runs.
    if (m_mode == PASSCODE_SETTINGS)
        m_mode = Stored().empty() ? PASSCODE_DISABLED : PASSCODE_ENABLED;
}

std::u16string CPasscodeEntry::Stored() const
{
    // An empty std::function throws when called, so a missing reader counts as no stored code.
    if (!m_read)
        return std::u16string();
    CTQString code = m_read();
    const char16_t* wide = code.GetWide();
    return wide != nullptr ? std::u16string(wide) : std::u16string();
}

CPasscodeEntry::Outcome CPasscodeEntry::AddDigit(int digit)
{
    // A value outside 0-9 changes nothing and still reports kTaken.
    if (digit < 0 || digit > 9)
        return kTaken;
    m_entered.push_back(char16_t(u'0' + digit));
    Outcome outcome = kTaken;
    switch (m_mode) {
    case PASSCODE_DISABLED:
        // m_first follows the typed digits so that GetCount can show them. After 1, 2, 3, 4 it
        // keeps "1234" for the comparison while m_entered is emptied for the second entry.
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
        // "1234" followed by "1235" goes back to the first entry with m_first emptied, so the
        // count is 0 and the prompt shows again.
        if (m_first != m_second) {
            // Start again.
            m_mode = PASSCODE_DISABLED;
            m_first.clear();
        } else if (m_write && m_write(CTQString(m_second.c_str()))) {
            // The mode moves on after the write has reported success; a failed write leaves it at
            // PASSCODE_CONFIRM with m_first intact, and the user can retype the second entry.
            m_mode = PASSCODE_NEW_ENABLED;
            m_first.clear();
        } else {
            // Still asking for the confirmation of the same first entry.
            outcome = kSaveFailed;
        }
        // Match, mismatch and failed save all end here. If the digits stayed, the next one would
        // make a five-digit entry.
        m_entered.clear();
        m_second.clear();
        break;
    case PASSCODE_LOCKED:
    case PASSCODE_ENABLED:
    case PASSCODE_NEW_ENABLED:
        if (int(m_entered.size()) < kDigits)
            break;
        // The stored code is read afresh at the fourth digit, not remembered from the constructor.
        if (m_entered == Stored()) {
            if (m_mode == PASSCODE_LOCKED) {
                // The mode stays locked; the caller does the unlocking when it sees this outcome.
                outcome = kUnlocked;
            } else if (m_write && m_write(CTQString(u""))) {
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
    // While a new code is typed the count comes from the copy for that step. Once a step ends its
    // successor starts from an empty string, so the count falls back to 0.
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
    // PASSCODE_SETTINGS has no text of its own, since the constructor replaces it with the enabled
    // or disabled mode.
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

// ---- CPasscodePage -------------------------------------------------------------------

CPasscodePage::CPasscodePage(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1, int mode)
    : CUserLaunchContent(page, rect0, rect1),
      m_entry(
          mode, [page] { return ReadPasscode(page->GetAppDataFolder()); },
          [page](const CTQString& code) { return WritePasscode(page->GetAppDataFolder(), code); })
{
    // The functions given to m_entry hold the raw page pointer and ask for the folder at each
    // call, so the root page must outlive the entry. In settings mode the first read has already
    // happened by now.
    for (CSurfRect*& ring : m_rings)
        ring = AddShape(this, kSurfTypeRectOutline, ScaleSize(20), 1);
    for (CSurfRect*& dot : m_dots)
        dot = AddShape(this, kSurfTypeRect, ScaleSize(15), 0);
    static const char16_t* const kLabels[10] = {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"0"};
    for (int k = 0; k < 10; ++k) {
        m_keys[k] = new CLauncherButton(this, kLabels[k], LAUNCHER_BUTTON_PILL);
        AppendChild(m_keys[k]);
    }
    m_prompt = AddText(m_entry.GetPrompt(), 1, SURF_TEXTF_CENTER | SURF_TEXTF_VCENTER);
    m_prompt->SetWrap(kPromptLines);
    // Comes last because it touches the prompt, the rings and the dots made above.
    ShowCount();
}

CUserLaunchMenubar* CPasscodePage::CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1)
{
    // The bar is given its back button once, from the mode at this moment; later mode changes do
    // not add or remove it.
    return new CPasscodeMenubar(page, this, bar0, bar1, m_entry.GetMode() != PASSCODE_LOCKED);
}

void CPasscodePage::LayoutChildren(const CTQRect& rect, int layout)
{
    const int key = ScaleSize(kKey), gap = ScaleSize(kGap), top = ScaleSize(kLaunchBarHeight);
    CTQRect below(rect.x, rect.y + top, rect.dx, rect.dy - top);
    CTQRect pad = below;
    // Three columns and four rows with their gaps: 3 * 70 + 2 * 8 = 226 by 4 * 70 + 3 * 8 = 304
    // design pixels.
    pad.ShrinkSize(3 * key + 2 * gap, 4 * key + 3 * gap);
    for (int k = 0; k < 10; ++k) {
        // Buttons 0-8 fill three rows; button 9 would fall in column 0 of the fourth row and is
        // moved to the middle, so "0" sits below "8".
        const int row = k / 3, column = k == 9 ? 1 : k % 3;
        m_keys[k]->PlaceInRect(CTQRect(pad.x + column * (key + gap), pad.y + row * (key + gap), key, key), layout);
    }
    // The band between the bar and the keypad: the prompt, and the rings
    // centred in it.
    CTQRect band(rect.x, rect.y + top, rect.dx, pad.y - (rect.y + top));
    band.Inset(ScaleSize(8), ScaleSize(8));
    m_prompt->PlaceInRect(band, layout);
    CTQRect row = band;
    const int ring = ScaleSize(kRing), step = ScaleSize(kRingStep), dot = ScaleSize(kDot);
    // Four rings span 3 * 48 + 40 = 184 design pixels: the last starts at 144 and ends the row.
    row.ShrinkSize(3 * step + ring, ring);
    for (int k = 0; k < CPasscodeEntry::kDigits; ++k) {
        const CTQRect r(row.x + k * step, row.y, ring, ring);
        m_rings[k]->SetRect(r, layout);
        CTQRect d = r;
        d.ShrinkSize(dot, dot);
        m_dots[k]->SetRect(d, layout);
    }
}

void CPasscodePage::ShowCount()
{
    // Prompt and rings share one band, so one hides the other. After a fourth digit the count is
    // 0, and the prompt returns with the text of the mode then in force.
    const int count = m_entry.GetCount();
    m_prompt->SetText(m_entry.GetPrompt());
    m_prompt->SetAlphaAndRedraw(count == 0 ? 255 : 0, 0);
    for (int k = 0; k < CPasscodeEntry::kDigits; ++k) {
        m_rings[k]->SetAlphaAndRedraw(count == 0 ? 0 : 255, 0);
        m_dots[k]->SetAlphaAndRedraw(k < count ? 255 : 0, 0);
    }
}

int CPasscodePage::OnChildCommand(CSurf* child)
{
    // -1 means the command came from no keypad button, which leaves it unhandled.
    int digit = -1;
    for (int k = 0; k < 10; ++k)
        if (child == m_keys[k])
            digit = k == 9 ? 0 : k + 1;
    if (digit < 0)
        return 0;
    const CPasscodeEntry::Outcome outcome = m_entry.AddDigit(digit);
    // Redraws before the outcome is acted on, so the dots are already cleared under the new page
    // or message box.
    ShowCount();
    if (outcome == CPasscodeEntry::kUnlocked) {
        // The locked page stays underneath, unseen.
        PushPage(new CUserLaunchContentStart(m_page, kUnplaced, kUnplaced, 1));
    } else if (outcome == CPasscodeEntry::kSaveFailed) {
        m_page->ShowDialog(new CMessageDialog(m_page, kUnplaced, kUnplaced, kPasscodeNotSavedText, this));
    }
    return 1;
}

int CPasscodePage::OnScreenKey(uint32_t key)
{
    const int digit = DigitOfKey(key);
    if (digit < 0)
        return 0;
    // The reverse of the mapping in OnChildCommand: 0 gives button 9, 7 gives button 6.
    PressLauncherWidget(m_keys[digit == 0 ? 9 : digit - 1]);
    return 1;
}

void CPasscodePage::OnDialogOK()
{
    m_page->CloseDialog();
}

void CPasscodePage::OnDialogCancel()
{
    m_page->CloseDialog();
}

// ---- CPasscodeMenubar ----------------------------------------------------------------

CPasscodeMenubar::CPasscodeMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0,
                                   const CTQRect& rect1, bool withBack)
    : CUserLaunchMenubar(page, content, rect0, rect1)
{
    // When locked, m_back stays null, and the bar's other methods have to allow for that.
    if (withBack) {
        m_back = new CLauncherButton(this, 13, LAUNCHER_BUTTON_PRESS_ONLY);
        AppendChild(m_back);
    }
    m_title = AddText(u"App Pass Code", 1, SURF_TEXTF_CENTER | SURF_TEXTF_VCENTER);
}

void CPasscodeMenubar::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    r.Inset(ScaleSize(8), ScaleSize(8));
    // The title gets the whole row, not the space beside the back button, so it stays centred in
    // the bar in both cases.
    m_title->PlaceInRect(r, layout);
    if (m_back != nullptr)
        m_back->PlaceInRect(r.LeftPart(r.dy), layout);
}

CSurf* CPasscodeMenubar::GetEscapeButton()
{
    return m_back;
}

int CPasscodeMenubar::OnChildCommand(CSurf* child)
{
    // The null test matters when locked: m_back is null then, and a null child would otherwise
    // match it.
    if (child == nullptr || child != m_back)
        return 0;
    // A half-entered new code is dropped with the page.
    m_content->PopPage();
    return 1;
}
