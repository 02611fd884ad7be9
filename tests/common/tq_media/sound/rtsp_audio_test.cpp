// The controller's audio receiver: RTP headers read in full, packets
// decoded into 640-sample blocks, and the receiver's sessions over loopback
// UDP (UNICAST and REMOTE through the fake relay) with a recording output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/paced_card.h"
#include "platform/os/shell.h"
#include "support/fake_relay.h"
#include "support/test_controller.h"
#include "support/lossy_relay.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/g711.h"
#include "tq_media/sound/rtsp_audio.h"
#include "sound_test_util.h"

namespace {

using rudp_test::UdpEndpoint;
using sound_test::WaitUntil;

// A relayed stream's data record and its key (turn_stream.h; that header
// and kconnection.h cannot be included together).
constexpr uint16_t kTurnDataCode = 20125;
constexpr size_t kTurnKey = 64;

std::vector<uint8_t> Rtp(uint16_t seq, const std::vector<uint8_t>& payload, uint8_t first = 0x80, uint8_t pt = 0)
{
    std::vector<uint8_t> p = {first, pt, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 160, 0x11, 0x22, 0x33, 0x44};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

TEST(RtpHeader, EveryPartOfTheHeaderIsPassedOver)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        bool ok;
        size_t offset; // of the payload
        size_t bytes;
    };
    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    auto with = [&](std::vector<uint8_t> head, std::vector<uint8_t> tail = {}) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<uint8_t> base = Rtp(7, {});
    const std::vector<uint8_t> csrc2 = {0xA, 0xA, 0xA, 0xA, 0xB, 0xB, 0xB, 0xB};
    const std::vector<uint8_t> ext1 = {0xBE, 0xDE, 0x00, 0x01, 9, 9, 9, 9};
    std::vector<uint8_t> b = base;
    const Case cases[] = {
        {"plain", with(base, five), true, 12, 5},
        {"two CSRCs", with(Rtp(7, csrc2, 0x82), five), true, 20, 5},
        {"extension of one word", with(Rtp(7, ext1, 0x90), five), true, 20, 5},
        {"padding of 3", with(Rtp(7, five, 0xA0), {0, 0, 3}), true, 12, 5},
        {"CSRCs, extension and padding", with(Rtp(7, with(csrc2, ext1), 0xB2), with(five, {0, 2})), true, 28, 5},
        {"empty payload", base, true, 12, 0},
        {"version 1", Rtp(7, five, 0x40), false, 0, 0},
        {"version 3", Rtp(7, five, 0xC0), false, 0, 0},
        {"shorter than a header", std::vector<uint8_t>(base.begin(), base.begin() + 11), false, 0, 0},
        {"CSRC list past the end", Rtp(7, {1, 2, 3}, 0x81), false, 0, 0},
        {"extension header past the end", Rtp(7, {0xBE, 0xDE}, 0x90), false, 0, 0},
        {"extension words past the end", Rtp(7, {0xBE, 0xDE, 0x00, 0x02, 9, 9, 9, 9}, 0x90), false, 0, 0},
        {"padding of 0", with(Rtp(7, five, 0xA0), {0}), false, 0, 0},
        {"padding longer than the payload", with(Rtp(7, {1}, 0xA0), {9}), false, 0, 0},
        {"RTCP sender report", Rtp(7, five, 0x80, 200), false, 0, 0},
        {"RTCP receiver report", Rtp(7, five, 0x81, 201), false, 0, 0},
    };
    for (const Case& c : cases) {
        RtpPacketView v;
        ASSERT_EQ(ParseRtpPacket(c.packet.data(), c.packet.size(), &v), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(v.payload - c.packet.data(), ptrdiff_t(c.offset)) << c.name;
        EXPECT_EQ(v.payloadBytes, c.bytes) << c.name;
        EXPECT_EQ(v.sequence, 7);
        EXPECT_EQ(v.timestamp, 160u);
    }
    RtpPacketView v;
    const std::vector<uint8_t> marked = Rtp(0x1234, five, 0x80, 0x80 | 101);
    ASSERT_TRUE(ParseRtpPacket(marked.data(), marked.size(), &v));
    EXPECT_TRUE(v.marker);
    EXPECT_EQ(v.payloadType, 101);
    EXPECT_EQ(v.sequence, 0x1234);
}

// What the receiver played.
class PlayedAudio {
public:
    ControllerAudioOutput Output()
    {
        ControllerAudioOutput out;
        out.open = [this](const WaveFormat& f, int volume) {
            std::lock_guard<std::mutex> lock(m_lock);
            opens.push_back(volume);
            format = f;
        };
        out.play = [this](const int16_t* s, int n) {
            std::lock_guard<std::mutex> lock(m_lock);
            blocks.push_back(size_t(n));
            samples.insert(samples.end(), s, s + n);
            return 1;
        };
        out.close = [this] {
            std::lock_guard<std::mutex> lock(m_lock);
            closes++;
        };
        return out;
    }
    size_t Samples()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return samples.size();
    }
    int Closes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return closes;
    }

    std::mutex m_lock;
    std::vector<int> opens;
    WaveFormat format;
    std::vector<size_t> blocks;
    std::vector<int16_t> samples;
    int closes = 0;
};

TEST(ControllerAudioDecoder, PacketsAreGatheredIntoBlocksOf640Samples)
{
    PlayedAudio played;
    ControllerAudioOutput out = played.Output();
    // 8 kHz mu-law: 80 bytes become 160 samples, so four packets make one
    // block.
    CControllerAudioDecoder decoder(kProfileCodecMuLaw, 8, out.play);
    ASSERT_TRUE(decoder.CanDecode());
    const std::vector<uint8_t> payload(80, 0xF0);
    for (uint16_t seq = 0; seq < 9; ++seq) {
        const std::vector<uint8_t> p = Rtp(seq, payload);
        EXPECT_EQ(decoder.OnPacket(p.data(), p.size()), 160);
    }
    // Not RTP, or RTP without a payload: nothing decoded, nothing held.
    const std::vector<uint8_t> junk = {1, 2, 3};
    EXPECT_EQ(decoder.OnPacket(junk.data(), junk.size()), 0);
    const std::vector<uint8_t> empty = Rtp(9, {});
    EXPECT_EQ(decoder.OnPacket(empty.data(), empty.size()), 0);
    EXPECT_EQ(played.blocks, (std::vector<size_t>{640, 640}));
    EXPECT_EQ(decoder.GetHeldSamples(), 160u);
    EXPECT_EQ(played.samples[1], ULawToLinear(0xF0));
    EXPECT_EQ(decoder.GetLastSequence(), 9); // the empty packet was RTP

    // A codec kind outside the four plays nothing.
    CControllerAudioDecoder none(kProfileCodecH264, 16, out.play);
    EXPECT_FALSE(none.CanDecode());
    const std::vector<uint8_t> p = Rtp(1, payload);
    EXPECT_EQ(none.OnPacket(p.data(), p.size()), 0);
}

