// The whole viewer against the test controller, timed from the controller's
// side: the page the echo benchmarks put up (an animated one, or as many
// plain rectangles), the exchange they time (records that change the tree,
// then a ping), recorded streams replayed at a steady rate, and the end of
// the program once its link closed and the user answered the message box.
//
// Needs a display, xdotool and xwininfo (the message box), and the viewer
// binary of the same build; KESTREL_BENCH_VIEWER names another viewer
// binary to measure instead.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "support/build_paths.h"
#include "support/recorded_stream.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

extern char** environ;

namespace echo_bench {

using Clock = std::chrono::steady_clock;
using kestrel_bench::KillGroup;
using kestrel_bench::Reap;
using kestrel_bench::Spawn;
using kestrel_bench::SpawnGroup;
constexpr int kWaitMs = 60000;
constexpr int kPings = 60;
constexpr uint32_t kPageId = 100;
constexpr uint32_t kProbeId = 90;   // the rectangle each exchange adds and removes
constexpr uint32_t kRecolorId = 91; // the rectangle each exchange recolours

inline double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline const char* ViewerBinary()
{
    return kestrel_bench::ViewerBinaryOr(kestrel_build::ViewerBinary());
}

// ---- the page, in the controller's surf-record form ---------------------------

class Bytes {
public:
    Bytes& U8(uint32_t v)
    {
        m_data.push_back(uint8_t(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Bytes& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    Bytes& Rgb(uint8_t r, uint8_t g, uint8_t b) { return U8(r).U8(g).U8(b); }
    // Length word, bytes, zero padding to 4.
    Bytes& Str(const std::string& s)
    {
        U32(uint32_t(s.size()));
        m_data.insert(m_data.end(), s.begin(), s.end());
        while (m_data.size() % 4 != 0)
            m_data.push_back(0);
        return *this;
    }
    Bytes& Pairs(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        U32(uint32_t(pairs.size()));
        for (const auto& p : pairs)
            Str(p.first).Str(p.second);
        return *this;
    }
    Bytes& Append(const Bytes& other)
    {
        m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
        return *this;
    }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

// One item of a 20114: the parent, then a surf without children with its
// type part (16-bit layout rectangles, the same for both layouts).
inline void Item(Bytes& out, uint32_t parent, uint32_t id, uint32_t type, int x, int y, int w, int h, const Bytes& part)
{
    out.U32(parent).U32(id).U32(type | 255u << 20);
    for (int layout = 0; layout < 2; ++layout)
        out.U16(uint32_t(x)).U16(uint32_t(y)).U16(uint32_t(w)).U16(uint32_t(h));
    out.U32(0).Append(part);
}

inline Bytes ShaderEffect()
{
    Bytes b;
    b.Pairs({{"FrameDwell", "50"}, {"Model", "GLSL"}, {"Speed", "200"}, {"Scale", "2"}});
    for (int i = 0; i < 16; ++i)
        b.U8(uint32_t(i));
    return b.Str("precision mediump float;\nuniform float time;\n"
                 "void main(){gl_FragColor=vec4(fract(time),0.5,0.25,1.0);}\n");
}

inline Bytes Sprites(const char* model)
{
    Bytes b;
    if (std::strcmp(model, "Bubbles") == 0)
        return b.Pairs({{"Model", "Bubbles"},
                        {"SpriteCount", "60"},
                        {"Size1", "5"},
                        {"Size2", "20"},
                        {"SpawnModel", "Perspective"},
                        {"PerspectiveBox1", "0,0,-5,-5"},
                        {"MoveModel", "Random"},
                        {"Shape", "Hex"},
                        {"EdgeSoftness", "400"}});
    return b.Pairs({{"Model", "LensFlare1"},
                    {"SpriteCount", "3"},
                    {"RotationMin", "90"},
                    {"RotationMax", "10"},
                    {"MoveModel", "Cyclone"},
                    {"CycloneVelocity", "1"}});
}

inline Bytes Spectrum()
{
    Bytes b;
    // Source 127.0.0.1:9 (nothing sends there), lag, depth, rotations,
    // colours, alphas.
    b.U16(2).U8(0).U8(9).U8(127).U8(0).U8(0).U8(1);
    for (int i = 0; i < 8; ++i)
        b.U8(0);
    b.U32(12).U32(4).U32(0);
    for (int r : {0, 20, 0, 0, -20, 5})
        b.U16(uint32_t(r));
    return b.Rgb(50, 100, 50).Rgb(200, 50, 50).U32(128).U32(128);
}

inline Bytes WaitGraphic(int type)
{
    Bytes b;
    if (type == 18)
        b.U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U8(7);
    else if (type == 45)
        b.Rgb(255, 0, 0).U32(3).U32(1500).U32(1000).U32(80).U32(2);
    else if (type == 52)
        b.Rgb(128, 128, 128).Rgb(255, 128, 128).U32(1000).U32(1000).U32(5).U32(32).U32(200);
    return b;
}

inline Bytes Arc(int type)
{
    Bytes b;
    if (type == 44) {
        b.U32(6).U32(3);
        for (uint32_t i = 0; i < 3; ++i)
            b.U32(i * 300).U32(3500 - i * 100).Rgb(uint8_t(i), 0, 0).Rgb(0, 0, uint8_t(i));
        return b;
    }
    b.U32(1).U32(2).U16(10).U16(12).U16(2).U16(uint32_t(-90)).U16(180).U16(40).U16(4);
    return b.Rgb(255, 0, 0).Rgb(255, 255, 0).Rgb(0, 255, 0).Rgb(0, 0, 255);
}

// A rectangle's type part: colours of both states, corner radius.
inline Bytes RectPart(uint32_t color)
{
    Bytes b;
    b.Rgb(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16));
    b.Rgb(uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16));
    return b.U8(0);
}

struct Page {
    std::vector<uint8_t> data;
    size_t items = 0;
};

// The page surf under the root, then its children as items under it: the
// animated page's effects, wait graphics, spectrum displays and arcs, or
// as many plain rectangles.
inline Page MakePage(bool animated)
{
    Bytes b;
    size_t items = 0;
    Item(b, 0, kPageId, 0, 0, 0, 1024, 576, Bytes());
    ++items;
    uint32_t id = 1000;
    auto add = [&](uint32_t type, int x, int y, int w, int h, const Bytes& part) {
        if (animated)
            Item(b, kPageId, id, type, x, y, w, h, part);
        else
            Item(b, kPageId, id, 1, x, y, w, h, RectPart(0x00203040u + id));
        ++id;
        ++items;
    };
    // Effects across the top.
    add(49, 0, 0, 512, 200, ShaderEffect());
    add(49, 512, 0, 512, 200, Sprites("Bubbles"));
    add(49, 0, 200, 512, 150, Sprites("LensFlare1"));
    add(49, 512, 200, 512, 150, ShaderEffect());
    // Wait graphics.
    int x = 0;
    for (int type : {15, 18, 45, 52, 15, 18, 45, 52}) {
        add(uint32_t(type), x, 350, 64, 64, WaitGraphic(type));
        x += 72;
    }
    // Arcs.
    for (int i = 0; i < 6; ++i)
        add(i % 2 ? 67 : 44, 600 + i * 70, 350, 64, 64, Arc(i % 2 ? 67 : 44));
    // Three dozen spectrum displays.
    for (int i = 0; i < 36; ++i)
        add(66, i % 12 * 85, 420 + i / 12 * 52, 80, 48, Spectrum());
    // The rectangle each exchange recolours.
    Item(b, kPageId, kRecolorId, 1, 980, 560, 40, 14, RectPart(0x00FFFFFF));
    ++items;
    return {b.Data(), items};
}

// ---- the viewer -------------------------------------------------------------------

// A tool's standard output.
inline std::string Output(const std::vector<std::string>& argv)
{
    char path[] = "/tmp/kestrel-bench-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0)
        return std::string();
    ::unlink(path);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0)
        Reap(pid, kWaitMs);
    std::string out;
    char buf[4096];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// Presses Return in every top-level window of that name (SDL's message box
// has its title only as a UTF-8 property, which xwininfo lists).
inline bool DismissBoxes(const std::string& name)
{
    std::istringstream lines(Output({"xwininfo", "-root", "-children"}));
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
        size_t at = line.find("0x");
        size_t end = at == std::string::npos ? at : line.find(' ', at);
        if (end == std::string::npos || line.compare(end + 1, name.size() + 3, "\"" + name + "\":") != 0)
            continue;
        unsigned long window = std::strtoul(line.c_str() + at, nullptr, 16);
        Output({"xdotool", "key", "--window", std::to_string(window), "Return"});
        any = true;
    }
    return any;
}

// One viewer against one controller; the viewer's trace is read for the
// lines the exit measurement waits for.
class Session {
public:
    ~Session() { Stop(); }

