// The main window's services, its window input and its worker, without a
// display.
#include "mainwnd_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "platform/gfx/events.h"
#include "platform/gfx/keys.h"
#include "platform/os/clock.h"
#include "platform/os/lockfile.h"
#include "support/test_root.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_surf/surf_text.h"
#include "tq_surf/surf_textentry.h"

namespace {

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

// A surf that notes where it was deleted.
class NotingSurf : public CSurf {
public:
    NotingSurf(std::atomic<int>* deleted, std::thread::id* where)
        : CSurf(nullptr, 900, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0), m_deleted(deleted), m_where(where)
    {}
    ~NotingSurf() override
    {
        if (m_where)
            *m_where = std::this_thread::get_id();
        ++*m_deleted;
    }

private:
    std::atomic<int>* m_deleted;
    std::thread::id* m_where;
};

class CountingProc : public CMainThreadProc {
public:
    CountingProc(std::vector<int>* order, int n) : m_order(order), m_n(n) {}
    void Run() override { m_order->push_back(m_n); }

private:
    std::vector<int>* m_order;
    int m_n;
};

TEST(LoopWaitTest, WaitPerPass)
{
    struct Case {
        bool animating;
        bool timers;
        int64_t timerDue;
        uint32_t sinceStep;
        uint32_t frameInterval;
        int wait;
    } cases[] = {
        {false, false, -1, 0, 0, kWaitNoLimit},   // idle: until woken
        {false, false, -1, 100, 0, kWaitNoLimit}, // idle: the step time does not matter
        {true, false, -1, 5, 0, 15},              // the rest of the 20 ms step
        {true, false, -1, 20, 0, 1},              // due now: never below 1 ms
        {true, false, -1, 400, 0, 1},
        {false, false, -1, 0, 30, 30}, // a frame-rate client
        {true, false, -1, 2, 10, 10},
        {false, true, 700, 5, 0, 700}, // a timer: until it is due
        {false, true, 0, 5, 0, 1},     // ... due now
        {false, true, 700, 5, 30, 30}, // ... a frame-rate client comes first
        {true, true, 700, 5, 0, 15},   // ... animations step meanwhile
        {false, true, -1, 5, 0, 15},   // a timer not yet timed: the step interval
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeLoopWait(c.animating, c.timers, c.timerDue, c.sinceStep, c.frameInterval), c.wait)
            << c.animating << " " << c.timers << " " << c.timerDue << " " << c.sinceStep << " " << c.frameInterval;
}

// A changed tree waiting for its frame: the loop wakes in the first ms in
// which RenderIfDirty draws it (more than kTreeChangeDrawMs after the change).
TEST(LoopWaitTest, TreeFrameWait)
{
    EXPECT_EQ(TreeFrameWait(0), int(kTreeChangeDrawMs) + 1);
    EXPECT_EQ(TreeFrameWait(300), int(kTreeChangeDrawMs) - 299);
    EXPECT_EQ(TreeFrameWait(kTreeChangeDrawMs - 1), 2);
    EXPECT_EQ(TreeFrameWait(kTreeChangeDrawMs), 1);
    EXPECT_EQ(TreeFrameWait(kTreeChangeDrawMs + 1000), 1);
}

// A frame of new pictures waits for the rest of one refresh interval since
// the last frame, rounded up to the loop's milliseconds, and never longer.
TEST(LoopWaitTest, PictureFrameWait)
{
    constexpr int64_t kHz = 10'000'000; // the performance counter's units
    constexpr int64_t kInterval = kHz / 60;
    struct Case {
        int64_t sinceShown;
        int wait;
    };
    const Case cases[] = {
        {0, 17},             // just shown: the whole interval, rounded up
        {kInterval - 1, 1},  // a fraction of a millisecond left
        {kInterval, 0},      // due
        {kInterval * 40, 0}, // long due: drawn at once
        {-kHz, 0},           // a clock that went back holds nothing
        {kHz / 100, 7},      // 10 ms after: 6.67 ms left
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureFrameWait(c.sinceShown, kInterval, kHz), c.wait) << c.sinceShown;
}

// Where root point (x, y) lands in the window: the combined matrix as a
// frame uses it, then the viewport.
void RootToWindow(int width, int height, int x, int y, double* wx, double* wy)
{
    float view[16], model[16], projection[16], viewModel[16], combined[16], p[16];
    MakeRootMatrices(width, height, view, model, projection);
    MatrixMultiply(viewModel, view, model);
    MatrixMultiply(combined, projection, viewModel);
    MatrixTransformPoint(p, combined, float(x), float(y), 0.0f);
    *wx = (double(p[0]) / p[3] + 1.0) * width / 2.0;
    *wy = (1.0 - double(p[1]) / p[3]) * height / 2.0;
}

TEST(RootMatricesTest, OneRootUnitIsOneWindowPixel)
{
    // Landscape, portrait (the second layout), odd sizes; corners, centre
    // and odd positions. Off by a fraction would move 1-pixel rectangles.
    const std::pair<int, int> sizes[] = {{1024, 576}, {576, 1024}, {801, 601}, {1920, 1080}, {7, 3}};
    for (auto [w, h] : sizes) {
        const std::pair<int, int> points[] = {{0, 0},         {w, 0},         {0, h},    {w, h},
                                              {w / 2, h / 2}, {w / 3, h / 7}, {w - 1, 1}};
        for (auto [x, y] : points) {
            double wx, wy;
            RootToWindow(w, h, x, y, &wx, &wy);
            EXPECT_NEAR(wx, x, 1e-3) << w << "x" << h << " at " << x << "," << y;
            EXPECT_NEAR(wy, y, 1e-3) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(WebAddressTest, OnlyHttpAndHttpsAreOpened)
{
    struct Case {
        const char* text;
        bool open;
    } cases[] = {
        {"http://example.com/a?b=c", true},
        {"HTTPS://example.com", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"javascript:alert(1)", false},
        {"http://example.com/a b", false},
        {"http://example.com/\n", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWebAddress(c.text), c.open) << c.text;
    EXPECT_EQ(RunProgram(CTQString("file:///etc/passwd")), 0);
}

// ---- services ---------------------------------------------------------------

TEST_F(MainWndTest, FrameRateTable)
{
    CSurf a(nullptr, 1, CTQRect(), CTQRect(), 0);
    CSurf b(nullptr, 2, CTQRect(), CTQRect(), 0);
    wnd->AddFrameRateClient(&a, 30);
    wnd->AddFrameRateClient(&a, 30);
    wnd->AddFrameRateClient(&b, 50);
    EXPECT_EQ(CMainWndTestAccess::SmallestInterval(*wnd), 30u);
    // One removal takes every entry of the object.
    wnd->RemoveFrameRateClient(&a);
    EXPECT_EQ(CMainWndTestAccess::SmallestInterval(*wnd), 50u);
    wnd->RemoveFrameRateClient(&b);
    EXPECT_EQ(CMainWndTestAccess::SmallestInterval(*wnd), 0u);

    // 64 entries, then the table refuses and reports.
    for (int i = 0; i < kFrameRateClientsMax; ++i)
        wnd->AddFrameRateClient(&a, 40);
    unsigned long reports = GetReportCount();
    wnd->AddFrameRateClient(&b, 10);
    EXPECT_EQ(GetReportCount(), reports + 1);
    EXPECT_EQ(CMainWndTestAccess::SmallestInterval(*wnd), 40u);
    wnd->RemoveFrameRateClient(&a);
    EXPECT_EQ(CMainWndTestAccess::SmallestInterval(*wnd), 0u);
}

TEST_F(MainWndTest, FilterList)
{
    CSurf f(nullptr, 1, CTQRect(), CTQRect(), 0);
    CSurf g(nullptr, 2, CTQRect(), CTQRect(), 0);
    wnd->AddFilter(&f);
    wnd->AddFilter(&g);
    wnd->AddFilter(&f);
    wnd->RemoveFilter(&f);
    EXPECT_EQ(wnd->GetFilterCount(), 1);
    for (int i = 0; i < kFiltersMax + 5; ++i)
        wnd->AddFilter(&f);
    EXPECT_EQ(wnd->GetFilterCount(), kFiltersMax);
    wnd->RemoveFilter(&f);
    wnd->RemoveFilter(&g);
    EXPECT_EQ(wnd->GetFilterCount(), 0);
}

TEST_F(MainWndTest, PressLockLastsFiveSeconds)
{
    platform::ManualClock clock(100000, 0);
    platform::ScopedClockOverride over(&clock);
    EXPECT_FALSE(wnd->IsPressLockActive());
    wnd->StartPressLock();
    clock.AdvanceMs(5000);
    EXPECT_TRUE(wnd->IsPressLockActive());
    clock.AdvanceMs(1);
    EXPECT_FALSE(wnd->IsPressLockActive());
    wnd->StartPressLock();
    wnd->ClearPressLock();
    EXPECT_FALSE(wnd->IsPressLockActive());
}

TEST_F(MainWndTest, DeferredSurfsAreDeletedOnTheMainThreadOnly)
{
    std::atomic<int> deleted{0};
    wnd->AddToGarbage(static_cast<CSurf*>(nullptr)); // traced, nothing else

    // Another thread hands over far more surfs than a page holds while it
    // holds the render lock, as the dispatcher does for 20115 and 20116 and
    // the worker when the link closes. The main loop cannot delete anything
    // meanwhile: the thread must get through on its own, deleting nothing.
    constexpr int kSurfs = 3000;
    std::thread::id lastWhere;
    std::thread other([&] {
        CTQLock render(wnd->GetRenderLock());
        CTQLock animation(wnd->GetAnimationLock());
        for (int i = 0; i < kSurfs - 1; ++i)
            wnd->AddToGarbage(new NotingSurf(&deleted, nullptr));
        wnd->AddToGarbage(new NotingSurf(&deleted, &lastWhere));
    });
    other.join();
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(wnd->GetDeferredSurfCount(), kSurfs);

    wnd->ProcessDeferred();
    EXPECT_EQ(deleted.load(), kSurfs);
    EXPECT_EQ(lastWhere, std::this_thread::get_id());
    EXPECT_EQ(wnd->GetDeferredSurfCount(), 0);
}

// A render object that notes its deletion.
class NotingRenderObject : public CRenderObject {
public:
    explicit NotingRenderObject(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~NotingRenderObject() override { ++*m_deleted; }
    GLuint GetTexture() override { return kGLNoName; }

private:
    std::atomic<int>* m_deleted;
};

// A surf that counts the root's word that images changed.
class GraphicsSurf : public CSurf {
public:
    GraphicsSurf() : CSurf(nullptr, 50, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0) {}
    void OnGraphicsChanged() override { ++changes; }
    int changes = 0;
};

TEST_F(MainWndTest, DeferredImagesAndRenderObjectsGoOnThePass)
{
    auto* watcher = new GraphicsSurf;
    {
        CTQLock lock(wnd->GetRenderLock());
        wnd->AppendChild(watcher);
    }
    auto* image = new CDIBDC32(nullptr);
    image->AddRef(); // the test's own reference
    std::atomic<int> deleted{0};
    std::thread other([&] {
        wnd->AddToGarbage(image);
        wnd->AddToGarbage(static_cast<CDIBDC32*>(nullptr)); // traced, nothing else
        wnd->ReleaseRenderObjectLater(new NotingRenderObject(&deleted));
    });
    other.join();
    EXPECT_EQ(image->GetRefCount(), 2);
    EXPECT_EQ(deleted.load(), 0);

    wnd->ProcessDeferred();
    EXPECT_EQ(image->GetRefCount(), 1);
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(watcher->changes, 1);
    image->Release();

    // A pass with nothing queued tells the tree nothing.
    wnd->ProcessDeferred();
    EXPECT_EQ(watcher->changes, 1);
}

TEST_F(MainWndTest, FocusChangesWaitForThePass)
{
    auto* a = new CTestFocusSurf(wnd.get(), 61);
    auto* b = new CTestFocusSurf(wnd.get(), 62);
    {
        CTQLock lock(wnd->GetRenderLock());
        wnd->AppendChild(a);
        wnd->AppendChild(b);
    }
    std::thread other([&] {
        wnd->PostEditTextFocus(a);
        wnd->PostEditTextFocus(b);
    });
    other.join();
    EXPECT_EQ(a->focuses, 0);
    EXPECT_TRUE(wnd->RunPass());
    // In order: a took the focus, then b took it from a.
    EXPECT_EQ(a->focuses, 1);
    EXPECT_EQ(a->kills, 1);
    EXPECT_EQ(wnd->GetFocusedEditText(), b);

    // An edit text removed before the pass is not called.
    wnd->PostEditTextUnfocus(b);
    {
        CTQLock lock(wnd->GetRenderLock());
        wnd->RemoveChild(b);
    }
    wnd->AddToGarbage(b);
    EXPECT_TRUE(wnd->RunPass());
    EXPECT_EQ(wnd->GetFocusedEditText(), nullptr);
}

TEST_F(MainWndTest, ProceduresRunInOrderOnThePass)
{
    std::vector<int> order;
    std::vector<std::unique_ptr<CountingProc>> procs;
    for (int i = 0; i < kProcQueueMax + 1; ++i)
        procs.push_back(std::make_unique<CountingProc>(&order, i));
    for (int i = 0; i < kProcQueueMax; ++i)
        EXPECT_EQ(wnd->PostMainThreadProc(procs[i].get()), 1);
    EXPECT_EQ(wnd->PostMainThreadProc(procs[kProcQueueMax].get()), 0);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(wnd->RunPass());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(wnd->WaitProceduresDone(0));
}

// ---- window input -------------------------------------------------------------

TEST_F(MainWndTest, SwipeOnTheBackground)
{
    // Nothing takes the press: a horizontal stroke of more than half the
    // width is one swipe.
    wnd->OnMouse(GFX_EVENT_MOUSE_DOWN, 100, 300, MK_LBUTTON);
    wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, 612, 300, MK_LBUTTON); // 512: exactly half
    wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, 613, 310, MK_LBUTTON);
    wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, 1000, 310, MK_LBUTTON);
    wnd->OnMouse(GFX_EVENT_MOUSE_UP, 1000, 310, 0);
    // And to the left.
    wnd->OnMouse(GFX_EVENT_MOUSE_DOWN, 900, 300, MK_LBUTTON);
    wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, 387, 300, MK_LBUTTON);
    wnd->OnMouse(GFX_EVENT_MOUSE_UP, 387, 300, 0);
    // A press that is released before it went far sends nothing.
    wnd->OnMouse(GFX_EVENT_MOUSE_DOWN, 100, 300, MK_LBUTTON);
    wnd->OnMouse(GFX_EVENT_MOUSE_UP, 100, 300, 0);
    wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, 900, 300, 0);
    Sync();
    std::vector<WireRecord> swipes = Seen(TQMSG_UI_SWIPE);
    ASSERT_EQ(swipes.size(), 2u);
    EXPECT_EQ(RecordReader(swipes[0].data).U32(), kSwipeRight);
    EXPECT_EQ(RecordReader(swipes[1].data).U32(), kSwipeLeft);
}

TEST_F(MainWndTest, PointerReachesTheTreeInsideTheWindow)
{
    RecordWriter page;
    page.U32(0);
    WriteRect(page, 50, 0, 0, 1024, 576, 0x400);
    Dispatch(0, 20114, page.Data());
    ASSERT_NE(wnd->FindSurf(50), nullptr);

    wnd->OnMouse(GFX_EVENT_MOUSE_DOWN, 10, 20, MK_LBUTTON);
    wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, 1024, 20, MK_LBUTTON);  // the right edge counts as inside
    wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, 65531, 20, MK_LBUTTON); // captured, left of the window
    wnd->OnMouse(GFX_EVENT_MOUSE_UP, 65531, 20, 0);            // still reaches the tree
    Sync();
    std::vector<WireRecord> reports = Seen(20204);
    ASSERT_EQ(reports.size(), 3u);
    std::vector<std::vector<uint32_t>> expected = {
        {0, 50, 1, 10, 20, MK_LBUTTON},
        {0, 50, 1, 1024, 20, MK_LBUTTON},
        {0, 50, 0, 65531, 20},
    };
    for (size_t i = 0; i < reports.size(); ++i) {
        RecordReader r(reports[i].data);
        std::vector<uint32_t> fields;
        while (r.Remaining() >= 4)
            fields.push_back(r.U32());
        EXPECT_EQ(fields, expected[i]) << "report " << i;
    }
    // The press was taken: no swipe.
    EXPECT_TRUE(Seen(TQMSG_UI_SWIPE).empty());
}

