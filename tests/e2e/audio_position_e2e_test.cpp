// The real viewer reports how much of an announced controller stream has
// played (20213: expected total, bytes played) as SDL's disk audio driver
// takes it: a stream opened with 5511 (no byte offset) and fed with 6004
// blocks of PCM. The wave format is a byte block of the record, so the
// expected total follows its pad to 4 bytes. A stream marked as a sound's
// (5014) still plays after a pause of some seconds, and a sound sent much
// faster than it plays (5013) plays whole, every block counted as it plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/tq_media/sound/sound_test_util.h"
#include "support/e2e_codes.h"
#include "support/poll.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr int kRate = 16000;

// A 16-bit mono tone at `rate`, amplitude 8000.
std::vector<uint8_t> Tone(int hz, int rate, double seconds)
{
    std::vector<uint8_t> pcm;
    for (int i = 0; i < int(rate * seconds); ++i) {
        const auto v = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * hz * i / rate)));
        pcm.push_back(uint8_t(v & 0xFF));
        pcm.push_back(uint8_t((uint16_t(v) >> 8) & 0xFF));
    }
    return pcm;
}

class AudioPositionE2ETest : public kestrel_e2e::ViewerTest {
protected:
    AudioPositionE2ETest() : ViewerTest("kestrel-e2e-audiopos") {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw")}));
    }
    // 5511: a 16-bit mono stream at `rate` of `total` bytes.
    void Open(int rate, uint32_t total)
    {
        RecordWriter format;
        format.U16(1).U16(1).U32(uint32_t(rate)).U32(uint32_t(rate) * 2).U16(2).U16(16).U16(0);
        RecordWriter open;
        open.Bytes(format.Data().data(), 18).U32(total);
        controller.SendRecord(0, kMsgStreamOpenSound, open.Data());
    }
    // The bytes-played counts of the position reports so far.
    std::vector<uint32_t> Played()
    {
        std::vector<uint32_t> out;
        for (const WireRecord& r : controller.GetRecords()) {
            if (r.code != kMsgPlayerPosition)
                continue;
            RecordReader rd(r.data);
            rd.U32();
            const uint32_t played = rd.U32();
            if (!rd.Failed())
                out.push_back(played);
        }
        return out;
    }
    bool WaitForPlayed(uint32_t bytes)
    {
        return kestrel_test::PollUntil(
            kWaitMs,
            [&] {
                const std::vector<uint32_t> p = Played();
                return !p.empty() && p.back() >= bytes;
            },
            [this] { controller.WaitForRecord(kMsgPlayerPosition, 100, nullptr, 1000000); });
    }
    uintmax_t SoundFileSize()
    {
        std::error_code error;
        const uintmax_t n = std::filesystem::file_size(m_temp.File("sound.raw"), error);
        return error ? 0 : n;
    }
    sound_test::Measure Measured(int rate)
    {
        return sound_test::MeasureRaw(sound_test::ReadFile(m_temp.File("sound.raw")), rate, 16, m_temp.File("cut.raw"));
    }
};

TEST_F(AudioPositionE2ETest, StreamOpenedWith5511ReportsWhatHasPlayed)
{
    // Half a second of a 440 Hz tone, 16-bit mono at 16 kHz, in 4 blocks.
    std::vector<uint8_t> pcm;
    for (int i = 0; i < kRate / 2; ++i) {
        const auto v = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
        pcm.push_back(uint8_t(v & 0xFF));
        pcm.push_back(uint8_t((uint16_t(v) >> 8) & 0xFF));
    }
    const uint32_t total = uint32_t(pcm.size());
    // The wave format (PCM, 1 channel, rate, byte rate, block align 2,
    // 16 bits, no extra bytes) is an 18-byte block, padded to 4 on the wire.
    RecordWriter format;
    format.U16(1).U16(1).U32(kRate).U32(kRate * 2).U16(2).U16(16).U16(0);
    RecordWriter open;
    open.Bytes(format.Data().data(), 18).U32(total);
    controller.SendRecord(0, kMsgStreamOpenSound, open.Data());
    const size_t block = pcm.size() / 4;
    for (size_t at = 0; at < pcm.size(); at += block) {
        RecordWriter data;
        data.U32(uint32_t(block)).Bytes(pcm.data() + at, block);
        controller.SendRecord(0, kMsgStreamPcm, data.Data());
    }

    // Reports come as blocks play, each with the expected total and a
    // growing count; the last says all of it.
    uint32_t last = 0;
    for (int nth = 1; last < total && nth <= 64; ++nth) {
        WireRecord r;
        ASSERT_TRUE(controller.WaitForRecord(kMsgPlayerPosition, kWaitMs, &r, nth))
            << "no position report " << nth << " (" << last << " of " << total << " bytes reported)";
        RecordReader rd(r.data);
        EXPECT_EQ(rd.U32(), total) << "the expected total";
        const uint32_t played = rd.U32();
        ASSERT_FALSE(rd.Failed());
        EXPECT_GT(played, last);
        last = played;
    }
    EXPECT_EQ(last, total);
}

