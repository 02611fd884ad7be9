#include "tq_surf/launcher/launch_netscan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "tq_comm/syslocator.h"
#include "tq_core/util/sockpair.h"
#include "tq_core/util/tqtime.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/app_store/discovery.h"
#include "tq_surf/launcher/launch_addctlr.h"
#include "tq_surf/launcher/launcher_scroll.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

namespace {

// The thread ends within one wait; the join allows well beyond that.
constexpr uint32_t kJoinMs = 5000;
constexpr size_t kThreadStack = 256 * 1024;

struct Entry {
    std::array<uint8_t, 40> reply{};
    uint32_t lastSeen = 0;
};

} // namespace

struct CNetScanner::State {
    explicit State(const NetScanOptions& o) : options(o) {}

    uint32_t Now() const { return options.clock ? options.clock() : TQGetTickCount(); }

    void Run();
    // Scan thread: one reply (or none) taken into the list; expired entries
    // dropped. True when events were queued.
    bool Step(const uint8_t* reply);

    const NetScanOptions options;
    std::atomic<bool> running{false};
    CSockPair wake;
    // The scan thread's own list.
    std::vector<Entry> entries;

    std::mutex lock; // guards what follows
    std::vector<NetScanEvent> events;
    std::function<void()> notify;
};

bool CNetScanner::State::Step(const uint8_t* reply)
{
    std::vector<NetScanEvent> changes;
    const uint32_t now = Now();
    // Expired entries first, so that a full list makes room at once.
    for (auto it = entries.begin(); it != entries.end();) {
        if (now - it->lastSeen > options.expiryMs) {
            changes.push_back({NetScanEvent::kRemove, it->reply});
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    if (reply != nullptr) {
        auto same = std::find_if(entries.begin(), entries.end(), [reply](const Entry& e) {
            return std::memcmp(e.reply.data(), reply, e.reply.size()) == 0;
        });
        if (same != entries.end()) {
            same->lastSeen = now;
        } else if (entries.size() < options.maxEntries) {
            Entry e;
            std::memcpy(e.reply.data(), reply, e.reply.size());
            e.lastSeen = now;
            entries.push_back(e);
            changes.push_back({NetScanEvent::kAdd, e.reply});
        }
    }
    if (changes.empty())
        return false;
    std::lock_guard<std::mutex> guard(lock);
    events.insert(events.end(), changes.begin(), changes.end());
    return true;
}

void CNetScanner::State::Run()
{
    CSysLocator locator(options.requestPeriodMs);
    locator.SetPort(options.port);
    locator.SetWakeSocket(wake.GetReadSocket());
    uint8_t reply[kLocatorReplySize];
    while (running.load()) {
        // Find takes only 40-byte replies of type 2.
        const bool got = locator.Find(reply, options.waitMs);
        if (!running.load())
            break;
        wake.Drain();
        if (!Step(got ? reply : nullptr))
            continue;
        std::function<void()> n;
        {
            std::lock_guard<std::mutex> guard(lock);
            n = notify;
        }
        if (n)
            n();
    }
}

namespace {

using StatePtr = std::shared_ptr<CNetScanner::State>;

uint32_t ScanThread(void* param)
{
    std::unique_ptr<StatePtr> state(static_cast<StatePtr*>(param));
    (*state)->Run();
    return 0;
}

} // namespace

CNetScanner::CNetScanner(const NetScanOptions& options) : m_state(std::make_shared<State>(options))
{}

CNetScanner::~CNetScanner()
{
    Stop();
}

bool CNetScanner::Start()
{
    State& st = *m_state;
    if (st.wake.GetReadSocket() < 0)
        return false;
    if (m_thread.IsRunning())
        return true;
    st.wake.Drain();
    st.running.store(true);
    // The thread holds its own share of the state: one that would not end
    // in time is left running on it, never on freed memory.
    m_thread.Start(ScanThread, new StatePtr(m_state), kThreadStack, "LocalDiscovery");
    return true;
}

void CNetScanner::Stop()
{
    m_state->running.store(false);
    m_state->wake.Signal();
    m_thread.WaitOrKill(kJoinMs);
}

bool CNetScanner::IsRunning()
{
    return m_thread.IsRunning();
}

void CNetScanner::SetNotify(std::function<void()> notify)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->notify = std::move(notify);
}

std::vector<NetScanEvent> CNetScanner::TakeEvents()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    std::vector<NetScanEvent> out;
    out.swap(m_state->events);
    return out;
}

