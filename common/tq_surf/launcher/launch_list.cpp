#include "tq_surf/launcher/launch_list.h"

#include "tq_comm/tqserver.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/launch_start.h"
#include "tq_surf/launcher/launcher_scroll.h"
#include "tq_surf/launcher/launcher_wake.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

#include <mutex>
#include <string>

namespace {

constexpr int kMarkerFadeMs = 25;
constexpr int kSpinnerFadeMs = 100;
constexpr int kBackFadeMs = 250;
constexpr int kRowStateMs = 250;
constexpr int kMarkerMargin = 14;
constexpr int kEditIconSize = 22;
constexpr int kSpinnerSize = 40;
constexpr int kScrollBarRoom = 16 + 8;
constexpr int kCheckBoxHeight = 40;
constexpr int kCheckBoxMargin = 8;

constexpr uint32_t kLineColour = 0xFBE5B9;

CTQString Text(const std::u16string& s)
{
    return TextFromUnits(s);
}

std::u16string Units(const CTQString& s)
{
    CTQString copy(s);
    const char16_t* w = copy.GetWide();
    return w != nullptr ? std::u16string(w, size_t(copy.GetLength())) : std::u16string();
}

// The name key of a record after it was edited in this session: the saved
// name, or the display name for a system added by its id. Until then every
// row keys on the saved name, which for a system added by its id is that id:
// the name the relay and the controller's broadcast replies know it by.
CTQString EditedNameKeyOf(const CSavedSystemDef* record)
{
    return record->GetKind() == SAVED_SYSTEM_KIND_SYSTEM_ID ? record->m_displayName : record->m_name;
}

// For the trace: characters above 127 as '?'.
std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

// The name key as 8-bit text (empty when it holds characters above 255).
std::string NameKeyText(const CTQString& name)
{
    CTQString copy(name);
    if (!copy.SetWidth(TQSTR_ANSI))
        return std::string();
    const char* text = copy.GetAnsi();
    return text != nullptr ? text : "";
}

std::string DiscoveryKey(const CTQString& name)
{
    CTQString copy(name);
    const char16_t* w = copy.GetWide();
    return DiscoveryNameKey(w != nullptr ? w : u"");
}

void FadeOver(CSurf* surf, int alpha, int ms)
{
    if (surf->GetAlpha() != alpha || surf->IsAnimating())
        surf->FadeTo(alpha, uint32_t(ms));
}

// The system whose link the launcher made last, while that link may still
// be up: a launcher built after it closed shows the row's cause. One main
// window per process, so one record.
std::mutex g_linkLock;
std::string g_linkKey;

void SetLauncherLink(const std::string& key)
{
    std::lock_guard<std::mutex> guard(g_linkLock);
    g_linkKey = key;
}

std::string TakeLauncherLink()
{
    std::lock_guard<std::mutex> guard(g_linkLock);
    std::string key;
    key.swap(g_linkKey);
    return key;
}

} // namespace

// ---- CControllerCell -------------------------------------------------------------------

CControllerCell::CControllerCell(CControllerListCtrl* list, CSavedSystemDef* record, int discoveryId)
    : CLauncherSurf(list->GetScroll()), m_list(list), m_record(record), m_discoveryId(discoveryId)
{
    m_busyBack = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), kConnectingColour, kSurfTypeRect);
    m_busyBack->SetAlpha(0);
    AppendChild(m_busyBack);
    m_overlay = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), kFailedColour, kSurfTypeRect);
    m_overlay->SetAlpha(0);
    AppendChild(m_overlay);
    m_button = new CLauncherButton(this, CTQRect(), CTQRect(), LAUNCHER_BUTTON_PRESS_ONLY);
    AppendChild(m_button);
    m_title = AddText(Units(record->GetTitle()), 1, SURF_TEXTF_VCENTER);
    m_onlineText = AddText(u"ONLINE", 4, SURF_TEXTF_RIGHT | SURF_TEXTF_VCENTER);
    m_onlineText->SetAlpha(0);
    m_localText = AddText(u"LOCAL", 4, SURF_TEXTF_RIGHT | SURF_TEXTF_VCENTER);
    m_localText->SetAlpha(0);
    m_status = AddText(std::u16string(), 0, SURF_TEXTF_CENTER | SURF_TEXTF_VCENTER);
    m_status->SetAlpha(0);
    m_line = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), kLineColour, kSurfTypeRect);
    AppendChild(m_line);
    m_spinner = new CSurfWaitGraphic2(this, NewLocalSurfId(), CTQRect(), CTQRect(), 2);
    m_spinner->SetAlpha(0);
    AppendChild(m_spinner);
    m_editIcon = AddIcon(15);
    m_editIcon->SetAlpha(0);

    m_nameKey = record->m_name;
    m_password = Units(record->m_password);
}

