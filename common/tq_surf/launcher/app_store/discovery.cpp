#include "tq_surf/launcher/app_store/discovery.h"

#include "platform/os/utf.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/relaypackets.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_comm/syslocator.h"
#include "tq_comm/tqserver.h"
#include "tq_core/os/tqthread.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/sockpair.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Relay states of one system.
enum RelayState : int {
    kRelayIdle = 0,     // no query out
    kRelayAsked = 1,    // query sent, waiting
    kRelayNoAnswer = 2, // none came in time
    kRelayOffline = 3,
    kRelayOnline = 4,
};

// A query socket found open when a new query is due.
constexpr int kReportQueryOpen = 331;
// The threads end within one wait; the join waits well beyond that.
constexpr uint32_t kJoinMs = 5000;
constexpr size_t kThreadStack = 256 * 1024;

struct System {
    int id = 0;
    std::string name;
    uint32_t serial = 0; // changes with the name
    bool local = false;
    uint32_t localTick = 0;
    bool online = false;
    int relayState = kRelayIdle;
    uint32_t relayTick = 0;
    platform::SockAddrV4 address;
};

bool Reachable(const System& s)
{
    return s.local || s.online;
}

// The relay thread's own part of a query: its socket and whom it asked.
struct Query {
    platform::Socket socket = platform::kNoSocket;
    platform::SockAddrV4 server;
    uint32_t serial = 0; // of the system when it was asked
};

} // namespace

struct CSystemDiscovery::State {
    explicit State(CServerPool* p, const DiscoveryOptions& o) : pool(p), options(o)
    {
        if (pool != nullptr)
            pool->AddRef();
    }
    ~State()
    {
        if (pool != nullptr)
            pool->Release();
    }

    uint32_t Now() const { return options.clock ? options.clock() : TQGetTickCount(); }
    uint32_t Since(uint32_t tick) const { return Now() - tick; }

    System* Find(int id)
    {
        for (System& s : systems)
            if (s.id == id)
                return &s;
        return nullptr;
    }
    const System* Find(int id) const { return const_cast<State*>(this)->Find(id); }

    // Under the lock: queues the system's markers, merged with a pending
    // marker event of the same system.
    void QueueMarkers(const System& s)
    {
        DiscoveryEvent e;
        e.id = s.id;
        e.local = s.local;
        e.online = s.online;
        e.address = s.address;
        for (DiscoveryEvent& pending : events)
            if (pending.kind == DiscoveryEvent::kMarkers && pending.id == s.id) {
                pending = e;
                return;
            }
        events.push_back(e);
    }

    // Under the lock, after a system turned reachable: the one automatic
    // connection, when it is allowed.
    bool MaybeAutoConnect(const System& s)
    {
        if (!autoConnect || systems.size() != 1 || s.name.empty())
            return false;
        autoConnect = false;
        DiscoveryEvent e;
        e.kind = DiscoveryEvent::kAutoConnect;
        e.id = s.id;
        e.local = s.local;
        e.online = s.online;
        e.address = s.address;
        events.push_back(e);
        running.store(false);
        localWake.Signal();
        relayWake.Signal();
        return true;
    }

    void Notify()
    {
        std::function<void()> n;
        {
            std::lock_guard<std::mutex> guard(lock);
            n = notify;
        }
        if (n)
            n();
    }

    // Under the lock: local marks not refreshed in time are dropped.
    bool ExpireLocal()
    {
        bool changed = false;
        for (System& s : systems)
            if (s.local && Since(s.localTick) > options.localExpiryMs) {
                s.local = false;
                QueueMarkers(s);
                changed = true;
            }
        return changed;
    }

    // How long the local thread may wait for a reply: until its next
    // request or the next local mark to expire, whichever comes first;
    // nothing else changes before then.
    uint32_t LocalWaitMs(const CSysLocator& locator) const
    {
        uint32_t wait = locator.GetMsToNextRequest();
        std::lock_guard<std::mutex> guard(lock);
        for (const System& s : systems) {
            if (!s.local)
                continue;
            const uint32_t since = Since(s.localTick);
            wait = std::min(wait, since > options.localExpiryMs ? 0 : options.localExpiryMs - since + 1);
        }
        return wait;
    }

