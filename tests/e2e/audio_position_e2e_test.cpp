// The real viewer reports how much of an announced controller stream has
// played (20213: expected total, bytes played) as SDL's disk audio driver
// takes it: a stream opened with 5511 (no byte offset) and fed with 6004
// blocks of PCM. The wave format is a byte block of the record, so the
// expected total follows its pad to 4 bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/e2e_codes.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr int kRate = 16000;

class AudioPositionE2ETest : public kestrel_e2e::ViewerTest {
protected:
    AudioPositionE2ETest() : ViewerTest("kestrel-e2e-audiopos") {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw")}));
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

} // namespace
