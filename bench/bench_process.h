// Child processes of the benchmarks that run the real viewer: the viewer
// itself, in a process group of its own that dies with the benchmark, and
// the small tools (xdotool, true, sleep) they time beside it.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrel_bench {

inline std::vector<char*> ArgvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Starts a tool found on PATH with its standard error on stderrFd (-1:
// /dev/null); standard input and output are /dev/null.
inline long Spawn(const std::vector<std::string>& argv, int stderrFd)
{
    std::vector<char*> args = ArgvOf(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? long(pid) : -1;
}

// Starts argv[0] (the viewer, or a tool found on PATH) with its standard
// error on stderrFd (-1: /dev/null). The child leads a process group of its
// own, so that KillGroup ends whatever it forked with it (a message box's
// copy of the viewer holds the same pipes), and it is killed when the
// thread that started it ends (PR_SET_PDEATHSIG): a benchmark that crashes
// or is killed leaves nothing running. Between the fork and the exec only
// async-signal-safe calls.
inline long SpawnGroup(const std::vector<std::string>& argv, int stderrFd)
{
    std::vector<char*> args = ArgvOf(argv);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0)
        return pid > 0 ? long(pid) : -1;
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(stderrFd >= 0 ? stderrFd : null, 2) < 0)
        ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Waits up to ms for the child to end.
inline bool Reap(long pid, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (::waitpid(pid_t(pid), &status, WNOHANG) == pid_t(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Kills a child started by SpawnGroup and all it forked; pid becomes -1.
inline void KillGroup(long& pid)
{
    if (pid > 0) {
        ::kill(-pid_t(pid), SIGKILL);
        Reap(pid, 5000);
        pid = -1;
    }
}

} // namespace kestrel_bench