std::u16string NetScanReplyName(const std::array<uint8_t, 40>& reply)
{
    return LocatorNameText(LocatorReplyName(reply.data(), reply.size()));
}

std::u16string LocatorNameText(std::string_view name)
{
    std::u16string out;
    out.reserve(name.size());
    for (char c : name)
        out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}

// ---- the page ------------------------------------------------------------------------

namespace {

// Room for the scroll bar beside rows that do not fit.
constexpr int kScrollBarRoom = 24;
constexpr int kColumnWidth = 400;

// Whether a saved system has exactly this 8-bit name.
bool IsSaved(CControllerList* systems, std::string_view name)
{
    if (systems == nullptr)
        return false;
    for (int i = 0; i < systems->GetCount(); ++i) {
        CSavedSystemDef* s = systems->GetAt(i);
        if (s != nullptr && DiscoveryNameKey(s->m_name.GetWide()) == name)
            return true;
    }
    return false;
}

} // namespace

CLocalSystemCell::CLocalSystemCell(CSurf* parent, CUserLaunchAddCtlr* addPage, const std::array<uint8_t, 40>& reply,
                                   bool selectable)
    : CLauncherSurf(parent), m_addPage(addPage), m_reply(reply)
{
    m_name = AddText(NetScanReplyName(reply), 0, SURF_TEXTF_VCENTER);
    if (selectable) {
        m_select = new CLauncherButton(this, u"Select", LAUNCHER_BUTTON_PILL);
        AppendChild(m_select);
    }
}

std::u16string CLocalSystemCell::GetName() const
{
    return NetScanReplyName(m_reply);
}

void CLocalSystemCell::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    r.Inset(0, ScaleSize(4));
    if (m_select != nullptr)
        m_select->PlaceInRect(r.SplitRight(2 * r.dy, 0, true), layout);
    m_name->PlaceInRect(r, layout);
}

int CLocalSystemCell::OnChildCommand(CSurf* child)
{
    if (child == nullptr || child != m_select || m_addPage == nullptr)
        return 0;
    m_addPage->SelectSystem(GetName());
    return 1;
}

CUserLaunchNetScan::CUserLaunchNetScan(CUserLaunchPage* page, const CTQRect& rect0, const CTQRect& rect1,
                                       CControllerList* systems, CUserLaunchAddCtlr* addPage,
                                       const NetScanOptions& options)
    : CUserLaunchContent(page, rect0, rect1), m_systems(systems), m_addPage(addPage),
      m_scanner(std::make_unique<CNetScanner>(options))
{
    m_heading = AddText(u"Local Systems", 0, SURF_TEXTF_VCENTER);
    m_separator = new CHzSeparator(this);
    AppendChild(m_separator);
    m_scroll = new CLauncherScrollSurf(this);
    AppendChild(m_scroll);
    // The scan thread only queues; the rows change here, on the main
    // thread, when the poll timer takes its events.
    m_scanner->Start();
    if (CSurfRoot* root = GetSurfRoot())
        root->AddTimer(this, kPollMs, 1);
}

CUserLaunchNetScan::~CUserLaunchNetScan()
{
    m_scanner->Stop();
}

CUserLaunchMenubar* CUserLaunchNetScan::CreateMenubar(CUserLaunchPage* page, const CTQRect& bar0, const CTQRect& bar1)
{
    return new CNetScanMenubar(page, this, bar0, bar1);
}

CLocalSystemCell* CUserLaunchNetScan::GetRow(int index) const
{
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)] : nullptr;
}