// ---- a lossy link, on a fake clock ------------------------------------------

// Packet k of a PCM stream: `samples` (20 ms at 16 kHz unless said) of the
// value 1000 + k, sequence number `first` + k, at `timestamp` (k x 320
// unless said).
std::vector<uint8_t> PcmPacket(int k, uint16_t first = 60000, size_t samples = 320, int64_t timestamp = -1)
{
    const std::vector<int16_t> values(samples, int16_t(1000 + k));
    std::vector<uint8_t> payload(values.size() * 2);
    std::memcpy(payload.data(), values.data(), payload.size());
    std::vector<uint8_t> p = Rtp(uint16_t(first + k), payload, 0x80, 11);
    const uint32_t ts = timestamp >= 0 ? uint32_t(timestamp) : uint32_t(k) * 320;
    p[4] = uint8_t(ts >> 24);
    p[5] = uint8_t(ts >> 16);
    p[6] = uint8_t(ts >> 8);
    p[7] = uint8_t(ts);
    return p;
}

struct Arrival {
    uint32_t at; // ms
    std::vector<uint8_t> packet;
};

// An output device on the fake clock that the receiver can ask what it
// holds: from the first block on it takes 256 samples (16 ms) at a time at
// its own pace (1.02: 2% faster than the sender's clock), and plays silence
// for what it finds missing.
struct PacedDevice {
    explicit PacedDevice(double pace) : periodMs(16.0 / pace) {}

    void Queue(int n, uint32_t now)
    {
        if (!started) {
            started = true;
            nextTake = now + periodMs;
        }
        held += n;
    }
    // Takes what is due by `now`; silence counts while the stream sends.
    void Run(uint32_t now, bool sending)
    {
        for (; started && nextTake <= now; nextTake += periodMs) {
            const int64_t take = std::min<int64_t>(held, 256);
            held -= take;
            if (sending)
                silent += uint64_t(256 - take);
        }
    }

    const double periodMs;
    bool started = false;
    double nextTake = 0;
    int64_t held = 0;
    uint64_t silent = 0;
};

// What came out of the receiver, driven as its session thread drives it:
// a packet at each arrival, and Pump after it and whenever Pump asked to
// be called again.
struct Heard {
    std::vector<int16_t> samples;
    std::vector<std::pair<uint32_t, size_t>> blocks; // when handed (ms), samples
    // With a device: what it held after each block.
    std::vector<std::pair<uint32_t, int64_t>> fills;
    // Samples concealed until the last packet came (in place of lost
    // ones, and in front of late ones), those of them put in front of late
    // ones, and decoded ones dropped.
    uint64_t concealed = 0;
    uint64_t inserted = 0;
    uint64_t dropped = 0;
    uint64_t silent = 0; // the device's, while the stream sent

    // Milliseconds an output playing 16 samples a millisecond from the
    // first block on had nothing to play, up to `until`.
    uint32_t DryMs(uint32_t until) const
    {
        if (blocks.empty())
            return until;
        int64_t queued = 0;
        uint32_t dry = 0;
        size_t b = 0;
        for (uint32_t t = blocks[0].first; t < until; ++t) {
            while (b < blocks.size() && blocks[b].first <= t)
                queued += int64_t(blocks[b++].second);
            queued -= 16;
            if (queued < 0) {
                ++dry;
                queued = 0;
            }
        }
        return dry;
    }
    // The packets heard, in the order heard (each run of a packet's value
    // once; concealment repeats the last packet, or fades below 1000).
    std::vector<int> Packets() const
    {
        std::vector<int> out;
        for (int16_t v : samples)
            if (v >= 1000 && (out.empty() || out.back() != v - 1000))
                out.push_back(v - 1000);
        return out;
    }
};

// device: null for an output that cannot say what it holds (judged by the
// clock).
Heard Listen(std::vector<Arrival> arrivals, uint32_t untilMs, PacedDevice* device = nullptr)
{
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    Heard heard;
    uint32_t now = 0;
    std::function<int()> held;
    if (device != nullptr)
        held = [device] { return int(device->held); };
    CControllerAudioDecoder decoder(
        kProfileCodecPCM16, 16,
        [&](const int16_t* s, int n) {
            heard.blocks.emplace_back(now, size_t(n));
            heard.samples.insert(heard.samples.end(), s, s + n);
            if (device != nullptr) {
                device->Queue(n, now);
                heard.fills.emplace_back(now, device->held);
            }
            return 1;
        },
        held);
    // The ticks start near the wrap: every time is compared wrap-safe.
    const uint32_t base = 0xFFFFF000u;
    size_t next = 0;
    uint32_t wakeAt = 0;
    for (now = 0; now <= untilMs; ++now) {
        if (device != nullptr)
            device->Run(now, next < arrivals.size());
        bool arrived = false;
        for (; next < arrivals.size() && arrivals[next].at == now; ++next) {
            decoder.OnPacket(arrivals[next].packet.data(), arrivals[next].packet.size(), base + now);
            arrived = true;
        }
        if (arrived || now >= wakeAt) {
            const int wait = decoder.Pump(base + now);
            wakeAt = now + uint32_t(wait >= 0 ? wait : 250);
        }
        // What was concealed while the stream sent (its end aside).
        if (arrived && next == arrivals.size()) {
            heard.concealed = decoder.GetConcealedSamples();
            heard.inserted = decoder.GetInsertedSamples();
            heard.dropped = decoder.GetDroppedSamples();
        }
    }
    if (device != nullptr)
        heard.silent = device->silent;
    return heard;
}

// `count` packets, one every 20 ms, but those in `lost`; `late` ones
// arrive that much later.
std::vector<Arrival> Steady(const std::vector<int>& lost = {}, const std::vector<std::pair<int, uint32_t>>& late = {},
                            int count = 50)
{
    std::vector<Arrival> out;
    for (int k = 0; k < count; ++k) {
        if (std::find(lost.begin(), lost.end(), k) != lost.end())
            continue;
        uint32_t at = uint32_t(20 * k);
        for (const auto& [packet, ms] : late)
            if (packet == k)
                at += ms;
        out.push_back({at, PcmPacket(k)});
    }
    return out;
}