// ---- the window's area ---------------------------------------------------------

// The controller gives the root a rectangle (20118 on id 0), as it may any
// surf's; the window keeps its 1024 x 576.
// A surf that counts the wheel turns that reach it.
class WheelSurf : public CSurf {
public:
    WheelSurf(CSurf* parent, int* turns)
        : CSurf(parent, 51, CTQRect(0, 0, 8192, 8192), CTQRect(0, 0, 8192, 8192), 0), m_turns(turns)
    {}
    int OnMouseWheel(int, int, int, int) override
    {
        ++*m_turns;
        return 1;
    }

private:
    int* m_turns;
};

class MainWndAreaTest : public MainWndTest {
protected:
    void SetRoot(int width, int height)
    {
        RecordWriter w;
        w.U32(0).U32(0).U32(0).U32(uint32_t(width)).U32(uint32_t(height));
        Dispatch(0, 20118, w.Data());
        ASSERT_EQ(wnd->GetRect(0).dx, width);
    }
    // A plain surf under the root that reports the pointer while pressed.
    CSurf* AddSurf(uint32_t id, int x, int y, int width, int height)
    {
        RecordWriter page;
        page.U32(0);
        WriteRect(page, id, x, y, width, height, 0x400);
        Dispatch(0, 20114, page.Data());
        return wnd->FindSurf(id);
    }
};

