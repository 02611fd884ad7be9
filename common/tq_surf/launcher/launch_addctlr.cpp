/*
 * Runs the form that adds or edits a saved system, its menu bar, and a background search that can
 * fill in a controller's name. The search thread writes its result into a locked state; the form
 * polls for it on a timer and changes its widgets only there. Done in the menu bar leads to
 * OnDone, which gathers the fields into a record and hands it to the list. Deleting takes two
 * steps: a button opens a question, and the dialog's OK does the removal. A failed save or removal
 * shows a message and leaves the page open.
 */
#include "tq_surf/launcher/launch_addctlr.h"

#include <atomic>
#include <mutex>

#include "tq_comm/syslocator.h"
#include "tq_core/util/sockpair.h"
#include "tq_core/util/tqtime.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/launch_list.h"
#include "tq_surf/launcher/launch_netscan.h"
#include "tq_surf/launcher/launch_start.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

// ---- CSystemSearch -------------------------------------------------------------------

namespace {

// The search ends within one wait once told; the join allows well beyond.
constexpr uint32_t kSearchJoinMs = 2000;
constexpr size_t kSearchStack = 256 * 1024;

} // namespace

// Shared by the CSystemSearch object and its thread, each holding a reference, so it lives until
// both have let go. The options are const and the stop flag is atomic, so neither needs the lock.
struct CSystemSearch::State {
    explicit State(const SystemSearchOptions& o) : options(o) {}
    void Run();

    const SystemSearchOptions options;
    std::atomic<bool> stop{false};
    CSockPair wake;

    std::mutex lock; // guards what follows
    bool finished = false;
    bool taken = false;
    std::u16string name;
    std::function<void()> notify;
};

// Ends on the first of three things: the stop flag, the time limit, or a matching reply that
// carries a name. In all three cases it marks the search finished, with an empty name when nothing
// was found.
void CSystemSearch::State::Run()
{
    CSysLocator locator(options.periodMs);
    if (options.port != 0)
        locator.SetPort(options.port);
    locator.SetWakeSocket(wake.GetReadSocket());
    uint8_t reply[kLocatorReplySize];
    std::u16string found;
    const uint32_t start = TQGetTickCount();
    // The limit is checked only between waits, so a search can overrun it by about one wait: with
    // a limit of 3000 ms and a wait of 500 ms, a wait begun at 2900 may end near 3400.
    while (!stop.load() && GetTickDelta(start) < options.limitMs) {
        if (!locator.Find(reply, options.waitMs) || !LocatorReplyMatches(reply, 1))
            continue;
        // A controller that gives no name fills nothing in.
        found = LocatorNameText(LocatorReplyName(reply, kLocatorReplySize));
        if (!found.empty())
            break;
    }
    std::function<void()> n;
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        name = found;
        // The callback is copied under the lock but called after it is released; a callback that
        // called TakeResult with the lock still held would deadlock.
        n = notify;
    }
    if (n)
        n();
}

namespace {

using SearchStatePtr = std::shared_ptr<CSystemSearch::State>;

uint32_t SearchThread(void* param)
{
    // Takes over the heap-allocated shared pointer made in Start, so the thread's reference is
    // dropped when this function returns.
    std::unique_ptr<SearchStatePtr> state(static_cast<SearchStatePtr*>(param));
    (*state)->Run();
    return 0;
}

} // namespace

CSystemSearch::CSystemSearch(const SystemSearchOptions& options) : m_state(std::make_shared<State>(options))
{}

CSystemSearch::~CSystemSearch()
{
    Stop();
}

void CSystemSearch::Start()
{
    if (m_thread.IsStarted())
        return;
    m_thread.Start(SearchThread, new SearchStatePtr(m_state), kSearchStack, "SearchThread");
}

void CSystemSearch::Stop()
{
    // The flag must be set before the signal: a thread woken first could find the flag still clear
    // and begin another wait.
    m_state->stop.store(true);
    m_state->wake.Signal();
    m_thread.WaitOrKill(kSearchJoinMs);
}

void CSystemSearch::SetNotify(std::function<void()> notify)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->notify = std::move(notify);
}

// Gives the result once. False means still running or already taken; true with an empty name means
// the search ended without finding one.
bool CSystemSearch::TakeResult(std::u16string* name)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (!m_state->finished || m_state->taken)
        return false;
    m_state->taken = true;
    if (name != nullptr)
        *name = m_state->name;
    return true;
}

// ---- the page ------------------------------------------------------------------------

const char16_t kSystemNotSavedText[] = u"The system could not be saved. Nothing was changed.";
const char16_t kSystemNotDeletedText[] = u"The system could not be deleted. Nothing was changed.";