std::vector<int> AllBut(const std::vector<int>& lost)
{
    std::vector<int> out;
    for (int k = 0; k < 50; ++k)
        if (std::find(lost.begin(), lost.end(), k) == lost.end())
            out.push_back(k);
    return out;
}

// A lost packet is concealed and a late one waited for while the output
// has sound left; the output never runs dry while the stream sends, and
// the packets are heard in their order. Before, the receiver decoded what
// came in the order it came and left the output short where a packet was
// missing: every loss, and every packet later than the one before, was a
// gap of silence.
TEST(ControllerAudioDecoder, ALostOrLatePacketIsNeverAGapOfSilence)
{
    std::vector<Arrival> jitter = Steady();
    std::mt19937 random(7);
    for (Arrival& a : jitter)
        a.at += 10 + random() % 61; // 40 +- 30 ms
    std::vector<Arrival> jump = Steady();
    for (size_t k = 25; k < jump.size(); ++k)
        jump[k].packet = PcmPacket(int(k), uint16_t(60000 + 500)); // 500 numbers ahead from packet 25
    // As ffmpeg sends 1024 samples at a time: 320, 320, 320 and 64 in a
    // burst every 64 ms.
    std::vector<Arrival> bursts;
    int64_t timestamp = 0;
    for (int k = 0; k < 48; ++k) {
        const size_t samples = k % 4 == 3 ? 64 : 320;
        bursts.push_back({uint32_t(k / 4 * 64), PcmPacket(k, 60000, samples, timestamp)});
        timestamp += int64_t(samples);
    }
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<int> heard; // empty: any, in order
        // Packets' worth of sound concealed, at least and at most (a
        // few more than those lost build the output's cushion).
        int concealedAtLeast;
        int concealedAtMost;
    };
    const Case cases[] = {
        {"in order", Steady(), AllBut({}), 0, 3},
        {"5 of 50 lost", Steady({7, 15, 23, 31, 44}), AllBut({7, 15, 23, 31, 44}), 5, 8},
        {"3 lost in a row", Steady({20, 21, 22}), AllBut({20, 21, 22}), 3, 6},
        {"the first ones lost", Steady({0, 1}), AllBut({0, 1}), 0, 3},
        {"a packet 15 ms behind the next", Steady({}, {{10, 35}}), AllBut({}), 0, 4},
        {"a packet later than the output can wait", Steady({}, {{25, 300}}), AllBut({25}), 1, 5},
        {"every packet 40 +- 30 ms late", jitter, {}, 0, 12},
        // Numbers skipped, but no time: nothing lost to conceal.
        {"the sender jumps 500 numbers ahead", jump, AllBut({}), 0, 3},
        {"bursts of packets", bursts, {}, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Heard heard = Listen(c.arrivals, 2000);
        uint32_t last = 0;
        for (const Arrival& a : c.arrivals)
            last = std::max(last, a.at);
        EXPECT_EQ(heard.DryMs(last), 0u) << "the output ran dry";
        const std::vector<int> packets = heard.Packets();
        if (!c.heard.empty()) {
            EXPECT_EQ(packets, c.heard);
        }
        EXPECT_TRUE(std::is_sorted(packets.begin(), packets.end())) << "heard out of order";
        EXPECT_GE(heard.concealed, uint64_t(c.concealedAtLeast) * 320);
        EXPECT_LE(heard.concealed, uint64_t(c.concealedAtMost) * 320);
        EXPECT_EQ(heard.dropped, 0u) << "the output was held too full";
    }
}

// A burst of losses fades out (the last packet again, then at half the
// level, ...); a stream that stops is concealed for kMaxConcealMs at most,
// and its silence is then played as silence.
TEST(ControllerAudioDecoder, ABurstFadesAndAStoppedStreamFallsSilent)
{
    const Heard burst = Listen(Steady({20, 21, 22}), 2000);
    auto after = [&](int16_t value) {
        std::vector<int16_t> run;
        auto at = std::find(burst.samples.rbegin(), burst.samples.rend(), value);
        for (auto i = at.base(); i != burst.samples.end() && *i != value + 4; ++i)
            if (run.empty() || run.back() != *i)
                run.push_back(*i);
        return run;
    };
    // After packet 19 (and its repeat at full level), each further packet
    // concealed at half the level before, none silent.
    const std::vector<int16_t> fading = after(1019);
    ASSERT_GE(fading.size(), 2u);
    for (size_t i = 0; i < fading.size(); ++i)
        EXPECT_EQ(fading[i], 1019 / (2 << i)) << i;

    const std::vector<Arrival> all = Steady();
    const std::vector<Arrival> ten(all.begin(), all.begin() + 10);
    const Heard stopped = Listen(ten, 2000);
    const size_t sent = 10 * 320;
    ASSERT_GE(stopped.samples.size(), sent - 640); // what the accumulator held may stay
    EXPECT_LE(stopped.samples.size(), sent + (CControllerAudioDecoder::kMaxConcealMs + 60) * 16)
        << "concealed long after the stream stopped";
    EXPECT_LT(stopped.blocks.back().first, 200 + CControllerAudioDecoder::kMaxConcealMs + 20);
}

// The first sound never waits for more than a packet and the reorder
// window, whichever of the first packets is lost (or a burst of two or
// three from there), goes out with the lead at least, and everything after
// the loss is heard. Before, the
// output waited for a block of two packets and gave a gap up only once it
// had started: with the second packet lost it stayed silent until the
// reorder buffer overflowed, 1,024 packets later, then dropped what it had
// decoded.
TEST(ControllerAudioDecoder, TheFirstSoundWaitsNoLongerThanAPacketAndTheWindow)
{
    for (int first = 0; first < 10; ++first) {
        for (int burst = 1; burst <= 3; ++burst) {
            std::vector<int> lost;
            for (int k = first; k < first + burst; ++k)
                lost.push_back(k);
            SCOPED_TRACE(::testing::Message() << burst << " lost from packet " << first);
            const std::vector<Arrival> arrivals = Steady(lost);
            const Heard heard = Listen(arrivals, 2000);
            ASSERT_FALSE(heard.blocks.empty()) << "nothing played";
            EXPECT_LE(heard.blocks[0].first, arrivals[0].at + 20 + CRtpReorderBuffer::kMinWindowMs);
            // A device already running takes its block whenever it is due:
            // one due before the next hand played silence after the first.
            EXPECT_GE(heard.blocks[0].second, size_t(CControllerAudioDecoder::kLeadMs) * 16)
                << "the first hand holds less than the lead";
            EXPECT_EQ(heard.DryMs(arrivals.back().at), 0u) << "the output ran dry";
            EXPECT_EQ(heard.Packets(), AllBut(lost));
            EXPECT_EQ(heard.dropped, 0u);
        }
    }
}