// What can be seen is what lies in the window, within the root: never the
// parts of a larger root beyond the window.
TEST_F(MainWndAreaTest, ASurfCanShowOnlyWhereTheWindowShowsTheRoot)
{
    struct Case {
        const char* what;
        int rootWidth, rootHeight;
        int x, y, width, height;
        bool shows;
    };
    const Case cases[] = {
        {"inside", 1024, 576, 100, 100, 300, 200, true},
        {"straddling the right edge", 1024, 576, 1000, 100, 300, 200, true},
        {"straddling the bottom edge", 1024, 576, 100, 500, 300, 200, true},
        {"right of the window", 1024, 576, 1024, 100, 300, 200, false},
        {"below the window", 1024, 576, 100, 576, 300, 200, false},
        {"left of the window", 1024, 576, -300, 100, 300, 200, false},
        {"root larger, inside the window", 4096, 4096, 100, 100, 300, 200, true},
        {"root larger, straddling the window's corner", 4096, 4096, 1000, 500, 300, 200, true},
        {"root larger, right of the window", 4096, 4096, 2000, 100, 300, 200, false},
        {"root larger, below the window", 4096, 4096, 100, 1000, 300, 200, false},
        {"root larger, at the window's right edge", 4096, 4096, 1024, 0, 300, 200, false},
        {"root smaller, inside the root", 512, 288, 100, 100, 300, 200, true},
        {"root smaller, in the window beyond the root", 512, 288, 600, 100, 300, 200, false},
        {"root of no size", 0, 0, 100, 100, 300, 200, false},
    };
    uint32_t id = 60;
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(SetRoot(c.rootWidth, c.rootHeight));
        CSurf* surf = AddSurf(id++, c.x, c.y, c.width, c.height);
        ASSERT_NE(surf, nullptr) << c.what;
        CTQLock lock(&wnd->GetRenderLock());
        EXPECT_EQ(surf->CanShowPixels(wnd.get(), 0), c.shows) << c.what;
        const CDXYRect area = wnd->GetWindowArea(0);
        EXPECT_EQ(area.dx, std::clamp(c.rootWidth, 0, 1024)) << c.what;
        EXPECT_EQ(area.dy, std::clamp(c.rootHeight, 0, 576)) << c.what;
    }
}

