// The remote-access error in the built viewer: 14043 below 150 dims the
// controller's page under the question box; a click on "Cancel" closes it
// and sends nothing; a click on "Ok" queries the servers file, sends the
// reset (8184) and shows the message box, which follows a resized window and
// whose own "Ok" runs the reset again. Screenshots of both boxes, at
// 1024 x 576 and at 800 x 600, go to the screens folder.
#include <gtest/gtest.h>

#include "support/e2e_codes.h"
#include "launcher_pages_e2e.h"
#include "tools/demo_page.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::PixelWant;
using kestrel_e2e::Shot;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

constexpr uint32_t kPage = 0x202020;
constexpr uint32_t kDimmed = 0x101010; // black at 128 over the page
constexpr uint32_t kBox = 0x1E1E1E;
constexpr uint32_t kLine = 0x3A3A3A; // white at 32 over the box

class RemoteAccessDialogTest : public kestrel_e2e::ViewerTest {
protected:
    RemoteAccessDialogTest() : ViewerTest("kestrel-launcher-dialogs-e2e") {}

    void SetUp() override
    {
        // The controller answers the servers-file query.
        controller.SetRecordHook([this](const WireRecord& rec) {
            if (rec.code == kMsgServersFileQuery)
                controller.SendRecord(rec.sinkId, kMsgServersFileQuery + 1);
        });
        ASSERT_NO_FATAL_FAILURE(StartViewer());
        controller.SendRecord(0, kMsgTreeAppend, kestrel_demo::PageItems(0, {{1, 0, 0, 1024, 576, kPage, 0}}));
        Sync();
    }
    void SendError(uint32_t value)
    {
        RecordWriter w;
        w.U32(value);
        controller.SendRecord(0, kMsgRemoteAccessError, w.Data());
        Sync();
    }
    // The box (400 x 150) centred in a w x h window: its frame, the strip's
    // top line and, in the question box, the line between the buttons.
    std::vector<PixelWant> Box(int w, int h, bool question)
    {
        const int x = (w - 400) / 2, y = (h - 150) / 2;
        return {{100, 100, kDimmed},
                {x + 33, y + 17, kBox},
                {x + 88, y + 88, kLine, 8},
                {x + 199, y + 139, question ? kLine : kBox, 8}};
    }
    void Expect(int w, int h, const std::vector<PixelWant>& want, const char* screen)
    {
        Shot shot;
        std::string why;
        const bool shown = kestrel_e2e::WaitForPixels(*desk, window, w, h, want, &shot, &why);
        ASSERT_TRUE(shown) << (screen != nullptr ? screen : "") << ":" << why;
        if (screen != nullptr) {
            EXPECT_TRUE(kestrel_e2e::SaveScreen(shot, screen));
        }
    }
    size_t Count(uint16_t code)
    {
        size_t n = 0;
        for (const WireRecord& r : controller.GetRecords())
            n += r.code == code;
        return n;
    }
};

TEST_F(RemoteAccessDialogTest, QuestionThenResetThenMessage)
{
    SendError(149);
    ASSERT_NO_FATAL_FAILURE(Expect(1024, 576, Box(1024, 576, true), "remote_access_question_1024x576"));
    // "Ok", the right half of the button strip.
    ASSERT_TRUE(desk->Click(window, 611, 331));
    ASSERT_TRUE(controller.WaitForRecord(kMsgRemoteAccessReset, kWaitMs));
    EXPECT_EQ(Count(kMsgServersFileQuery), 1u);
    ASSERT_NO_FATAL_FAILURE(Expect(1024, 576, Box(1024, 576, false), "remote_access_message_1024x576"));

    // The message box follows the window.
    ASSERT_TRUE(desk->Resize(window, 800, 600));
    ASSERT_NO_FATAL_FAILURE(Expect(800, 600, Box(800, 600, false), "remote_access_message_800x600"));
    // Its "Ok" (the whole strip) runs the reset again.
    ASSERT_TRUE(desk->Click(window, 400, 356));
    ASSERT_TRUE(controller.WaitForRecord(kMsgRemoteAccessReset, kWaitMs, nullptr, 2));
    EXPECT_EQ(Count(kMsgServersFileQuery), 2u);
}

TEST_F(RemoteAccessDialogTest, CancelClosesTheQuestionAndSendsNothing)
{
    // 150 and above are not shown; below is.
    SendError(150);
    SendError(0);
    ASSERT_NO_FATAL_FAILURE(Expect(1024, 576, Box(1024, 576, true), nullptr));
    ASSERT_TRUE(desk->Resize(window, 800, 600));
    ASSERT_NO_FATAL_FAILURE(Expect(800, 600, Box(800, 600, true), "remote_access_question_800x600"));
    // "Cancel", the left half of the strip.
    ASSERT_TRUE(desk->Click(window, 300, 356));
    ASSERT_NO_FATAL_FAILURE(Expect(800, 600, {{100, 100, kPage}, {400, 300, kPage}}, nullptr));
    Sync();
    EXPECT_EQ(Count(kMsgServersFileQuery), 0u);
    EXPECT_EQ(Count(kMsgRemoteAccessReset), 0u);
}

} // namespace
