/*
 * Checks the text that the trace functions write to standard error and the level at which each one
 * falls silent. Both tests go through one helper that sets the level, runs a callable and returns
 * what was written. Level 0 lets nothing through, level 1 only errors, and level 2 both kinds.
 */
#include "tq_core/util/tqtrace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Captures standard error at the given trace level while `traces` runs.
template <class Traces>
std::string Captured(int level, Traces traces)
{
    // The level outlives the call, so the old one is kept and put back for whatever runs next.
    int old = GetTraceLevel();
    SetTraceLevel(level);
    testing::internal::CaptureStderr();
    traces();
    std::string out = testing::internal::GetCapturedStderr();
    SetTraceLevel(old);
    return out;
}

TEST(Trace, EveryCallIsOneWholeLine)
{
    // Long enough that a line cut at the buffer size would fail the comparison.
    const std::string longText(5000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    } cases[] = {
        {"without a newline", "GIF: code 5", "GIF: code 5\n"},
        {"with its newline", "ready\n", "ready\n"},
        {"empty", "", "\n"},
        {"longer than the buffer", longText, longText + "\n"},
        {"one short of the buffer", std::string(2047, 'y'), std::string(2047, 'y') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Captured(2, [&] { DebugTrace("%s", c.text.c_str()); }), c.line);
        // Errors are run at level 1, the lowest that shows them, and must give the same line as
        // DebugTrace does at level 2.
        EXPECT_EQ(Captured(1, [&] { DebugTraceError("%s", c.text.c_str()); }), c.line);
    }
}

TEST(Trace, LevelsSilenceWhatIsBelowThem)
{
    EXPECT_EQ(Captured(0,
                       [] {
                           DebugTrace("info");
                           DebugTraceError("error");
                       }),
              "");
    EXPECT_EQ(Captured(1,
                       [] {
                           DebugTrace("info");
                           DebugTraceError("error %d", 7);
                       }),
              "error 7\n");
    EXPECT_EQ(Captured(2,
                       [] {
                           DebugTrace("info");
                           DebugTraceError("error");
                       }),
              "info\nerror\n");
}

} // namespace
