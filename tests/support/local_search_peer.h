// A stand-in for the controllers on the local network: one UDP socket that
// the viewer's local search reaches, while the search is kept on this
// machine (SetLocatorLoopbackOnly with the socket's port) for the peer's
// lifetime.
//
// The socket listens on every address: one bound to 127.0.0.1 is not handed
// the requests, which go to 127.255.255.255.
#pragma once

#include <vector>

#include "platform/os/socket.h"
#include "tq_comm/syslocator.h"

namespace kestrel_test {

class LocalSearchPeer {
public:
    LocalSearchPeer() : m_saved(GetLocatorLoopbackOnly())
    {
        m_socket = platform::OpenUdp();
        platform::SockAddrV4 any;
        any.family = platform::kFamilyIPv4;
        if (m_socket != platform::kNoSocket && platform::Bind(m_socket, any) &&
            platform::GetLocalAddress(m_socket, &m_address))
            SetLocatorLoopbackOnly(platform::NetToHost16(m_address.port));
    }
    ~LocalSearchPeer()
    {
        SetLocatorLoopbackOnly(m_saved);
        platform::Close(m_socket);
    }
    LocalSearchPeer(const LocalSearchPeer&) = delete;
    LocalSearchPeer& operator=(const LocalSearchPeer&) = delete;

    bool IsValid() const { return m_address.port != 0; }
    // One request within ms; false on time-out.
    bool Receive(std::vector<uint8_t>* request, int ms, platform::SockAddrV4* from = nullptr)
    {
        if (platform::PollReadable(m_socket, ms) <= 0)
            return false;
        request->resize(kLocatorReceiveSize);
        platform::SockAddrV4 f;
        long n = platform::RecvFrom(m_socket, request->data(), request->size(), &f);
        if (n < 0)
            return false;
        request->resize(size_t(n));
        if (from != nullptr)
            *from = f;
        return true;
    }
    bool SendTo(const platform::SockAddrV4& to, const std::vector<uint8_t>& reply)
    {
        return platform::SendTo(m_socket, reply.data(), reply.size(), to) == long(reply.size());
    }

private:
    uint16_t m_saved;
    platform::Socket m_socket = platform::kNoSocket;
    platform::SockAddrV4 m_address;
};

} // namespace kestrel_test
