#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/clock.h"

namespace {

std::vector<std::u16string> g_sent;
// The failures each sent report stood for, in order.
std::vector<unsigned long> g_counts;

void Capture(const char16_t* text, size_t units)
{
    g_sent.emplace_back(text, units);
    g_counts.push_back(GetSentReportCount());
}

class ReportHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_counts.clear();
        previous_ = SetReportSendHook(&Capture);
    }
    void TearDown() override { SetReportSendHook(previous_); }
    ReportSendHook previous_ = nullptr;
};

TEST_F(ReportHookTest, TextNamesBaseNameLineAndVersion)
{
    struct Case {
        const char* path;
        int line;
        std::u16string expected;
    } cases[] = {
        {"c:\\x\\y\\tqrect", 1625, u"tqrect(line 1625: 8.9 Build 2.37 Rel)"},
        {"tqstring", 151, u"tqstring(line 151: 8.9 Build 2.37 Rel)"},
        {"/home/build/common/tq_util/tqmsg", 2193, u"tqmsg(line 2193: 8.9 Build 2.37 Rel)"},
    };
    for (const Case& c : cases) {
        g_sent.clear();
        ReportAssert(c.path, c.line, 1);
        ASSERT_EQ(g_sent.size(), 1u) << c.path;
        EXPECT_EQ(g_sent[0], c.expected);
    }
}

TEST_F(ReportHookTest, FlagZeroSendsNothing)
{
    unsigned long before = GetReportCount();
    ReportAssert("tqrect", 10, 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(GetReportCount(), before);
}

TEST(ReportHook, WithoutHookTheCallerContinues)
{
    ReportSendHook previous = SetReportSendHook(nullptr);
    unsigned long before = GetReportCount();
    ReportAssert("surf", 1, 1);
    EXPECT_EQ(GetReportCount(), before + 1);
    SetReportSendHook(previous);
}

void Reenter(const char16_t* text, size_t units)
{
    g_sent.emplace_back(text, units);
    ReportAssert("tqserver", 2, 1); // a report raised while sending one
}

TEST(ReportHook, ReportInsideTheHookIsNotSentAgain)
{
    g_sent.clear();
    ReportSendHook previous = SetReportSendHook(&Reenter);
    ReportAssert("tqserver", 1, 1);
    SetReportSendHook(previous);
    EXPECT_EQ(g_sent.size(), 1u);
}

// A check that fails over and over (a camera's bad packet after bad
// packet) is reported at most once a second, each report carrying the
// failures it stands for; other checks are not held back by it, and the
// failures held when the flood stops go out with FlushHeldReports once
// their second is over.
class ReportRepeatTest : public ReportHookTest {
protected:
    void SetUp() override
    {
        ReportHookTest::SetUp();
        SetReportSendHook(&Capture, ReportRepeats::kOncePerSecond);
    }
    platform::ManualClock clock{5000, 0};
    platform::ScopedClockOverride useClock{&clock};
};

TEST_F(ReportRepeatTest, ACheckFailingOverAndOverIsReportedOnceASecondWithItsCount)
{
    const unsigned long before = GetReportCount();
    // 500 failures a second for 3.5 s, and another check now and then.
    for (int ms = 0; ms < 3500; ms += 2) {
        ReportAssert("depacketizer", 232, 1);
        if (ms % 700 == 0)
            ReportAssert("depacketizer", 196, 1);
        clock.AdvanceMs(2);
    }
    EXPECT_EQ(GetReportCount() - before, 1750u + 5u) << "every failure still counts";
    std::vector<unsigned long> counts232, counts196;
    for (size_t i = 0; i < g_sent.size(); ++i) {
        if (g_sent[i] == u"depacketizer(line 232: 8.9 Build 2.37 Rel)")
            counts232.push_back(g_counts[i]);
        else if (g_sent[i] == u"depacketizer(line 196: 8.9 Build 2.37 Rel)")
            counts196.push_back(g_counts[i]);
        else
            ADD_FAILURE() << "unexpected text";
    }
    // At 0, 1000, 2000 and 3000 ms: the first alone, then each second's.
    EXPECT_EQ(counts232, (std::vector<unsigned long>{1, 500, 500, 500}));
    // At 0 alone; at 1400 with the failure held at 700; at 2800 with the
    // one held at 2100.
    EXPECT_EQ(counts196, (std::vector<unsigned long>{1, 2, 2}));

    // The flood stops: what is held goes once its second is over, and only
    // then.
    g_sent.clear();
    g_counts.clear();
    EXPECT_EQ(FlushHeldReports(), 500) << "the 232 failures held since 3000 ms";
    EXPECT_TRUE(g_sent.empty());
    clock.AdvanceMs(500);
    EXPECT_EQ(FlushHeldReports(), -1);
    EXPECT_EQ(g_counts, (std::vector<unsigned long>{249}));
    EXPECT_EQ(FlushHeldReports(), -1);
    EXPECT_EQ(g_sent.size(), 1u);

    // A second after its last report, a single failure goes alone at once.
    clock.AdvanceMs(kReportRepeatMs);
    ReportAssert("depacketizer", 232, 1);
    EXPECT_EQ(g_counts, (std::vector<unsigned long>{249, 1}));
    EXPECT_EQ(GetSentReportCount(), 0u) << "outside a hook";
}

// A new hook (a new session) hears every check anew; a hook that asks for
// every failure (one that carries reports over no link) gets each.
TEST_F(ReportRepeatTest, ANewHookHearsEveryCheckAnew)
{
    ReportAssert("surf", 12, 1);
    ReportAssert("surf", 12, 1);
    EXPECT_EQ(g_sent.size(), 1u);
    SetReportSendHook(&Capture, ReportRepeats::kOncePerSecond);
    ReportAssert("surf", 12, 1);
    EXPECT_EQ(g_counts, (std::vector<unsigned long>{1, 1}));
    EXPECT_EQ(FlushHeldReports(), -1) << "the failure held for the old hook went with it";

    SetReportSendHook(&Capture);
    for (int i = 0; i < 3; ++i)
        ReportAssert("surf", 12, 1);
    EXPECT_EQ(g_counts, (std::vector<unsigned long>{1, 1, 1, 1, 1}));
}

} // namespace