    void RunLocal();
    // lookup: ends the thread's wait for a relay server's name.
    void RunRelay(platform::LookupCancel* lookup);
    bool LearnNetworkState(platform::LookupCancel* lookup);

    CServerPool* pool;
    const DiscoveryOptions options;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false}; // ends a network-state probe early
    CSockPair localWake;
    CSockPair relayWake;

    mutable std::mutex lock; // guards everything below
    std::vector<System> systems;
    std::vector<DiscoveryEvent> events;
    bool autoConnect = false;
    std::function<void()> notify;
    // The relay thread's look-up cancel while it runs: Stop cancels it.
    platform::LookupCancel* relayLookup = nullptr;
};

namespace {

using StatePtr = std::shared_ptr<CSystemDiscovery::State>;

uint32_t LocalThread(void* param)
{
    std::unique_ptr<StatePtr> state(static_cast<StatePtr*>(param));
    (*state)->RunLocal();
    return 0;
}

uint32_t RelayThread(void* param)
{
    std::unique_ptr<StatePtr> state(static_cast<StatePtr*>(param));
    CSystemDiscovery::State& st = **state;
    // A relay server's name that never answers holds the resolver for half
    // a minute and more; Stop leaves that wait at once.
    platform::LookupCancel lookup;
    {
        std::lock_guard<std::mutex> guard(st.lock);
        st.relayLookup = &lookup;
        if (st.stopping.load())
            lookup.Cancel();
    }
    st.RunRelay(&lookup);
    {
        std::lock_guard<std::mutex> guard(st.lock);
        if (st.relayLookup == &lookup)
            st.relayLookup = nullptr;
    }
    return 0;
}

} // namespace

void CSystemDiscovery::State::RunLocal()
{
    CSysLocator locator(options.requestPeriodMs);
    locator.SetPort(options.port);
    locator.SetWakeSocket(localWake.GetReadSocket());
    uint8_t reply[kLocatorReplySize];
    while (running.load()) {
        const bool got = locator.Find(reply, LocalWaitMs(locator));
        if (!running.load())
            break;
        localWake.Drain();
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (got) {
                // The name is read within its 28 bytes; a controller that
                // sends none matches no system.
                const std::string_view name = LocatorReplyName(reply, kLocatorReplySize);
                platform::SockAddrV4 address = locator.GetLastSender();
                address.port = platform::HostToNet16(tqbytes::GetLE16(reply + 8));
                for (System& s : systems) {
                    if (name.empty() || s.name != name)
                        continue;
                    const bool wasUnreachable = !Reachable(s);
                    const bool moved = std::memcmp(&s.address, &address, sizeof address) != 0;
                    s.local = true;
                    s.localTick = Now();
                    s.address = address;
                    if (wasUnreachable || moved) {
                        QueueMarkers(s);
                        changed = true;
                    }
                    if (wasUnreachable && MaybeAutoConnect(s))
                        break;
                }
            }
            changed = ExpireLocal() || changed;
        }
        if (changed)
            Notify();
    }
}

bool CSystemDiscovery::State::LearnNetworkState(platform::LookupCancel* lookup)
{
    RelayLimits limits;
    limits.stop = &stopping;
    limits.lookup = lookup;
    // Stop sets `stopping`, then signals: a probe waiting for the relay
    // server ends at once.
    limits.wake = relayWake.GetReadSocket();
    while (running.load()) {
        const int state = GetClientNetworkState(pool, nullptr, limits, SystemDatagramPorts());
        if (state == NETSTATE_SAME_PORT || state == NETSTATE_PORT_CHANGES)
            return true;
        relayWake.WaitSignal(int(options.waitMs));
    }
    return false;
}

