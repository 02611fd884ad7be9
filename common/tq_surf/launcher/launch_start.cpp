/*
 * Shows the launcher's start screen: the saved systems, or a welcome panel when there were none at
 * construction, under a bar that switches between home and management. The bar's toggle holds the
 * mode; the page, the bar and the root's backdrop read it whenever they lay out, so a switch flips
 * the toggle first and then lays everything out inside an animation. Commands from the bar and the
 * welcome panel end in methods of the page, which push other pages or go to the list. A password
 * request parks its record and row in the page until the dialog answers.
 */
#include "tq_surf/launcher/launch_start.h"

#include "platform/os/file.h"
#include "platform/os/shell.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/launch_addctlr.h"
#include "tq_surf/launcher/launch_list.h"
#include "tq_surf/launcher/launch_passcode.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

const char16_t kLauncherVersionText[] = u"8.9 Build 2.37 Rel";
const char16_t kDemoNotSavedText[] = u"The demo account could not be saved.";
const char16_t kAutoConnectNotSavedText[] = u"\"Connect Automatically\" could not be saved.";
// The file's name goes between this text and the tail, which is why one ends and the other begins
// with a space.
const char16_t kSystemsDamagedText[] = u"The saved systems could not be read. The file will be kept as ";
const char16_t kSystemsDamagedTail[] = u" when the list is next saved.";

namespace {

constexpr int kModeFadeMs = 250;
constexpr int kLogoSize = 150;
constexpr int kGap = 8;
constexpr int kColumnWidth = 400;
constexpr int kWelcomeButtonHeight = 50;
constexpr int kSmallFont = 14;
constexpr int kLinkMargin = 12;
constexpr uint32_t kLinkColour = 0xD4D3D1;
constexpr int kCentred = SURF_TEXTF_CENTER | SURF_TEXTF_VCENTER;
const char kPrivacyFile[] = "privacy.md";

std::u16string Units(const CTQString& s)
{
    CTQString copy(s);
    const char16_t* w = copy.GetWide();
    // The length comes from the string itself, not from a search for a terminator; a null pointer
    // gives an empty result.
    return w != nullptr ? std::u16string(w, size_t(copy.GetLength())) : std::u16string();
}

CTQRect Centred(const CTQRect& r, int w, int h)
{
    // An odd remainder falls to the right or bottom: 50 in 101 leaves 25 before and 26 after. A
    // box larger than r sticks out on both sides.
    return CTQRect(r.x + (r.dx - w) / 2, r.y + (r.dy - h) / 2, w, h);
}

// The privacy link: opens the statement that ships with the program.
class CPrivacyLink : public CLauncherLinkSurf {
public:
    explicit CPrivacyLink(CSurf* parent)
        : CLauncherLinkSurf(parent, u"Orlu Privacy Policy", std::u16string(), kCentred, kLinkColour,
                            ScaleSize(kLinkMargin))
    {}
    // The link has a single action, so the child does not matter. The command counts as handled
    // even when nothing opens; the reason goes to the trace.
    int OnChildCommand(CSurf* child) override
    {
        (void)child;
        const std::string path = FindPrivacyStatement();
        if (path.empty())
            DebugTraceError("launcher: the privacy statement (%s) is not installed\n", kPrivacyFile);
        else if (!platform::OpenWithDesktop(path))
            DebugTraceError("launcher: %s did not start for %s\n", platform::kDesktopOpener, path.c_str());
        return 1;
    }
};

} // namespace

// Looks for the file beside the program and proves it readable by opening and closing it. An
// unknown folder or a file that does not open gives an empty path.
std::string FindPrivacyStatement()
{
    CTQString folder = GetModuleFolder();
    const char16_t* w = folder.GetWide();
    if (w == nullptr)
        return std::string();
    const std::string path = platform::NativePath(w) + "/" + kPrivacyFile;
    platform::FileHandle h = platform::OpenFile(path, platform::FileAccess::Read);
    if (h == platform::kNoFile)
        return std::string();
    platform::CloseFile(h);
    return path;
}

// ---- CUserLaunchWelcome ----------------------------------------------------------------