    // The viewer's trace level (KESTREL_TRACE): 2, everything, unless set
    // before Start. A user runs with 0, and every trace line costs the
    // viewer a write; without the trace the exit is timed by the message
    // box's window alone (no "window closed" part).
    void SetTraceLevel(int level) { m_traceLevel = level; }
    // The viewer's process (-1 before Start and after it ended).
    long Pid() const { return m_pid; }

    // cpus > 0: the viewer runs on that many processors only.
    bool Start(const Page& page, int cpus = 0)
    {
        m_controller.SetExpectPrimer(false);
        m_controller.SetKeepAlive(2000);
        if (!m_controller.Start())
            return false;
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        if (m_traceLevel > 0)
            ::setenv("KESTREL_TRACE", std::to_string(m_traceLevel).c_str(), 1);
        else
            ::unsetenv("KESTREL_TRACE");
        m_pid = SpawnGroup({ViewerBinary(), "/LOOPBACK:" + std::to_string(m_controller.GetPort())}, fds[1]);
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            return false;
        }
        // Pinned at once, before it starts a thread (those take their
        // creator's processors), and again once the page is up in case one
        // came first.
        if (cpus > 0 && !Pin(cpus))
            return false;
        m_reader = std::thread([this, fd = fds[0]] { Read(fd); });
        if (!m_controller.WaitForRecord(kestrel_demo::kMsgHello, kWaitMs))
            return false;
        m_controller.SendRecord(kestrel_demo::ItemWord(page.items), kestrel_demo::kMsgSurfTreeAppend, page.data);
        // The page is built and has been drawn once the first exchange
        // comes back; a few more let the animations run.
        for (int i = 0; i < 3; ++i)
            if (Exchange() < 0)
                return false;
        return cpus <= 0 || Pin(cpus);
    }

