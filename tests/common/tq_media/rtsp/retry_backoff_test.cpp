// The retry schedule of a failing stream: 1, 2, 4 ... 30 s after
// consecutive failures; the caller's gap after success or a reset; and the
// silence limit of the next try's replies.
#include "tq_media/rtsp/retry_backoff.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

TEST(RetryBackoff, DoublesFromOneSecondToThirty)
{
    const uint32_t expected[] = {100, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    CRetryBackoff backoff;
    for (size_t failures = 0; failures < std::size(expected); ++failures) {
        EXPECT_EQ(backoff.WaitMs(100), expected[failures]) << failures << " failures";
        backoff.Failed();
    }
    for (int i = 0; i < 100; ++i)
        backoff.Failed();
    EXPECT_EQ(backoff.WaitMs(100), 30000u) << "stays at the cap";

    backoff.Succeeded();
    EXPECT_EQ(backoff.WaitMs(100), 100u);
    backoff.Failed();
    EXPECT_EQ(backoff.WaitMs(100), 1000u) << "a failure after success starts again at 1 s";
    backoff.Failed();
    backoff.Reset();
    EXPECT_EQ(backoff.WaitMs(100), 100u);
}

// After a try that a silent reply ended, the next waits twice as long for
// a reply as that one did, up to the 60 s every reply has; a try that
// worked, or a new record, starts again at the first limit. Tries that
// failed otherwise (a refused password, a closed connection) leave it.
TEST(RetryBackoff, ASilentReplyDoublesTheNextTrysSilenceLimit)
{
    struct Step {
        const char* what;
        uint32_t silenceMs; // the limit of the next try
    };
    const auto run = [](CRetryBackoff* backoff, std::initializer_list<Step> steps) {
        for (const Step& step : steps) {
            const std::string what = step.what;
            if (what == "silent") {
                backoff->FellSilent();
                backoff->Failed();
            } else if (what == "failed") {
                backoff->Failed();
            } else if (what == "played") {
                backoff->Succeeded();
            } else if (what == "new record") {
                backoff->Reset();
            }
            EXPECT_EQ(backoff->ReplySilenceMs(), step.silenceMs) << "after " << what;
        }
    };
    CRetryBackoff backoff;
    EXPECT_EQ(backoff.ReplySilenceMs(), 10000u);
    run(&backoff, {{"silent", 20000},
                   {"silent", 40000},
                   {"failed", 40000},
                   {"silent", 60000},
                   {"silent", 60000},
                   {"played", 10000},
                   {"silent", 20000},
                   {"new record", 10000}});
    // A shorter first limit (as tests use) doubles the same way.
    CRetryBackoff shorter(1000);
    run(&shorter, {{"silent", 2000},
                   {"silent", 4000},
                   {"silent", 8000},
                   {"silent", 16000},
                   {"silent", 32000},
                   {"silent", 60000},
                   {"played", 1000}});
}

} // namespace
