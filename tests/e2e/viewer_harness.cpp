/*
 * Runs the viewer and a private X server as child processes for end-to-end tests, and drives and
 * observes the viewer's windows. A PrivateDisplay starts Xvfb and learns its display name,
 * ViewerProcess::Start puts that name in the viewer's environment, and Desk sends input and takes
 * screenshots on the same display. Desk works mostly through short xdotool or xwininfo runs made
 * by RunTool, while screenshots go straight to the X server over xcb. A child's pid lives in
 * m_pid, where -1 means there is nothing to signal or wait for. Waits for tools, windows and
 * process ends take time limits, so a hung program becomes a failed call.
 */
#include "viewer_harness.h"

#include "platform/os/shell.h"
#include "support/build_paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace kestrel_e2e {

namespace {

// environ with the given NAME=value entries replacing or added; a bare
// NAME (no '=') takes the variable out.
std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    // With extra {"A=1", "B"}, an inherited A and B are both left out, then only "A=1" is
    // appended. Entries of extra are not checked against each other, so a name given twice ends up
    // in the result twice.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // A bare NAME has no '=', so find gives npos and substr keeps the whole string; both forms
        // therefore compare by name alone.
        for (const std::string& x : extra) {
            if (x.substr(0, x.find('=')) == name)
                replaced = true;
        }
        if (!replaced)
            env.push_back(entry);
    }
    std::copy_if(extra.begin(), extra.end(), std::back_inserter(env),
                 [](const std::string& x) { return x.find('=') != std::string::npos; });
    return env;
}

// The result points into the given strings, so they have to outlive it and stay unchanged until
// the exec. The closing null is what the exec functions take as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Spawns with stdout and stderr to `outFile` (or /dev/null), stdin from
// /dev/null; `keepFd` (when not -1) is passed on as descriptor 3.
long Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& outFile, int keepFd)
{
    // The actions run in the child in the order they are added: descriptor 1 has to be the output
    // file before 2 is made a copy of it. Sharing one open file, and so one offset, keeps stdout
    // and stderr from overwriting each other.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* out = outFile.empty() ? "/dev/null" : outFile.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keepFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = -1;
    // The "p" form looks args[0] up in PATH, so tools can be given by bare name.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? long(pid) : -1;
}

// The viewer: as Spawn, but it leads a process group of its own (Kill ends
// whatever it forked with it) and is killed when the thread that started
// it ends (PR_SET_PDEATHSIG), so a test program that crashes or is killed
// leaves no viewer behind. argv[0] is a full path. Between the fork and the
// exec only async-signal-safe calls.
long SpawnTied(std::vector<std::string> argv, std::vector<std::string> env, const std::string& outFile, int keepFd)
{
    // Everything that allocates memory is done before the fork: in the child another thread's
    // malloc lock could stay held for good.
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    const char* out = outFile.empty() ? "/dev/null" : outFile.c_str();
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0)
        return pid > 0 ? long(pid) : -1;
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would ever come. The changed
    // parent pid shows that case, and the child leaves by itself.
    if (::getppid() != parent)
        ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int logFd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || logFd < 0 || ::dup2(in, 0) < 0 || ::dup2(logFd, 1) < 0 || ::dup2(logFd, 2) < 0)
        ::_exit(127);
    if (keepFd >= 0) {
        // dup2 onto itself keeps close-on-exec: cleared by hand then.
        if (keepFd == 3 ? ::fcntl(3, F_SETFD, 0) < 0 : ::dup2(keepFd, 3) < 0)
            ::_exit(127);
    }
    // The originals are surplus once copied to 0, 1 and 2. Descriptor 3 is closed only when
    // nothing is passed on; otherwise it now holds keepFd, even if one of these opens had been
    // given number 3.
    for (int fd : {in, logFd}) {
        if (fd > 3 || (fd == 3 && keepFd < 0))
            ::close(fd);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

void KillAndReap(long pid)
{
    // kill treats 0 and negative numbers as process groups, and -1 as every process it may signal,
    // so the "no process" value must not reach it.
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGKILL);
    platform::WaitProcess(pid, kEventLimitMs, nullptr);
}