CUserLaunchWelcome::CUserLaunchWelcome(CSurf* parent) : CLauncherSurf(parent)
{
    m_title = AddText(u"Welcome to Orlu", 1, kCentred);
    m_demo = new CLauncherButton(this, u"Continue with Demo Account", LAUNCHER_BUTTON_PILL);
    AppendChild(m_demo);
    m_configure = new CLauncherButton(this, u"Configure my System Now", LAUNCHER_BUTTON_PILL);
    AppendChild(m_configure);
}

void CUserLaunchWelcome::LayoutChildren(const CTQRect& rect, int layout)
{
    const int buttonH = ScaleSize(kWelcomeButtonHeight);
    // Two 50-pixel buttons and the 8-pixel gap make 108 design pixels. Setting one button at the
    // top and one at the bottom of the block leaves exactly the gap between them, and the title
    // takes the space above.
    const int blockH = 2 * buttonH + ScaleSize(kGap);
    const CTQRect block = Centred(rect, ScaleSize(kColumnWidth), blockH);
    m_demo->PlaceInRect(CTQRect(block.x, block.y, block.dx, buttonH), layout);
    m_configure->PlaceInRect(CTQRect(block.x, block.y + block.dy - buttonH, block.dx, buttonH), layout);
    m_title->PlaceInRect(CTQRect(rect.x, rect.y, rect.dx, block.y - rect.y), layout);
}

int CUserLaunchWelcome::OnChildCommand(CSurf* child)
{
    // The panel keeps no pointer to the page and finds it as its parent; under any other parent
    // its buttons do nothing.
    auto* start = dynamic_cast<CUserLaunchContentStart*>(GetParent());
    if (start == nullptr)
        return 0;
    if (child == m_demo) {
        start->StartDemo();
        return 1;
    }
    if (child == m_configure) {
        start->ConfigureNewSystem();
        return 1;
    }
    return 0;
}

// ---- CStartupMenubar -------------------------------------------------------------------

CStartupMenubar::CStartupMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0,
                                 const CTQRect& rect1)
    : CUserLaunchMenubar(page, content, rect0, rect1)
{
    // This button and the add button start transparent because the page opens in home mode, where
    // layout stacks both on the toggle's square.
    m_passcode = new CLauncherButton(this, 12, LAUNCHER_BUTTON_GREY_RING);
    m_passcode->SetAlpha(0);
    AppendChild(m_passcode);
    m_add = new CLauncherButton(this, 11, LAUNCHER_BUTTON_GREY_RING);
    m_add->SetAlpha(0);
    AppendChild(m_add);
    m_toggle = new CLauncherButton(this, 10, LAUNCHER_BUTTON_RING);
    AppendChild(m_toggle);
}

bool CStartupMenubar::IsToggleSelected() const
{
    return m_toggle->IsSelected();
}

int CStartupMenubar::WantsBackdrop()
{
    // Replaces the base's constant 1: the dark backdrop belongs to management mode here.
    return m_toggle->IsSelected() ? 1 : 0;
}

int CStartupMenubar::OnChildCommand(CSurf* child)
{
    // The cast is unchecked, so this bar may only be built for a start page, as CreateMenubar
    // does.
    auto* start = static_cast<CUserLaunchContentStart*>(m_content);
    if (child == m_toggle) {
        // Must come first: the layouts below and WantsBackdrop all read the toggle's state.
        m_toggle->SetSelected(!m_toggle->IsSelected());
        BeginLauncherAnimation(kModeFadeMs);
        start->SetEditMode();
        Relayout();
        // The root page's backdrop follows the bar.
        m_page->Relayout();
        EndLauncherAnimation();
        return 1;
    }
    // The pass-code and add buttons act only in management mode; in home mode their commands are
    // left unhandled.
    if (child == m_passcode && m_toggle->IsSelected()) {
        start->OpenPasscodeSettings();
        return 1;
    }
    if (child == m_add && m_toggle->IsSelected()) {
        start->AddNewSystem();
        return 1;
    }
    return 0;
}

CSurf* CStartupMenubar::GetEscapeButton()
{
    // In management mode Escape presses the toggle and so returns to home; in home mode there is
    // nothing for it to press.
    return m_toggle->IsSelected() ? m_toggle : nullptr;
}

