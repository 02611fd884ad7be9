// CTQServer: connecting by name, through the relay service, and
// re-establishing a dropped link.
#include "tq_comm/tqserver.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_comm/syslocator.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"

namespace {

// A pass of the ConnectByName loop takes at least this long, so that it
// never spins when the local search returns at once (no socket).
constexpr int kMinPassMs = 50;

// Counts a connect in progress for StopConnecting.
class ConnectingScope {
public:
    explicit ConnectingScope(std::atomic<int>& count) : m_count(count) { m_count.fetch_add(1); }
    ~ConnectingScope() { m_count.fetch_sub(1); }
    ConnectingScope(const ConnectingScope&) = delete;
    ConnectingScope& operator=(const ConnectingScope&) = delete;

private:
    std::atomic<int>& m_count;
};

// Digits and dots only, exactly three dots: typed as an address.
bool LooksDotted(const std::string& name)
{
    int dots = 0;
    for (char c : name) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

platform::SockAddrV4 AddressFromParsed(uint32_t ip, uint16_t port)
{
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.port = platform::HostToNet16(port);
    for (int i = 0; i < 4; ++i)
        a.addr[i] = uint8_t(ip >> (8 * i));
    return a;
}

// The text as 8-bit; false when it holds characters above 255.
bool EightBit(const CTQString& text, std::string* out)
{
    CTQString copy(text);
    if (!copy.SetWidth(TQSTR_ANSI))
        return false;
    *out = copy.GetAnsi();
    return true;
}

} // namespace

bool ParseTypedSystemAddress(const std::string& name, platform::SockAddrV4* out)
{
    const size_t colon = name.find(':');
    const std::string host = name.substr(0, colon);
    if (!LooksDotted(host))
        return false;
    uint16_t port = kControllerPort;
    if (colon != std::string::npos) {
        const std::string digits = name.substr(colon + 1);
        if (digits.empty() || digits.size() > 5)
            return false;
        uint32_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + uint32_t(c - '0');
        }
        if (value == 0 || value > 65535)
            return false;
        port = uint16_t(value);
    }
    uint32_t ip = 0;
    uint16_t ignored = 0;
    if (ParseIPv4Port(host.c_str(), &ip, &ignored) != 1 || ip == 0)
        return false;
    if (out != nullptr)
        *out = AddressFromParsed(ip, port);
    return true;
}

void CTQServer::StopConnecting()
{
    m_stopConnecting.store(true);
    m_stopWake.Signal();
    if (m_connecting.load() > 0 && m_pConnection != nullptr) {
        // A set-up on the session's own connection gives up, and a login
        // waiting for the controller finds the link down.
        m_pConnection->RequestStop();
        m_pConnection->Abort();
    }
}

bool CTQServer::ConnectByName(CConnectionListener* listener)
{
    ConnectingScope scope(m_connecting);
    m_connectFailure = CONNECT_FAILED_STOPPED;
    if (m_stopConnecting.load())
        return false;
    std::string name;
    if (!EightBit(m_systemName, &name) || name.empty()) {
        DebugTraceError("ConnectByName: no system name that can be sent\n");
        m_connectFailure = CONNECT_FAILED_OTHER;
        return false;
    }

    // Typed address: connected directly.
    if (LooksDotted(name)) {
        uint32_t ip = 0;
        uint16_t port = 0;
        if (ParseIPv4Port(name.c_str(), &ip, &port) == 1 && ip != 0)
            return ConnectAddress(AddressFromParsed(ip, m_controllerPort), nullptr, kLocalConnectMs);
    }

    // Relay: the relay service, on a connection and thread of its own.
    const uint32_t start = TQGetTickCount();
    CKConnection relay(0, m_pPool->GetPath());
    relay.SetConnectDeadline(m_connectDeadlineMs);
    bool relayRunning = relay.StartConnectThread(name.c_str(), listener);

    // Local search: the local network at the same time.
    auto locator = std::make_unique<CSysLocator>(kLocatorPeriodMs);
    locator->SetWakeSocket(m_stopWake.Fd());

    // Why the attempt failed, when it does: what the system found on the
    // local network did, else what the relay attempt did, else nothing
    // answered.
    int localFailure = CONNECT_FAILED_NONE;
    int relayFailure = relayRunning ? CONNECT_FAILED_NONE : CONNECT_FAILED_OTHER;
    auto failed = [&] {
        if (m_stopConnecting.load())
            m_connectFailure = CONNECT_FAILED_STOPPED;
        else if (localFailure != CONNECT_FAILED_NONE)
            m_connectFailure = localFailure;
        else if (relayFailure != CONNECT_FAILED_NONE)
            m_connectFailure = relayFailure;
        else
            m_connectFailure = CONNECT_FAILED_NO_ANSWER;
        return false;
    };

    // Race: whichever answers first.
    for (;;) {
        const uint32_t passStart = TQGetTickCount();
        if (m_stopConnecting.load()) {
            relay.StopConnectThread();
            return failed();
        }
        if (GetTickDelta(start) > uint32_t(m_connectDeadlineMs)) {
            DebugTraceError("ConnectByName: no link to '%s' within %d ms\n", name.c_str(), m_connectDeadlineMs);
            relay.StopConnectThread();
            return failed();
        }
        if (relayRunning) {
            int r = relay.GetThreadResult();
            if (r == 1) {
                // The relay link becomes the session's.
                EmptyReceiveBuffer();
                m_address = platform::SockAddrV4();
                m_pConnection->TakeTransport(relay);
                // The attempt may have fetched a new relay list (and written
                // it to the file); the session's copy follows.
                if (relay.GetServerPool()->GetChecksum() != m_pPool->GetChecksum())
                    m_pPool->Load();
                if (m_stopConnecting.load()) {
                    m_pConnection->CloseConnection();
                    return failed();
                }
                if (Login(listener))
                    return true;
                m_pConnection->CloseConnection();
                return false;
            }
            if (r == 2) {
                relayRunning = false; // it has said why
                relayFailure = relay.GetConnectFailure();
            }
        }
        if (!relayRunning && GetTickDelta(start) > uint32_t(kRelayAloneMs))
            return failed();

        for (int i = 0; i < kSearchRepliesPerPass && !m_stopConnecting.load(); ++i) {
            uint8_t reply[kLocatorNamedReplySize];
            if (!locator->FindByName(reply, kFindByNameWaitMs))
                break;
            if (LocatorReplyName(reply, sizeof reply) != name)
                continue;
            if (relayRunning) {
                relay.StopConnectThread();
                relayRunning = false;
            }
            EmptyReceiveBuffer();
            platform::SockAddrV4 address;
            if (LocatorReplyAddress(reply, sizeof reply, &address) && ConnectAddress(address, nullptr, kLocalConnectMs))
                return true;
            localFailure = m_connectFailure.load();
        }
        // The rest of the pass, unless StopConnecting ends it.
        uint32_t spent = GetTickDelta(passStart);
        if (spent < uint32_t(kMinPassMs)) {
            const int rest = int(kMinPassMs - spent);
            if (platform::PollReadable(m_stopWake.Fd(), rest) < 0) // no wake descriptor
                std::this_thread::sleep_for(std::chrono::milliseconds(rest));
        }
    }
}