std::string ReadFile(const std::string& path)
{
    // A file that can't be opened gives an empty string, the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

const char* ViewerUnderTest()
{
    // A variable that is set but empty counts as not set.
    const char* other = std::getenv("KESTREL_E2E_VIEWER");
    return other != nullptr && *other != 0 ? other : kestrel_build::ViewerBinary();
}

bool RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs,
             std::string* output)
{
    // The output goes to a file and not a pipe, so a tool that prints a lot can't block on a full
    // pipe while this side only waits for it to end.
    char path[] = "/tmp/kestrel-e2e-tool-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0)
        return false;
    ::close(fd);
    long pid = Spawn(argv, Environment(env), path, -1);
    int code = -1;
    // Success needs both an end within timeoutMs and exit code 0. A tool that runs over is killed
    // before its output is read, so nothing is still writing then.
    bool ended = pid > 0 && platform::WaitProcess(pid, timeoutMs, &code);
    if (pid > 0 && !ended)
        KillAndReap(pid);
    // Filled after failures and timeouts too, with stdout and stderr together; only a failed
    // mkstemp leaves it untouched.
    if (output != nullptr)
        *output = ReadFile(path);
    ::unlink(path);
    return ended && code == 0;
}

// ---- display --------------------------------------------------------------

PrivateDisplay::~PrivateDisplay()
{
    Stop();
}

bool PrivateDisplay::Start(int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    // Width, height and colour depth, for example "1280x720x24".
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd, Xvfb picks a free display number itself and writes it, with a newline, to
    // descriptor 3 once it is ready. Test programs running side by side thus don't compete for a
    // number, and the newline doubles as the ready signal.
    m_pid =
        Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "+extension", "GLX", "-nolisten", "tcp", "-noreset"},
              Environment({}), "", fds[1]);
    ::close(fds[1]);
    if (m_pid < 0) {
        ::close(fds[0]);
        return false;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at the deadline again; an interrupted
        // poll is simply repeated.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        // Zero is end of file. It can arrive when Xvfb exits early because this process has closed
        // its own copy of the write end.
        if (n <= 0)
            break;
        // The number may come in pieces: "1" and then "23\n" make display ":123", so reading goes
        // on until the newline is there.
        number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        Stop();
        return false;
    }
    m_name = ":" + number.substr(0, number.find('\n'));
    return true;
}

void PrivateDisplay::Stop()
{
    // SIGTERM comes first so that Xvfb can remove its lock file and socket; SIGKILL follows only
    // if it is still there after kEventLimitMs.
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGTERM);
        if (!platform::WaitProcess(m_pid, kEventLimitMs, nullptr))
            KillAndReap(m_pid);
    }
    // Makes a second Stop do nothing, as when the destructor follows an explicit call.
    m_pid = -1;
}

// ---- viewer ---------------------------------------------------------------

ViewerProcess::~ViewerProcess()
{
    Kill();
}

