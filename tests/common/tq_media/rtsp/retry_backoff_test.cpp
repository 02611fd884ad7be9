// The retry schedule of a failing stream: 1, 2, 4 ... 30 s after
// consecutive failures; the caller's gap after success or a reset.
#include "tq_media/rtsp/retry_backoff.h"

#include <gtest/gtest.h>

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

} // namespace
