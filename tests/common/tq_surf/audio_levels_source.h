// Audio for the widgets under test: a spectrum source (a UDP socket on
// 127.0.0.1 that takes a spectrum surf's subscription and sends it level
// packets; loopback only) and the scopes' two feeds, which the test
// delivers blocks to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/os/socket.h"
#include "tq_surf/surf_audio_fx.h"

class TestAudioFeeds : public CSurfAudioSource {
public:
    void AddMicListener(CAudioProcessor* p) override { mic.Add(p); }
    void RemoveMicListener(CAudioProcessor* p) override { mic.Remove(p); }
    void AddPlaybackListener(CAudioProcessor* p) override { playback.Add(p); }
    void RemovePlaybackListener(CAudioProcessor* p) override { playback.Remove(p); }

    CAudioListenerList mic;
    CAudioListenerList playback;
};

class SpectrumSource {
public:
    // On 127.0.0.1, or on 127.0.0.`host` (another host to a source check).
    explicit SpectrumSource(uint8_t host = 1)
    {
        m_socket = platform::OpenUdp();
        m_address.family = platform::kFamilyIPv4;
        m_address.addr[0] = 127;
        m_address.addr[3] = host;
        EXPECT_TRUE(platform::Bind(m_socket, m_address));
        EXPECT_TRUE(platform::GetLocalAddress(m_socket, &m_address));
    }
    ~SpectrumSource() { platform::Close(m_socket); }
    SpectrumSource(const SpectrumSource&) = delete;
    SpectrumSource& operator=(const SpectrumSource&) = delete;

    // The socket's own address record (family, port, 127.0.0.1), as a
    // spectrum record carries it.
    const platform::SockAddrV4& Address() const { return m_address; }
    uint16_t Port() const { return platform::NetToHost16(m_address.port); }

    // The next datagram within ms, its sender in `from`; empty on time-out.
    std::vector<uint8_t> Receive(int ms, platform::SockAddrV4* from)
    {
        if (platform::PollReadable(m_socket, ms) != 1)
            return {};
        std::vector<uint8_t> data(2048);
        long n = platform::RecvFrom(m_socket, data.data(), data.size(), from);
        data.resize(n > 0 ? size_t(n) : 0);
        return data;
    }
    // Waits for a subscription (10 zero bytes); its sender is the viewer's
    // socket, which the packets go to.
    platform::SockAddrV4 Subscription(int ms)
    {
        platform::SockAddrV4 from;
        EXPECT_EQ(Receive(ms, &from), std::vector<uint8_t>(10, 0));
        return from;
    }
    void Send(const std::vector<uint8_t>& data, const platform::SockAddrV4& to)
    {
        EXPECT_EQ(platform::SendTo(m_socket, data.data(), data.size(), to), long(data.size()));
    }

    // Byte 0 (not used), the band count (the level count unless given),
    // the levels as u32; at least the 3 bytes a packet needs.
    static std::vector<uint8_t> Levels(const std::vector<uint32_t>& levels, int bandCount = -1)
    {
        std::vector<uint8_t> p = {0xEE, uint8_t(bandCount < 0 ? levels.size() : size_t(bandCount))};
        for (uint32_t v : levels)
            for (int i = 0; i < 4; ++i)
                p.push_back(uint8_t(v >> (8 * i)));
        if (p.size() < 3)
            p.push_back(0);
        return p;
    }

private:
    platform::Socket m_socket = platform::kNoSocket;
    platform::SockAddrV4 m_address;
};