namespace {

// Screens are built unplaced; the push places them.
const CTQRect kUnplaced(0, 0, 1, 1);
// The edit boxes' password flags: the name in clear, the password masked.
constexpr int kNameFieldFlags = 4;
constexpr int kPasswordFieldFlags = 5;
constexpr int kSpinnerMax = 40;
constexpr uint32_t kFadeMs = 250;

std::u16string Wide(const CTQString& text)
{
    // Works on a copy, so the caller's const text is left alone; a null wide form becomes an empty
    // string.
    CTQString copy = text;
    const char16_t* wide = copy.GetWide();
    return wide != nullptr ? std::u16string(wide) : std::u16string();
}

CTQString Stored(const std::u16string& text)
{
    return CTQString(text.c_str());
}

} // namespace

// Builds the form in one of two shapes. A system saved by ID shows its display name and has no
// password fields, so m_password, m_passwordLabel and m_savePassword stay null and later code must
// test for that. A null system means adding, which offers the scan button in place of delete.
CUserLaunchAddCtlr::CUserLaunchAddCtlr(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1,
                                       CUserLaunchContentStart* owner, CControllerListCtrl* list,
                                       CSavedSystemDef* system, int search, const SystemSearchOptions& searchOptions)
    : CUserLaunchContent(page, rect0, rect1), m_owner(owner), m_list(list), m_system(system)
{
    const bool byId = system != nullptr && system->GetKind() == SAVED_SYSTEM_KIND_SYSTEM_ID;
    std::u16string name, password;
    bool save = true;
    if (system != nullptr) {
        name = Wide(byId ? system->m_displayName : system->m_name);
        password = Wide(system->m_password);
        save = system->SavesPassword();
    }
    m_nameLabel = AddText(u"System Name", 0, SURF_TEXTF_VCENTER);
    m_name = AddEditBox(name, u"Name or address (192.168.1.20)", kNameFieldFlags, true);
    if (!byId) {
        m_passwordLabel = AddText(u"Password", 0, SURF_TEXTF_VCENTER);
        m_password = AddEditBox(password, u"System Password", kPasswordFieldFlags, true);
        m_savePassword = AddCheckBox(u"Save Password", save);
        m_name->LinkNext(m_password);
        m_password->LinkNext(m_name);
        if (!save)
            m_password->SetEnabled(false);
    }
    CControllerList* systems = list != nullptr ? list->GetSystems() : nullptr;
    if (system != nullptr) {
        // The last system cannot be deleted.
        if (systems != nullptr && systems->GetCount() > 1) {
            m_delete = new CLauncherButton(this, 17, LAUNCHER_BUTTON_PRESS_ONLY);
            AppendChild(m_delete);
        }
    } else {
        m_scan = new CLauncherButton(this, 16, LAUNCHER_BUTTON_PRESS_ONLY);
        AppendChild(m_scan);
    }
    CSurfRoot* root = GetSurfRoot();
    if (search) {
        m_spinner = new CSurfWaitGraphic2(this, NewLocalSurfId(), CTQRect(), CTQRect(), 2);
        AppendChild(m_spinner);
        m_spinner->StartAnimation();
        // Locked until FinishSearch, so the user cannot type a name that the search result would
        // then overwrite.
        m_name->SetEnabled(false);
        // The search thread only reports; the form changes here, when the
        // poll timer takes its result.
        m_search = std::make_unique<CSystemSearch>(searchOptions);
        m_search->Start();
        if (root != nullptr)
            root->AddTimer(this, kPollMs, 1);
    } else if (root != nullptr) {
        // Both this timer and the polling one arrive in OnTimer, which tells them apart by whether
        // m_search exists.
        root->AddTimer(this, kFocusDelayMs, 0);
    }
}

CUserLaunchAddCtlr::~CUserLaunchAddCtlr()
{
    if (m_search != nullptr)
        m_search->Stop();
}

CUserLaunchMenubar* CUserLaunchAddCtlr::CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1)
{
    auto* bar = new CAddCtlrMenubar(page, this, bar0, bar1, m_system != nullptr);
    // Until this runs m_done is null, which is why UpdateDone tests it. The name may already be
    // filled in here, so the button's first state is set from the field.
    m_done = bar->GetDone();
    if (m_name->GetText().empty())
        m_done->SetEnabled(false);
    return bar;
}

