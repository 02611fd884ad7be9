/*
 * Starts child processes and sees to it that each can be reaped. StartProcess gives out a process
 * id that must then go to WaitProcess until that returns true, or to ReleaseProcess; without
 * either, an ended child stays behind as a zombie. OpenWithDesktop joins start and release in one
 * call.
 */
#include "platform/os/shell.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

const char kDesktopOpener[] = "xdg-open";

namespace {
constexpr int kWaitStepMs = 10;

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137, as shells report it.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
} // namespace

long StartProcess(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of argv, which outlive the spawn call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    return static_cast<long>(pid);
}

bool WaitProcess(long pid, int ms, int* exitCode)
{
    if (pid <= 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == static_cast<pid_t>(pid)) {
            if (exitCode != nullptr)
                *exitCode = ExitCodeOf(status);
            return true;
        }
        if (r < 0 && errno != EINTR)
            return false;
        // Checked after waitpid, so that even ms = 0 asks once whether the child has ended.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
}

void ReleaseProcess(long pid)
{
    if (pid <= 0)
        return;
    // The thread captures the id by value, because it outlives this call.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool OpenWithDesktop(const std::string& target)
{
    long pid = StartProcess({kDesktopOpener, target});
    if (pid < 0)
        return false;
    ReleaseProcess(pid);
    return true;
}

} // namespace platform