    // A surf added, one recoloured, the added one removed, then a ping:
    // milliseconds until the ping came back, or -1.
    double Exchange()
    {
        using kestrel_test::RecordWriter;
        ++m_exchanges;
        kestrel_demo::Rect probe{kProbeId, 980, 540, 40, 14, 0x000000FF * uint32_t(m_exchanges % 2), 0};
        RecordWriter ping;
        ping.U32(uint32_t(m_exchanges)).U32(0x70696E67);
        Clock::time_point sent = Clock::now();
        m_controller.SendRecord(0, kestrel_demo::kMsgSurfTreeAppend, kestrel_demo::PageItems(kPageId, {probe}));
        m_controller.SendRecord(0, kestrel_demo::kMsgSurfReinit,
                                kestrel_demo::RecolorItem(kRecolorId, 0x00010101u * uint32_t(m_exchanges % 200)));
        m_controller.SendRecord(0, kestrel_demo::kMsgSurfRemove, kestrel_demo::RemoveItems(kPageId, {kProbeId}));
        m_controller.SendRecord(0, kestrel_demo::kMsgPing, ping.Data());
        if (!m_controller.WaitForRecord(kestrel_demo::kMsgPing, kWaitMs, nullptr, m_exchanges))
            return -1;
        return MsSince(sent);
    }

    // A ping alone: milliseconds until it came back, or -1.
    double Ping()
    {
        ++m_exchanges;
        kestrel_test::RecordWriter ping;
        ping.U32(uint32_t(m_exchanges)).U32(0x70696E67);
        const Clock::time_point sent = Clock::now();
        m_controller.SendRecord(0, kestrel_demo::kMsgPing, ping.Data());
        if (!m_controller.WaitForRecord(kestrel_demo::kMsgPing, kWaitMs, nullptr, m_exchanges))
            return -1;
        return MsSince(sent);
    }

    kestrel_test::CTestController& Controller() { return m_controller; }

    // The recorded stream at `perSecond` records a second: the round trip
    // of every ping and echo in it (ReplayRecordedStream).
    std::vector<double> Replay(const std::vector<kestrel_test::WireRecord>& records, int perSecond)
    {
        int pings = 0;
        for (const auto& r : records)
            pings += r.code == kestrel_demo::kMsgPing ? 1 : 0;
        std::vector<double> ms =
            kestrel_test::ReplayRecordedStream(m_controller, records, perSecond, kWaitMs, m_exchanges);
        m_exchanges += pings;
        return ms;
    }