// Overwrites m_pid, so an earlier viewer has to be ended before Start is called again. The folder
// has to exist, since the log and the suppression file are created in it.
bool ViewerProcess::Start(const std::string& folder, const std::string& display, const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv, int inheritFd)
{
    const std::string binary = ViewerUnderTest();
    // Checked here because a failed exec in the child would show only as exit code 127, with no
    // word about the cause.
    if (::access(binary.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "viewer_harness: no viewer program at %s (KESTREL_E2E_VIEWER)\n", binary.c_str());
        return false;
    }
    m_log = folder + "/viewer.log";
    std::string suppressions = folder + "/lsan.supp";
    {
        // Process-wide caches of the system's libraries, kept until exit.
        std::ofstream f(suppressions);
        f << "leak:libdbus-1.so\nleak:libX11.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libLLVM\n";
    }
    // Defaults for each viewer. The XDG directories lie under the test's folder, so the user's own
    // settings and cache are neither read nor changed.
    std::vector<std::string> env = {
        "DISPLAY=" + display,
        "KESTREL_TRACE=2",
        // Local search stays on this machine (a test's own fake may listen
        // on another port: extraEnv overrides this).
        "KESTREL_LOCATOR_LOOPBACK_PORT=444",
        "SDL_AUDIODRIVER=dummy",
        "XDG_CACHE_HOME=" + folder + "/cache",
        "XDG_CONFIG_HOME=" + folder + "/config",
        "XDG_RUNTIME_DIR=" + folder,
        // Mesa keeps the compiled shader programs for the next test's viewer:
        // compiling them takes most of a start on a busy machine.
        std::string("MESA_SHADER_CACHE_DIR=") + kestrel_build::ShaderCacheDir(),
        "LSAN_OPTIONS=suppressions=" + suppressions + ":print_suppressions=0",
    };
    // Defaults that the test overrides are taken out first, since Environment would pass both
    // entries on. The '=' is part of the comparison, so "DISPLAY=:5" removes "DISPLAY=:99" but not
    // a longer name that starts the same. A bare NAME removes the default as well, and Environment
    // then drops the inherited variable.
    for (const std::string& x : extraEnv) {
        const std::string name = x.substr(0, x.find('=')) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The build's own viewer runs under the leak checker, for which the
    // preloaded library keeps Mesa's driver loaded; it comes before the
    // sanitizer runtime in the load order, which the runtime would otherwise
    // refuse. Another viewer (the release build's) runs as users run it,
    // with nothing preloaded; the sanitizer variables mean nothing to it.
    if (binary == kestrel_build::ViewerBinary()) {
        env.push_back(std::string("LD_PRELOAD=") + kestrel_build::KeepLibraries());
        auto asan =
            std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
        // The entry built here replaces the inherited variable, so its value is carried over
        // before the option is appended; options are separated by colons.
        if (asan == env.end()) {
            const char* inherited = getenv("ASAN_OPTIONS");
            env.push_back(std::string("ASAN_OPTIONS=") + (inherited != nullptr ? inherited : ""));
            // push_back may have moved the vector's storage, so the iterator is taken anew.
            asan = env.end() - 1;
        }
        *asan += ":verify_asan_link_order=0";
    }
    // A non-empty m_wrapper comes in front of the viewer, and its first entry is then the program
    // that is executed. It has to be a full path, as execve does not search PATH.
    std::vector<std::string> argv = m_wrapper;
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = SpawnTied(argv, Environment(env), m_log, inheritFd);
    m_ended = false;
    // True says only that the fork worked. If the exec fails, the child ends with code 127, which
    // WaitExit reports.
    return m_pid > 0;
}

bool ViewerProcess::WaitExit(int ms, int* code)
{
    // The end of a process can be collected only once, so the code is kept in m_exitCode and later
    // calls answer from it. Clearing m_pid keeps Kill from signalling a number the system may have
    // given to another process. A viewer ended by Kill does not set m_ended, so WaitExit then
    // returns false.
    if (m_pid > 0 && platform::WaitProcess(m_pid, ms, &m_exitCode)) {
        m_pid = -1;
        m_ended = true;
    }
    if (m_ended && code != nullptr)
        *code = m_exitCode;
    return m_ended;
}

bool ViewerProcess::IsRunning()
{
    // A wait of 0 ms is just a look. If the viewer has ended, this collects it, and its code stays
    // available to WaitExit.
    return m_pid > 0 && !WaitExit(0, nullptr);
}

void ViewerProcess::Kill()
{
    // Its group: the viewer and whatever it forked.
    if (m_pid > 0)
        ::kill(-pid_t(m_pid), SIGKILL);
    // Also signals the pid itself: right after the fork the child may not have made its group yet,
    // and the group signal would then find nobody.
    KillAndReap(m_pid);
    m_pid = -1;
}

std::string ViewerProcess::Log() const
{
    // Can be read while the viewer runs, giving what it has written so far, and after it has
    // ended.
    return ReadFile(m_log);
}

long ViewerProcess::StatusKiB(const std::string& field) const
{
    if (m_pid <= 0)
        return 0;
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    // The colon makes the name match in full. For "VmRSS" a line "VmRSS:   51200 kB" gives 51200:
    // strtol skips the blanks and stops at the unit. A missing field gives 0, as does a viewer
    // that is not running.
    const std::string label = field + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(label, 0) == 0)
            return std::strtol(line.c_str() + label.size(), nullptr, 10);
    return 0;
}

