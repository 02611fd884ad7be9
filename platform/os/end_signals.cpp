#include "platform/os/end_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_orderly{false};
std::atomic<bool> g_closeAsked{false};
CloseRequest g_close = nullptr;
pid_t g_mainPid = 0;
// The process that forks, noted just before each fork, for the child.
std::atomic<pid_t> g_forkParent{0};
// The handler writes the signal here; the close thread reads it.
int g_wakeWrite = -1;

// The signal's default action, now: the handler's own signal is blocked
// while it runs, so it is let through after the default is back.
[[noreturn]] void EndNow(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void OnEndSignal(int sig)
{
    // A forked copy that still has the handler (between the fork and its
    // hook) ends like any child.
    if (getpid() != g_mainPid)
        EndNow(sig);
    if (!g_orderly.load() || g_closeAsked.exchange(true))
        EndNow(sig);
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    if (write(g_wakeWrite, &byte, 1) != 1)
        EndNow(sig);
    // An orderly close that hangs still ends.
    alarm(kOrderlyCloseLimitSeconds);
    errno = saved;
}

void OnCloseLimit(int)
{
    EndNow(SIGTERM);
}

void BeforeFork()
{
    g_forkParent.store(getpid());
}

void InChildAfterFork()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : kEndSignals)
        sigaction(sig, &dfl, nullptr);
    sigaction(SIGALRM, &dfl, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the death signal was asked for.
    if (getppid() != g_forkParent.load())
        _exit(1);
}

void CloseThread(int readEnd)
{
    pthread_setname_np(pthread_self(), "EndSignals");
    unsigned char byte = 0;
    for (;;) {
        ssize_t n = read(readEnd, &byte, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
    if (g_close != nullptr)
        g_close();
}

} // namespace

bool InstallEndSignals(CloseRequest close)
{
    g_close = close;
    g_mainPid = getpid();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    g_wakeWrite = fds[1];
    try {
        std::thread(CloseThread, fds[0]).detach();
    } catch (...) {
        return false;
    }
    if (pthread_atfork(BeforeFork, nullptr, InChildAfterFork) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kEndSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int sig : kEndSignals)
        ok = sigaction(sig, &action, nullptr) == 0 && ok;
    struct sigaction limit = {};
    limit.sa_handler = OnCloseLimit;
    sigemptyset(&limit.sa_mask);
    ok = sigaction(SIGALRM, &limit, nullptr) == 0 && ok;
    return ok;
}

bool SetOrderlyClose(bool allowed)
{
    return g_orderly.exchange(allowed);
}

} // namespace platform