    // Closes the link, waits for the message box and answers it: the
    // milliseconds from the answer to the process's end, or -1; *closedMs
    // is the part until the window was closed (the rest is the process's
    // own end: library destructors, a sanitizer's exit work; -1 without
    // the trace), *boxMs the time from the link's end to the message box
    // (without the trace: until its window was found). A Return that the
    // box missed (it came before the box took keys) is sent again each
    // second; the answer's time is the first one's.
    double ExitAfterTheLinkCloses(double* closedMs, double* boxMs)
    {
        const Clock::time_point dropped = Clock::now();
        m_controller.DropClient();
        if (m_traceLevel >= 2 && !WaitForLine("message box \"MORV Viewer\"", kWaitMs))
            return -1;
        *boxMs = MsSince(dropped);
        Clock::time_point answered, lastKey;
        bool sent = false;
        for (Clock::time_point start = Clock::now(); MsSince(start) < kWaitMs && Alive();) {
            if (!sent || MsSince(lastKey) > 1000) {
                const Clock::time_point now = Clock::now();
                if (DismissBoxes("MORV Viewer")) {
                    lastKey = now;
                    if (!sent) {
                        std::lock_guard<std::mutex> lock(m_lock);
                        m_answered = answered = now;
                        sent = true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(sent ? 2 : 20));
        }
        const double ms = MsSince(answered);
        // xdotool presses the key through the test extension while the box
        // has the focus, and sends the release to the box's window as an
        // event once the box has gone: the server then holds Return down
        // (and repeats it) into the next session on this display.
        if (sent)
            Output({"xdotool", "keyup", "Return"});
        if (m_pid > 0)
            return -1;
        if (!sent) {
            // It ended before its box was seen (or without one): *boxMs is
            // the time to its end, and there is no answer to time from.
            std::fprintf(stderr, "the viewer ended (%s) with no message box answered\n", m_ended.c_str());
            *boxMs = MsSince(dropped);
            *closedMs = -1;
            return 0;
        }
        if (m_traceLevel < 2)
            *boxMs = MsSince(dropped) - ms;
        std::lock_guard<std::mutex> lock(m_lock);
        *closedMs = m_closedAt.time_since_epoch().count() != 0
                        ? std::chrono::duration<double, std::milli>(m_closedAt - answered).count()
                        : -1;
        return ms;
    }

    // Sends a page: its surfs under the root.
    void SendPage(const Page& page)
    {
        m_controller.SendRecord(kestrel_demo::ItemWord(page.items), kestrel_demo::kMsgSurfTreeAppend, page.data);
    }

    // The trace read so far (its last megabyte): with LinesSince, what the
    // viewer traced after a moment.
    size_t LogMark()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_logTotal;
    }

    // The trace lines that hold `text`, among those read after the mark.
    std::vector<std::string> LinesSince(size_t mark, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t dropped = m_logTotal - m_log.size();
        std::istringstream lines(m_log.substr(mark > dropped ? mark - dropped : 0));
        std::vector<std::string> out;
        std::string line;
        while (std::getline(lines, line))
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }

    // Waits until a line holding `text` is read after the mark.
    bool WaitForLineSince(size_t mark, const std::string& text, int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            const size_t dropped = m_logTotal - m_log.size();
            return m_log.find(text, mark > dropped ? mark - dropped : 0) != std::string::npos;
        });
    }

    // Why a session failed, for the error line: how the viewer ended, if it
    // did, and the last lines of its trace.
    std::string Failure()
    {
        std::string why;
        int status = 0;
        if (m_pid > 0 && ::waitpid(pid_t(m_pid), &status, WNOHANG) == pid_t(m_pid)) {
            m_pid = -1;
            if (WIFSIGNALED(status))
                why = "the viewer died of signal " + std::to_string(WTERMSIG(status));
            else
                why = "the viewer exited with " + std::to_string(WEXITSTATUS(status));
        } else if (m_pid <= 0 && !m_ended.empty()) {
            why = "the viewer ended (" + m_ended + ")";
        } else {
            why = "the viewer runs";
        }
        std::lock_guard<std::mutex> lock(m_lock);
        size_t from = m_log.size() > 1500 ? m_log.rfind('\n', m_log.size() - 1500) : 0;
        std::fprintf(stderr, "%s; its trace ends:\n%s\n", why.c_str(),
                     m_log.substr(from == std::string::npos ? 0 : from).c_str());
        return why;
    }

    // Whether the viewer still runs (false once it ended or died; Failure
    // then says how).
    bool Alive()
    {
        int status = 0;
        if (m_pid <= 0)
            return false;
        if (::waitpid(pid_t(m_pid), &status, WNOHANG) != pid_t(m_pid))
            return true;
        m_ended = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                      : "exit " + std::to_string(WEXITSTATUS(status));
        m_pid = -1;
        return false;
    }

    // How the viewer ended, once Alive said it did ("signal 11", "exit 1").
    const std::string& Ended() const { return m_ended; }

    // Sends the viewer (its process alone) a signal; false once it ended.
    bool Signal(int sig) { return m_pid > 0 && ::kill(pid_t(m_pid), sig) == 0; }

