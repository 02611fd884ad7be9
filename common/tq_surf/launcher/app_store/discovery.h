// Finding the saved systems while the launcher's list is idle.
//
// Two threads keep each system's markers current:
// - "DiscoThread:Local" broadcasts the locator request (i32 1, i32 0) to
//   UDP port 1444 once a second, on the destinations of local search
//   (syslocator.h: every broadcast address and 127.255.255.255, or only the
//   loopback port that tests set), and takes the 40-byte replies: a reply
//   whose name (bytes 12-39, read within that field) equals a system's name
//   marks it local, with the controller's link address = the sender's
//   address with the reply's port (bytes 8-9). A system not heard for 5 s
//   loses the mark. Between requests it waits for replies alone, until the
//   next request or the next mark to expire.
// - "DiscoThread:STUN" asks the relay service about each system: once the
//   client's network state is known (GetClientNetworkState gives 4 or 5),
//   every system gets a 65-byte status query (149 and the name, zero-filled,
//   cut at 64 bytes) on a UDP socket of its own, sent to the relay server
//   the pool names for it. Only a datagram from that server counts: 150
//   marks the system online, 151 offline; no answer within 500 ms clears
//   the mark. Answers are asked again after 500 ms (no answer), 5 s
//   (offline) and 10 s (online).
// Neither thread touches a widget. Changes are queued; the main thread takes
// them with TakeEvents (after the notify callback, if set, has woken it).
//
// Automatic connection (the "Connect Automatically" option, or the demo
// account) is decided here: when it is allowed, exactly one system is
// known, that system has a name and it turns from unreachable to reachable,
// one kAutoConnect event is queued, the permission is used up and discovery
// stops. A controller that answers without a name is never connected to.
//
// Threads: every public method belongs to the main thread, except that the
// notify callback runs on the discovery threads. Stop() sets the stop flag,
// wakes both threads and joins them. The threads hold the shared state
// themselves, so nothing they use is freed under them. The relay pool is
// used by the relay thread alone while discovery runs: stop discovery
// before a connection attempt uses the pool.
#pragma once

#include "platform/os/socket.h"
#include "tq_core/os/tqthread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CServerPool;

constexpr uint16_t kDiscoveryPort = 1444;

struct DiscoveryEvent {
    enum Kind { kMarkers, kAutoConnect };
    Kind kind = kMarkers;
    int id = 0;
    bool local = false;  // answers on the local network
    bool online = false; // the relay service reports it active
    // The controller's link address from its last local reply (family 0
    // when none was heard).
    platform::SockAddrV4 address;
};

struct DiscoveryOptions {
    uint16_t port = kDiscoveryPort;
    uint32_t requestPeriodMs = 1000; // local requests
    uint32_t waitMs = 500;           // longest wait of the relay thread
    uint32_t localExpiryMs = 5000;   // local mark kept after the last reply
    uint32_t queryWaitMs = 500;      // a status query unanswered: offline
    uint32_t noAnswerRetryMs = 500;  // then ask again after
    uint32_t offlineRetryMs = 5000;
    uint32_t onlineRetryMs = 10000;
    // Millisecond ticks (TQGetTickCount when empty); tests turn the clock.
    std::function<uint32_t()> clock;
};

class CSystemDiscovery {
public:
    // pool: the session's relay server pool (a reference is taken); null
    // means no relay status.
    explicit CSystemDiscovery(CServerPool* pool, const DiscoveryOptions& options = DiscoveryOptions());
    virtual ~CSystemDiscovery();
    CSystemDiscovery(const CSystemDiscovery&) = delete;
    CSystemDiscovery& operator=(const CSystemDiscovery&) = delete;

    // The systems to look for, each under an id of the caller's choice and
    // its name key (8-bit text). A changed name clears its markers.
    void AddSystem(int id, const std::string& nameKey);
    void UpdateSystem(int id, const std::string& nameKey);
    void RemoveSystem(int id);

    // Permission for one automatic connection (see above).
    void SetAutoConnect(bool allowed);
    bool GetAutoConnect() const;

    // Starts both threads (each only when not running); false when no wake
    // socket could be made (discovery then does not run).
    bool Start();
    // Stops and joins both threads. The markers are kept.
    void Stop();
    bool IsRunning() const;

    // Called on a discovery thread after it queued an event. A callback
    // replaced while the threads run may still be running until Stop()
    // returns.
    void SetNotify(std::function<void()> notify);
    // The events queued since the last call, oldest first. A system's
    // marker changes are merged into one event holding its latest state.
    std::vector<DiscoveryEvent> TakeEvents();
    // A system's markers now; false for an unknown id.
    bool GetMarkers(int id, DiscoveryEvent* markers) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    CTQThread m_localThread;
    CTQThread m_relayThread;
};

// The 8-bit name key of a saved name: its characters as bytes when each is
// below 256, else its UTF-8 form.
std::string DiscoveryNameKey(const char16_t* name);
