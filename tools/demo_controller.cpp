// The demo controller: a stand-in controller on a loopback port that serves
// a page of coloured rectangles. Each rectangle reports its presses, and
// each press gives it the next colour.
//
//   kestrel_demo                    serve until interrupted; start the
//                                   viewer yourself with /LOOPBACK:<port>
//   kestrel_demo --viewer <path>    also start that viewer against it and
//                                   end when the viewer ends (its exit code)
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/shell.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "tq_util/byteorder.h"

namespace {

// The link is closed by the viewer after 10 s without records; the demo
// pings well within that.
constexpr int kPingEveryMs = 2000;

std::atomic<bool> g_stop{false};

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
    bool Start()
    {
        m_controller.SetExpectPrimer(false);
        m_controller.SetRecordHook([this](const kestrel_test::WireRecord& rec) { OnRecord(rec); });
        return m_controller.Start();
    }
    void Stop() { m_controller.Stop(); }
    uint16_t Port() const { return m_controller.GetPort(); }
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

} // namespace

int main(int argc, char** argv)
{
    const char* viewer = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--viewer") == 0 && i + 1 < argc)
            viewer = argv[++i];
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    DemoController demo;
    if (!demo.Start()) {
        std::fprintf(stderr, "demo: cannot listen on a loopback port\n");
        return 2;
    }
    std::printf("demo: controller on 127.0.0.1:%u; start the viewer with /LOOPBACK:%u\n", demo.Port(), demo.Port());
    std::fflush(stdout);

    int result = 0;
    long pid = -1;
    if (viewer != nullptr) {
        pid = platform::StartProcess({viewer, "/LOOPBACK:" + std::to_string(demo.Port())});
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