void CUserLaunchAddCtlr::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect strip = rect.BottomPart(ScaleSize(60));
    strip.Inset(ScaleSize(8), ScaleSize(8));
    // The constructor makes either the delete or the scan button, never both, so they share this
    // square.
    const CTQRect square = strip.RightPart(strip.dy);
    if (m_delete != nullptr)
        m_delete->PlaceInRect(square, layout);
    if (m_scan != nullptr)
        m_scan->PlaceInRect(square, layout);

    CTQRect form = rect;
    form.ShrinkSize(ScaleSize(kFormWidth), ScaleSize(kFormHeight));
    // Layout 1 raises the form by a quarter of its height: a form 200 high moves up by 50.
    if (layout == 1)
        form.y -= form.dy / 4;
    const int label = ScaleSize(16), field = ScaleSize(40), small = ScaleSize(8), large = ScaleSize(16);
    int y = form.y;
    // Hands out rows from top to bottom, so the order of the calls is the order on screen. At
    // scale 1 the name label starts at 0, its field at 16 + 8 = 24, the password label at 24 + 40
    // + 16 = 80, its field at 104 and the check box at 160.
    auto next = [&](int height, int gap) {
        const CTQRect r(form.x, y, form.dx, height);
        y += height + gap;
        return r;
    };
    m_nameLabel->PlaceInRect(next(label, small), layout);
    const CTQRect nameRect = next(field, large);
    m_name->PlaceInRect(nameRect, layout);
    if (m_spinner != nullptr) {
        // Inside the field at its left end.
        int side = nameRect.dy - 2 * ScaleSize(4);
        if (side > ScaleSize(kSpinnerMax))
            side = ScaleSize(kSpinnerMax);
        // Centred vertically: at scale 1 the field is 40 high, the side is 40 - 2 * 4 = 32, and
        // the spinner starts (40 - 32) / 2 = 4 below the field's top.
        m_spinner->SetRect(CTQRect(nameRect.x + small, nameRect.y + (nameRect.dy - side) / 2, side, side), layout);
    }
    if (m_password != nullptr) {
        m_passwordLabel->PlaceInRect(next(label, small), layout);
        m_password->PlaceInRect(next(field, large), layout);
        m_savePassword->PlaceInRect(next(field, 0), layout);
    }
}

void CUserLaunchAddCtlr::UpdateDone()
{
    if (m_done != nullptr)
        m_done->SetEnabled(!m_name->GetText().empty());
}

// Only the name decides whether Done is enabled; an empty password is accepted.
void CUserLaunchAddCtlr::OnTextChanged(CSurfEditText* edit)
{
    if (edit == m_name->GetField())
        UpdateDone();
}

void CUserLaunchAddCtlr::OnCheckChanged(CLauncherCheckBox* box, int checked)
{
    if (m_password == nullptr || box != m_savePassword)
        return;
    // An unsaved password is stored empty.
    if (!checked)
        m_password->SetText(std::u16string());
    m_password->SetEnabled(checked != 0);
}

void CUserLaunchAddCtlr::OnTimer()
{
    if (m_search == nullptr) {
        // The first focus.
        m_name->GetField()->SetFocus();
        return;
    }
    std::u16string name;
    // Not finished yet: the timer is left in place and the next tick asks again.
    if (!m_search->TakeResult(&name))
        return;
    if (CSurfRoot* root = GetSurfRoot()) {
        // The polling must end before FinishSearch drops m_search, since a further tick would then
        // be taken for the first-focus timer above.
        root->RemoveTimers(this);
        CTQLock lock(root->GetRenderLock());
        FinishSearch(name);
    } else {
        FinishSearch(name);
    }
}

void CUserLaunchAddCtlr::FinishSearch(const std::u16string& name)
{
    // Destroying the search also joins its thread. The result has already been published by now,
    // so the thread has no more waiting for replies to do.
    m_search.reset();
    if (!name.empty())
        m_name->SetText(name);
    m_name->SetEnabled(true);
    m_spinner->FadeTo(0, kFadeMs);
    UpdateDone();
}

void CUserLaunchAddCtlr::SelectSystem(const std::u16string& name)
{
    m_name->SetText(name);
    UpdateDone();
    m_page->PopContent();
}

void CUserLaunchAddCtlr::ShowMessage(const std::u16string& text)
{
    // m_asking is true only while the delete question is open. Clearing it here makes OK on a
    // plain message close the dialog and nothing more.
    m_asking = false;
    m_page->ShowDialog(new CMessageDialog(m_page, kUnplaced, kUnplaced, text, this));
}