void CStartupMenubar::OnPageHidden()
{
    CUserLaunchMenubar::OnPageHidden();
    if (!m_toggle->IsSelected())
        return;
    // Leaves management when the page is covered, so it comes back in home mode. The toggle is
    // cleared before the layouts because they take the mode from it.
    m_toggle->SetSelected(false);
    BeginLauncherAnimation(kModeFadeMs);
    Relayout();
    static_cast<CUserLaunchContentStart*>(m_content)->SetEditMode();
    EndLauncherAnimation();
}

void CStartupMenubar::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect b = rect;
    b.Inset(ScaleSize(kGap), ScaleSize(kGap));
    // A bar lower than its margins would give a negative side; the squares then shrink to nothing.
    const int side = b.dy > 0 ? b.dy : 0;
    const int gap = ScaleSize(kGap);
    // Squares run from the right edge inwards. For an inset row from x 8, 1008 wide and 44 high,
    // the toggle is at 972, the add button at 920 and the pass-code button at 868.
    const CTQRect toggle(b.x + b.dx - side, b.y, side, side);
    CTQRect addSquare(toggle.x - side - gap, b.y, side, side);
    CTQRect passSquare(addSquare.x - side - gap, b.y, side, side);
    m_toggle->PlaceInRect(toggle, layout);

    const bool management = m_toggle->IsSelected();
    auto* start = static_cast<CUserLaunchContentStart*>(m_content);
    const CControllerListCtrl* list = start != nullptr ? start->GetList() : nullptr;
    // At the limit no further system can be added from here: the add button fades out and the
    // pass-code button moves into its square.
    const bool full = list != nullptr && list->GetSystems()->GetCount() >= kAddButtonLimit;
    if (full)
        passSquare = addSquare;
    // A hidden button rests on the toggle's square, so inside an animation it slides out of the
    // toggle and back into it.
    m_add->PlaceInRect(management && !full ? addSquare : toggle, layout);
    m_passcode->PlaceInRect(management ? passSquare : toggle, layout);
    m_add->FadeToAlpha(management && !full ? 255 : 0);
    m_passcode->FadeToAlpha(management ? 255 : 0);
}

// ---- CUserLaunchContentStart -----------------------------------------------------------

CUserLaunchContentStart::CUserLaunchContentStart(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1,
                                                 int allowAutoConnect)
    : CUserLaunchContent(page, rect0, rect1)
{
    m_logo = AddIcon(4);
    m_home = AddText(u"Home", 2, kCentred);
    m_management = AddText(u"Management", 2, kCentred);
    m_management->SetAlpha(0);
    m_version =
        MakeLauncherLabel(this, NewLocalSurfId(), kLauncherVersionText, ScaleSize(kSmallFont), 0xFFFFFF, kCentred);
    AppendChild(m_version);
    m_privacy = new CPrivacyLink(this);
    AppendChild(m_privacy);
    m_heading = AddText(u"Systems", 0, SURF_TEXTF_VCENTER);
    m_separator = new CHzSeparator(this);
    AppendChild(m_separator);
    m_list = new CControllerListCtrl(this, page->GetSession(), allowAutoConnect);
    AppendChild(m_list);
    // The panel is made only if the list starts empty; otherwise m_welcome stays null, and layout
    // has to test for it.
    if (m_list->GetRowCount() == 0) {
        m_welcome = new CUserLaunchWelcome(this);
        AppendChild(m_welcome);
    }
    // A damaged file is told once a run, once the page is shown (the next
    // main-loop pass), rather than looking like a first start.
    static bool s_damageTold = false;
    if (m_list->GetSystems()->LoadFailed() && !s_damageTold) {
        s_damageTold = true;
        m_damagedFile = StoredFileAsideName(m_list->GetSystems()->GetFilePath());
        // A zero-delay timer puts the message off until the page has been pushed; a dialog opened
        // from this constructor would come before its own page.
        if (CSurfRoot* root = GetSurfRoot())
            root->AddTimer(this, 0, 0);
    }
}

void CUserLaunchContentStart::OnTimer()
{
    // The name doubles as the flag for a waiting message, so a timer call without one does
    // nothing.
    if (m_damagedFile.empty())
        return;
    // "a/b/c.dat" gives "c.dat". Without a slash rfind returns npos, and npos + 1 wraps to 0,
    // which keeps the whole name.
    const std::string name = m_damagedFile.substr(m_damagedFile.rfind('/') + 1);
    m_damagedFile.clear();
    ShowMessage(kSystemsDamagedText + platform::NameFromNative(name) + kSystemsDamagedTail);
}

