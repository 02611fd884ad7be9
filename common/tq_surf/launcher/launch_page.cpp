#include "tq_surf/launcher/launch_page.h"

#include "platform/gfx/keys.h"
#include "tq_comm/tqserver.h"
#include "tq_core/util/tqreport.h"
#include "tq_surf/launcher/app_store/passcode.h"
#include "tq_surf/launcher/launch_connect.h"
#include "tq_surf/launcher/launch_list.h"
#include "tq_surf/launcher/launch_passcode.h"
#include "tq_surf/launcher/launch_start.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_root.h"

namespace {

// Screens are built unplaced; the push (or the first layout) places them.
const CTQRect kUnplaced(0, 0, 1, 1);

CTQRect Moved(const CTQRect& r, int dx)
{
    return CTQRect(r.x + dx, r.y, r.dx, r.dy);
}

} // namespace

// ---- CUserLaunchContent ----------------------------------------------------------------

CUserLaunchContent::CUserLaunchContent(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1)
    : CLauncherSurf(page, rect0, rect1), m_page(page)
{}

CUserLaunchMenubar* CUserLaunchContent::CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1)
{
    return new CUserLaunchMenubar(page, this, bar0, bar1);
}

int CUserLaunchContent::OnDone()
{
    return 0;
}

void CUserLaunchContent::PushPage(CUserLaunchContent* content)
{
    m_page->PushContent(content);
}

void CUserLaunchContent::PopPage()
{
    m_page->PopContent();
}

// ---- CUserLaunchMenubar ----------------------------------------------------------------

CUserLaunchMenubar::CUserLaunchMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0,
                                       const CTQRect& rect1)
    : CLauncherSurf(page, rect0, rect1), m_page(page), m_content(content)
{}

int CUserLaunchMenubar::WantsBackdrop()
{
    return 1;
}

int CUserLaunchMenubar::OnChildCommand(CSurf* child)
{
    return m_content != nullptr ? m_content->OnChildCommand(child) : 0;
}

// ---- CUserLaunchPage -------------------------------------------------------------------

CUserLaunchPage::CUserLaunchPage(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, int allowAutoConnect,
                                 CTQServer* session)
    : CLauncherSurf(parent, rect0, rect1), m_session(session)
{
    m_background = new CLauncherIcon(this, NewLocalSurfId(), GetClientRect(0), GetClientRect(1), 9);
    AppendChild(m_background);
    m_backdrop = new CSurfRect(this, kSurfIdUnnamed, BarRect(GetClientRect(0)), BarRect(GetClientRect(1)), 0x000000,
                               kSurfTypeRect);
    m_backdrop->SetAlpha(0);
    AppendChild(m_backdrop);

    CUserLaunchContent* first = MakeFirstLaunchScreen(this, allowAutoConnect);
    for (int l = 0; l < 2; ++l)
        first->PlaceInRect(GetClientRect(l), l);
    AppendChild(first);
    CUserLaunchMenubar* bar = first->CreateMenubar(this, BarRect(GetClientRect(0)), BarRect(GetClientRect(1)));
    AppendChild(bar);
    m_contents[0] = first;
    m_bars[0] = bar;
    m_depth = 1;
}

CUserLaunchPage::~CUserLaunchPage()
{
    // A page handed to deletion may outlive its successor's creation: only
    // the root's current page (or none) is cleared.
    if (CSurfRoot* root = GetSurfRoot()) {
        CSurf* current = root->GetLauncherPage();
        if (current == this || current == nullptr)
            root->ClearLauncherPage();
    }
    DeleteChildren();
}

CTQRect CUserLaunchPage::BarRect(const CTQRect& pageRect)
{
    const int h = ScaleSize(kLaunchBarHeight);
    return CTQRect(pageRect.x, pageRect.y, pageRect.dx, h < pageRect.dy ? h : pageRect.dy);
}

CTQString CUserLaunchPage::GetAppDataFolder() const
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr ? root->GetAppDataFolder() : CTQString();
}

CUserLaunchContent* CUserLaunchPage::GetContentAt(int index) const
{
    return index >= 0 && index < m_depth ? m_contents[index] : nullptr;
}

CUserLaunchMenubar* CUserLaunchPage::GetMenubarAt(int index) const
{
    return index >= 0 && index < m_depth ? m_bars[index] : nullptr;
}

