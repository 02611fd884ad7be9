// The demo controller: a stand-in controller on a loopback port that serves
// pages showing what the viewer does (texts in two fonts, buttons it
// answers, an edit field, a scrolling list, an image, wait animations, a
// floor plan and a camera fed by its own Motion JPEG stream), reached from
// a row of page buttons and laid out for the window's size (demo_app.h).
//
//   kestrel_demo                    serve until interrupted; start the
//                                   viewer yourself with /LOOPBACK:<port>
//   kestrel_demo --viewer <path>    also start that viewer against it and
//                                   end when the viewer ends (its exit code)
//   --relay direct|turn|udp         put the fake relay service in front and
//                                   start the viewer with a system name, so
//                                   that it connects through the relay
//                                   (directly, over a TURN stream, or over a
//                                   punched UDP path); --loss <percent> makes
//                                   that path lose, repeat and reorder so
//                                   many datagrams each
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/os/shell.h"
#include "support/fake_relay.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_app.h"

namespace {

// The demo keeps the viewer's link busy on its own; the loop below only
// watches the viewer and the signals.
constexpr int kWaitSliceMs = 200;
// How long the viewer is given to end after each signal.
constexpr int kViewerEndMs = 5000;

std::atomic<bool> g_stop{false};

// The system name and password a relay start logs in with.
constexpr char kDemoSystem[] = "demo";
constexpr char kDemoPassword[] = "demo";

void OnSignal(int)
{
    g_stop = true;
}

// The fake relay in front of the controller, and a config folder whose
// servers.txt names it; the viewer started from here reads it (its
// environment) and keeps its local search on this machine.
bool StartRelay(const std::string& mode, double loss, const kestrel_test::TempFolder& config,
                kestrel_test::CFakeRelay* relay)
{
    const std::string folder = config.Path().string();
    if (!relay->Start() || !kestrel_test::WriteTextFile(kestrel_test::ServersFilePath(folder), relay->ServersText()))
        return false;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("KESTREL_LOCATOR_LOOPBACK_PORT", "444", 1);
    std::printf("demo: relay (%s, %.0f%% loss) in front; settings in %s\n", mode.c_str(), loss * 100, folder.c_str());
    return true;
}

// A signal ended the demo before its viewer: the viewer goes too, so that
// no window is left talking to a closed port. SIGTERM first (the viewer
// closes in order), SIGKILL when it has not ended after that.
void EndViewer(long pid)
{
    int code = 0;
    ::kill(pid_t(pid), SIGTERM);
    if (platform::WaitProcess(pid, kViewerEndMs, &code))
        return;
    ::kill(pid_t(pid), SIGKILL);
    if (!platform::WaitProcess(pid, kViewerEndMs, &code))
        platform::ReleaseProcess(pid);
}

} // namespace

int main(int argc, char** argv)
{
    const char* viewer = nullptr;
    std::string relayMode;
    double loss = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--viewer") == 0 && i + 1 < argc)
            viewer = argv[++i];
        else if (std::strcmp(argv[i], "--relay") == 0 && i + 1 < argc)
            relayMode = argv[++i];
        else if (std::strcmp(argv[i], "--loss") == 0 && i + 1 < argc)
            loss = std::atof(argv[++i]) / 100.0;
    }
    using Answer = kestrel_test::CFakeRelay::Answer;
    Answer answer = Answer::Direct;
    if (relayMode == "turn")
        answer = Answer::Turn;
    else if (relayMode == "udp")
        answer = Answer::Punched;
    else if (!relayMode.empty() && relayMode != "direct") {
        std::fprintf(stderr, "demo: --relay takes direct, turn or udp\n");
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    kestrel_demo::CDemoController demo;
    if (!demo.Start(answer == Answer::Direct && !relayMode.empty(), kDemoPassword)) {
        std::fprintf(stderr, "demo: cannot listen on loopback ports\n");
        return 2;
    }
    if (relayMode.empty())
        std::printf("demo: controller on 127.0.0.1:%u; start the viewer with /LOOPBACK:%u\n", demo.Port(), demo.Port());
    std::printf("demo: camera stream on rtsp://127.0.0.1:%u/demo\n", demo.CameraPort());

    kestrel_test::CFakeRelay::Options options;
    options.answer = answer;
    options.controller = demo.Address();
    options.pathFaults = {loss, loss, loss, 1, false, 0};
    kestrel_test::CFakeRelay relay(options);
    kestrel_test::TempFolder config("kestrel-demo");
    std::vector<std::string> viewerArgs = {"/LOOPBACK:" + std::to_string(demo.Port())};
    if (!relayMode.empty()) {
        if (!StartRelay(relayMode, loss, config, &relay)) {
            std::fprintf(stderr, "demo: the relay could not start\n");
            demo.Stop();
            return 2;
        }
        viewerArgs = {std::string("-systemid=\"") + kDemoSystem + "\"",
                      std::string("-password=\"") + kDemoPassword + "\""};
    }
    std::fflush(stdout);

    int result = 0;
    long pid = -1;
    if (viewer != nullptr) {
        viewerArgs.insert(viewerArgs.begin(), viewer);
        pid = platform::StartProcess(viewerArgs);
        if (pid < 0) {
            std::fprintf(stderr, "demo: cannot start %s\n", viewer);
            demo.Stop();
            return 2;
        }
    }
    while (!g_stop) {
        if (pid > 0) {
            int code = 0;
            if (platform::WaitProcess(pid, kWaitSliceMs, &code)) {
                result = code;
                break;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
        }
    }
    demo.Stop();
    if (pid > 0 && g_stop)
        EndViewer(pid);
    return result;
}
