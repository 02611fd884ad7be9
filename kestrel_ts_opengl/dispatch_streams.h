// The stream server's part of the shell: the program's server with its
// hooks into the session, the audio player and the surfs' audio feeds, and
// the handlers of its messages (20300 sub-codes 4-7 and 9-11, 20162).
//
// Threads: the handlers run on the thread that dispatches controller
// messages; the server is made and ended on the main thread.
#pragma once

#include <cstdint>
#include <memory>

class CDispatchTarget;
class CRTSPServer;
class CTQMSG;
class CTQServer;

// Makes the program's stream server (GetStreamServer) and installs the
// surfs' audio feeds on it; ending it removes both.
class CStreamServerSetup {
public:
    explicit CStreamServerSetup(CTQServer* session);
    ~CStreamServerSetup();
    CStreamServerSetup(const CStreamServerSetup&) = delete;
    CStreamServerSetup& operator=(const CStreamServerSetup&) = delete;

    CRTSPServer* GetServer() const { return m_server.get(); }

private:
    struct Feeds;
    std::unique_ptr<Feeds> m_feeds;
    std::unique_ptr<CRTSPServer> m_server;
};

// 20300 with surf id 0 and a stream-server sub-code (already read).
void HandleStreamServerData(CTQMSG* msg, uint32_t sub);

// 20162: u32 mode, u32 parameter.
void HandleEchoCancelMode(CDispatchTarget& wnd, CTQMSG* msg, int items);