// A packet lost among the first ten is concealed, not dropped, also when
// the card takes the output's first blocks into its own ring at once, so
// that the output says it holds nothing long before the card runs dry.
// Before, the receiver took an output that held nothing for one that had
// run dry (a stream that paused), and a bridge that built the first
// sound's cushion for one that stood in for the lost packet, and concealed
// nothing: a splice of a packet at the start ("0 samples concealed").
TEST(ControllerAudioDecoder, ALostFirstPacketIsConcealedWhenTheCardHoldsTheSound)
{
    for (const auto& [frames, blocks] : {std::pair<int, int>{256, 2}, {512, 4}}) {
        for (int lost = 1; lost < 10; ++lost) {
            SCOPED_TRACE(::testing::Message()
                         << "packet " << lost << " lost, a card of " << blocks << " blocks of " << frames);
            platform::PacedCard card(1.0, frames, blocks);
            CControllerAudioDecoder decoder(
                kProfileCodecPCM16, 16,
                [&](const int16_t* s, int n) {
                    card.Queue(s, size_t(n));
                    return 1;
                },
                [&] { return int(card.Queued()); });
            const std::vector<Arrival> arrivals = Steady({lost});
            const uint32_t base = 0xFFFFF000u;
            size_t next = 0;
            uint32_t wakeAt = 0;
            for (uint32_t now = 0; now <= 1200; ++now) {
                // A card whose ring is longer than the first sound fills
                // it with zeros when it opens: counted from its second ring.
                card.SetCounting(now >= 2 * card.PeriodMs() * blocks + 40 && next < arrivals.size());
                card.Run(now);
                bool arrived = false;
                for (; next < arrivals.size() && arrivals[next].at == now; ++next) {
                    decoder.OnPacket(arrivals[next].packet.data(), arrivals[next].packet.size(), base + now);
                    arrived = true;
                }
                if (arrived || now >= wakeAt) {
                    const int wait = decoder.Pump(base + now);
                    wakeAt = now + uint32_t(wait >= 0 ? wait : 250);
                }
            }
            // Concealed in its place, not only bridged in front of the
            // next packet as a cushion.
            EXPECT_GE(decoder.GetConcealedSamples() - decoder.GetInsertedSamples(), 320u)
                << "the lost packet was not concealed";
            EXPECT_EQ(card.ZerosWritten(), 0u);
            EXPECT_EQ(decoder.GetDroppedSamples(), 0u);
        }
    }
}

// The fill of an output that says what its device holds stays near its
// target whatever the device's pace against the sender's: up to 2% either
// way, without a silence or a cut; beyond, a faster device is bridged by
// concealment (never silence), a slower one loses the oldest sound, and
// nothing waits longer than the cap. Before, the fill was judged by the
// clock: with the device 2% faster the output ran dry again and again,
// with it 2% slower the fill sat at its cap and blocks were cut.
TEST(ControllerAudioDecoder, TheFillIsHeldWhateverThePaceOfTheDevice)
{
    constexpr int kPackets = 1500; // 30 s
    const std::vector<Arrival> steady = Steady({}, {}, kPackets);
    std::vector<Arrival> jitter = steady;
    std::mt19937 random(11);
    for (Arrival& a : jitter)
        a.at += random() % 15;
    struct Case {
        const char* name;
        double pace;
        const std::vector<Arrival>& arrivals;
        bool held; // near the target, with neither bridge nor cut
    };
    const Case cases[] = {
        {"the device at the sender's pace", 1.0, steady, true},
        {"the device 2% faster", 1.02, steady, true},
        {"the device 2% slower", 0.98, steady, true},
        {"the device 2% faster, packets 0-14 ms late", 1.02, jitter, true},
        {"the device 2% slower, packets 0-14 ms late", 0.98, jitter, true},
        {"the device 6% faster", 1.06, steady, false},
        {"the device 6% slower", 0.94, steady, false},
    };
    constexpr int64_t kTarget = CControllerAudioDecoder::kTargetMs * 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacedDevice device(c.pace);
        const Heard heard = Listen(c.arrivals, kPackets * 20 + 500, &device);
        EXPECT_EQ(heard.silent, 0u) << "the device played silence";
        int64_t low = INT64_MAX, high = 0, highest = 0;
        for (const auto& [at, fill] : heard.fills) {
            highest = std::max(highest, fill);
            if (at >= kPackets * 10 && at <= kPackets * 20) { // the second half
                low = std::min(low, fill);
                high = std::max(high, fill);
            }
        }
        // The cap: the target, a packet, the jitter of 0-14 ms and a block
        // of the sound device.
        EXPECT_LE(highest,
                  int64_t(CControllerAudioDecoder::kTargetMs + 20 + 15 + platform::OutputBlockFrames(16000) / 16) * 16);
        if (c.held) {
            EXPECT_EQ(heard.dropped, 0u) << "sound was cut";
            // The cushion built before the first block, a packet or two.
            EXPECT_LE(heard.inserted, 3u * 320) << "bridged";
            EXPECT_GE(low, kTarget - 40 * 16);
            EXPECT_LE(high, kTarget + 25 * 16);
            EXPECT_NEAR(heard.samples.size(), kPackets * 320 * c.pace, 4000);
        } else if (c.pace > 1) {
            EXPECT_GT(heard.inserted, 0u);
        } else {
            EXPECT_GT(heard.dropped, 0u);
        }
    }
}

// Builds RTSP_AUDIO_COMMAND records.
struct Command {
    std::string url = "udp://controller";
    uint32_t command = kAudioCommandStart;
    int codec = kProfileCodecMuLaw;
    uint32_t selector = 16;
    uint32_t context = 0; // UNICAST
    uint32_t streamId = 77;
    uint32_t port = 0;
    RelayPathPair peer{};
    uint32_t volume = 0xFFFFFFFF; // -1: leave the volume
    uint32_t transport = 0;
    bool namedTrack = true;          // the SETUP URL: the URL's "/stream=0", or none
    uint8_t group[4] = {0, 0, 0, 0}; // multicast: the group and the interface
    uint8_t iface[4] = {0, 0, 0, 0};

