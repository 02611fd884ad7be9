// The controller's audio against an output device whose clock runs at
// another pace than the sender's, beside a plain player in the same run.
//
// BM_ControllerAudioPace/device:<n>: a sender encodes a steady 440 Hz tone
// as Opus in 20 ms packets (sequence numbers and timestamps as a camera's)
// that arrive 0-9 ms late (seeded); the real receiver (the session's
// decoding half) hands what it decodes to the stream server's played-audio
// path, which queues it for a device stand-in. The device takes 256
// samples (16 ms) at a time at its own pace against the sender's clock:
// device 0 at the same pace, 1 2% faster, 2 2% slower, 3 5% faster, 4 5%
// slower. The plain player decodes every packet as it comes and queues it
// for a device of the same pace, dropping the oldest sound beyond 160 ms.
//
// Time is simulated (a millisecond a step), so a run of any length takes a
// few seconds and its figures do not depend on the machine's load.
// KESTREL_BENCH_PACE_SECONDS sets how long the tone plays (default 60).
//
// Counters, per player (receiver_*, plain_*), from the first sound to the
// tone's end: *_silences (times the device found nothing to play) and
// *_silent_ms; *_damaged_pct: the share of 50 ms windows of the device's
// output with silence in them or a break in the tone (a sample that the
// tone's last two do not foretell within a quarter of its level); *_cut_ms:
// sound dropped before the device; *_queue_ms: what the device held, mean,
// and *_queue_max_ms; receiver_bridge_ms: concealment played in front of
// packets that had not come; receiver_pace_pct: the pace difference the
// receiver measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/rtsp_audio.h"
#include "tq_media/sound/rtsp_server.h"

namespace {

constexpr int kRate = 16000;
constexpr int kPacketSamples = 320;
constexpr int kDeviceFrames = 256;
constexpr double kToneHz = 440;
constexpr double kToneLevel = 8000;
constexpr int kWindowSamples = kRate / 20; // 50 ms
// The plain player drops the oldest sound beyond this.
constexpr int kPlainCapMs = 160;

int Seconds()
{
    const char* env = std::getenv("KESTREL_BENCH_PACE_SECONDS");
    const int s = env != nullptr ? std::atoi(env) : 0;
    return s > 0 ? s : 60;
}

// The device stand-in: blocks queued, taken 256 samples at a time every
// 16 ms / pace; what it plays is kept.
class PacedDevice {
public:
    explicit PacedDevice(double pace) : m_periodMs(16.0 / pace) {}

    void Queue(const int16_t* s, int n, double now)
    {
        if (n <= 0)
            return;
        if (!m_started) {
            m_started = true;
            m_nextTake = now + m_periodMs;
        }
        m_blocks.emplace_back(s, s + n);
        m_held += size_t(n);
    }
    int Blocks() const { return int(m_blocks.size()); }
    size_t Held() const { return m_held; }
    // Drops the oldest samples until at most `keep` are held.
    size_t DropOldest(size_t keep)
    {
        size_t dropped = 0;
        while (m_held > keep && !m_blocks.empty()) {
            std::vector<int16_t>& b = m_blocks.front();
            const size_t n = std::min(m_held - keep, b.size() - m_offset);
            m_offset += n;
            m_held -= n;
            dropped += n;
            if (m_offset == b.size()) {
                m_blocks.pop_front();
                m_offset = 0;
            }
        }
        return dropped;
    }
    void Run(double now, bool counting)
    {
        for (; m_started && m_nextTake <= now; m_nextTake += m_periodMs) {
            size_t missing = kDeviceFrames;
            while (missing > 0 && !m_blocks.empty()) {
                std::vector<int16_t>& b = m_blocks.front();
                const size_t n = std::min(missing, b.size() - m_offset);
                played.insert(played.end(), b.begin() + long(m_offset), b.begin() + long(m_offset + n));
                m_offset += n;
                m_held -= n;
                missing -= n;
                if (m_offset == b.size()) {
                    m_blocks.pop_front();
                    m_offset = 0;
                }
            }
            played.insert(played.end(), missing, int16_t(0));
            if (counting) {
                if (missing > 0) {
                    silences += m_silentBefore ? 0 : 1;
                    silentSamples += missing;
                }
                m_silentBefore = missing > 0;
                heldSum += double(m_held);
                heldMax = std::max(heldMax, m_held);
                takes++;
                if (countFrom < 0)
                    countFrom = long(played.size()) - kDeviceFrames;
                countTo = long(played.size());
            }
        }
    }

