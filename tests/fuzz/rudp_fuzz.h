// The entry function of the reliable-UDP fuzz program (rudp_fuzz.cpp): the
// receive path of one client that has no socket and no receive thread.
//
// The input is a script of operations: datagrams from the peer (raw, or
// shaped as data and acknowledgement datagrams so that the windows fill
// quickly), reads, sends, and clock steps followed by the receive thread's
// timer work. Each operation is one byte (bits 0-5 modulo 6 choose it, bit 6
// is its flag) followed by its fields. Time comes from a manual clock, so a
// run never waits. A broken rule of the client aborts the run.
#pragma once

#include "platform/os/clock.h"
#include "tq_comm/morv_stun/rudpclient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace rudp_fuzz {

// A client whose datagrams go nowhere.
class SinkClient : public CRUDPClient {
public:
    SinkClient(const RUDPTiming& timing) : CRUDPClient(platform::kNoSocket, platform::SockAddrV4(), false, timing) {}
    size_t sentBytes = 0;

protected:
    bool SendDatagram(const uint8_t* data, size_t n) override
    {
        if (n == 0 || data == nullptr)
            std::abort(); // the client never sends an empty datagram
        sentBytes += n;
        return true;
    }
};

class Script {
public:
    Script(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool More() const { return m_p < m_end; }
    uint8_t Byte() { return m_p < m_end ? *m_p++ : 0; }
    uint16_t U16()
    {
        uint16_t lo = Byte();
        return uint16_t(lo | Byte() << 8);
    }
    // Up to n bytes of the script itself.
    const uint8_t* Take(size_t n, size_t* got)
    {
        size_t left = size_t(m_end - m_p);
        *got = n < left ? n : left;
        const uint8_t* p = m_p;
        m_p += *got;
        return p;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// The timing of a client that never waits.
inline RUDPTiming FuzzTiming()
{
    RUDPTiming timing;
    timing.roomWaitMs = 0; // a full window fails the sender at once
    timing.drainMs = 0;
    timing.threadStopMs = 0;
    return timing;
}

// Runs the operations of the script on the client.
inline void RunScript(SinkClient& client, platform::ManualClock& clock, Script& s)
{
    std::vector<uint8_t> buf(4096);
    std::vector<uint8_t> out(64 * 1024);
    int ops = 0;
    while (s.More() && ops++ < 4096) {
        uint8_t op = s.Byte();
        const bool flag = (op & 0x40) != 0;
        switch ((op & 0x3f) % 6) {
        case 0: { // raw datagram
            size_t len = size_t(s.U16() % 2049);
            size_t got = 0;
            const uint8_t* p = s.Take(len, &got);
            client.ProcessDatagram(p, got);
            break;
        }
        case 1: { // data datagram, kind 128 or 129, payload from a pattern
            bool withAck = flag;
            uint16_t seq = s.U16();
            size_t len = size_t(s.U16() % 1500);
            size_t n = 0;
            buf[n++] = withAck ? 129 : 128;
            buf[n++] = uint8_t(seq);
            buf[n++] = uint8_t(seq >> 8);
            for (size_t i = 0; i < len && n < buf.size(); ++i)
                buf[n++] = uint8_t(seq + i);
            if (withAck) {
                uint16_t ack = s.U16();
                if (n + 2 <= buf.size()) {
                    buf[n++] = uint8_t(ack);
                    buf[n++] = uint8_t(ack >> 8);
                }
            }
            client.ProcessDatagram(buf.data(), n);
            break;
        }
        case 2: { // read
            size_t want = size_t(s.Byte()) * 64 + 1;
            long got = client.Read(out.data(), want);
            if (got < 0 || size_t(got) > want)
                std::abort();
            break;
        }
        case 3: { // send
            size_t n = size_t(s.U16() % 8192);
            for (size_t i = 0; i < n; ++i)
                out[i] = uint8_t(i);
            client.SendUDP(out.data(), n);
            break;
        }
        case 4: { // time passes; the receive thread's timer work
            clock.AdvanceMs(uint32_t(s.Byte()) * 40);
            client.ServiceWindows(flag);
            break;
        }
        case 5: { // acknowledgements
            size_t count = size_t(s.Byte() % 9);
            size_t n = 0;
            buf[n++] = 130;
            for (size_t i = 0; i < count; ++i) {
                uint16_t v = s.U16();
                buf[n++] = uint8_t(v);
                buf[n++] = uint8_t(v >> 8);
            }
            client.ProcessDatagram(buf.data(), n);
            break;
        }
        }
        int state = client.GetState();
        if (state != RUDP_STATE_OPEN && state != RUDP_STATE_SEND_FAILED && state != RUDP_STATE_RECEIVE_FAILED &&
            state != RUDP_STATE_CLOSED)
            std::abort();
    }
}

inline void RunInput(const uint8_t* data, size_t size)
{
    platform::ManualClock clock(0xFFFF0000u); // near the tick wrap
    platform::ScopedClockOverride useClock(&clock);
    SinkClient client(FuzzTiming());
    Script s(data, size);
    RunScript(client, clock, s);
}

} // namespace rudp_fuzz
