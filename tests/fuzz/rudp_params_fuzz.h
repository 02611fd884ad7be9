// The entry function of the reliable-UDP parameters fuzz program
// (rudp_params_fuzz.cpp): a parameter set offered by the peer, then the
// traffic of rudp_fuzz.h over the windows built from it.
//
// The input: a mode byte, six little-endian i32 (payload size, high and low
// in flight, high and low slots used, slots), then the script of
// rudp_fuzz.h. Mode bit 0 folds each value into the range the client
// accepts, so that most runs get windows of unusual but valid shapes; bit 1
// offers the set a second time after the script's first half (a set the
// peer repeats, or one that comes after data flowed); bit 2 sends it
// shorter than a whole set.
//
// What must hold: the client runs the offered set exactly when the range
// check passes (it answers with an acknowledgement), and keeps its own
// otherwise; and every rule of rudp_fuzz.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/rudp_fuzz.h"
#include "tq_comm/morv_stun/ringbuffer.h"
#include "tq_comm/morv_stun/stunpackets.h"

namespace rudp_params_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline int32_t Fold(int32_t v, int32_t low, int32_t high)
{
    const int64_t span = int64_t(high) - low + 1;
    return int32_t(low + ((int64_t(v) % span) + span) % span);
}

inline RUDPParams Read(const uint8_t* p, bool fold)
{
    RUDPParams params = DecodeRUDPParams(p);
    if (fold) {
        params.payloadSize = Fold(params.payloadSize, kRUDPMinPayload, kRUDPMaxPayload);
        params.slots = Fold(params.slots, kRUDPMinSlots, kRUDPMaxSlots);
        params.txHighInFlight = Fold(params.txHighInFlight, 1, params.slots);
        params.txLowInFlight = Fold(params.txLowInFlight, 0, params.txHighInFlight);
        params.txHighUsed = Fold(params.txHighUsed, 1, params.slots - 2);
        params.txLowUsed = Fold(params.txLowUsed, 0, params.txHighUsed);
    }
    return params;
}

inline void Offer(rudp_fuzz::SinkClient& client, const RUDPParams& params, bool cut)
{
    uint8_t datagram[1 + kRUDPParamBytes];
    datagram[0] = STUN_PARAMS;
    EncodeRUDPParams(params, datagram + 1);
    const size_t acksBefore = client.sentBytes;
    const RUDPParams before = client.GetParams();
    // A copy of exactly the datagram, so a read past it is seen.
    std::vector<uint8_t> bytes(datagram, datagram + (cut ? sizeof datagram - 3 : sizeof datagram));
    client.ProcessDatagram(bytes.data(), bytes.size());
    const RUDPParams after = client.GetParams();
    if (cut || !CheckRUDPParams(params))
        Check(after == before && client.sentBytes == acksBefore);
    else if (after == params && client.GetState() == RUDP_STATE_OPEN)
        Check(client.sentBytes > acksBefore);
    else if (after == params)
        return;
    else
        Check(after == before); // refused: data already flows
}

inline void Run(const uint8_t* data, size_t size)
{
    if (size < 1 + kRUDPParamBytes)
        return;
    const uint8_t mode = data[0];
    const RUDPParams params = Read(data + 1, (mode & 1) != 0);
    platform::ManualClock clock(0xFFFF0000u); // near the tick wrap
    platform::ScopedClockOverride useClock(&clock);
    rudp_fuzz::SinkClient client(rudp_fuzz::FuzzTiming());
    Offer(client, params, (mode & 4) != 0);

    const uint8_t* script = data + 1 + kRUDPParamBytes;
    const size_t length = size - 1 - kRUDPParamBytes;
    if (mode & 2) {
        rudp_fuzz::Script first(script, length / 2);
        rudp_fuzz::RunScript(client, clock, first);
        Offer(client, params, false);
        rudp_fuzz::Script second(script + length / 2, length - length / 2);
        rudp_fuzz::RunScript(client, clock, second);
    } else {
        rudp_fuzz::Script all(script, length);
        rudp_fuzz::RunScript(client, clock, all);
    }
}

} // namespace rudp_params_fuzz