// The pointer and the wheel reach the tree inside the window within the
// root (both bounds inclusive) whatever the root's rectangle: a drag
// captured beyond a larger root's part in the window goes nowhere, as it
// does beyond a root of the window's size.
TEST_F(MainWndAreaTest, ThePointerAndTheWheelReachTheTreeOnlyInsideTheWindow)
{
    struct Case {
        const char* what;
        int rootWidth, rootHeight;
        uint32_t x, y;
        bool reaches;
        // The wheel: the root takes it only inside its own rectangle,
        // whose right and bottom edges are outside it.
        bool wheel;
    };
    const Case cases[] = {
        {"inside", 1024, 576, 500, 300, true, true},
        {"on the right edge", 1024, 576, 1024, 300, true, false},
        {"on the bottom edge", 1024, 576, 500, 576, true, false},
        {"right of the window", 1024, 576, 1025, 300, false, false},
        {"below the window", 1024, 576, 500, 577, false, false},
        {"root larger, inside", 4096, 4096, 500, 300, true, true},
        {"root larger, on the right edge", 4096, 4096, 1024, 300, true, true},
        {"root larger, right of the window", 4096, 4096, 1500, 300, false, false},
        {"root larger, below the window", 4096, 4096, 500, 1500, false, false},
        {"root smaller, beyond the root", 512, 288, 600, 100, false, false},
    };
    ASSERT_NE(AddSurf(50, 0, 0, 8192, 8192), nullptr);
    int turns = 0;
    {
        CTQLock lock(&wnd->GetRenderLock());
        wnd->PrependChild(new WheelSurf(wnd.get(), &turns)); // below the pressed surf
    }
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(SetRoot(c.rootWidth, c.rootHeight));
        const size_t before = Seen(20204).size();
        wnd->OnMouse(GFX_EVENT_MOUSE_DOWN, 10, 20, MK_LBUTTON);
        wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, c.x, c.y, MK_LBUTTON);
        wnd->OnMouse(GFX_EVENT_MOUSE_UP, 10, 20, 0);
        Sync();
        const std::vector<WireRecord> reports = Seen(20204);
        // The press and the release, and the move between when it reached
        // the tree.
        ASSERT_EQ(reports.size() - before, c.reaches ? 3u : 2u) << c.what;
        if (c.reaches) {
            RecordReader r(reports[before + 1].data);
            r.U32();
            r.U32();
            r.U32();
            EXPECT_EQ(r.U32(), c.x) << c.what;
            EXPECT_EQ(r.U32(), c.y) << c.what;
        }
        const int turnsBefore = turns;
        wnd->OnWheel(int(c.x), int(c.y), 120);
        EXPECT_EQ(turns - turnsBefore, c.wheel ? 1 : 0) << c.what << ": the wheel";
    }
}