// A stream marked as a sound's output (5014) stays open for the controller
// for a minute after its last block, though its device may be given back
// after a few quiet seconds: a block sent once the device has gone quiet
// plays (SDL's disk driver starts its file again when the device opens
// again) and is counted.
TEST_F(AudioPositionE2ETest, ASoundStreamPlaysWhatComesAfterAPause)
{
    const std::vector<uint8_t> first = Tone(440, kRate, 0.25);
    const std::vector<uint8_t> second = Tone(880, kRate, 0.5);
    const uint32_t total = uint32_t(first.size() + second.size());
    Open(kRate, total);
    controller.SendRecord(0, kMsgStreamSoundOn, {});
    RecordWriter a;
    a.U32(uint32_t(first.size())).Bytes(first.data(), first.size());
    controller.SendRecord(0, kMsgStreamPcm, a.Data());
    ASSERT_TRUE(WaitForPlayed(uint32_t(first.size())));

    // The device is quiet once the driver's file stops growing: a second
    // and a half without a byte (it writes silence while open).
    uintmax_t size = SoundFileSize();
    auto still = std::chrono::steady_clock::now();
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs,
        [&] {
            const uintmax_t now = SoundFileSize();
            if (now != size) {
                size = now;
                still = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - still > std::chrono::milliseconds(1500);
        },
        kestrel_test::PollPause(100)))
        << "the output never went quiet";

    RecordWriter b;
    b.U32(uint32_t(second.size())).Bytes(second.data(), second.size());
    controller.SendRecord(0, kMsgStreamPcm, b.Data());
    EXPECT_TRUE(WaitForPlayed(total)) << "the block after the pause was not played; reports: "
                                      << ::testing::PrintToString(Played());
    // The position report comes as the last block leaves for the device;
    // the file holds it once the driver has written it.
    sound_test::Measure m;
    kestrel_test::PollUntil(
        kWaitMs, [&] { return (m = Measured(kRate)).seconds >= 0.49; }, kestrel_test::PollPause(100));
    EXPECT_NEAR(m.seconds, 0.5, 0.02);
    EXPECT_NEAR(m.frequency, 880, 10);
}

// Six seconds of a tone sent in one 5013 record (the viewer writes it in
// eighths of a second, all at once): every block plays, in order, and each
// report counts one more block, never blocks that did not play.
TEST_F(AudioPositionE2ETest, ASoundSentFasterThanItPlaysPlaysWhole)
{
    constexpr int kSlowRate = 8000;
    const std::vector<uint8_t> pcm = Tone(440, kSlowRate, 6.0);
    const uint32_t total = uint32_t(pcm.size());
    const uint32_t chunk = kSlowRate * 2 / 8;
    Open(kSlowRate, total);
    RecordWriter data;
    data.Bytes(pcm.data(), pcm.size());
    controller.SendRecord(0, kMsgSoundData, data.Data());
    ASSERT_TRUE(WaitForPlayed(total)) << ::testing::PrintToString(Played());
    const std::vector<uint32_t> played = Played();
    ASSERT_EQ(played.size(), size_t(total / chunk)) << ::testing::PrintToString(played);
    for (size_t i = 0; i < played.size(); ++i)
        EXPECT_EQ(played[i], uint32_t(i + 1) * chunk) << "report " << i;

    sound_test::Measure m;
    kestrel_test::PollUntil(
        kWaitMs, [&] { return (m = Measured(kSlowRate)).seconds >= 5.99; }, kestrel_test::PollPause(200));
    EXPECT_NEAR(m.seconds, 6.0, 0.02);
    EXPECT_NEAR(m.frequency, 440, 10);
}

} // namespace