    std::unique_ptr<CTQMSG> Build() const
    {
        auto msg = std::make_unique<CTQMSG>(0, 20158);
        msg->PutU32(command);
        if (command != kAudioCommandStart) {
            msg->Rewind();
            return msg;
        }
        CRTSPProfile profile;
        profile.url = CTQString(url.c_str());
        profile.setupUrl = CTQString(namedTrack ? (url + "/stream=0").c_str() : "");
        profile.codecKind = codec;
        profile.transport = int(transport);
        profile.values[4] = selector;
        profile.Write(msg.get());
        msg->PutU32(context);
        msg->PutU32(streamId);
        msg->PutU32(port);
        msg->PutBytes(&peer, int(sizeof peer));
        msg->PutBytes(group, 4);
        msg->PutBytes(iface, 4);
        msg->PutU32(volume);
        msg->Rewind();
        return msg;
    }
};

platform::SockAddrV4 LoopbackPort(int port)
{
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.addr[0] = 127;
    a.addr[3] = 1;
    a.port = platform::HostToNet16(uint16_t(port));
    return a;
}

class RTSPAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio = std::make_unique<CRTSPAudio>(
            played.Output(), [this](CTQMSG& msg) { sent(msg); }, [this](int v) { volumes.push_back(v); });
    }

    // A start whose peer is `from`, answered on a port of the receiver's
    // choosing; the port it bound.
    int Start(const UdpEndpoint& from, Command c = Command())
    {
        c.peer.via = from.addr;
        c.peer.target = from.addr;
        audio->OnCommand(c.Build().get(), false);
        EXPECT_TRUE(WaitUntil([&] { return audio->GetSessionCount() > sessionsBefore; }));
        sessionsBefore = audio->GetSessionCount();
        return audio->GetBoundPort();
    }

    // Sends mu-law packets of one value until `samples` more were played.
    bool Feed(const UdpEndpoint& from, int port, uint8_t value, size_t samples)
    {
        const size_t target = played.Samples() + samples;
        uint16_t seq = 0;
        return WaitUntil([&] {
            from.SendTo(LoopbackPort(port), Rtp(seq++, std::vector<uint8_t>(160, value)));
            return played.Samples() >= target;
        });
    }

    PlayedAudio played;
    sound_test::Recorder sent;
    std::vector<int> volumes;
    std::unique_ptr<CRTSPAudio> audio;
    uint32_t sessionsBefore = 0;
};

TEST_F(RTSPAudioTest, UnicastAudioIsTakenOnlyFromTheNamedPeer)
{
    UdpEndpoint peer;
    UdpEndpoint stranger(kestrel_test::OtherLoopback());
    Command c;
    c.volume = 40;
    const int port = Start(peer, c);
    ASSERT_GT(port, 0);
    EXPECT_EQ(volumes, std::vector<int>{40});

    // A stranger's packets (another host) come first, and then the peer's:
    // only the peer's value is ever played.
    for (uint16_t seq = 0; seq < 20; ++seq)
        stranger.SendTo(LoopbackPort(port), Rtp(seq, std::vector<uint8_t>(160, 0x10)));
    ASSERT_TRUE(Feed(peer, port, 0xF0, 1280));
    {
        std::lock_guard<std::mutex> lock(played.m_lock);
        EXPECT_EQ(played.opens, std::vector<int>{40});
        EXPECT_EQ(played.format.samplesPerSec, 16000u);
        EXPECT_EQ(played.format.bitsPerSample, 16);
        EXPECT_EQ(played.format.channels, 1);
        // The peer's value, or its concealment (the last packet again, at
        // half the level and less) where its first packets came further
        // apart than the first sound waits, on a loaded machine.
        const int16_t peerValue = ULawToLinear(0xF0);
        for (int16_t s : played.samples) {
            bool peers = false;
            for (int k = 0; k < 16 && !peers; ++k)
                peers = s == (peerValue >> k);
            ASSERT_TRUE(peers) << s << " played; the peer sends " << peerValue;
        }
    }

    // Stop: the thread ends, the output is closed and the port is free.
    Command stop;
    stop.command = kAudioCommandStop;
    audio->OnCommand(stop.Build().get(), false);
    EXPECT_FALSE(audio->IsRunning());
    EXPECT_EQ(played.Closes(), 1);
    EXPECT_EQ(audio->GetDebugState(), -1);
    platform::Socket again = platform::OpenUdp();
    platform::SockAddrV4 any;
    any.family = platform::kFamilyIPv4;
    any.port = platform::HostToNet16(uint16_t(port));
    EXPECT_TRUE(platform::Bind(again, any));
    platform::Close(again);
}

// A multicast stream plays its group's packets whoever in the group sends
// them (here 127.0.0.3, not the peer the controller named).
TEST_F(RTSPAudioTest, MulticastAudioIsTakenFromAnySenderInTheGroup)
{
    UdpEndpoint peer;
    Command c;
    c.context = kAudioContextMulticast;
    const uint8_t group[4] = {239, 255, 73, 19};
    const uint8_t iface[4] = {127, 0, 0, 1};
    std::memcpy(c.group, group, 4);
    std::memcpy(c.iface, iface, 4);
    const int port = Start(peer, c);
    if (port <= 0)
        GTEST_SKIP() << "no multicast on the loopback interface here";
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    in_addr out{};
    std::memcpy(&out.s_addr, iface, 4);
    ASSERT_EQ(::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out), 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(0x7F000003);
    ASSERT_EQ(::bind(sender, reinterpret_cast<const sockaddr*>(&own), sizeof own), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    std::memcpy(&to.sin_addr.s_addr, group, 4);
    const size_t target = played.Samples() + 1280;
    uint16_t seq = 0;
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> p = Rtp(seq++, std::vector<uint8_t>(160, 0xF0));
        ::sendto(sender, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return played.Samples() >= target;
    }));
    ::close(sender);
    Command stop;
    stop.command = kAudioCommandStop;
    audio->OnCommand(stop.Build().get(), false);
}