    void Stop()
    {
        KillGroup(m_pid);
        if (m_reader.joinable())
            m_reader.join();
        m_controller.Stop();
    }

private:
    // Every thread of the viewer onto the first `cpus` processors of ours.
    bool Pin(int cpus)
    {
        cpu_set_t ours, set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof ours, &ours) != 0)
            return false;
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
            if (CPU_ISSET(cpu, &ours)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        DIR* tasks = ::opendir(("/proc/" + std::to_string(m_pid) + "/task").c_str());
        if (tasks == nullptr)
            return false;
        bool pinned = false;
        while (dirent* task = ::readdir(tasks)) {
            const int tid = std::atoi(task->d_name);
            if (tid > 0 && ::sched_setaffinity(pid_t(tid), sizeof set, &set) == 0)
                pinned = true;
        }
        ::closedir(tasks);
        return pinned;
    }

    bool WaitForLine(const std::string& text, int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_log.find(text) != std::string::npos; });
    }

    // KESTREL_BENCH_TRACE_FILE: the whole trace is also appended there,
    // each line stamped with the ms since the session's start (for a
    // diagnosis; the kept log holds only its end).
    void Read(int fd)
    {
        char buf[4096];
        const char* copyPath = std::getenv("KESTREL_BENCH_TRACE_FILE");
        FILE* copy = copyPath != nullptr ? std::fopen(copyPath, "a") : nullptr;
        const Clock::time_point began = Clock::now();
        bool atLineStart = true;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lock(m_lock);
            if (std::getenv("KESTREL_BENCH_VERBOSE") != nullptr && m_answered.time_since_epoch().count() != 0)
                std::fprintf(stderr, "[+%.0f ms] %.*s", MsSince(m_answered), int(n), buf);
            m_log.append(buf, size_t(n));
            m_logTotal += size_t(n);
            for (ssize_t i = 0; copy != nullptr && i < n; ++i) {
                if (atLineStart)
                    std::fprintf(copy, "%9.1f ", MsSince(began));
                std::fputc(buf[i], copy);
                atLineStart = buf[i] == '\n';
            }
            static const std::string kClosed = "GL released, window closed";
            if (m_closedAt.time_since_epoch().count() == 0 &&
                m_log.find(kClosed,
                           m_log.size() > size_t(n) + kClosed.size() ? m_log.size() - size_t(n) - kClosed.size() : 0) !=
                    std::string::npos)
                m_closedAt = Clock::now();
            // Only the lines the waits look for need to stay.
            if (m_log.size() > (1u << 20))
                m_log.erase(0, m_log.size() - (1u << 16));
            m_changed.notify_all();
        }
        if (copy != nullptr)
            std::fclose(copy);
        ::close(fd);
    }

    kestrel_test::CTestController m_controller;
    long m_pid = -1;
    int m_traceLevel = 2;
    std::string m_ended;
    int m_exchanges = 0;
    std::thread m_reader;
    std::mutex m_lock; // guards m_log
    std::condition_variable m_changed;
    std::string m_log;
    size_t m_logTotal = 0;        // bytes read in all, the trimmed ones too (m_lock)
    Clock::time_point m_answered; // guarded by m_lock
    Clock::time_point m_closedAt; // the window-closed line came (m_lock)
};

inline bool HaveDisplay(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    return true;
}

inline double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[at];
}

// kPings exchanges, spaced so that they meet the frames at every phase; the
// iteration's time is the median round trip.
inline void RunExchanges(benchmark::State& state, bool animated, int cpus = 0)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        Session session;
        if (!session.Start(MakePage(animated), cpus)) {
            state.SkipWithError(("the viewer did not take the page: " + session.Failure()).c_str());
            return;
        }
        std::vector<double> ms;
        for (int i = 0; i < kPings; ++i) {
            double t = session.Exchange();
            if (t < 0) {
                state.SkipWithError(("a ping was not answered: " + session.Failure()).c_str());
                return;
            }
            ms.push_back(t);
            if (std::getenv("KESTREL_BENCH_VERBOSE") != nullptr)
                std::fprintf(stderr, "exchange %d: %.1f ms\n", i, t);
            std::this_thread::sleep_for(std::chrono::milliseconds(17 + i * 7 % 23));
        }
        state.SetIterationTime(Percentile(ms, 0.5) / 1000.0);
        state.counters["median_ms"] = Percentile(ms, 0.5);
        state.counters["p90_ms"] = Percentile(ms, 0.9);
        state.counters["p99_ms"] = Percentile(ms, 0.99);
        state.counters["max_ms"] = Percentile(ms, 1.0);
    }
}
} // namespace echo_bench
