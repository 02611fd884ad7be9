// How long an animation batch (20121) holds the thread that dispatches the
// controller's records once its play time is over: until the batch's own
// animations have ended, at most kSettledWaitMs, whatever else animates.
#include "mainwnd_fixture.h"

#include <chrono>
#include <thread>

namespace {

using kestrel_test::RecordWriter;

TEST_F(MainWndTest, BatchWaitFollowsTheBatchsOwnAnimations)
{
    RecordWriter page;
    page.U32(0);
    WriteRect(page, 40, 0, 0, 100, 100, 0);
    page.U32(0);
    WriteRect(page, 41, 0, 100, 100, 100, 0);
    Dispatch(1, 20114, page.Data());
    // Surf 41 fades out over ten minutes (20120, alpha).
    RecordWriter fade;
    fade.U32(41).U32(1).U32(0).U32(600000);
    Dispatch(0, 20120, fade.Data());

    struct Case {
        const char* name;
        uint32_t kind, entryFlags; // flags 2: at once
        bool heldToTheLimit;       // no main loop here: an animation never ends
    };
    const Case cases[] = {
        {"the batch's alpha at once", 2, 2, false},
        {"the batch's move still plays", 1, 0, true}, // last: the move stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 100 ms (no sleep): one entry for surf 40, a move to x 50 or an
        // alpha of 128.
        RecordWriter batch;
        batch.U32(0).U32(0x10000).U32(1);
        batch.U32(c.kind).U32(c.entryFlags).U32(0).U32(40);
        batch.U32(50).U32(0).U32(100).U32(100).U32(0).U32(128);
        // The dispatching thread is never the window's own.
        double ms = 0;
        std::thread dispatcher([&] {
            const auto start = std::chrono::steady_clock::now();
            Dispatch(0, 20121, batch.Data());
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        });
        dispatcher.join();
        if (c.heldToTheLimit)
            EXPECT_GE(ms, kSettledWaitMs - 10);
        else
            EXPECT_LT(ms, kSettledWaitMs * 3 / 4);
    }
}

} // namespace