// ---- desktop tools -----------------------------------------------------------

uint32_t Shot::Pixel(int x, int y) const
{
    // A real pixel has a zero top byte, so 0xFFFFFFFF can't be mistaken for a colour, not even
    // white, which is 0x00FFFFFF.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0xFFFFFFFFu;
    // Three bytes per pixel, row by row: in a shot 10 wide, x=2, y=1 starts at byte (10 + 2) * 3 =
    // 36. Red ends up in the lowest byte of the result, blue in the third.
    size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return uint32_t(rgb[at]) | uint32_t(rgb[at + 1]) << 8 | uint32_t(rgb[at + 2]) << 16;
}

bool Desk::Xdotool(const std::vector<std::string>& args, std::string* output)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // One xdotool process runs the whole chain of commands, so everything in args, its sleeps
    // included, has to finish within kEventLimitMs.
    return RunTool(argv, {"DISPLAY=" + m_display}, kEventLimitMs, output);
}

unsigned long Desk::FindWindow(const std::string& name, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        std::string out;
        // The name is used as a regular expression, anchored to match the whole title, so special
        // characters in it act as a pattern. With several matches, strtoul stops at the first
        // newline and the first one is taken.
        if (Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}, &out)) {
            unsigned long id = std::strtoul(out.c_str(), nullptr, 10);
            if (id != 0)
                return id;
        }
        // The search comes before the deadline check, so even ms = 0 looks once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

namespace {

// The shift of a colour channel's mask and whether it is 8 bits wide.
bool EightBitChannel(uint32_t mask, int* shift)
{
    // Counts the zero bits below the mask: 0x00FF0000 gives 16. A mask of 0 runs to 32.
    for (*shift = 0; *shift < 32 && ((mask >> *shift) & 1) == 0; ++*shift) {
    }
    // The test for 24 comes first: it turns away an empty mask before the shift by 32, which would
    // be undefined.
    return *shift <= 24 && (mask >> *shift) == 0xFF;
}

} // namespace

bool Desk::Screenshot(unsigned long window, int width, int height, Shot* shot)
{
    return ScreenshotArea(window, width, height, 0, 0, width, height, shot);
}

