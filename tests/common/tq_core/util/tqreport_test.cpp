#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::u16string> g_sent;

void Capture(const char16_t* text, size_t units)
{
    g_sent.emplace_back(text, units);
}

class ReportHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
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

} // namespace
