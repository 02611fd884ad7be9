// The camera view's port mode from the source's side, for the view's tests:
// the view set up from one camera record, the style that puts it in port
// mode on a port of the test process's own, and a UDP sender on the
// loopback that the view can be told is its stream's source.
#pragma once

#include "platform/os/socket.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_media/media/surf_rtsp.h"
#include "tq_media/rtsp/rtsp.h"
#include "tq_media/rtsp/rtsp_profile.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

namespace media_test {

// Sets the view up from one camera record that holds profile.
inline void InitFromProfile(CSurfRTSP* view, const CRTSPProfile& profile)
{
    CTQMSG record(0, 1, 0, 1);
    record.PutU32(0);
    record.PutByte(1);
    profile.Write(&record);
    record.Rewind();
    view->InitFromMessage(&record, 0);
}

// In port mode the view binds 9500 + the style's top byte (signed). The
// offset differs from one test process to the next; salt keeps the test
// programs that may run at the same time apart.
inline int8_t PortModeOffset(int salt)
{
    return int8_t((::getpid() + salt) % 250 - 125);
}

inline uint32_t PortModeStyle(int8_t offset)
{
    return kRtspStylePortMode | uint32_t(uint8_t(offset)) << 24;
}

// A UDP socket bound to 127.0.0.host (a port of its own) that sends to the
// view's port-mode port; closed with it.
class PortModeSender {
public:
    PortModeSender(int viewPort, uint8_t host = 1)
    {
        m_address.family = platform::kFamilyIPv4;
        m_address.addr[0] = 127;
        m_address.addr[3] = host;
        m_to = m_address;
        m_to.addr[3] = 1;
        m_to.port = platform::HostToNet16(uint16_t(viewPort));
    }
    ~PortModeSender() { platform::Close(m_socket); }
    PortModeSender(const PortModeSender&) = delete;
    PortModeSender& operator=(const PortModeSender&) = delete;

    bool Open()
    {
        m_socket = platform::OpenUdp();
        return m_socket != platform::kNoSocket && platform::Bind(m_socket, m_address);
    }

    // Tells the view that its stream comes from this sender: the stream
    // info's relay-path record, both paths this sender's address.
    void Announce(CSurfRTSP* view) const
    {
        platform::SockAddrV4 source;
        platform::GetLocalAddress(m_socket, &source);
        CTQMSG info(0, kMsgRtspStunData, 0, 1);
        info.PutU32(2);
        RelayPathPair pair{source, source};
        info.PutBytes(&pair, sizeof pair);
        info.Rewind();
        view->OnStreamInfo(&info);
    }

    // One picture's packets, each a datagram to the view's port.
    void Send(const std::vector<std::vector<uint8_t>>& packets) const
    {
        for (const std::vector<uint8_t>& p : packets)
            platform::SendTo(m_socket, p.data(), p.size(), m_to);
    }

private:
    platform::Socket m_socket = platform::kNoSocket;
    platform::SockAddrV4 m_address;
    platform::SockAddrV4 m_to;
};

} // namespace media_test