void CUserLaunchPage::PushContent(CUserLaunchContent* content)
{
    if (content == nullptr)
        return;
    if (m_depth >= kMaxLaunchPages) {
        ReportAssert("launchpage", 120, 1);
        delete content;
        return;
    }
    m_contents[m_depth - 1]->OnPageHidden();
    m_bars[m_depth - 1]->OnPageHidden();

    CTQRect bars[2];
    for (int l = 0; l < 2; ++l) {
        const CTQRect r = GetClientRect(l);
        bars[l] = BarRect(r);
        content->PlaceInRect(Moved(r, r.dx), l);
    }
    content->FadeToAlpha(0);
    AppendChild(content);
    m_contents[m_depth] = content;

    CUserLaunchMenubar* bar = content->CreateMenubar(this, bars[0], bars[1]);
    for (int l = 0; l < 2; ++l)
        bar->PlaceInRect(Moved(bars[l], bars[l].dx / 2), l);
    bar->SetAlpha(0);
    AppendChild(bar);
    m_bars[m_depth] = bar;
    ++m_depth;

    BeginLauncherAnimation(kLaunchSlideMs);
    Relayout();
    EndLauncherAnimation();
    // A dialog stays over every screen.
    if (m_dialog != nullptr) {
        RemoveChild(m_dialog);
        AppendChild(m_dialog);
    }
}

void CUserLaunchPage::PopContent()
{
    if (m_depth <= 1) {
        ReportAssert("launchpage", 150, 1);
        return;
    }
    CUserLaunchContent* content = m_contents[m_depth - 1];
    CUserLaunchMenubar* bar = m_bars[m_depth - 1];
    content->SetPurgeFlags(content->GetPurgeFlags() | 1);
    bar->SetPurgeFlags(bar->GetPurgeFlags() | 1);

    BeginLauncherAnimation(kLaunchSlideMs);
    for (int l = 0; l < 2; ++l) {
        const CTQRect c = content->GetRect(l);
        content->PlaceInRect(Moved(c, c.dx), l);
        const CTQRect b = bar->GetRect(l);
        bar->PlaceInRect(Moved(b, b.dx / 2), l);
    }
    content->FadeToAlpha(0);
    bar->FadeToAlpha(0);
    m_contents[m_depth - 1] = nullptr;
    m_bars[m_depth - 1] = nullptr;
    --m_depth;
    m_contents[m_depth - 1]->OnPageShown();
    m_bars[m_depth - 1]->OnPageShown();
    Relayout();
    EndLauncherAnimation();
}

void CUserLaunchPage::LeaveCommandLine()
{
    if (m_depth != 1 || dynamic_cast<CUserLaunchContentCommandLine*>(m_contents[0]) == nullptr)
        return;
    if (m_session != nullptr)
        m_session->ClearClientKind();
    CUserLaunchContent* old = m_contents[0];
    CUserLaunchMenubar* oldBar = m_bars[0];
    old->SetPurgeFlags(old->GetPurgeFlags() | 1);
    oldBar->SetPurgeFlags(oldBar->GetPurgeFlags() | 1);
    old->FadeTo(0, kLaunchFadeMs);
    oldBar->FadeTo(0, kLaunchFadeMs);

    CUserLaunchContent* first = MakeFirstLaunchScreen(this, 1);
    CTQRect bars[2];
    for (int l = 0; l < 2; ++l) {
        first->PlaceInRect(GetClientRect(l), l);
        bars[l] = BarRect(GetClientRect(l));
    }
    first->SetAlpha(0);
    AppendChild(first);
    CUserLaunchMenubar* bar = first->CreateMenubar(this, bars[0], bars[1]);
    bar->SetAlpha(0);
    AppendChild(bar);
    m_contents[0] = first;
    m_bars[0] = bar;
    m_focus.Clear(this);
    // The page's layout fades the new pair in.
    Relayout();
}

void CUserLaunchPage::ShowDialog(CLauncherSurf* dialog)
{
    CloseDialog();
    if (dialog == nullptr)
        return;
    dialog->SetAlpha(0);
    AppendChild(dialog);
    dialog->SetLayoutRect(0, GetClientRect(0), 0);
    dialog->SetLayoutRect(1, GetClientRect(1), 0);
    dialog->FadeTo(255, kLaunchFadeMs);
    m_dialog = dialog;
}

