// The demo controller: a stand-in controller on a loopback port that serves
// a page of coloured rectangles. Each rectangle reports its presses, and
// each press gives it the next colour.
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
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/shell.h"
#include "support/fake_relay.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "tq_util/byteorder.h"

namespace {

// The link is closed by the viewer after 10 s without records; the demo
// pings well within that.
constexpr int kPingEveryMs = 2000;

std::atomic<bool> g_stop{false};

// The system name and password a relay start logs in with.
constexpr char kDemoSystem[] = "demo";
constexpr char kDemoPassword[] = "demo";

void OnSignal(int)
{
    g_stop = true;
}

uint32_t LE32(const std::vector<uint8_t>& d, size_t at)
{
    if (at + 4 > d.size())
        return 0;
    return tqbytes::GetLE32(d.data() + at);
}

class DemoController {
public:
    // primer: the viewer comes directly (not over a loopback port or through
    // a relay), so its link starts with the primer.
    bool Start(bool primer)
    {
        m_controller.SetExpectPrimer(primer);
        m_controller.SetPassword(kDemoPassword);
        m_controller.SetRecordHook([this](const kestrel_test::WireRecord& rec) { OnRecord(rec); });
        return m_controller.Start();
    }
    void Stop() { m_controller.Stop(); }
    uint16_t Port() const { return m_controller.GetPort(); }
    platform::SockAddrV4 Address() const { return m_controller.GetAddress(); }
    void Ping()
    {
        kestrel_test::RecordWriter w;
        w.U32(m_pings++).U32(0);
        m_controller.SendRecord(0, kestrel_demo::kMsgPing, w.Data());
    }

private:
    // On the controller's thread.
    void OnRecord(const kestrel_test::WireRecord& rec)
    {
        if (rec.code == kestrel_demo::kMsgHello) {
            int width = static_cast<int>(LE32(rec.data, 8));
            int height = static_cast<int>(LE32(rec.data, 12));
            if (width <= 0 || height <= 0) {
                width = 1024;
                height = 576;
            }
            std::vector<kestrel_demo::Rect> page = kestrel_demo::DemoPage(width, height);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_colors.clear();
                m_pressed.clear();
                for (const kestrel_demo::Rect& r : page)
                    m_colors[r.id] = r.color;
            }
            m_controller.SendRecord(kestrel_demo::ItemWord(page.size()), kestrel_demo::kMsgSurfTreeAppend,
                                    kestrel_demo::PageItems(0, page));
            std::printf("demo: viewer %dx%d, page of %zu rectangles sent\n", width, height, page.size());
            std::fflush(stdout);
            return;
        }
        if (rec.code == kestrel_demo::kMsgPointer && rec.data.size() >= 20) {
            uint32_t id = LE32(rec.data, 4);
            uint32_t state = LE32(rec.data, 8);
            uint32_t color;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (state == 0) {
                    m_pressed[id] = false;
                    return;
                }
                // Moves report 1 as well; only the first after a release is
                // the press.
                if (m_pressed[id] || m_colors.find(id) == m_colors.end())
                    return;
                m_pressed[id] = true;
                color = kestrel_demo::NextColor(m_colors[id]);
                m_colors[id] = color;
            }
            m_controller.SendRecord(kestrel_demo::ItemWord(1), kestrel_demo::kMsgSurfReinit,
                                    kestrel_demo::RecolorItem(id, color));
        }
    }

    kestrel_test::CTestController m_controller;
    std::mutex m_lock; // guards m_colors and m_pressed
    std::map<uint32_t, uint32_t> m_colors;
    std::map<uint32_t, bool> m_pressed;
    uint32_t m_pings = 0;
};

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

    DemoController demo;
    if (!demo.Start(answer == Answer::Direct && !relayMode.empty())) {
        std::fprintf(stderr, "demo: cannot listen on a loopback port\n");
        return 2;
    }
    if (relayMode.empty())
        std::printf("demo: controller on 127.0.0.1:%u; start the viewer with /LOOPBACK:%u\n", demo.Port(), demo.Port());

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
            if (platform::WaitProcess(pid, kPingEveryMs, &code)) {
                result = code;
                break;
            }
        } else {
            for (int waited = 0; waited < kPingEveryMs && !g_stop; waited += 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        demo.Ping();
    }
    demo.Stop();
    if (pid > 0 && g_stop)
        platform::ReleaseProcess(pid);
    return result;
}
