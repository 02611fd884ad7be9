// The remote-access dialog taken out of the tree by the controller: a
// 20116 on the root discards every child of the root, the dialog (and one
// still fading out) included. A later 14043 closes the current dialog and
// shows a new one; it must not close, or queue for deletion, a dialog that
// already went with the root's children. Each stream comes in one write, as
// a controller's burst does, so the viewer handles it before its main loop
// deletes what was discarded. The viewer goes on with the last question
// shown, whose Cancel closes it, and reports no failed check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "launcher_pages_e2e.h"
#include "support/e2e_codes.h"
#include "support/build_paths.h"
#include "support/poll.h"
#include "support/recorded_stream.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;
using kestrel_test::PollPause;
using kestrel_test::PollUntil;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr uint32_t kPage = 0x202020;
constexpr uint32_t kClear = 0x000000;
constexpr uint32_t kBox = 0x1E1E1E;
constexpr uint32_t kLine = 0x3A3A3A; // white at 32 over the box

struct StreamCase {
    const char* name;
    std::vector<uint16_t> codes; // 14043 with the value 1, or 20116 on the root
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

class DialogDiscardedTest : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<StreamCase> {
protected:
    DialogDiscardedTest() : ViewerTest("kestrel-e2e-dialog-discarded") {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartViewer());
        controller.SendRecord(0, kMsgTreeAppend, kestrel_demo::PageItems(0, {{1, 0, 0, 1024, 576, kPage, 0}}));
        Sync();
    }

    // A ping, answered once everything sent before it has been handled;
    // the viewer's end instead is a failure with its exit code.
    void ExpectAnswer()
    {
        Ping();
        const int n = int(m_pings);
        PollUntil(
            kWaitMs, [&] { return controller.WaitForRecord(kMsgPing, 0, nullptr, n) || !viewer.IsRunning(); },
            PollPause(50));
        int code = -1;
        if (viewer.WaitExit(0, &code))
            FAIL() << "the viewer ended with code " << code;
        ASSERT_TRUE(controller.WaitForRecord(kMsgPing, 0, nullptr, n)) << "ping " << n << " not answered";
    }

    // The window shows every wanted pixel; the viewer's end instead is a
    // failure with its exit code.
    void Expect(const std::vector<PixelWant>& want)
    {
        Shot shot;
        const bool shown = PollUntil(
            kWaitMs,
            [&] {
                return (desk->Screenshot(window, kWidth, kHeight, &shot) && kestrel_e2e::ShowsAll(shot, want)) ||
                       !viewer.IsRunning();
            },
            PollPause(100));
        int code = -1;
        if (viewer.WaitExit(0, &code))
            FAIL() << "the viewer ended with code " << code;
        std::string seen;
        for (const PixelWant& p : want)
            seen +=
                " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ") " + std::to_string(shot.Pixel(p.x, p.y));
        ASSERT_TRUE(shown) << "the window showed:" << seen;
    }

    size_t Count(uint16_t code)
    {
        size_t n = 0;
        for (const WireRecord& r : controller.GetRecords())
            n += r.code == code;
        return n;
    }
};

TEST_P(DialogDiscardedTest, ALaterQuestionClosesOnlyTheDialogInTheTree)
{
    std::vector<uint8_t> burst;
    for (uint16_t code : GetParam().codes) {
        RecordWriter w;
        w.U32(code == kMsgRemoteAccessError ? 1 : 0);
        const std::vector<uint8_t> record = kestrel_test::EncodeRecord(0, code, w.Data());
        burst.insert(burst.end(), record.begin(), record.end());
    }
    ASSERT_TRUE(controller.SendRaw(burst.data(), burst.size()));
    ASSERT_NO_FATAL_FAILURE(ExpectAnswer());

    // The page went with the root's children; the last question (400 x 150,
    // centred) is shown over the cleared window: its frame, the strip's top
    // line and the line between its buttons.
    const int x = (1024 - 400) / 2, y = (576 - 150) / 2;
    ASSERT_NO_FATAL_FAILURE(
        Expect({{100, 100, kClear}, {x + 33, y + 17, kBox}, {x + 88, y + 88, kLine, 8}, {x + 199, y + 139, kLine, 8}}));
    // Its Cancel (the strip's left half) closes it and sends nothing.
    ASSERT_TRUE(desk->Click(window, x + 100, y + 131));
    ASSERT_NO_FATAL_FAILURE(Expect({{x + 33, y + 17, kClear}, {512, 288, kClear}}));
    ASSERT_NO_FATAL_FAILURE(ExpectAnswer());
    EXPECT_EQ(Count(kMsgRemoteAccessReset), 0u);
    EXPECT_EQ(Count(kMsgReport), 0u) << "the viewer reported a failed check";
}

// The hostile stream in which the fault was found (random and mutated
// records from the hello on, tests/data/repro), replayed at 400 records a
// second: every ping and echo in it is answered, and the viewer goes on.
using DialogCampaignTest = DialogDiscardedTest;

TEST_F(DialogCampaignTest, EveryProbeOfTheHostileStreamIsAnswered)
{
    const std::vector<WireRecord> records =
        kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/dialog-uaf-campaign.z");
    ASSERT_GT(records.size(), 3000u);
    const std::vector<double> ms = kestrel_test::ReplayRecordedStream(controller, records, 400, kWaitMs, int(m_pings));
    for (const WireRecord& r : records)
        m_pings += r.code == kMsgPing ? 1 : 0;
    ASSERT_FALSE(ms.empty());
    double slowest = 0;
    for (double one : ms)
        slowest = std::max(slowest, one);
    std::fprintf(stderr, "%zu pings and echoes, slowest answer %.0f ms\n", ms.size(), slowest);
    EXPECT_LT(slowest, kWaitMs) << "a probe was not answered";
    ASSERT_NO_FATAL_FAILURE(ExpectAnswer());
}

INSTANTIATE_TEST_SUITE_P(Streams, DialogDiscardedTest,
                         ::testing::Values(
                             // The current dialog discarded.
                             StreamCase{"QuestionDiscardedThenTwoMore",
                                        {kMsgRemoteAccessError, kMsgDiscardChildren, kMsgRemoteAccessError,
                                         kMsgRemoteAccessError}},
                             // The current dialog and one still fading out discarded.
                             StreamCase{"FadingQuestionDiscardedThenTwoMore",
                                        {kMsgRemoteAccessError, kMsgRemoteAccessError, kMsgDiscardChildren,
                                         kMsgRemoteAccessError, kMsgRemoteAccessError}}),
                         [](const ::testing::TestParamInfo<StreamCase>& param) { return param.param.name; });

} // namespace