// What the viewer lays over the page to be seen and used covers the window,
// not a root the controller made larger: the text entry (its keys would
// lie beyond the window) and the remote-access dialog (its buttons).
TEST_F(MainWndAreaTest, TheTextEntryAndTheDialogCoverTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(SetRoot(4096, 4096));
    const CDXYRect window(0, 0, 1024, 576);
    {
        CTQLock lock(&wnd->GetRenderLock());
        auto* text = new CSurfText(wnd.get(), 70, CTQRect(100, 30, 300, 40), CTQRect(100, 30, 300, 40), 6);
        text->SetLook(u"old", 0xFFFFFF, 20, 0x10, 0, 0);
        wnd->AppendChild(text);
        TextEntryRequest request;
        request.title = u"Name";
        ASSERT_EQ(wnd->OpenTextEntry(text, request), 1);
        CSurfTextEntry* entry = wnd->GetTextEntry();
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->GetRect(0).IsEqual(window));
        wnd->CloseTextEntry();
    }
    wnd->ShowRemoteAccessDialog(false);
    CTQLock lock(&wnd->GetRenderLock());
    CSurf* dialog = wnd->GetLastChild();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->GetRect(0).IsEqual(window));
}

// A stroke of more than half the window's width is a swipe, whatever the
// root's width: a root wider than twice the window could never be swiped.
TEST_F(MainWndAreaTest, ASwipeIsHalfTheWindowsWidth)
{
    struct Case {
        int rootWidth;
        uint32_t to;
        bool swipe;
    };
    const Case cases[] = {{1024, 612, false}, {1024, 613, true}, {4096, 612, false}, {4096, 613, true},
                          {4096, 1000, true}, {600, 400, false}, {600, 401, true}};
    size_t swipes = 0;
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(SetRoot(c.rootWidth, 576));
        wnd->OnMouse(GFX_EVENT_MOUSE_DOWN, 100, 300, MK_LBUTTON);
        wnd->OnMouse(GFX_EVENT_MOUSE_MOVE, c.to, 300, MK_LBUTTON);
        wnd->OnMouse(GFX_EVENT_MOUSE_UP, c.to, 300, 0);
        Sync();
        swipes += c.swipe ? 1 : 0;
        EXPECT_EQ(Seen(TQMSG_UI_SWIPE).size(), swipes) << "root " << c.rootWidth << ", to " << c.to;
    }
}