CControllerCell::~CControllerCell()
{
    m_job.Stop();
}

void CControllerCell::SetSystem(CSavedSystemDef* record)
{
    m_record = record;
    m_title->SetText(Units(record->m_name));
    m_nameKey = EditedNameKeyOf(record);
    m_password = Units(record->m_password);
}

int CControllerCell::ShownState() const
{
    return m_list->IsEditMode() ? ROW_MANAGEMENT : m_state;
}

void CControllerCell::SetRowState(int state)
{
    if (state == m_state)
        return;
    // Any new state is a new action: an old failure's text goes.
    m_failed = false;
    if (state == ROW_CONNECTING) {
        m_status->SetText(u"Connecting");
        m_spinner->StartAnimation();
    } else {
        m_spinner->StopAnimation();
    }
    m_state = state;
    Relayout();
}

void CControllerCell::SetMarkers(bool local, bool online, const platform::SockAddrV4& address)
{
    if (local)
        m_address = address;
    if (local == m_local && online == m_online)
        return;
    m_local = local;
    m_online = online;
    Relayout();
}

bool CControllerCell::StartConnect()
{
    return StartConnect(m_password);
}

bool CControllerCell::StartConnect(const std::u16string& password)
{
    CTQServer* session = m_list->GetSession();
    if (session == nullptr || m_job.IsRunning())
        return false;
    const CTQString key = m_nameKey;
    const CTQString pass = Text(password);
    // A name typed as an address is that address; else a system seen on
    // the local network is reached where it answered, any other through
    // the relay service.
    platform::SockAddrV4 address = m_address;
    bool local = m_local && m_address.family != 0;
    if (ParseTypedSystemAddress(NameKeyText(key), &address))
        local = true;
    // The list takes the progress and the result when the thread posts
    // them.
    std::function<void()> wake = [posted = m_list->GetWake()] { posted->Post(); };
    m_connectPending = m_job.Start(
        "ConnectThread", session,
        [session, key, pass, local, address](CConnectionListener* listener) {
            session->SetClientKind(CLIENT_KIND_LAUNCHER, pass, 0);
            if (local)
                return session->ConnectAddress(address, listener, kLocalConnectMs);
            return session->ConnectRelay(key, listener);
        },
        std::move(wake));
    return m_connectPending;
}

void CControllerCell::OnConnectProgress(const std::u16string& text, int flags)
{
    (void)flags;
    m_status->SetText(text);
}

void CControllerCell::ClearFailure()
{
    if (!m_failed)
        return;
    m_failed = false;
    Relayout();
}

void CControllerCell::Poll()
{
    CSurfRoot* root = GetSurfRoot();
    // The outcome first: every line the attempt reported was kept before it
    // ended, so the lines taken after it are all of them.
    const int result = m_connectPending ? m_job.GetResult() : int(CLaunchConnectJob::kRunning);
    for (const ConnectProgressLine& line : m_job.TakeProgress())
        OnConnectProgress(std::u16string(line.text.begin(), line.text.end()), line.replace);

    if (m_failed) {
        // The cause stays until the user does something on the launcher.
        if (root != nullptr && root->GetUserActionCount() != m_failedAtAction)
            ClearFailure();
        return;
    }
    if (!m_connectPending || result == CLaunchConnectJob::kRunning)
        return;
    m_connectPending = false;
    if (result == CLaunchConnectJob::kConnected) {
        // The worker's link-up report removes the launcher; when the link
        // closes, the next launcher's row for this system says so.
        SetLauncherLink(Narrow(Units(m_nameKey)));
        if (root != nullptr)
            root->StartWorker();
        return;
    }
    // The failure: the list comes back (discovery runs again) and this row
    // says why in place of its title.
    m_list->ResetRows();
    ShowFailure(m_job.GetFailure());
    DebugTrace("launcher: connecting to '%s' failed: %s\n", Narrow(Units(m_nameKey)).c_str(),
               Narrow(ConnectFailureText(m_failure)).c_str());
}

void CControllerCell::ShowFailure(int failure)
{
    CSurfRoot* root = GetSurfRoot();
    // A refusal can come while the markers still move to their connecting
    // places: those moves would run on over the places set now.
    m_onlineText->StopAnimation(SURF_ANIM_LAYOUT_RECT, 2);
    m_localText->StopAnimation(SURF_ANIM_LAYOUT_RECT, 2);
    m_failed = true;
    m_failure = failure;
    m_failedAtAction = root != nullptr ? root->GetUserActionCount() : 0;
    m_status->SetText(ConnectFailureText(m_failure));
    Relayout();
}