// Returns 0 when there is nothing to save to or no name, and 1 once the command is handled, even
// if saving failed and a message is shown.
int CUserLaunchAddCtlr::OnDone()
{
    if (m_list == nullptr || m_name->GetText().empty())
        return 0;
    CSavedSystemDef values;
    // Starting from the stored record keeps the values this form does not show. The edits go into
    // this copy, and the list is asked to apply them to m_system.
    if (m_system != nullptr)
        values.CopyFrom(*m_system);
    uint32_t flags = 0;
    if (values.GetKind() == SAVED_SYSTEM_KIND_SYSTEM_ID) {
        values.m_displayName = Stored(m_name->GetText());
        // This kind has no check box on the form, so the flag is set here; otherwise flags would
        // stay 0 and editing the display name would turn password saving off.
        flags = SAVED_SYSTEM_SAVE_PASSWORD;
    } else {
        values.m_name = Stored(m_name->GetText());
    }
    if (m_password != nullptr)
        values.m_password = Stored(m_password->GetText());
    if (m_savePassword != nullptr && m_savePassword->IsChecked())
        flags = SAVED_SYSTEM_SAVE_PASSWORD;
    values.m_flags = flags;

    if (m_system != nullptr) {
        if (!m_list->UpdateSystem(m_system, values)) {
            ShowMessage(kSystemNotSavedText);
            return 1;
        }
    } else {
        CControllerList* systems = m_list->GetSystems();
        // Must be read before AddSystem, after which the count includes the new record.
        const bool wasEmpty = systems == nullptr || systems->GetCount() == 0;
        auto* record = new CSavedSystemDef();
        record->CopyFrom(values);
        if (!m_list->AddSystem(record)) {
            // The list takes ownership only when AddSystem succeeds; after a failure the record
            // still belongs to this method.
            delete record;
            ShowMessage(kSystemNotSavedText);
            return 1;
        }
        // The welcome panel gives way to the list at once.
        if (wasEmpty && m_owner != nullptr)
            m_owner->Relayout();
    }
    PopPage();
    return 1;
}

int CUserLaunchAddCtlr::OnChildCommand(CSurf* child)
{
    if (child == nullptr)
        return 0;
    if (child == m_delete && m_system != nullptr) {
        std::u16string text = u"Delete " + Wide(m_system->m_name) + u", are you sure?";
        // Nothing is deleted yet: this flag tells OnDialogOK that the OK answers the delete
        // question.
        m_asking = true;
        m_page->ShowDialog(new CConfirmDialog(m_page, text, this));
        return 1;
    }
    if (child == m_scan) {
        PushPage(new CUserLaunchNetScan(m_page, kUnplaced, kUnplaced,
                                        m_list != nullptr ? m_list->GetSystems() : nullptr, this));
        return 1;
    }
    return 0;
}

// Serves both the delete question and the plain messages. The flag is saved and cleared first, and
// the open dialog is closed before a failed removal shows a new one.
void CUserLaunchAddCtlr::OnDialogOK()
{
    const bool deleting = m_asking;
    m_asking = false;
    m_page->CloseDialog();
    if (!deleting || m_system == nullptr || m_list == nullptr)
        return;
    if (!m_list->RemoveSystem(m_system)) {
        ShowMessage(kSystemNotDeletedText);
        return;
    }
    // The record has left the list, so the pointer is cleared to keep later handlers from using
    // it.
    m_system = nullptr;
    PopPage();
}

void CUserLaunchAddCtlr::OnDialogCancel()
{
    m_asking = false;
    m_page->CloseDialog();
}

// ---- CAddCtlrMenubar -----------------------------------------------------------------

CAddCtlrMenubar::CAddCtlrMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0,
                                 const CTQRect& rect1, bool editing)
    : CUserLaunchMenubar(page, content, rect0, rect1)
{
    m_back = new CLauncherButton(this, 13, LAUNCHER_BUTTON_PRESS_ONLY);
    AppendChild(m_back);
    m_title = AddText(editing ? u"Edit System" : u"Add new System", 1, SURF_TEXTF_CENTER | SURF_TEXTF_VCENTER);
    m_done = new CLauncherButton(this, u"Done", LAUNCHER_BUTTON_PILL);
    AppendChild(m_done);
}

void CAddCtlrMenubar::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    r.Inset(ScaleSize(8), ScaleSize(8));
    // The title gets the whole inset bar, so it is centred on the bar and not on the gap between
    // the buttons. With an inner height of 44, back is 44 wide and Done 88.
    m_title->PlaceInRect(r, layout);
    m_done->PlaceInRect(r.RightPart(2 * r.dy), layout);
    m_back->PlaceInRect(r.LeftPart(r.dy), layout);
}

CSurf* CAddCtlrMenubar::GetEnterButton()
{
    return m_done;
}

CSurf* CAddCtlrMenubar::GetEscapeButton()
{
    return m_back;
}

// Back leaves without saving; Done passes on the form's own result, which is 0 when the name is
// empty.
int CAddCtlrMenubar::OnChildCommand(CSurf* child)
{
    if (child == nullptr)
        return 0;
    if (child == m_back) {
        m_content->PopPage();
        return 1;
    }
    if (child == m_done)
        return m_content->OnDone();
    return 0;
}