bool CTQServer::ConnectRelay(const CTQString& name, CConnectionListener* listener)
{
    ConnectingScope scope(m_connecting);
    m_connectFailure = CONNECT_FAILED_STOPPED;
    if (m_stopConnecting.load())
        return false;
    std::string text;
    if (!EightBit(name, &text)) {
        DebugTraceError("ConnectRelay: the name holds characters above 255\n");
        m_connectFailure = CONNECT_FAILED_OTHER;
        return false;
    }
    m_address = platform::SockAddrV4();
    EmptyReceiveBuffer();
    m_pConnection->SetConnectDeadline(m_connectDeadlineMs);
    if (!m_pConnection->ConnectByName(listener, text.c_str())) {
        m_connectFailure = m_pConnection->GetConnectFailure();
        return false;
    }
    if (!Login(listener)) {
        m_pConnection->CloseConnection();
        return false;
    }
    return true;
}

void CTQServer::AutoLocate()
{
    if (m_stopConnecting.load())
        return;
    // Loopback: a loopback start comes back on the local port.
    if (m_clientKind == CLIENT_KIND_LOOPBACK || m_loopback == 1) {
        platform::SockAddrV4 local;
        local.family = platform::kFamilyIPv4;
        local.port = platform::HostToNet16(m_controllerPort);
        local.addr[0] = 127;
        local.addr[3] = 1;
        if (!ConnectAddress(local, nullptr, 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(kAutoLocateRetryPauseMs));
        return;
    }

    // Local search: a controller on the local network that answers the search.
    if (m_pLocator == nullptr)
        m_pLocator = std::make_unique<CSysLocator>(kLocatorPeriodMs);
    std::string name;
    bool haveName = EightBit(m_systemName, &name) && !name.empty();
    for (int i = 0; i < kSearchRepliesPerPass; ++i) {
        uint8_t reply[kLocatorReplySize];
        if (!m_pLocator->Find(reply, kAutoLocateWaitMs))
            return; // the next pump tries again
        bool accept;
        if (haveName) {
            accept = LocatorReplyName(reply, sizeof reply) == name;
        } else {
            // Without a name: any controller, but not the kinds of unit
            // (2-5) or the flags (upper four bits) that mark one which does
            // not take viewers.
            uint8_t kind = reply[10];
            uint8_t flags = reply[11];
            accept = (kind < 2 || kind > 5) && (flags & 0xF0) == 0;
        }
        platform::SockAddrV4 address;
        if (!accept || !LocatorReplyAddress(reply, sizeof reply, &address))
            continue;
        // A blocking connect to a controller that vanished from the network
        // would hold the pumping thread (and shutdown) for minutes.
        if (ConnectAddress(address, nullptr, kLocalConnectMs)) {
            m_pLocator.reset();
            return;
        }
    }
}