void CControllerCell::LayoutChildren(const CTQRect& rect, int layout)
{
    int title = 255, button = 255, status = 0, spinner = 0, local = 0, online = 0, edit = 0;
    if (m_local)
        local = online = 255;
    else if (m_online)
        online = 255;
    const int state = ShownState();
    int busy = 0, failed = 0;
    if (state == ROW_MANAGEMENT) {
        edit = 255;
        local = online = 0;
    } else if (state == ROW_OTHER_CONNECTING) {
        button = 0;
        title /= 2;
        local /= 2;
        online /= 2;
    } else if (state == ROW_CONNECTING) {
        title = button = 0;
        spinner = status = 255;
        local = online = 0;
        busy = 255;
    } else if (m_failed) {
        // The cause in place of the title (the markers stay: the centred
        // text ends well left of them); a press on the row tries again.
        title = 0;
        status = failed = 255;
    }

    m_busyBack->SetLayoutRect(layout, rect, 0);
    m_overlay->SetLayoutRect(layout, rect, 0);
    m_button->PlaceInRect(rect, layout);
    CTQRect titleRect = rect;
    titleRect.Inset(ScaleSize(kMarkerMargin), 0);
    m_title->PlaceInRect(titleRect, layout);

    // The markers: a strip as high as both fonts, centred, ending 14 before
    // the right edge; both showing share it one above the other.
    const int markerFont = m_localText->GetFontSize();
    const int strip = 2 * markerFont;
    const CTQRect markers(rect.x, rect.y + (rect.dy - strip) / 2, rect.dx - ScaleSize(kMarkerMargin), strip);
    if (local > 0 && online > 0) {
        m_onlineText->PlaceInRect(CTQRect(markers.x, markers.y, markers.dx, markerFont), layout);
        m_localText->PlaceInRect(CTQRect(markers.x, markers.y + markerFont, markers.dx, markerFont), layout);
    } else {
        m_onlineText->PlaceInRect(markers, layout);
        m_localText->PlaceInRect(markers, layout);
    }

    // The edit icon in the square at the right end; outside management
    // mode one icon width further right, so it slides in as it fades in.
    const int icon = ScaleSize(kEditIconSize);
    int iconX = rect.x + rect.dx - rect.dy + (rect.dy - icon) / 2;
    if (state != ROW_MANAGEMENT)
        iconX += icon;
    m_editIcon->MoveTo(CTQRect(iconX, rect.y + (rect.dy - icon) / 2, icon, icon), layout);
    const int spin = ScaleSize(kSpinnerSize);
    m_spinner->SetLayoutRect(layout, CTQRect(rect.x + (rect.dy - spin) / 2, rect.y + (rect.dy - spin) / 2, spin, spin),
                             0);
    m_status->PlaceInRect(rect, layout);
    m_line->SetLayoutRect(layout, CTQRect(rect.x, rect.y + rect.dy - 1, rect.dx, 1), 0);

    const int batch = GetLauncherAnimationMs();
    const int markerMs = batch >= 0 ? batch : kMarkerFadeMs;
    FadeOver(m_localText, local, markerMs);
    FadeOver(m_onlineText, online, markerMs);
    FadeOver(m_spinner, spinner, kSpinnerFadeMs);
    FadeOver(m_busyBack, busy, kBackFadeMs);
    FadeOver(m_overlay, failed, kBackFadeMs);
    m_title->FadeToAlpha(title);
    m_status->FadeToAlpha(status);
    LauncherFade(m_editIcon, edit);
    m_button->SetAlpha(button);
}

int CControllerCell::OnChildCommand(CSurf* child)
{
    if (child != m_button)
        return 0;
    m_list->ConnectCell(this);
    return 1;
}

// ---- CControllerListCtrl ---------------------------------------------------------------

