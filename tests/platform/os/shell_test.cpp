/*
 * Checks starting a program and waiting for its end: arguments arrive unchanged, and exit codes,
 * failed starts and signals are told apart. Output goes through temporary files that the test
 * reads back.
 */
#include "platform/os/shell.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <csignal>
#include <unistd.h>

namespace {

std::string TempFile(const char* stem)
{
    std::random_device random;
    return "/tmp/kestrel-" + std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

TEST(ProcessTest, ArgumentsReachTheProgramUnread)
{
    std::string out = TempFile("args");
    std::string marker = TempFile("marker");
    // Were the arguments handed to a shell, this one would create the
    // marker file.
    std::string hostile = "x; touch " + marker + " $(id) `id` \"q\" 'q'";
    // The word after the script becomes $0, so the hostile text is $1 and the output path $2.
    // Format %s adds no newline, which allows an exact comparison.
    long pid = platform::StartProcess({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", hostile, out});
    ASSERT_GT(pid, 0);
    int code = -1;
    ASSERT_TRUE(platform::WaitProcess(pid, 10000, &code));
    EXPECT_EQ(code, 0);
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), hostile);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    ::unlink(out.c_str());
}

TEST(ProcessTest, ExitCodesAndFailures)
{
    long pid = platform::StartProcess({"/bin/sh", "-c", "exit 3"});
    ASSERT_GT(pid, 0);
    int code = -1;
    ASSERT_TRUE(platform::WaitProcess(pid, 10000, &code));
    EXPECT_EQ(code, 3);

    EXPECT_EQ(platform::StartProcess({}), -1);
    // The failure to find the program shows in the start itself, not as an exit code of a child.
    EXPECT_EQ(platform::StartProcess({"kestrel-no-such-program-anywhere"}), -1);

    // A process that outlives the wait stays the caller's; one ended by a
    // signal reports 128 + the signal.
    pid = platform::StartProcess({"sleep", "30"});
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(platform::WaitProcess(pid, 20, &code));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // The timed-out wait did not give up the process, so the same id can be waited for again.
    // SIGTERM is 15, giving 143.
    ASSERT_TRUE(platform::WaitProcess(pid, 10000, &code));
    EXPECT_EQ(code, 128 + SIGTERM);
}

} // namespace