TEST_F(MainWndTest, ResizeIsReportedOnceTheWindowIsStill)
{
    platform::ManualClock clock(100000, 0);
    platform::ScopedClockOverride over(&clock);

    // Too small: dropped, and the mark is gone.
    wnd->SetClientSize(5, 400);
    wnd->OnSize(5, 400);
    clock.AdvanceMs(251);
    CMainWndTestAccess::ReportWindowSize(*wnd);
    EXPECT_EQ(wnd->GetState() & ROOT_STATE_SIZE_WAITING, 0u);

    // Several sizes in a row: one report, the last, read from the window.
    wnd->SetClientSize(700, 500);
    wnd->OnSize(700, 500);
    clock.AdvanceMs(100);
    CMainWndTestAccess::ReportWindowSize(*wnd);
    wnd->SetClientSize(801, 601);
    wnd->OnSize(800, 600);
    clock.AdvanceMs(250);
    CMainWndTestAccess::ReportWindowSize(*wnd); // not yet: exactly 250 ms
    clock.AdvanceMs(1);
    CMainWndTestAccess::ReportWindowSize(*wnd);
    CMainWndTestAccess::ReportWindowSize(*wnd);
    Sync();
    std::vector<WireRecord> sizes = Seen(TQMSG_UI_WINDOW_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    RecordReader r(sizes[0].data);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 801u);
    EXPECT_EQ(r.U32(), 601u);
    EXPECT_EQ(wnd->GetRect(0).dx, 801);
    EXPECT_EQ(wnd->GetRect(0).dy, 601);
    EXPECT_NE(wnd->GetState() & ROOT_STATE_SIZE_CHANGED, 0u);
}