CControllerListCtrl::CControllerListCtrl(CUserLaunchContentStart* owner, CTQServer* session, int allowAutoConnect,
                                         const DiscoveryOptions& options)
    : CLauncherSurf(owner), m_owner(owner), m_session(session)
{
    CSurfRoot* root = GetSurfRoot();
    m_systems = std::make_unique<CControllerList>(root != nullptr ? root->GetAppDataFolder() : CTQString());
    m_discovery = std::make_unique<CSystemDiscovery>(session != nullptr ? session->GetServerPool() : nullptr, options);
    m_wake = std::make_shared<CLauncherWake>(root, this);
    m_discovery->SetNotify([posted = m_wake] { posted->Post(); });

    m_scroll = new CLauncherScrollSurf(this);
    AppendChild(m_scroll);
    for (int i = 0; i < m_systems->GetCount(); ++i)
        AddRow(m_systems->GetAt(i));

    const bool autoConnect =
        allowAutoConnect != 0 && m_systems->GetCount() == 1 && m_systems->GetConnectAutomatically() == 1;
    m_discovery->SetAutoConnect(autoConnect);

    m_checkBox = AddCheckBox(u"Connect Automatically", m_systems->GetConnectAutomatically() != 0);
    m_checkBox->SetAlpha(0);

    // A list built after a link this launcher made has closed: that row
    // says so, as it would say why a connection failed.
    const std::string closed = TakeLauncherLink();
    if (!closed.empty())
        for (CControllerCell* row : m_rows)
            if (Narrow(Units(row->GetNameKey())) == closed) {
                row->ShowFailure(CONNECT_FAILED_CLOSED);
                DebugTrace("launcher: the link to '%s' closed\n", closed.c_str());
                break;
            }
    StartDiscovery();
}

CControllerListCtrl::~CControllerListCtrl()
{
    // Posts from here on (discovery until it stopped, connections that end
    // after the list) set no timer for a list that is gone.
    m_wake->Cancel();
    m_discovery->Stop();
    // The rows go with the scroll view; each waits for its connection.
    for (CControllerCell* row : m_rows)
        row->GetRecord()->m_pRow = nullptr;
}

CControllerCell* CControllerListCtrl::AddRow(CSavedSystemDef* record)
{
    auto* row = new CControllerCell(this, record, m_nextDiscoveryId++);
    m_scroll->AppendChild(row);
    MarkChildrenChanged();
    record->m_pRow = row;
    m_rows.push_back(row);
    m_discovery->AddSystem(row->GetDiscoveryId(), DiscoveryKey(row->GetNameKey()));
    return row;
}

CControllerCell* CControllerListCtrl::GetRow(int index) const
{
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)] : nullptr;
}

CControllerCell* CControllerListCtrl::FindRow(const CSavedSystemDef* record) const
{
    for (CControllerCell* row : m_rows)
        if (row->GetRecord() == record)
            return row;
    return nullptr;
}

bool CControllerListCtrl::IsEditMode() const
{
    return m_owner != nullptr && m_owner->IsEditMode() != 0;
}

int CControllerListCtrl::AddSystem(CSavedSystemDef* record)
{
    if (record == nullptr || !m_systems->AddAndSave(record))
        return 0;
    AddRow(record);
    Relayout();
    return 1;
}

int CControllerListCtrl::UpdateSystem(CSavedSystemDef* record, const CSavedSystemDef& values)
{
    CControllerCell* row = FindRow(record);
    if (row == nullptr || !m_systems->UpdateAndSave(record, values))
        return 0;
    row->SetSystem(record);
    m_discovery->UpdateSystem(row->GetDiscoveryId(), DiscoveryKey(row->GetNameKey()));
    return 1;
}

int CControllerListCtrl::RemoveSystem(CSavedSystemDef* record)
{
    CControllerCell* row = FindRow(record);
    if (row == nullptr || !m_systems->RemoveAndSave(record))
        return 0;
    m_discovery->RemoveSystem(row->GetDiscoveryId());
    std::erase(m_rows, row);
    m_scroll->RemoveChild(row);
    MarkChildrenChanged();
    if (CSurfRoot* root = GetSurfRoot())
        root->AddToGarbage(row);
    else
        delete row;
    Relayout();
    return 1;
}

int CControllerListCtrl::AddDemoSystem()
{
    if (!::AddDemoSystem(m_systems.get()))
        return 0;
    AddRow(m_systems->GetAt(m_systems->GetCount() - 1));
    SetAutoConnect(true);
    Relayout();
    return 1;
}

void CControllerListCtrl::OnEditModeChanged()
{
    if (IsEditMode()) {
        FadeOver(m_checkBox, m_systems->GetCount() == 1 ? 255 : 0, 250);
        StopDiscovery();
    } else {
        FadeOver(m_checkBox, 0, 250);
        StartDiscovery();
    }
    for (CControllerCell* row : m_rows)
        row->Relayout();
}

void CControllerListCtrl::StartDiscovery()
{
    if (!m_discovery->Start())
        DebugTraceError("launcher: discovery could not start (no wake socket)\n");
}

