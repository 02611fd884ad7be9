// The remote-access dialog leaves the tree with the root's children (20116
// on the root): the main window forgets it at once, the question and one
// still fading out alike, so that a later 14043 neither closes it nor
// queues it for deletion a second time. The records are dispatched one
// after another with no main-loop pass between them, as a controller's
// burst is; the deferred surfs are deleted once at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mainwnd_fixture.h"
#include "tq_surf/launcher/launch_dialogs.h"

namespace {

struct StreamCase {
    const char* name;
    std::vector<uint16_t> codes; // 14043 with the value 1, or 20116 on the root
};

using DialogLeavesTreeTest = MainWndTest;

TEST_F(DialogLeavesTreeTest, ADiscardedDialogIsForgottenAndDeletedOnce)
{
    const StreamCase cases[] = {
        {"the question discarded", {14043, 20116, 14043, 14043}},
        {"a question fading out discarded too", {14043, 14043, 20116, 14043, 14043}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint16_t code : c.codes) {
            if (code == 20116) {
                Dispatch(0, 20116, {0, 0, 0, 0});
                EXPECT_EQ(wnd->GetDialog(), nullptr) << "the discarded dialog is still the current one";
            } else {
                Dispatch(0, 14043, {1, 0, 0, 0});
            }
        }
        auto* question = dynamic_cast<CConfirmDialog*>(wnd->GetDialog());
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->GetParent(), wnd.get());
        // Every discarded dialog goes once (a second delete is a double free).
        wnd->ProcessDeferred();
        question->GetContent()->OnChildCommand(question->GetContent()->GetCancel());
        EXPECT_EQ(wnd->GetDialog(), nullptr);
        Dispatch(0, 20116, {0, 0, 0, 0});
        wnd->ProcessDeferred();
        EXPECT_EQ(wnd->GetFirstChild(), nullptr);
    }
    // Nothing was sent: a cancelled question asks nothing of the controller.
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_TRUE(Seen(TQMSG_REMOTE_ACCESS_RESET).empty());
}

} // namespace