TEST_F(MainWndTest, ProjectionFollowsTheLayoutInUse)
{
    wnd.reset();
    CDXYRect r0(0, 0, 1024, 576), r1(0, 0, 600, 1000);
    wnd = std::make_unique<TestMainWnd>(r0, r1, 1, 0, session.get());
    float view[16], model[16], projection[16];
    MakeRootMatrices(600, 1000, view, model, projection);
    const float* used = CMainWndTestAccess::Projection(*wnd);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(used[i], projection[i]) << "element " << i;
}

TEST_F(MainWndTest, CtrlQWaitsBoundedForTheOtherProgram)
{
    // Another program holds the lock for as long as it likes: the viewer
    // waits its time and ends all the same.
    platform::NamedLock other("ShutdownTabraMutex");
    ASSERT_TRUE(other.Open());
    ASSERT_TRUE(other.Acquire(0));
    GfxEvent ctrlQ;
    ctrlQ.type = GFX_EVENT_CHAR;
    ctrlQ.ch = 17;
    ctrlQ.modifiers = GFX_MOD_LCTRL;
    wnd->HandleWindowEvent(ctrlQ);
    EXPECT_EQ(wnd->Destroys(), 1);
}

// ---- link changes and the worker ----------------------------------------------

TEST_F(MainWndTest, HelloOnceForASession)
{
    wnd->OnConnectionState(1);
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_HELLO, kWaitMs));
    WireRecord hello = Seen(TQMSG_UI_HELLO)[0];
    EXPECT_EQ(hello.sinkId, wnd->GetSinkId());
    RecordReader r(hello.data);
    EXPECT_EQ(r.U32(), 0u); // no session tag yet
    EXPECT_EQ(r.U32(), 0xFF7FE27Fu);
    EXPECT_EQ(r.U32(), 1024u);
    EXPECT_EQ(r.U32(), 576u);

    // With a session tag the controller already knows the viewer.
    RecordWriter tag;
    tag.U32(99);
    Dispatch(0, TQMSG_UI_SESSION_TAG, tag.Data());
    unsigned long reports = GetReportCount();
    wnd->OnConnectionState(1);
    EXPECT_EQ(GetReportCount(), reports + 1);
    Sync();
    EXPECT_EQ(Seen(TQMSG_UI_HELLO).size(), 1u);
}

TEST_F(MainWndTest, LostLinkAfterALoopbackStartEndsTheProgram)
{
    RecordWriter page;
    page.U32(0);
    WriteRect(page, 60, 0, 0, 100, 100, 0);
    Dispatch(0, 20114, page.Data());
    ASSERT_NE(wnd->FindSurf(60), nullptr);

    // Noticed on another thread: the box waits for the main thread.
    std::thread other([this] { wnd->OnConnectionState(0); });
    other.join();
    EXPECT_EQ(wnd->FindSurf(60), nullptr);
    EXPECT_TRUE(wnd->Boxes().empty());
    EXPECT_EQ(wnd->Destroys(), 0);

    EXPECT_TRUE(wnd->RunPass());
    std::vector<TestMainWnd::Box> boxes = wnd->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "MORV Viewer");
    EXPECT_EQ(boxes[0].text, "The Connection to the System has been Closed");
    EXPECT_EQ(boxes[0].thread, std::this_thread::get_id());
    EXPECT_EQ(wnd->Destroys(), 1);
}