void CUserLaunchNetScan::OnTimer()
{
    std::vector<NetScanEvent> events = m_scanner->TakeEvents();
    if (events.empty())
        return;
    CSurfRoot* root = GetSurfRoot();
    if (root == nullptr)
        return;
    CTQLock lock(root->GetRenderLock());
    for (const NetScanEvent& e : events) {
        if (e.kind == NetScanEvent::kAdd) {
            const std::string_view name = LocatorReplyName(e.reply.data(), e.reply.size());
            auto* row = new CLocalSystemCell(m_scroll, m_addPage, e.reply, !IsSaved(m_systems, name));
            m_scroll->AppendChild(row);
            m_rows.push_back(row);
            continue;
        }
        for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
            if ((*it)->GetReply() != e.reply)
                continue;
            m_scroll->RemoveChild(*it);
            root->AddToGarbage(*it);
            m_rows.erase(it);
            break;
        }
    }
    Relayout();
}

void CUserLaunchNetScan::LayoutChildren(const CTQRect& rect, int layout)
{
    const int column = ScaleSize(kColumnWidth);
    CTQRect head = rect.TopPart(int(int64_t(rect.dy) * 40 / 100));
    head.ShrinkWidth(column);
    m_separator->PlaceInRect(head.SplitBottom(2, 0, true), layout);
    m_heading->PlaceInRect(head.SplitBottom(m_heading->GetFontSize(), 0, true), layout);

    CTQRect list(rect.x, rect.y + int(int64_t(rect.dy) * 40 / 100), rect.dx,
                 rect.dy - int(int64_t(rect.dy) * 40 / 100));
    list.ShrinkWidth(column);
    m_scroll->PlaceInRect(list, layout);
    const int rowH = ScaleSize(CLocalSystemCell::kHeight);
    const int count = int(m_rows.size());
    const bool overflow = int64_t(count) * rowH > list.dy;
    m_scroll->SetContentSize(layout, list.dx, overflow ? count * rowH : list.dy);
    const int rowW = overflow ? list.dx - ScaleSize(kScrollBarRoom) : list.dx;
    for (int i = 0; i < count; ++i)
        m_rows[size_t(i)]->PlaceInRect(CTQRect(0, rowH * i, rowW, rowH), layout);
}

// ---- CNetScanMenubar -----------------------------------------------------------------

CNetScanMenubar::CNetScanMenubar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& rect0,
                                 const CTQRect& rect1)
    : CUserLaunchMenubar(page, content, rect0, rect1)
{
    m_back = new CLauncherButton(this, 13, LAUNCHER_BUTTON_PRESS_ONLY);
    AppendChild(m_back);
    m_title = AddText(u"Scanning Local Network", 1, SURF_TEXTF_CENTER | SURF_TEXTF_VCENTER);
    m_spinner = new CSurfWaitGraphic2(this, NewLocalSurfId(), CTQRect(), CTQRect(), 2);
    AppendChild(m_spinner);
    m_spinner->StartAnimation();
}

void CNetScanMenubar::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    r.Inset(ScaleSize(8), ScaleSize(8));
    m_title->PlaceInRect(r, layout);
    const CTQRect backSquare = r.LeftPart(r.dy);
    m_back->PlaceInRect(backSquare, layout);
    // The spinner sits 8 pixels left of the centred title text, or at the
    // bar's right end when it would meet the back button there.
    int textWidth = 0, textHeight = 0;
    m_title->GetSize(layout, &textWidth, &textHeight);
    const int side = ScaleSize(kSpinner);
    const int y = rect.y + (rect.dy - side) / 2;
    int x = r.x + (r.dx - textWidth) / 2 - ScaleSize(8) - side;
    if (x < backSquare.x + backSquare.dx)
        x = rect.x + rect.dx - ScaleSize(8) - side;
    m_spinner->SetRect(CTQRect(x, y, side, side), layout);
}

CSurf* CNetScanMenubar::GetEscapeButton()
{
    return m_back;
}

int CNetScanMenubar::OnChildCommand(CSurf* child)
{
    if (child == nullptr || child != m_back)
        return 0;
    m_content->PopPage();
    return 1;
}