void CSystemDiscovery::State::RunRelay(platform::LookupCancel* lookup)
{
    if (pool == nullptr || !LearnNetworkState(lookup))
        return;
    std::map<int, Query> queries;
    auto close = [&queries](std::map<int, Query>::iterator it) {
        platform::Close(it->second.socket);
        return queries.erase(it);
    };
    uint8_t buffer[kRelayReceiveBytes];
    while (running.load()) {
        // What is due, decided under the lock; the sockets are handled
        // outside it (a name lookup may take a while).
        struct Ask {
            int id;
            uint32_t serial;
            std::string name;
        };
        std::vector<Ask> ask;
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Queries of systems removed or renamed meanwhile.
            for (auto it = queries.begin(); it != queries.end();) {
                const System* s = Find(it->first);
                it = s == nullptr || s->serial != it->second.serial ? close(it) : std::next(it);
            }
            for (System& s : systems) {
                // A name typed as an address is reached there: the relay
                // service is not asked about it.
                if (ParseTypedSystemAddress(s.name, nullptr))
                    continue;
                const uint32_t age = Since(s.relayTick);
                if ((s.relayState == kRelayNoAnswer && age > options.noAnswerRetryMs) ||
                    (s.relayState == kRelayOffline && age > options.offlineRetryMs) ||
                    (s.relayState == kRelayOnline && age > options.onlineRetryMs)) {
                    s.relayState = kRelayIdle;
                    s.relayTick = Now();
                }
                if (s.relayState == kRelayIdle) {
                    auto open = queries.find(s.id);
                    if (open != queries.end()) {
                        ReportAssert("controllerlist", kReportQueryOpen, 1);
                        close(open);
                    }
                    ask.push_back({s.id, s.serial, s.name});
                    s.relayTick = Now();
                    s.relayState = kRelayAsked;
                } else if (s.relayState == kRelayAsked && Since(s.relayTick) > options.queryWaitMs) {
                    auto open = queries.find(s.id);
                    if (open != queries.end())
                        close(open);
                    s.relayTick = Now();
                    s.relayState = kRelayNoAnswer;
                    if (s.online) {
                        s.online = false;
                        QueueMarkers(s);
                        changed = true;
                    }
                }
            }
        }
        if (changed)
            Notify();
        for (const Ask& a : ask) {
            ServerEntry* server = a.name.empty() ? nullptr : pool->GetServerForSystem(a.name.c_str(), lookup);
            Query q;
            q.serial = a.serial;
            if (server == nullptr || !GetServerAddress(*server, &q.server))
                continue;
            q.socket = platform::OpenUdp();
            uint8_t request[kFindRequestBytes];
            const size_t n = BuildStatusQuery(a.name.c_str(), request);
            if (q.socket == platform::kNoSocket || platform::SendTo(q.socket, request, n, q.server) != long(n)) {
                platform::Close(q.socket);
                continue;
            }
            queries[a.id] = q;
        }

        // Every query socket and the wake together: poll has no set limit.
        std::vector<platform::Socket> sockets = {relayWake.GetReadSocket()};
        std::vector<int> ids = {0};
        for (const auto& q : queries) {
            sockets.push_back(q.second.socket);
            ids.push_back(q.first);
        }
        std::unique_ptr<bool[]> ready(new bool[sockets.size()]);
        if (platform::PollReadableSet(sockets.data(), ready.get(), sockets.size(), int(options.waitMs)) <= 0)
            continue;
        if (ready[0])
            relayWake.Drain();
        if (!running.load())
            break;
        for (size_t i = 1; i < sockets.size(); ++i) {
            if (!ready[i])
                continue;
            auto it = queries.find(ids[i]);
            platform::SockAddrV4 from;
            const long got = platform::RecvFrom(it->second.socket, buffer, sizeof buffer, &from);
            // Only the server asked may answer; anything else is dropped and
            // the query keeps waiting.
            if (got < 1 || std::memcmp(from.addr, it->second.server.addr, 4) != 0 ||
                from.port != it->second.server.port)
                continue;
            if (buffer[0] != STUN_STATUS_ONLINE && buffer[0] != STUN_STATUS_OFFLINE)
                continue;
            const uint32_t serial = it->second.serial;
            close(it);
            const bool online = buffer[0] == STUN_STATUS_ONLINE;
            bool changedHere = false;
            {
                std::lock_guard<std::mutex> guard(lock);
                System* s = Find(ids[i]);
                if (s == nullptr || s->serial != serial || s->relayState != kRelayAsked)
                    continue;
                const bool wasUnreachable = !Reachable(*s);
                s->relayState = online ? kRelayOnline : kRelayOffline;
                s->relayTick = Now();
                if (s->online != online) {
                    s->online = online;
                    QueueMarkers(*s);
                    changedHere = true;
                }
                if (online && wasUnreachable)
                    MaybeAutoConnect(*s);
            }
            if (changedHere)
                Notify();
        }
    }
    for (auto it = queries.begin(); it != queries.end();)
        it = close(it);
}

