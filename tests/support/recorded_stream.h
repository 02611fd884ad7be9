// Controller streams kept as they were recorded (tests/data/repro): a
// zlib-compressed run of records, each an 8-byte header (u16 first word,
// u16 code, u32 data length) and then its data. A record cut short by the
// end of the stream is left out. Replayed at a steady rate, the pings and
// echoes among them show how long the viewer keeps the controller waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "support/test_controller.h"

namespace kestrel_test {

// The records of the stream at `path`; none when it cannot be read or
// inflated.
inline std::vector<WireRecord> ReadRecordedStream(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> packed((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<WireRecord> records;
    if (packed.empty())
        return records;
    std::vector<uint8_t> bytes;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return records;
    z.next_in = packed.data();
    z.avail_in = uInt(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        uint8_t chunk[1 << 16];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        bytes.insert(bytes.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in > 0)
            rc = Z_OK;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        return records;
    const size_t length = bytes.size();
    for (size_t at = 0; at + 8 <= length;) {
        WireRecord r;
        uint32_t n = 0;
        std::memcpy(&r.sinkId, &bytes[at], 2);
        std::memcpy(&r.code, &bytes[at + 2], 2);
        std::memcpy(&n, &bytes[at + 4], 4);
        if (n > length - at - 8)
            break;
        r.data.assign(bytes.begin() + long(at) + 8, bytes.begin() + long(at + 8 + n));
        records.push_back(std::move(r));
        at += 8 + n;
    }
    return records;
}

// Sends the records to the controller's viewer at `perSecond` records a
// second and times every ping (20155) and echo (5500 with a value) among
// them, from its send to its answer: one round trip in milliseconds per
// probe, in the order sent. Answers are matched by count: `pingsBefore`
// and `echoesBefore` are the pings and echoes the viewer answered earlier
// on this link. A probe not answered within `waitMs` counts as `waitMs`,
// and so does every one after it.
inline std::vector<double> ReplayRecordedStream(CTestController& controller, const std::vector<WireRecord>& records,
                                                int perSecond, int waitMs, int pingsBefore = 0, int echoesBefore = 0)
{
    using Clock = std::chrono::steady_clock;
    constexpr uint16_t kPing = 20155, kEcho = 5500, kEchoReply = 5510;
    auto isProbe = [&](const WireRecord& r) { return r.code == kPing || (r.code == kEcho && r.data.size() >= 4); };
    struct Probe {
        uint16_t answer;
        int nth;
        Clock::time_point sent;
    };
    std::vector<Probe> probes;
    int pings = pingsBefore, echoes = echoesBefore;
    for (const WireRecord& r : records) {
        if (isProbe(r))
            probes.push_back(r.code == kPing ? Probe{kPing, ++pings, {}} : Probe{kEchoReply, ++echoes, {}});
    }
    std::vector<double> ms(probes.size(), double(waitMs));
    std::mutex lock;
    std::condition_variable sentOne;
    size_t sent = 0; // probes sent (lock)
    // The answers come in the order the probes went.
    std::thread answers([&] {
        for (size_t i = 0; i < probes.size(); ++i) {
            {
                std::unique_lock<std::mutex> guard(lock);
                sentOne.wait(guard, [&] { return sent > i; });
            }
            if (!controller.WaitForRecord(probes[i].answer, waitMs, nullptr, probes[i].nth))
                break;
            ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - probes[i].sent).count();
        }
    });
    const auto gap = std::chrono::microseconds(1000000 / std::max(perSecond, 1));
    Clock::time_point next = Clock::now();
    size_t probe = 0;
    for (const WireRecord& r : records) {
        std::this_thread::sleep_until(next);
        next += gap;
        const bool timed = isProbe(r);
        if (timed)
            probes[probe].sent = Clock::now();
        controller.SendRecord(r.sinkId, r.code, r.data);
        if (timed) {
            std::lock_guard<std::mutex> guard(lock);
            sent = ++probe;
            sentOne.notify_all();
        }
    }
    answers.join();
    return ms;
}

} // namespace kestrel_test