void CControllerListCtrl::StopDiscovery()
{
    m_discovery->Stop();
}

void CControllerListCtrl::SetAutoConnect(bool allowed)
{
    m_discovery->SetAutoConnect(allowed);
}

int CControllerListCtrl::ConnectCell(CControllerCell* row)
{
    if (row == nullptr || row->GetRecord() == nullptr)
        return 0;
    CSavedSystemDef* record = row->GetRecord();
    if (IsEditMode()) {
        m_owner->EditSystem(record);
        return 1;
    }
    for (CControllerCell* r : m_rows)
        if (r->IsConnecting())
            return 0;
    // Discovery shares the session's relay pool with the connection.
    StopDiscovery();
    BeginLauncherAnimation(kRowStateMs);
    for (CControllerCell* r : m_rows)
        r->SetRowState(r == row ? ROW_CONNECTING : ROW_OTHER_CONNECTING);
    EndLauncherAnimation();

    if (record->GetKind() != SAVED_SYSTEM_KIND_SYSTEM_ID && !record->SavesPassword() && !row->IsLocal()) {
        m_owner->AskPassword(record, row);
        return 1;
    }
    if (!row->StartConnect())
        ResetRows();
    return 1;
}

void CControllerListCtrl::ConnectWithPassword(CControllerCell* row, const std::u16string& password)
{
    if (row == nullptr || std::find(m_rows.begin(), m_rows.end(), row) == m_rows.end())
        return;
    if (!row->StartConnect(password))
        ResetRows();
}

void CControllerListCtrl::ClearRowStates()
{
    BeginLauncherAnimation(kRowStateMs);
    for (CControllerCell* r : m_rows)
        r->SetRowState(ROW_NORMAL);
    EndLauncherAnimation();
}

void CControllerListCtrl::ResetRows()
{
    for (CControllerCell* r : m_rows)
        r->SetRowState(ROW_NORMAL);
    if (!IsEditMode())
        StartDiscovery();
}

void CControllerListCtrl::OnCheckChanged(CLauncherCheckBox* box, int checked)
{
    if (box != m_checkBox)
        return;
    if (!m_systems->SetConnectAutomaticallyAndSave(checked)) {
        // The file keeps the old value: so does the box.
        box->SetChecked(!checked);
        if (m_owner != nullptr)
            m_owner->ShowMessage(kAutoConnectNotSavedText);
    }
}

void CControllerListCtrl::LayoutChildren(const CTQRect& rect, int layout)
{
    const int boxH = ScaleSize(kCheckBoxHeight);
    const int margin = ScaleSize(kCheckBoxMargin);
    m_checkBox->PlaceInRect(CTQRect(rect.x, rect.y + rect.dy - margin - boxH, rect.dx, boxH), layout);
    m_scroll->PlaceInRect(rect, layout);

    const int rowH = ScaleSize(CControllerCell::kHeight);
    const int count = int(m_rows.size());
    const int contentH = count * rowH > rect.dy ? count * rowH : rect.dy;
    m_scroll->SetContentSize(layout, rect.dx, contentH);
    const int rowW = count * rowH > rect.dy ? rect.dx - ScaleSize(kScrollBarRoom) : rect.dx;
    for (int i = 0; i < count; ++i)
        m_rows[size_t(i)]->PlaceInRect(CTQRect(0, rowH * i, rowW, rowH), layout);
}

void CControllerListCtrl::OnUserAction()
{
    for (CControllerCell* r : m_rows)
        if (r->IsFailed()) {
            m_wake->Post();
            return;
        }
}

void CControllerListCtrl::OnTimer()
{
    // Before anything is taken: what is posted from now on comes again.
    m_wake->Taken();
    CSurfRoot* root = GetSurfRoot();
    if (root == nullptr)
        return;
    CTQLock lock(root->GetRenderLock());
    for (const DiscoveryEvent& e : m_discovery->TakeEvents()) {
        CControllerCell* row = nullptr;
        for (CControllerCell* r : m_rows)
            if (r->GetDiscoveryId() == e.id)
                row = r;
        if (row == nullptr)
            continue;
        if (e.kind == DiscoveryEvent::kMarkers) {
            row->SetMarkers(e.local, e.online, e.address);
        } else if (e.kind == DiscoveryEvent::kAutoConnect && !IsEditMode()) {
            DiscoveryEvent markers;
            if (m_discovery->GetMarkers(e.id, &markers))
                row->SetMarkers(markers.local, markers.online, markers.address);
            ConnectCell(row);
        }
    }
    // A row may reset the list (and so every row) from its Poll.
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i]->Poll();
}