    std::vector<int16_t> played;
    uint64_t silences = 0;
    uint64_t silentSamples = 0;
    double heldSum = 0;
    size_t heldMax = 0;
    uint64_t takes = 0;
    long countFrom = -1;
    long countTo = 0;

private:
    const double m_periodMs;
    bool m_started = false;
    double m_nextTake = 0;
    std::deque<std::vector<int16_t>> m_blocks;
    size_t m_offset = 0;
    size_t m_held = 0;
    bool m_silentBefore = false;
};

// The share of 50 ms windows with silence or a break in the tone.
double DamagedPercent(const PacedDevice& d)
{
    if (d.countFrom < 0)
        return 100;
    const double w = 2 * M_PI * kToneHz / kRate;
    const double c = 2 * std::cos(w);
    uint64_t windows = 0, damaged = 0;
    for (long from = d.countFrom; from + kWindowSamples <= d.countTo; from += kWindowSamples) {
        bool bad = false;
        for (long i = std::max(from, 2L); i < from + kWindowSamples && !bad; ++i) {
            const double x = d.played[size_t(i)];
            const double guess = c * d.played[size_t(i - 1)] - d.played[size_t(i - 2)];
            bad = std::fabs(x - guess) > kToneLevel / 4 || (x == 0 && d.played[size_t(i - 1)] == 0);
        }
        windows++;
        damaged += bad ? 1 : 0;
    }
    return windows > 0 ? 100.0 * double(damaged) / double(windows) : 100;
}

std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t timestamp, const uint8_t* payload, int bytes)
{
    std::vector<uint8_t> p(12 + size_t(bytes));
    p[0] = 0x80;
    p[1] = 96;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    for (int i = 0; i < 4; ++i)
        p[4 + size_t(i)] = uint8_t(timestamp >> (24 - 8 * i));
    p[8] = 0x12;
    std::copy(payload, payload + bytes, p.begin() + 12);
    return p;
}

struct Arrival {
    uint32_t at;
    std::vector<uint8_t> packet;
};

// The tone as Opus packets, each 0-9 ms late.
std::vector<Arrival> Stream(int seconds)
{
    COpusEncoder encoder;
    std::mt19937 random(3);
    std::vector<Arrival> out;
    int16_t pcm[kPacketSamples];
    uint8_t bytes[4000];
    const int packets = seconds * 50;
    for (int k = 0; k < packets; ++k) {
        for (int i = 0; i < kPacketSamples; ++i)
            pcm[i] = int16_t(kToneLevel * std::sin(2 * M_PI * kToneHz * double(k * kPacketSamples + i) / kRate));
        const int n = encoder.Encode(pcm, kPacketSamples, bytes, int(sizeof bytes));
        if (n <= 0)
            continue;
        out.push_back({uint32_t(20 * k) + uint32_t(random() % 10),
                       RtpPacket(uint16_t(40000 + k), uint32_t(k * kPacketSamples * 3), bytes, n)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return out;
}

void Report(benchmark::State& state, const char* who, const PacedDevice& d, uint64_t cut)
{
    const std::string w(who);
    state.counters[w + "_silences"] = double(d.silences);
    state.counters[w + "_silent_ms"] = double(d.silentSamples) / 16;
    state.counters[w + "_damaged_pct"] = DamagedPercent(d);
    state.counters[w + "_cut_ms"] = double(cut) / 16;
    state.counters[w + "_queue_ms"] = d.takes > 0 ? d.heldSum / double(d.takes) / 16 : 0;
    state.counters[w + "_queue_max_ms"] = double(d.heldMax) / 16;
}

void BM_ControllerAudioPace(benchmark::State& state)
{
    const double paces[] = {1.0, 1.02, 0.98, 1.05, 0.95};
    const double pace = paces[state.range(0)];
    const int seconds = Seconds();
    const std::vector<Arrival> stream = Stream(seconds);
    for (auto _ : state) {
        double now = 0;
        // The receiver through the stream server's played-audio path.
        PacedDevice device(pace);
        StreamServerHooks hooks;
        hooks.playbackQueued = [&] { return device.Blocks(); };
        hooks.playbackUnplayed = [&] { return int64_t(device.Held()) * 2; };
        uint64_t written = 0;
        hooks.writePlayback = [&](const int16_t* s, int n) {
            device.Queue(s, n, now);
            written += uint64_t(n);
            return true;
        };
        CRTSPServer server(std::move(hooks));
        uint64_t handed = 0;
        CControllerAudioDecoder receiver(
            kProfileCodecOpus, 16,
            [&](const int16_t* s, int n) {
                handed += uint64_t(n);
                return server.PlayAudio(s, n);
            },
            [&] { return server.PlaybackHeld(); });

        // The plain player.
        PacedDevice plain(pace);
        COpusDecoder plainDecoder;
        uint64_t plainCut = 0;
        int16_t decoded[2048];

        const uint32_t end = uint32_t(seconds) * 1000;
        size_t next = 0;
        uint32_t wakeAt = 0;
        for (uint32_t t = 0; t <= end + 500; ++t) {
            now = t;
            const bool counting = t < end;
            device.Run(now, counting);
            plain.Run(now, counting);
            bool arrived = false;
            for (; next < stream.size() && stream[next].at == t; ++next) {
                const std::vector<uint8_t>& p = stream[next].packet;
                receiver.OnPacket(p.data(), p.size(), t);
                arrived = true;
                const int n = plainDecoder.Decode(p.data() + 12, p.size() - 12, decoded, 2048);
                if (n > 0) {
                    plain.Queue(decoded, n, now);
                    plainCut += plain.DropOldest(size_t(kPlainCapMs) * 16);
                }
            }
            if (arrived || t >= wakeAt) {
                const int wait = receiver.Pump(t);
                wakeAt = t + uint32_t(wait >= 0 ? wait : 250);
            }
        }
        Report(state, "receiver", device, receiver.GetDroppedSamples() + (handed > written ? handed - written : 0));
        state.counters["receiver_bridge_ms"] = double(receiver.GetInsertedSamples()) / 16;
        state.counters["receiver_pace_pct"] = receiver.GetPaceDifference() * 100;
        Report(state, "plain", plain, plainCut);
    }
}
BENCHMARK(BM_ControllerAudioPace)->DenseRange(0, 4)->ArgName("device")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