void CUserLaunchPage::CloseDialog()
{
    if (m_dialog == nullptr)
        return;
    CLauncherSurf* dialog = m_dialog;
    m_dialog = nullptr;
    dialog->SetPurgeFlags(dialog->GetPurgeFlags() | 1);
    dialog->FadeTo(0, kLaunchFadeMs);
}

void CUserLaunchPage::LayoutChildren(const CTQRect& rect, int layout)
{
    m_background->CSurf::SetLayoutRect(layout, rect, 0);
    if (m_dialog != nullptr)
        m_dialog->PlaceInRect(rect, layout);

    const CTQRect bar = BarRect(rect);
    m_backdrop->CSurf::SetLayoutRect(layout, bar, 0);
    if (m_depth > 0) {
        const int backdrop = m_bars[m_depth - 1]->WantsBackdrop() ? kLaunchBackdropAlpha : 0;
        if (backdrop != m_backdrop->GetAlpha() || m_backdrop->IsAnimating())
            m_backdrop->FadeTo(backdrop, kLaunchFadeMs);
    }

    for (int i = m_depth - 1; i >= 0; --i) {
        const bool top = i == m_depth - 1;
        m_contents[i]->PlaceInRect(top ? rect : Moved(rect, -rect.dx), layout);
        m_bars[i]->PlaceInRect(top ? bar : Moved(bar, -bar.dx / 2), layout);
        const int alpha = top ? 255 : 0;
        if (m_contents[i]->GetAlpha() != alpha || m_contents[i]->IsAnimating())
            m_contents[i]->FadeTo(alpha, kLaunchFadeMs);
        if (m_bars[i]->GetAlpha() != alpha || m_bars[i]->IsAnimating())
            m_bars[i]->FadeTo(alpha, kLaunchFadeMs);
    }
}

// ---- keys ------------------------------------------------------------------------------

std::vector<CSurf*> CUserLaunchPage::GetKeyScopes() const
{
    if (m_dialog != nullptr)
        return {m_dialog};
    if (m_depth < 1)
        return {};
    // The bar first: its buttons answer for the screen.
    return {m_bars[m_depth - 1], m_contents[m_depth - 1]};
}

namespace {

// A press or a key on the launcher: each list lets a row's failure text go
// (it stays until the user's next action).
void TellListsOfUserAction(CSurf* s)
{
    if (auto* list = dynamic_cast<CControllerListCtrl*>(s)) {
        list->OnUserAction();
        return;
    }
    for (CSurf* c = s->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        TellListsOfUserAction(c);
}

} // namespace

int CUserLaunchPage::OnKey(uint32_t key, uint32_t modifiers, bool repeat)
{
    TellListsOfUserAction(this);
    if (modifiers & (GFX_MOD_LCTRL | GFX_MOD_RCTRL | GFX_MOD_ALT))
        return 0;
    const std::vector<CSurf*> scopes = GetKeyScopes();
    auto inScopes = [&scopes](const CSurf* s) {
        for (CSurf* scope : scopes)
            if (scope != nullptr && IsSurfUnder(s, scope))
                return true;
        return false;
    };
    // A field of a screen that left, or of a dialog that closed, holds the
    // keyboard no longer: what is typed next must not land out of sight.
    CSurfRoot* root = GetSurfRoot();
    auto* field = root != nullptr ? dynamic_cast<CSurfEditText*>(root->GetFocusedEditText()) : nullptr;
    if (field != nullptr && IsSurfUnder(field, this) && !inScopes(field)) {
        field->KillFocus();
        field = nullptr;
    }
    const bool typing = field != nullptr && inScopes(field);
    const int layout = root != nullptr ? root->GetLayoutIndex() : 0;

    // The first that offers a button: the dialog, else the bar, then the
    // screen.
    auto offered = [&scopes](CSurf* (CLauncherKeyTarget::*get)()) -> CSurf* {
        for (CSurf* scope : scopes)
            if (auto* target = dynamic_cast<CLauncherKeyTarget*>(scope))
                if (CSurf* button = (target->*get)())
                    return button;
        return nullptr;
    };
    auto offerToScreens = [&scopes](uint32_t k) {
        for (CSurf* scope : scopes)
            if (auto* target = dynamic_cast<CLauncherKeyTarget*>(scope))
                if (target->OnScreenKey(k))
                    return;
    };
    CSurf* focused = m_focus.GetFocused(this);
    const bool focusedHere = focused != nullptr && inScopes(focused) && IsLauncherFocusable(focused, nullptr, layout);

    switch (key) {
    case VK_TAB:
        m_focus.Move(this, scopes, (modifiers & (GFX_MOD_LSHIFT | GFX_MOD_RSHIFT)) != 0, layout);
        return 1;
    case VK_RETURN:
        if (!repeat) {
            if (focusedHere && IsLauncherButton(focused))
                PressLauncherWidget(focused);
            else if (CSurf* button = offered(&CLauncherKeyTarget::GetEnterButton))
                PressLauncherWidget(button);
            else
                offerToScreens(key); // a screen without buttons may take it
        }
        return 1;
    case VK_ESCAPE:
        if (!repeat) {
            if (CSurf* button = offered(&CLauncherKeyTarget::GetEscapeButton))
                PressLauncherWidget(button);
            else
                offerToScreens(key);
        }
        return 1;
    case VK_SPACE:
        // In a field a space is typed.
        if (typing)
            return 0;
        if (!repeat && focusedHere && !dynamic_cast<CEditBox*>(focused))
            PressLauncherWidget(focused);
        return 1;
    default:
        break;
    }
    if (typing || repeat)
        return 0;
    for (CSurf* scope : scopes)
        if (auto* target = dynamic_cast<CLauncherKeyTarget*>(scope))
            if (target->OnScreenKey(key))
                return 1;
    return 0;
}

int CUserLaunchPage::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    m_focus.Refresh(this);
    return CLauncherSurf::Draw(alpha, clip, parentMatrix, ds);
}