TEST_F(MainWndTest, WorkerSendsItsDelayedRequests)
{
    platform::ManualClock clock(100000, 0);
    platform::ScopedClockOverride over(&clock);
    wnd->StartWorker();
    // The worker takes its start time before it first pumps the link: once
    // it has answered a ping, the clock may move.
    controller.SendRecord(0, TQMSG_UI_PING, RecordWriter().U32(1).U32(2).Data());
    ++m_pingsSent;
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_PING, kWaitMs));
    clock.AdvanceMs(1001);
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_STATE, kWaitMs));
    EXPECT_TRUE(Seen(TQMSG_SERVERS_FILE_REQUEST).empty());
    clock.AdvanceMs(1000);
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_SERVERS_FILE_REQUEST, kWaitMs));
    EXPECT_EQ(RecordReader(Seen(TQMSG_SERVERS_FILE_REQUEST)[0].data).Str(), "/MORV/CONFIG/servers.txt");
    EXPECT_EQ(RecordReader(Seen(TQMSG_UI_STATE)[0].data).U32(), 2u);

    // Asked again: at the next pass.
    controller.SendRecord(0, TQMSG_UI_RESEND_STATE);
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_STATE, kWaitMs, nullptr, 2));
    EXPECT_TRUE(wnd->StopWorker());
}

TEST_F(MainWndTest, DialogAnswersNeverBlockTheMainThread)
{
    // The controller answers the servers-file query.
    controller.SetRecordHook([this](const WireRecord& rec) {
        if (rec.code == TQMSG_SERVERS_FILE_QUERY)
            controller.SendRecord(rec.sinkId, TQMSG_SERVERS_FILE_QUERY + 1);
    });
    wnd->StartWorker();
    CSurf* dialog = new CSurf(wnd.get(), 70, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0);
    {
        CTQLock lock(&wnd->GetRenderLock());
        wnd->AppendChild(dialog);
    }
    wnd->SetDialog(dialog);
    wnd->OnDialogOK(); // returns at once: the query runs on the worker
    EXPECT_EQ(wnd->GetDialog(), nullptr);
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_REMOTE_ACCESS_RESET, kWaitMs));
    std::vector<WireRecord> all = controller.GetRecords();
    size_t query = 0, reset = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].code == TQMSG_SERVERS_FILE_QUERY)
            query = i + 1;
        if (all[i].code == TQMSG_REMOTE_ACCESS_RESET)
            reset = i + 1;
    }
    EXPECT_GT(query, 0u);
    EXPECT_GT(reset, query);
    // The reset is followed by the message box, whose Ok runs it again.
    auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    CMessageDialog* message = nullptr;
    while (message == nullptr && std::chrono::steady_clock::now() < shown) {
        CTQLock lock(&wnd->GetRenderLock());
        message = dynamic_cast<CMessageDialog*>(wnd->GetDialog());
    }
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetParent(), wnd.get());
    EXPECT_EQ(message->GetContent()->GetCancel(), nullptr);
    EXPECT_EQ(message->GetContent()->GetText()->GetTextUnits(),
              u"Controller Remote Access Error\nReset Remote Access and reboot?");
    message->GetContent()->OnChildCommand(message->GetContent()->GetOk());
    EXPECT_EQ(wnd->GetDialog(), nullptr);
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_REMOTE_ACCESS_RESET, kWaitMs, nullptr, 2));

    // The faded dialog leaves the tree once the animations settle. The
    // worker may be adding the next message box meanwhile: the tree is
    // walked under the render lock.
    auto present = [&] {
        CTQLock lock(&wnd->GetRenderLock());
        return wnd->FindSurf(70) != nullptr;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (present() && std::chrono::steady_clock::now() < deadline)
        wnd->RunPass();
    EXPECT_FALSE(present());
    // Cancel without a dialog does nothing.
    wnd->OnDialogCancel();
}

TEST_F(MainWndTest, WorkerStopsWhileItWaitsForAnAnswer)
{
    wnd->StartWorker();
    CSurf* dialog = new CSurf(wnd.get(), 71, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0);
    {
        CTQLock lock(&wnd->GetRenderLock());
        wnd->AppendChild(dialog);
    }
    wnd->SetDialog(dialog);
    wnd->OnDialogOK();
    // The controller never answers; shutdown does not wait for it.
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_SERVERS_FILE_QUERY, kWaitMs));
    EXPECT_TRUE(wnd->StopWorker());
    EXPECT_FALSE(wnd->IsWorkerRunning());
}

} // namespace
