// The built viewer as a command: what its command line answers, and the
// start-up failures that it explains.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "viewer_harness.h"

namespace {

using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::ViewerProcess;

// The output's lines, without their newlines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

class StartupTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer output ----\n%s\n-----------------------\n", viewer.Log().c_str());
        viewer.Kill();
    }

    // Runs the viewer without a display and without its trace, so that
    // its output is only what it says itself; the exit code, or -1 when it
    // did not end within ms.
    int Run(const std::vector<std::string>& args, int ms)
    {
        if (!viewer.Start(m_temp.Path().string(), "", args, {"DISPLAY", "KESTREL_TRACE="}))
            return -1;
        int code = -1;
        return viewer.WaitExit(ms, &code) ? code : -1;
    }

    kestrel_test::TempFolder m_temp{"kestrel-e2e-start"};
    ViewerProcess viewer;
};

TEST_F(StartupTest, HelpVersionAndAnUnknownOption)
{
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* firstLine; // how the output starts
        bool oneLine;
    } cases[] = {
        {{"--help"}, 0, "Usage:", false},
        {{"/LOOPBACK:1", "--version"}, 0, "kestrel ", true},
        {{"--frobnicate"}, 2, "kestrel: unknown option '--frobnicate'", true},
        {{"/LOOPBACK:1", "/loopback:2"}, 2, "kestrel: unknown option '/loopback:2'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(Run(c.args, kStartLimitMs), c.code);
        const std::vector<std::string> lines = Lines(viewer.Log());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(c.firstLine, 0), 0u) << lines[0];
        if (c.oneLine)
            EXPECT_EQ(lines.size(), 1u);
        else
            EXPECT_GT(lines.size(), 20u) << "every option and variable has a line";
    }
}

} // namespace