TEST_F(RTSPAudioTest, ANewStartStopsTheOldStreamFirst)
{
    UdpEndpoint peer;
    const int first = Start(peer);
    ASSERT_TRUE(Feed(peer, first, 0xF0, 640));
    Command second;
    second.codec = kProfileCodecALaw;
    const int port = Start(peer, second);
    ASSERT_NE(port, first);
    EXPECT_GE(played.Closes(), 1);
    // The new stream decodes A-law.
    const size_t before = played.Samples();
    ASSERT_TRUE(Feed(peer, port, 0xD5, 640));
    std::lock_guard<std::mutex> lock(played.m_lock);
    EXPECT_EQ(played.samples[before], ALawToLinear(0xD5));
}

TEST_F(RTSPAudioTest, ASilentStreamIsSetUpAgain)
{
    audio->SetReadTimeoutMs(300);
    UdpEndpoint peer;
    Start(peer);
    // Without packets the session times out and a new one begins.
    ASSERT_TRUE(WaitUntil([&] { return audio->GetSessionCount() >= 3; }));
    EXPECT_TRUE(audio->IsRunning());
    EXPECT_GE(played.Closes(), 2);
    audio->Reset();
    EXPECT_FALSE(audio->IsRunning());
}

TEST_F(RTSPAudioTest, CutCommandsStartNothing)
{
    UdpEndpoint peer;
    Command c;
    c.peer.via = peer.addr;
    std::unique_ptr<CTQMSG> whole = c.Build();
    // Every cut of a valid start: nothing runs and nothing is bound.
    for (int cut = 0; cut < whole->GetLength(); cut += 4) {
        CTQMSG msg(0, 20158);
        msg.PutBytes(whole->GetData(), cut);
        msg.Rewind();
        audio->OnCommand(&msg, false);
        EXPECT_FALSE(audio->IsRunning()) << cut;
    }
    EXPECT_EQ(audio->GetSessionCount(), 0u);
    // Sub-code 3 without a REMOTE stream waiting does nothing.
    CTQMSG data(0, 20300);
    data.PutBytes(&c.peer, int(sizeof c.peer));
    data.Rewind();
    audio->OnStreamData(3, &data);
    EXPECT_FALSE(audio->IsRunning());
}

TEST_F(RTSPAudioTest, ARemoteStreamReportsItsRelayPathAndWaitsForThePeer)
{
    kestrel_test::CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    RelayServerTable table{};
    table.count = 1;
    table.active = 0;
    const platform::SockAddrV4 server = relay.ServerAddress(1);
    std::memcpy(table.servers[0].addr, &server, sizeof server);
    table.servers[0].addrLen = sizeof server;
    table.servers[0].family = platform::kFamilyIPv4;
    SetRelayServerTable(&table);
    const int savedState = GetProgramNetworkState();
    SetProgramNetworkState(NETSTATE_SAME_PORT);

    Command c;
    c.context = kAudioContextRemote;
    c.streamId = 0xABCD;
    audio->OnCommand(c.Build().get(), false);
    ASSERT_TRUE(sent.WaitFor(20300, 1));
    const std::vector<uint8_t> report = sent.Of(20300)[0].data;
    ASSERT_EQ(report.size(), 16u + sizeof(RelayPathPair));
    EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 16), sound_test::Words({0, 0, 1, 0xABCD}));
    RelayPathPair own;
    std::memcpy(&own, report.data() + 16, sizeof own);
    EXPECT_EQ(own.via.addr[0], 127);
    EXPECT_FALSE(audio->IsRunning());
    EXPECT_EQ(audio->GetSessionCount(), 0u);

    // The controller answers with the peer's pair: the stream plays, from
    // the peer only.
    UdpEndpoint peer;
    RelayPathPair peerPair{peer.addr, peer.addr};
    CTQMSG data(0, 20300);
    data.PutBytes(&peerPair, int(sizeof peerPair));
    data.Rewind();
    audio->OnStreamData(3, &data);
    ASSERT_TRUE(WaitUntil([&] { return audio->GetSessionCount() == 1; }));
    ASSERT_TRUE(Feed(peer, platform::NetToHost16(own.via.port), 0xF0, 640));
    audio->Reset();
    EXPECT_FALSE(audio->IsRunning());
    SetProgramNetworkState(savedState);
    ClearRelayServerTable();
}

TEST_F(RTSPAudioTest, ARelayedStreamPlaysItsDataBlocks)
{
    kestrel_test::CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    // 21225: the profile, the relayed stream's description (as TURN stream
    // starts carry it), the stream id and the volume.
    kestrel_test::RecordWriter w;
    w.U32(kAudioCommandStart);
    CTQMSG profileOnly(0, 21225);
    CRTSPProfile profile;
    profile.codecKind = kProfileCodecALaw;
    profile.values[4] = 16;
    profile.Write(&profileOnly);
    w.Bytes(profileOnly.GetData(), size_t(profileOnly.GetLength()));
    std::vector<uint8_t> key(kTurnKey, 0x5A);
    w.U32(0).U32(platform::NetToHost16(relay.TurnAddress().port)).Bytes(key.data(), key.size()).Str8("127.0.0.1");
    w.U32(9).U32(55);
    CTQMSG msg(0, 21225);
    msg.PutBytes(w.Data().data(), int(w.Size()));
    msg.Rewind();
    audio->OnCommand(&msg, true);
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, 10000));

    // RTP packets as the stream's data blocks, until two blocks played.
    uint16_t seq = 0;
    ASSERT_TRUE(WaitUntil([&] {
        kestrel_test::RecordWriter block;
        const std::vector<uint8_t> packet = Rtp(seq++, std::vector<uint8_t>(320, 0xD5));
        block.U32(uint32_t(packet.size())).Bytes(packet.data(), packet.size());
        relay.SendOnKeyedStream(0, kestrel_test::EncodeRecord(0, kTurnDataCode, block.Data()));
        return played.Samples() >= 1280;
    }));
    {
        std::lock_guard<std::mutex> lock(played.m_lock);
        EXPECT_EQ(played.samples[0], ALawToLinear(0xD5));
    }
    EXPECT_EQ(volumes, std::vector<int>{55}); // set before the first block played
    // A stop ends the thread and closes the relayed stream.
    Command stop;
    stop.command = kAudioCommandStop;
    audio->OnCommand(stop.Build().get(), false);
    EXPECT_FALSE(audio->IsRunning());
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(0, 10000));
}

