#include "tq_graphics/thin_client/surf/launcher/launch_netscan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "tq_comm/syslocator.h"
#include "tq_util/sockpair.h"
#include "tq_util/tqtime.h"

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
    const std::string_view name = LocatorReplyName(reply.data(), reply.size());
    std::u16string out;
    out.reserve(name.size());
    for (char c : name)
        out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}