// ---------------------------------------------------------------------------

CSystemDiscovery::CSystemDiscovery(CServerPool* pool, const DiscoveryOptions& options)
    : m_state(std::make_shared<State>(pool, options))
{}

CSystemDiscovery::~CSystemDiscovery()
{
    Stop();
}

void CSystemDiscovery::AddSystem(int id, const std::string& nameKey)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->Find(id) != nullptr)
        return;
    System s;
    s.id = id;
    s.name = nameKey;
    s.relayTick = m_state->Now();
    m_state->systems.push_back(s);
}

void CSystemDiscovery::UpdateSystem(int id, const std::string& nameKey)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        System* s = m_state->Find(id);
        if (s == nullptr || s->name == nameKey)
            return;
        // Whatever was learnt was about the old name.
        s->name = nameKey;
        ++s->serial;
        changed = Reachable(*s);
        s->local = false;
        s->online = false;
        s->address = platform::SockAddrV4();
        s->relayState = kRelayIdle;
        s->relayTick = m_state->Now();
        if (changed)
            m_state->QueueMarkers(*s);
    }
}

void CSystemDiscovery::RemoveSystem(int id)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    auto& systems = m_state->systems;
    for (auto it = systems.begin(); it != systems.end(); ++it)
        if (it->id == id) {
            systems.erase(it);
            break;
        }
    // A pending event about it is of no use any more.
    auto& events = m_state->events;
    for (auto it = events.begin(); it != events.end();)
        it = it->id == id ? events.erase(it) : std::next(it);
}

void CSystemDiscovery::SetAutoConnect(bool allowed)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->autoConnect = allowed;
}

bool CSystemDiscovery::GetAutoConnect() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->autoConnect;
}

bool CSystemDiscovery::Start()
{
    State& st = *m_state;
    if (st.localWake.GetReadSocket() < 0 || st.relayWake.GetReadSocket() < 0)
        return false;
    // Threads that ended on their own (an automatic connection) are joined
    // before new ones start.
    if (!st.running.load())
        Stop();
    st.localWake.Drain();
    st.relayWake.Drain();
    st.stopping.store(false);
    st.running.store(true);
    if (!m_localThread.IsRunning())
        m_localThread.Start(LocalThread, new StatePtr(m_state), kThreadStack, "DiscoThread:Local");
    if (!m_relayThread.IsRunning())
        m_relayThread.Start(RelayThread, new StatePtr(m_state), kThreadStack, "DiscoThread:STUN");
    return true;
}

void CSystemDiscovery::Stop()
{
    State& st = *m_state;
    st.running.store(false);
    st.stopping.store(true);
    st.localWake.Signal();
    st.relayWake.Signal();
    {
        std::lock_guard<std::mutex> guard(st.lock);
        if (st.relayLookup != nullptr)
            st.relayLookup->Cancel();
    }
    // A thread that would not end in time is left running on its own share
    // of the state.
    m_localThread.WaitOrKill(kJoinMs);
    m_relayThread.WaitOrKill(kJoinMs);
}

bool CSystemDiscovery::IsRunning() const
{
    return m_state->running.load();
}

void CSystemDiscovery::SetNotify(std::function<void()> notify)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->notify = std::move(notify);
}

std::vector<DiscoveryEvent> CSystemDiscovery::TakeEvents()
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    std::vector<DiscoveryEvent> out;
    out.swap(m_state->events);
    return out;
}

bool CSystemDiscovery::GetMarkers(int id, DiscoveryEvent* markers) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    const System* s = m_state->Find(id);
    if (s == nullptr)
        return false;
    *markers = DiscoveryEvent();
    markers->id = id;
    markers->local = s->local;
    markers->online = s->online;
    markers->address = s->address;
    return true;
}

std::string DiscoveryNameKey(const char16_t* name)
{
    std::u16string_view text(name != nullptr ? name : u"");
    std::string key;
    for (char16_t c : text) {
        if (c > 0xFF)
            return platform::Utf16ToUtf8(text);
        key.push_back(char(c));
    }
    return key;
}