// GStreamer's RTSP server (tests/support/gst_rtsp_server.py) serving a
// 440 Hz tone as Opus on a loopback port.
class GstAudioServer {
public:
    GstAudioServer()
    {
        platform::Socket s = platform::OpenTcp();
        platform::SockAddrV4 a = LoopbackPort(0);
        EXPECT_TRUE(platform::Bind(s, a));
        platform::GetLocalAddress(s, &a);
        platform::Close(s);
        m_port = platform::NetToHost16(a.port);
        // The test data folder and the support folder sit side by side in tests/.
        const char* data = std::getenv("KESTREL_TEST_DATA");
        const std::filesystem::path tests = data ? std::filesystem::path(data) / ".."
                                                 : std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "..";
        const std::filesystem::path script = tests / "support" / "gst_rtsp_server.py";
        m_pid = platform::StartProcess(
            {"/usr/bin/python3", script.lexically_normal().string(), std::to_string(m_port), "opus", "none"});
        EXPECT_GT(m_pid, 0);
    }
    ~GstAudioServer()
    {
        if (m_pid <= 0)
            return;
        ::kill(pid_t(m_pid), SIGTERM);
        int code = 0;
        if (!platform::WaitProcess(m_pid, 20000, &code)) {
            ::kill(pid_t(m_pid), SIGKILL);
            platform::WaitProcess(m_pid, 20000, &code);
        }
    }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/test"; }

private:
    int m_port = 0;
    long m_pid = -1;
};

TEST_F(RTSPAudioTest, AnRTSPServersOpusStreamPlaysOverUdpAndInterleaved)
{
    GstAudioServer server;
    for (uint32_t transport : {0u, 1u}) {
        SCOPED_TRACE(transport == 0 ? "RTP over UDP" : "RTP in the RTSP connection");
        Command c;
        c.context = kAudioContextRtsp;
        c.codec = kProfileCodecOpus;
        c.url = server.Url();
        c.transport = transport;
        const size_t before = played.Samples();
        audio->OnCommand(c.Build().get(), false);
        // The server needs a moment to start: sessions are tried until one
        // sets up (up to 60 s on a busy machine).
        ASSERT_TRUE(WaitUntil([&] { return played.Samples() >= before + 16000; }, 60000));
        audio->Reset();
        std::lock_guard<std::mutex> lock(played.m_lock);
        // Rising zero crossings over the last half second played.
        const size_t from = played.samples.size() - 8000;
        int crossings = 0;
        size_t first = 0, last = 0;
        for (size_t i = from + 1; i < played.samples.size(); ++i)
            if (played.samples[i - 1] < 0 && played.samples[i] >= 0) {
                first = crossings++ == 0 ? i : first;
                last = i;
            }
        ASSERT_GT(crossings, 10);
        EXPECT_NEAR(double(crossings - 1) * 16000 / double(last - first), 440.0, 10.0);
    }
}

// An RTSP server on a loopback port that answers a session's set-up (RTP
// interleaved), sends a second of audio (mu-law unless given) and closes
// the connection, as a server does that stops its stream or restarts. The
// connections' times and the requests' lines are kept.
class ClosingAudioServer {
public:
    using Clock = std::chrono::steady_clock;

    explicit ClosingAudioServer(std::string streams = "m=audio 0 RTP/AVP 0\r\na=control:stream=0\r\n",
                                std::vector<uint8_t> payload = std::vector<uint8_t>(160, 0xF0))
        : m_streams(std::move(streams)), m_payload(std::move(payload))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 4) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ClosingAudioServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/audio"; }
    // When each connection was taken, and when each was closed.
    std::vector<Clock::time_point> Accepted()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_accepted;
    }
    std::vector<Clock::time_point> Closed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_closed;
    }
    std::vector<std::string> RequestLines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_accepted.push_back(Clock::now());
            }
            Serve(fd);
            ::close(fd);
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed.push_back(Clock::now());
        }
    }

    static bool Send(int fd, const std::string& text)
    {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // Answers requests until PLAY, then streams 50 packets of 20 ms.
    void Serve(int fd)
    {
        std::string in;
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (!m_stop && Clock::now() < limit) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            char buffer[2048];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.append(buffer, size_t(n));
            size_t end;
            while ((end = in.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = in.substr(0, end);
                in.erase(0, end + 4);
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_requests.push_back(request.substr(0, request.find("\r\n")));
                }
                const size_t at = request.find("CSeq:");
                const std::string cseq = request.substr(at, request.find("\r\n", at) - at);
                std::string answer = "RTSP/1.0 200 OK\r\n" + cseq + "\r\n";
                if (request.rfind("DESCRIBE", 0) == 0) {
                    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=audio\r\nt=0 0\r\n" + m_streams;
                    answer += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                              "\r\n\r\n" + sdp;
                } else if (request.rfind("SETUP", 0) == 0) {
                    answer += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 99\r\n\r\n";
                } else {
                    answer += "Session: 99\r\n\r\n";
                }
                if (!Send(fd, answer))
                    return;
                if (request.rfind("PLAY", 0) != 0)
                    continue;
                // A second of audio at its pace, then the connection closes.
                for (uint16_t seq = 0; seq < 50 && !m_stop; ++seq) {
                    const std::vector<uint8_t> rtp = Rtp(seq, m_payload);
                    std::string frame = {'$', 0, char(rtp.size() >> 8), char(rtp.size() & 0xFF)};
                    frame.append(rtp.begin(), rtp.end());
                    if (!Send(fd, frame))
                        return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                return;
            }
        }
    }

    const std::string m_streams;
    const std::vector<uint8_t> m_payload;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Clock::time_point> m_accepted;
    std::vector<Clock::time_point> m_closed;
    std::vector<std::string> m_requests;
};

double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A server that closes the stream's connection: the session ends at once
// and the next one follows the retry wait, the thread idle in between.
// Before, every Receive on the closed connection returned at once and the
// session went round that loop, a core's worth of CPU, until the silence
// limit (here a minute) ran out.
TEST_F(RTSPAudioTest, AServerThatClosesTheStreamIsTriedAgainAfterAWait)
{
    ClosingAudioServer server;
    audio->SetReadTimeoutMs(60000);
    Command c;
    c.context = kAudioContextRtsp;
    c.url = server.Url();
    c.transport = 1;
    audio->OnCommand(c.Build().get(), false);
    ASSERT_TRUE(WaitUntil([&] { return played.Samples() >= 640; }));
    ASSERT_TRUE(WaitUntil([&] { return !server.Closed().empty(); }));
    const double cpuBefore = ProcessCpuSeconds();
    const auto closed = ClosingAudioServer::Clock::now();
    const bool again = WaitUntil([&] { return server.Accepted().size() >= 2; }, 20000);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double waitedS = std::chrono::duration<double>(ClosingAudioServer::Clock::now() - closed).count();
    std::printf("[ figures  ] closed connection: %.1f s to the next session, %.2f CPU seconds meanwhile\n", waitedS,
                cpu);
    ASSERT_TRUE(again) << "the session never noticed the closed connection";
    EXPECT_GE(std::chrono::duration<double>(server.Accepted()[1] - server.Closed()[0]).count(), 0.5)
        << "the next session came without a wait";
    EXPECT_LT(cpu, 0.5 * waitedS + 0.1) << "CPU seconds spent while the connection was closed";
    audio->Reset();
    EXPECT_FALSE(audio->IsRunning());
}