// The width and height are the size the window is expected to have, while x, y, w and h are the
// part to read, in window coordinates. The shot is written only on success.
bool Desk::ScreenshotArea(unsigned long window, int width, int height, int x, int y, int w, int h, Shot* shot)
{
    // Read from the X server here: a tool started for each shot cost more
    // CPU than the rest of a test's own side. Errors come back with their
    // requests, so a window that goes meanwhile is just no shot.
    xcb_connection_t* c = xcb_connect(m_display.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, and that still has to be
    // released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const auto drawable = xcb_drawable_t(window);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, drawable), nullptr);
    xcb_get_image_reply_t* image = nullptr;
    // A window not yet at the expected size gives no shot, so a caller waiting for a resize can
    // simply try again.
    if (geometry != nullptr && geometry->width == width && geometry->height == height)
        image = xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x), int16_t(y),
                                                  uint16_t(w), uint16_t(h), ~0u),
                                    nullptr);
    bool ok = false;
    if (image != nullptr) {
        // The window's visual gives the channels; 32-bit pixels, least
        // significant byte first, as Xvfb's 24-bit screens have them.
        const xcb_setup_t* setup = xcb_get_setup(c);
        const xcb_visualtype_t* visual = nullptr;
        // Visuals are nested in depths, and depths in screens. The break leaves the innermost loop
        // and the test of visual ends the outer two.
        for (auto screen = xcb_setup_roots_iterator(setup); screen.rem && !visual; xcb_screen_next(&screen))
            for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem && !visual;
                 xcb_depth_next(&depth))
                for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v))
                    if (v.data->visual_id == image->visual) {
                        visual = v.data;
                        break;
                    }
        // Depth is not storage size: pixels of depth 24 may take 32 bits each, and only the
        // server's format list tells.
        int bits = 0;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == image->depth)
                bits = f.data->bits_per_pixel;
        int r = 0, g = 0, b = 0;
        const size_t pixels = size_t(w) * size_t(h);
        // The length has to be exactly four bytes per pixel, without row padding, because the loop
        // below indexes the data as one unbroken run.
        if (visual != nullptr && bits == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
            EightBitChannel(visual->red_mask, &r) && EightBitChannel(visual->green_mask, &g) &&
            EightBitChannel(visual->blue_mask, &b) && size_t(xcb_get_image_data_length(image)) == pixels * 4) {
            const uint8_t* data = xcb_get_image_data(image);
            shot->width = w;
            shot->height = h;
            shot->rgb.resize(pixels * 3);
            for (size_t i = 0; i < pixels; ++i) {
                // Putting the bytes together by hand makes the result independent of this
                // machine's byte order. With a red mask of 0xFF0000, bytes 30 20 10 00 (hex) give
                // 0x00102030, stored as red 10, green 20, blue 30.
                const uint32_t p = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 |
                                   uint32_t(data[4 * i + 2]) << 16 | uint32_t(data[4 * i + 3]) << 24;
                shot->rgb[3 * i] = uint8_t(p >> r);
                shot->rgb[3 * i + 1] = uint8_t(p >> g);
                shot->rgb[3 * i + 2] = uint8_t(p >> b);
            }
            ok = true;
        } else {
            std::fprintf(stderr, "screenshot: pixels of depth %d in a form not read here\n", int(image->depth));
        }
    }
    // Replies are allocated with malloc and belong to the caller; free accepts the null ones. The
    // setup and visual data belong to the connection, so they may not be used after the
    // disconnect.
    std::free(image);
    std::free(geometry);
    xcb_disconnect(c);
    return ok;
}

bool Desk::Click(unsigned long window, int x, int y)
{
    return Xdotool(
        {"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click", "1"});
}

bool Desk::Drag(unsigned long window, int x1, int x2, int y)
{
    std::vector<std::string> args = {
        "mousemove", "--window", std::to_string(window), std::to_string(x1), std::to_string(y), "mousedown", "1"};
    // Eight moves with 20 ms after each, so the viewer sees a drag and not one jump. Multiplying
    // before dividing makes the last move land exactly on x2: from 100 to 180 it goes 110, 120, up
    // to 180.
    for (int i = 1; i <= 8; ++i) {
        int x = x1 + (x2 - x1) * i / 8;
        args.insert(args.end(), {"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
                                 "sleep", "0.02"});
    }
    args.insert(args.end(), {"mouseup", "1"});
    return Xdotool(args);
}