int CUserLaunchPage::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    m_focus.Clear(this);
    TellListsOfUserAction(this);
    return CLauncherSurf::OnPointerDown(layout, x, y, buttons, clip);
}

bool CUserLaunchPage::OnWindowClose()
{
    auto* commandLine = dynamic_cast<CUserLaunchContentCommandLine*>(GetContentAt(0));
    if (m_depth != 1 || m_dialog != nullptr || commandLine == nullptr || !commandLine->CanLeave())
        return false;
    LeaveCommandLine();
    return true;
}

// ---- CUserLaunchContentCommandLine -----------------------------------------------------

CUserLaunchContentCommandLine::CUserLaunchContentCommandLine(CUserLaunchPage* page)
    : CUserLaunchContent(page, kUnplaced, kUnplaced)
{
    // The dialog opens on the next main-loop pass, once the page is shown.
    if (CSurfRoot* root = GetSurfRoot())
        root->AddTimer(this, 0, 0);
}

void CUserLaunchContentCommandLine::OnTimer()
{
    if (m_dialog != nullptr)
        return;
    CSurfRoot* root = GetSurfRoot();
    if (root == nullptr)
        return;
    CTQLock lock(root->GetRenderLock());
    m_dialog = new CConnectDlg(this, m_page->GetSession());
    m_dialog->SetAlpha(0);
    AppendChild(m_dialog);
    Relayout();
    m_dialog->FadeTo(255, kLaunchFadeMs);
}

bool CUserLaunchContentCommandLine::CanLeave() const
{
    return m_dialog != nullptr && m_dialog->HasFailed();
}

int CUserLaunchContentCommandLine::OnScreenKey(uint32_t key)
{
    if ((key != VK_RETURN && key != VK_ESCAPE) || !CanLeave())
        return 0;
    m_page->LeaveCommandLine();
    return 1;
}

void CUserLaunchContentCommandLine::LayoutChildren(const CTQRect& rect, int layout)
{
    if (m_dialog != nullptr)
        m_dialog->PlaceInRect(rect, layout);
}

// ---- the first screen ------------------------------------------------------------------

CUserLaunchContent* MakeFirstLaunchScreen(CUserLaunchPage* page, int allowAutoConnect)
{
    CTQServer* session = page->GetSession();
    if (session != nullptr && session->GetAutoStart() == 1)
        return new CUserLaunchContentCommandLine(page);
    // A stored pass code: the locked pass-code page comes first.
    if (!ReadPasscode(page->GetAppDataFolder()).IsEmpty())
        return new CPasscodePage(page, kUnplaced, kUnplaced, PASSCODE_LOCKED);
    return new CUserLaunchContentStart(page, kUnplaced, kUnplaced, allowAutoConnect);
}