// A stream URL that can never be dialled is refused once: the thread ends
// instead of tracing the refusal again after every retry wait, and only a
// new start, with its own profile, brings a session.
TEST_F(RTSPAudioTest, AUrlThatCanNeverBeDialledIsRefusedOnce)
{
    const int level = GetTraceLevel();
    SetTraceLevel(1);
    ::testing::internal::CaptureStderr();
    Command c;
    c.context = kAudioContextRtsp;
    c.url = "http://127.0.0.1/audio";
    audio->OnCommand(c.Build().get(), false);
    const bool ended = WaitUntil([&] { return !audio->IsRunning(); });
    const std::string text = ::testing::internal::GetCapturedStderr();
    SetTraceLevel(level);
    EXPECT_TRUE(ended) << "the refused URL is tried again";
    size_t refusals = 0;
    for (size_t at = text.find("is refused"); at != std::string::npos; at = text.find("is refused", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << text;
    EXPECT_EQ(audio->GetSessionCount(), 0u);
}

// `samples` L16 samples of `value`, in network byte order.
std::vector<uint8_t> L16Of(uint16_t value, size_t samples)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < samples; ++i) {
        bytes.push_back(uint8_t(value >> 8));
        bytes.push_back(uint8_t(value & 0xFF));
    }
    return bytes;
}

// Without a SETUP URL the receiver sets up the camera's first sound stream
// (one of its codec kind's encoding where there is one), wherever it
// stands among the streams, and decodes as the description says: a
// stream named L16 is big-endian (0x12 0x34 is 0x1234). Before, the
// first video stream was set up and its picture played as sound, and L16
// was read in host order.
TEST_F(RTSPAudioTest, TheCamerasSoundStreamIsSetUpAndDecodedAsDescribed)
{
    const std::string video = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n";
    struct Case {
        const char* name;
        int codec;
        std::string streams;
        std::vector<uint8_t> payload;
        int16_t sample; // what each payload's samples play as
    };
    const Case cases[] = {
        {"mu-law after the picture", kProfileCodecMuLaw, video + "m=audio 0 RTP/AVP 0\r\na=control:stream=1\r\n",
         std::vector<uint8_t>(160, 0xF0), ULawToLinear(0xF0)},
        {"mu-law before the picture", kProfileCodecMuLaw, "m=audio 0 RTP/AVP 0\r\na=control:stream=1\r\n" + video,
         std::vector<uint8_t>(160, 0xF0), ULawToLinear(0xF0)},
        {"L16 after A-law", kProfileCodecPCM16,
         video + "m=audio 0 RTP/AVP 8\r\na=control:stream=2\r\nm=audio 0 RTP/AVP 97\r\n"
                 "a=rtpmap:97 L16/16000/1\r\na=control:stream=1\r\n",
         L16Of(0x1234, 320), 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClosingAudioServer server(c.streams, c.payload);
        Command command;
        command.context = kAudioContextRtsp;
        command.codec = c.codec;
        command.url = server.Url();
        command.transport = 1;
        command.namedTrack = false;
        const size_t before = played.Samples();
        audio->OnCommand(command.Build().get(), false);
        ASSERT_TRUE(WaitUntil([&] { return played.Samples() >= before + 640; }));
        audio->Reset();
        {
            std::lock_guard<std::mutex> lock(played.m_lock);
            EXPECT_EQ(played.samples[before], c.sample);
            EXPECT_EQ(played.samples[before + 639], c.sample);
        }
        bool setUp = false;
        for (const std::string& line : server.RequestLines()) {
            if (line.rfind("SETUP", 0) == 0) {
                EXPECT_EQ(line, "SETUP " + server.Url() + "/stream=1 RTSP/1.0");
                setUp = true;
            }
        }
        EXPECT_TRUE(setUp);
    }
}

// A camera without a sound stream, or whose L16 stream cannot be played
// (a rate no resampler takes), is refused once with a report: no SETUP
// goes out and the thread ends instead of asking again after every retry
// wait.
TEST_F(RTSPAudioTest, ACameraWithoutASoundStreamToPlayIsRefusedOnce)
{
    struct Case {
        const char* name;
        int codec;
        std::string streams;
        const char* report;
    };
    const Case cases[] = {
        {"only a picture", kProfileCodecOpus, "m=video 0 RTP/AVP 96\r\na=control:stream=0\r\n", "no audio stream"},
        {"L16 at 500 Hz", kProfileCodecPCM16, "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 L16/500\r\na=control:s\r\n",
         "cannot be played"},
    };
    const int level = GetTraceLevel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClosingAudioServer server(c.streams);
        SetTraceLevel(1);
        ::testing::internal::CaptureStderr();
        Command command;
        command.context = kAudioContextRtsp;
        command.codec = c.codec;
        command.url = server.Url();
        command.transport = 1;
        command.namedTrack = false;
        audio->OnCommand(command.Build().get(), false);
        const bool ended = WaitUntil([&] { return !audio->IsRunning(); });
        const std::string text = ::testing::internal::GetCapturedStderr();
        SetTraceLevel(level);
        EXPECT_TRUE(ended) << "tried again";
        size_t reports = 0;
        for (size_t at = text.find(c.report); at != std::string::npos; at = text.find(c.report, at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << text;
        const std::vector<std::string> lines = server.RequestLines();
        EXPECT_EQ(lines.size(), 2u); // OPTIONS, DESCRIBE
        for (const std::string& line : lines)
            EXPECT_NE(line.rfind("SETUP", 0), 0u) << line;
        EXPECT_EQ(audio->GetSessionCount(), 0u);
    }
}

} // namespace
