// Child processes of the benchmarks that run the real viewer: the viewer
// itself, in a process group of its own that dies with the benchmark, and
// the small tools (xdotool, true, sleep) they time beside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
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

// A program started by SpawnGroup with its standard error on a pipe that a
// thread of its own reads line by line for the first line that holds the
// marker (in the viewer's trace: the frame that showed a page).
class MarkedRun {
public:
    explicit MarkedRun(std::string marker) : m_marker(std::move(marker)) {}
    ~MarkedRun() { Stop(); }
    MarkedRun(const MarkedRun&) = delete;
    MarkedRun& operator=(const MarkedRun&) = delete;

    bool Start(const std::vector<std::string>& argv)
    {
        // Close-on-exec: no other program this process starts (xdotool)
        // holds the pipe open.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_started = std::chrono::steady_clock::now();
        m_pid = SpawnGroup(argv, fds[1]);
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            return false;
        }
        m_reader = std::thread([this, fd = fds[0]] { Read(fd); });
        return true;
    }

    // Milliseconds from Start to the marked line (copied to line), or -1
    // when it has not come within ms.
    double WaitForMarker(int ms, std::string* line = nullptr)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_marked; }))
            return -1;
        if (line != nullptr)
            *line = m_line;
        return std::chrono::duration<double, std::milli>(m_markedAt - m_started).count();
    }

    long Pid() const { return m_pid; }

    // Every line read so far (the first kMaxLines), each with the milliseconds from Start to its
    // arrival.
    std::vector<std::pair<double, std::string>> Lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

    // Milliseconds from Start to the first line read so far that holds
    // text, or -1.
    double TimeOfLine(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [ms, line] : m_lines)
            if (line.find(text) != std::string::npos)
                return ms;
        return -1;
    }

    // The reader ends only when every holder of the pipe has: the whole
    // group goes first.
    void Stop()
    {
        KillGroup(m_pid);
        if (m_reader.joinable())
            m_reader.join();
    }

private:
    static constexpr size_t kMaxLines = 100000;

    void Read(int fd)
    {
        std::string line;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line += buf[i];
                    continue;
                }
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_lines.size() < kMaxLines)
                    m_lines.emplace_back(std::chrono::duration<double, std::milli>(now - m_started).count(), line);
                if (line.find(m_marker) != std::string::npos) {
                    if (!m_marked) {
                        m_marked = true;
                        m_markedAt = now;
                        m_line = line;
                        m_changed.notify_all();
                    }
                }
                line.clear();
            }
        }
        ::close(fd);
    }

    const std::string m_marker;
    long m_pid = -1;
    std::thread m_reader;
    std::chrono::steady_clock::time_point m_started;
    std::mutex m_lock; // guards m_marked, m_markedAt, m_line and m_lines
    std::condition_variable m_changed;
    bool m_marked = false;
    std::chrono::steady_clock::time_point m_markedAt;
    std::string m_line;
    std::vector<std::pair<double, std::string>> m_lines;
};

// Mesa's shader cache of the programs this process starts, in a folder of
// its own for the object's life (removed at its end): empty, as on a first
// start, until one of them fills it.
class ShaderCacheFolder {
public:
    ShaderCacheFolder()
    {
        ::unsetenv("MESA_SHADER_CACHE_DISABLE");
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-mesa-cache-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
        ::setenv("MESA_SHADER_CACHE_DIR", m_path.c_str(), 1);
    }
    ~ShaderCacheFolder()
    {
        ::unsetenv("MESA_SHADER_CACHE_DIR");
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    ShaderCacheFolder(const ShaderCacheFolder&) = delete;
    ShaderCacheFolder& operator=(const ShaderCacheFolder&) = delete;

private:
    std::string m_path;
};

} // namespace kestrel_bench