// The button stays down after xdotool has ended, because the X server holds that state.
// PointerMove then drags, and PointerUp has to follow.
bool Desk::PointerDown(unsigned long window, int x, int y)
{
    return Xdotool(
        {"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "mousedown", "1"});
}

bool Desk::PointerMove(unsigned long window, int x, int y)
{
    return Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
}

bool Desk::PointerUp()
{
    return Xdotool({"mouseup", "1"});
}

bool Desk::Stroke(unsigned long window, int x, int y1, int y2, int steps, int stepMs, int holdMs)
{
    // Adding 1000 and cutting the first digit keeps the leading zeros: 50 ms becomes "0.050" and
    // 1250 ms "1.250".
    auto seconds = [](int ms) { return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1); };
    std::vector<std::string> args = {
        "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y1), "mousedown", "1"};
    // Each step waits first and then moves: from 300 to 100 in 4 steps, y is 250, 200, 150, 100.
    // With steps = 0 the loop and its division are skipped, leaving a press and release at y1.
    for (int i = 1; i <= steps; ++i) {
        const int y = y1 + (y2 - y1) * i / steps;
        args.insert(args.end(), {"sleep", seconds(stepMs), "mousemove", "--window", std::to_string(window),
                                 std::to_string(x), std::to_string(y)});
    }
    // Resting before the release lets the pointer end the stroke at a standstill. steps * stepMs +
    // holdMs has to stay below kEventLimitMs, the limit for the single xdotool run.
    if (holdMs > 0)
        args.insert(args.end(), {"sleep", seconds(holdMs)});
    args.insert(args.end(), {"mouseup", "1"});
    return Xdotool(args);
}

bool Desk::Wheel(unsigned long window, int x, int y, int notches)
{
    // X reports wheel turns as clicks of button 4 (up) and 5 (down): -3 becomes three clicks of
    // button 5.
    const char* button = notches > 0 ? "4" : "5";
    const int n = notches > 0 ? notches : -notches;
    return Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y), "click",
                    "--repeat", std::to_string(n), "--delay", "50", button});
}

bool Desk::Resize(unsigned long window, int width, int height)
{
    return Xdotool({"windowsize", std::to_string(window), std::to_string(width), std::to_string(height)});
}

bool Desk::Key(unsigned long window, const std::vector<std::string>& keys)
{
    // Without --window, xdotool sends keys to whichever window has the focus, so the focus is set
    // first in the same run.
    std::vector<std::string> args = {"windowfocus", std::to_string(window), "key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Xdotool(args);
}

bool Desk::Type(unsigned long window, const std::string& text)
{
    return Xdotool({"windowfocus", std::to_string(window), "type", "--delay", "30", text});
}

std::vector<unsigned long> Desk::TopWindows(const std::string& name)
{
    // xdotool's name search does not see SDL's message-box windows (their
    // title is only a UTF-8 property), so the top-level windows are listed
    // with xwininfo. Lines read: 0x600002 "MORV Viewer": (...) ...
    // An unnamed window reads: 0x600002 (has no name): (...) ...
    std::vector<unsigned long> found;
    std::string out;
    if (!RunTool({"xwininfo", "-root", "-children"}, {"DISPLAY=" + m_display}, kEventLimitMs, &out))
        return found;
    // The closing quote and colon make the title match in full, not just its beginning.
    const std::string quoted = "\"" + name + "\":";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t at = line.find("0x");
        if (at == std::string::npos)
            continue;
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            continue;
        std::string rest = line.substr(end + 1);
        // An empty name asks for windows without a title. Matching only at the start of the rest
        // leaves out the root window's own line, where "(the root window)" follows the id.
        bool match = name.empty() ? rest.rfind("(has no name)", 0) == 0 : rest.rfind(quoted, 0) == 0;
        if (!match)
            continue;
        unsigned long id = std::strtoul(line.c_str() + at, nullptr, 16);
        if (id != 0)
            found.push_back(id);
    }
    return found;
}

unsigned long Desk::FindBox(const std::string& name, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        std::vector<unsigned long> boxes = TopWindows(name);
        // Of several windows with this title, the first one listed is returned.
        if (!boxes.empty())
            return boxes.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

void Desk::DismissBoxes(const std::string& name)
{
    // With --window the key event goes to each box directly, whatever has the focus. The result is
    // not looked at, as a box may have closed since it was listed.
    for (unsigned long id : TopWindows(name))
        Xdotool({"key", "--window", std::to_string(id), "Return"});
}

} // namespace kestrel_e2e