CUserLaunchMenubar* CUserLaunchContentStart::CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0,
                                                           const CTQRect& bar1)
{
    // Kept because IsEditMode asks the bar's toggle. Until the bar exists, the page counts as
    // being in home mode.
    m_bar = new CStartupMenubar(page, this, bar0, bar1);
    return m_bar;
}

int CUserLaunchContentStart::IsEditMode() const
{
    return m_bar != nullptr && m_bar->IsToggleSelected() ? 1 : 0;
}

void CUserLaunchContentStart::SetEditMode()
{
    // Sets no mode itself: it applies the one the toggle already holds, so callers change the
    // toggle beforehand.
    Relayout();
    m_list->OnEditModeChanged();
}

void CUserLaunchContentStart::LayoutChildren(const CTQRect& rect, int layout)
{
    // The head: the upper 55 percent.
    const int headH = rect.dy * 55 / 100;
    int logo = ScaleSize(kLogoSize);
    // The logo takes at most 40 percent of the width: 150 stays 150 on a page 640 wide, but
    // becomes 120 on one 300 wide.
    if (logo >= rect.dx * 40 / 100)
        logo = rect.dx * 40 / 100;
    int centreY = headH / 3;
    const int lowest = ScaleSize(kLaunchBarHeight) + ScaleSize(kGap) + logo / 2;
    // Keeps the logo clear of the bar. At scale 1 and height 576 the head is 316, a third of it is
    // 105, but bar, gap and half the logo need 60 + 8 + 75 = 143, so the centre is 143 and the
    // logo's top 68.
    if (centreY <= lowest)
        centreY = lowest;
    const CTQRect logoStrip(rect.x, rect.y + centreY - logo / 2, rect.dx, logo);
    m_logo->MoveTo(Centred(logoStrip, logo, logo), layout);

    // The caption: "Home", and "Management" sliding up into its place.
    const bool management = IsEditMode() != 0;
    const int captionFont = m_home->GetFontSize();
    const CTQRect caption(rect.x, logoStrip.y + logoStrip.dy + ScaleSize(kGap), rect.dx, captionFont);
    m_home->PlaceInRect(caption, layout);
    CTQRect below = caption;
    // In home mode "Management" waits 80 percent of the font size lower, transparent; switching
    // moves it up while "Home" fades in place.
    below.Offset(0, captionFont * 80 / 100);
    m_management->PlaceInRect(management ? caption : below, layout);
    m_home->FadeToAlpha(management ? 0 : 255);
    m_management->FadeToAlpha(management ? 255 : 0);

    // The rest of the head: the version and the link, centred together.
    const int captionEnd = caption.y + caption.dy;
    const int restH = rect.y + headH - captionEnd;
    const int versionH = ScaleSize(kSmallFont);
    const int linkH = m_privacy->GetFontSize() + 2 * ScaleSize(kLinkMargin);
    // Continuing the example, a 36-pixel caption runs from 226 to 262 and leaves 54 pixels for
    // version and link. If they need more than is left, the block starts above the caption's end.
    const int blockY = captionEnd + (restH - versionH - linkH) / 2;
    m_version->SetRect(CTQRect(rect.x, blockY, rect.dx, versionH), layout);
    const int linkW = ScaleSize(kColumnWidth) / 2;
    m_privacy->PlaceInRect(CTQRect(rect.x + (rect.dx - linkW) / 2, blockY + versionH, linkW, linkH), layout);

    // The lower part: a 400-pixel column with the heading, the separator
    // and the list, or the welcome panel while nothing is saved.
    const int columnW = ScaleSize(kColumnWidth) < rect.dx ? ScaleSize(kColumnWidth) : rect.dx;
    CTQRect lower(rect.x + (rect.dx - columnW) / 2, rect.y + headH, columnW, rect.dy - headH);
    const int headingH = m_heading->GetFontSize() + ScaleSize(kGap);
    CTQRect column = lower;
    // Each split takes its strip off the top of what remains, so the order of these calls is the
    // order on screen: heading, separator, half a gap, then the list with the rest.
    m_heading->PlaceInRect(column.SplitTop(headingH, 0, true), layout);
    m_separator->PlaceInRect(column.SplitTop(2, 0, true), layout);
    column.SplitTop(ScaleSize(kGap) / 2, 0, true);
    m_list->PlaceInRect(column, layout);

    const bool empty = m_list->GetRowCount() == 0;
    if (m_welcome != nullptr) {
        m_welcome->PlaceInRect(CTQRect(rect.x, rect.y + headH, rect.dx, rect.dy - headH), layout);
        m_welcome->FadeToAlpha(empty ? 255 : 0);
    }
    // A list that had systems at construction and is emptied later has no welcome panel to give
    // way to, so heading and list stay visible.
    const int listAlpha = empty && m_welcome != nullptr ? 0 : 255;
    m_heading->FadeToAlpha(listAlpha);
    m_separator->FadeToAlpha(listAlpha);
    m_list->FadeToAlpha(listAlpha);
}

