// A test that runs itself again in a network namespace of its own (its
// user mapped to root there, loopback brought up): ports below 1024 (RTSP's
// 554, a name server's 53) are free to take there, and nothing the viewer
// sends can reach the machine's network. Outside, the test only starts
// itself inside and prints what it printed.
#pragma once

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "viewer_harness.h"

namespace kestrel_e2e {

inline const char* const kOwnNetwork = "KESTREL_E2E_OWN_NETWORK";

// The test runs inside its own network.
inline bool InOwnNetwork()
{
    const char* value = std::getenv(kOwnNetwork);
    return value != nullptr && std::string(value) == "1";
}

// A new network namespace has its loopback interface down.
inline bool BringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Runs the current test again in a network namespace of its own, waiting
// up to limitMs, and prints what it printed; skips the test where no
// namespace can be made.
inline void RunInOwnNetwork(int limitMs)
{
    if (!RunTool({"unshare", "--user", "--map-root-user", "--net", "true"}, {}, kEventLimitMs))
        GTEST_SKIP() << "no network namespace of the test's own (unshare --user --net)";
    char self[4096] = "";
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string output;
    const bool passed = RunTool({"unshare", "--user", "--map-root-user", "--net", self,
                                 std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                                {std::string(kOwnNetwork) + "=1"}, limitMs, &output);
    std::printf("%s", output.c_str());
    EXPECT_TRUE(passed) << "the run in a network of its own failed";
}

} // namespace kestrel_e2e
