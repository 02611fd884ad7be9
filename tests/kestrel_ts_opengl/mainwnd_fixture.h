// A main window without a display, on a loopback link to the test
// controller: what it sends arrives there, and the desktop parts (message
// boxes, the destroy request, the window's size) are recorded instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel_ts_opengl/mainwnd.h"
#include "support/test_controller_gtest.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_surf/surf_rect.h"

// Reaches the parts of the main window that only its own threads call.
class CMainWndTestAccess {
public:
    static CTQCritical& ProcLock(CMainWnd& w) { return w.m_procLock; }
    static void ReportWindowSize(CMainWnd& w) { w.ReportWindowSize(); }
    static uint32_t SmallestInterval(CMainWnd& w) { return w.m_smallestInterval.load(); }
    // The interval the loop waits for frame-rate clients (0: none can
    // change a pixel), as the last pass found it.
    static uint32_t ShowingInterval(CMainWnd& w) { return w.m_showingInterval; }
    // Frames shown so far, and the least time between frames of new
    // pictures alone (performance-counter units).
    static uint64_t FramesShown(CMainWnd& w) { return w.m_framesShown; }
    static int64_t PictureInterval(CMainWnd& w) { return w.m_pictureInterval; }
    // Whether a new picture has asked the loop for a pass (and woken it).
    static bool PictureRedrawAsked(CMainWnd& w) { return w.m_pictureRedraw.load(); }
    // One pass of the main loop's animation step, now, under the render
    // lock as the loop makes it.
    static CSurfAnimatingList::StepResult StepAnimations(CMainWnd& w)
    {
        CTQLock lock(&w.m_renderLock);
        return w.m_animating.Step(TQGetPerfCounter());
    }
    static const float* Projection(CMainWnd& w)
    {
        w.FitWindowArea();
        w.ComputeProjection();
        return w.m_projection;
    }
};

class TestMainWnd : public CMainWnd {
public:
    using CMainWnd::CMainWnd;

    struct Box {
        std::string title;
        std::string text;
        std::thread::id thread;
    };
    std::vector<Box> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_boxes;
    }
    int Destroys()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_destroys;
    }
    void SetClientSize(int w, int h)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_width = w;
        m_height = h;
    }

protected:
    void ShowMessageBox(const char* title, const char* text, int icon) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_boxes.push_back({title, text, std::this_thread::get_id()});
    }
    void PostDestroy() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_destroys;
    }
    bool GetClientSize(int* w, int* h) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        *w = m_width;
        *h = m_height;
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<Box> m_boxes;
    int m_destroys = 0;
    int m_width = 1024;
    int m_height = 576;
};

class MainWndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cache and settings go to the test's own folder.
        setenv("XDG_CACHE_HOME", folder.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
        RegisterSurfRectTypes();
        controller.SetExpectPrimer(false);
        ASSERT_TRUE(controller.Start());
        session = std::make_unique<CTQServer>(folder.File("servers.txt"));
        session->SetClientKind(CLIENT_KIND_VIEWER, CTQString(u""), 0);
        ASSERT_TRUE(session->ConnectLocalPort(controller.GetPort()));
        ASSERT_TRUE(controller.WaitForClient(kWaitMs));
        CDXYRect r(0, 0, 1024, 576);
        wnd = std::make_unique<TestMainWnd>(r, r, 0, 0, session.get());
    }
    void TearDown() override
    {
        if (wnd)
            wnd->StopWorker();
        wnd.reset();
        session.reset();
        controller.Stop();
    }

    // A record as it arrives from the controller (borrowed, read-only).
    struct Incoming {
        std::vector<uint8_t> bytes;
        std::unique_ptr<CTQMSG> msg;
    };
    static Incoming Make(uint16_t firstWord, uint16_t code, const std::vector<uint8_t>& data)
    {
        Incoming in;
        in.bytes = kestrel_test::EncodeRecord(firstWord, code, data);
        in.msg = std::make_unique<CTQMSG>(std::span<uint8_t>(in.bytes.data(), in.bytes.size()));
        return in;
    }
    void Dispatch(uint16_t firstWord, uint16_t code, const std::vector<uint8_t>& data)
    {
        if (code == TQMSG_UI_PING)
            ++m_pingsSent;
        Incoming in = Make(firstWord, code, data);
        wnd->HandleControllerMessage(in.msg.get());
    }
    void Deliver(uint16_t firstWord, uint16_t code, const std::vector<uint8_t>& data)
    {
        Incoming in = Make(firstWord, code, data);
        wnd->OnMessage(in.msg.get());
    }

    // The records of one code the controller has seen, in order.
    std::vector<kestrel_test::WireRecord> Seen(uint16_t code)
    {
        std::vector<kestrel_test::WireRecord> out;
        for (const kestrel_test::WireRecord& r : controller.GetRecords()) {
            if (r.code == code)
                out.push_back(r);
        }
        return out;
    }
    // Sends a ping and waits for its echo: everything sent before it has
    // arrived by then.
    void Sync()
    {
        kestrel_test::RecordWriter w;
        w.U32(++m_sync).U32(0xC0DE);
        Dispatch(0, TQMSG_UI_PING, w.Data());
        ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_PING, kWaitMs, nullptr, m_pingsSent));
    }

    // A wait for an event ends when it comes; the limit holds on a loaded
    // machine.
    static constexpr int kWaitMs = 60000;

    kestrel_test::TempFolder folder;
    kestrel_test::CTestController controller;
    std::unique_ptr<CTQServer> session;
    std::unique_ptr<TestMainWnd> wnd;
    uint32_t m_sync = 0;
    // Pings the dispatcher answered so far; tests that dispatch pings of
    // their own count them here.
    int m_pingsSent = 0;
};

// One rectangle record (no children), 32-bit rectangles, full alpha.
inline void WriteRect(kestrel_test::RecordWriter& w, uint32_t id, int x, int y, int width, int height, uint32_t style,
                      uint32_t childCount = 0)
{
    w.U32(id).U32(1u | (childCount & 0x3FF) << 8 | 255u << 20 | 0x10000000u);
    for (int i = 0; i < 2; ++i)
        w.U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
    w.U32(style);
    w.U8(0x10).U8(0x20).U8(0x30).U8(0x10).U8(0x20).U8(0x30).U8(0);
}