void CUserLaunchContentStart::AskPassword(CSavedSystemDef* record, CControllerCell* row)
{
    // Both are set before the dialog opens because its answer carries only the text. The row must
    // still exist when the answer comes.
    m_pendingSystem = record;
    m_pendingRow = row;
    const std::u16string prompt = u"Enter Password for " + Units(record->m_name);
    m_page->ShowDialog(new CPasswordDlg(m_page, prompt, this));
}

void CUserLaunchContentStart::OnPasswordEntered(const std::u16string& text)
{
    // The row is taken out and the pending state cleared before the dialog closes and the
    // connection starts, so the finished request cannot be answered twice.
    CControllerCell* row = m_pendingRow;
    m_pendingSystem = nullptr;
    m_pendingRow = nullptr;
    m_page->CloseDialog();
    if (row != nullptr)
        m_list->ConnectWithPassword(row, text);
}

void CUserLaunchContentStart::OnPasswordCancelled()
{
    // Remembered before the fields are cleared: row states are reset only if a request was really
    // waiting.
    const bool pending = m_pendingRow != nullptr;
    m_pendingSystem = nullptr;
    m_pendingRow = nullptr;
    m_page->CloseDialog();
    if (pending)
        m_list->ClearRowStates();
}

void CUserLaunchContentStart::ShowMessage(const std::u16string& text)
{
    // The root page holds one dialog, so this message replaces an open one. The page is its own
    // handler, and Ok and Cancel both merely close the box.
    m_page->ShowDialog(new CMessageDialog(m_page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), text, this));
}

void CUserLaunchContentStart::OnDialogOK()
{
    m_page->CloseDialog();
}

void CUserLaunchContentStart::OnDialogCancel()
{
    m_page->CloseDialog();
}

void CUserLaunchContentStart::StartDemo()
{
    // Stops a second press while the panel is still fading out, and guarantees that the demo
    // becomes row 0, the row connected at the end.
    if (m_list->GetRowCount() > 0)
        return;
    if (!m_list->AddDemoSystem()) {
        // The welcome panel stays; the user may try again.
        ShowMessage(kDemoNotSavedText);
        return;
    }
    BeginLauncherAnimation(kModeFadeMs);
    // The row count is now above 0, so this layout fades the welcome panel out and the list in.
    Relayout();
    EndLauncherAnimation();
    // The user asked for the demo: it connects now, its row showing the
    // progress and any failure like a pressed row's (it also connects by
    // itself later, should it turn reachable after a failure).
    m_list->ConnectCell(m_list->GetRow(0));
}

// The pages of the pass-code settings and of adding or editing a system
// open from here; the push places them.
void CUserLaunchContentStart::ConfigureNewSystem()
{
    // Same page as AddNewSystem, also with a null record because there is nothing to edit yet;
    // only the last argument differs.
    PushPage(new CUserLaunchAddCtlr(m_page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), this, m_list, nullptr, 1));
}

void CUserLaunchContentStart::EditSystem(CSavedSystemDef* record)
{
    PushPage(new CUserLaunchAddCtlr(m_page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), this, m_list, record, 0));
}

void CUserLaunchContentStart::OpenPasscodeSettings()
{
    // The entry turns PASSCODE_SETTINGS into the enabled or disabled mode as it is built,
    // depending on whether a code is stored.
    PushPage(new CPasscodePage(m_page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), PASSCODE_SETTINGS));
}

void CUserLaunchContentStart::AddNewSystem()
{
    PushPage(new CUserLaunchAddCtlr(m_page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), this, m_list, nullptr, 0));
}
