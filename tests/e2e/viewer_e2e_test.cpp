// The built viewer, end to end: a loopback link to the test controller, a
// page of rectangles, real input through the X server, the link going away.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

#include "platform/os/sockfile.h"
#include "support/e2e_codes.h"
#include "support/ft_reference.h"
#include "support/png_writer.h"
#include "support/served_font.h"
#include "support/temp_folder.h"
#include "tools/demo_page.h"
#include "tq_core/util/tqsocket.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_demo::Rect;
using kestrel_e2e::Desk;
using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kStartLimitMs;
using kestrel_e2e::PrivateDisplay;
using kestrel_e2e::Shot;
using kestrel_e2e::ViewerProcess;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

std::vector<uint32_t> Fields(const WireRecord& rec)
{
    RecordReader r(rec.data);
    std::vector<uint32_t> out;
    while (r.Remaining() >= 4)
        out.push_back(r.U32());
    return out;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.Start(1280, 1024)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        controller.SetExpectPrimer(false);
        controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log ----\n%s\n--------------------\n", viewer.Log().c_str());
        viewer.Kill();
        controller.Stop();
        display.Stop();
    }

    bool StartViewer(const std::vector<std::string>& extraEnv = {})
    {
        return viewer.Start(m_folder.string(), display.Name(), {"/LOOPBACK:" + std::to_string(controller.GetPort())},
                            extraEnv);
    }
    // Waits for the n-th record with this code while the viewer runs: a
    // viewer that ended sends nothing more.
    bool WaitForRecord(uint16_t code, int ms, WireRecord* out = nullptr, int nth = 1)
    {
        constexpr int kSliceMs = 250;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (controller.WaitForRecord(code, kSliceMs, out, nth))
                return true;
            if (!viewer.IsRunning())
                return controller.WaitForRecord(code, 0, out, nth);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Starts the viewer, waits for its hello and its window.
    void StartAndGreet()
    {
        ASSERT_TRUE(StartViewer());
        ASSERT_TRUE(controller.WaitForClient(kStartLimitMs));
        ASSERT_TRUE(WaitForRecord(kMsgHello, kStartLimitMs, &hello)) << "no hello";
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
    }
    void SendPage(const std::vector<Rect>& rects)
    {
        controller.SendRecord(kestrel_demo::ItemWord(rects.size()), kMsgTreeAppend, kestrel_demo::PageItems(0, rects));
    }
    // The viewer handles the controller's records in order: once a ping
    // sent now is echoed, everything sent before has been handled.
    void Sync()
    {
        RecordWriter ping;
        ping.U32(++m_pings).U32(0);
        controller.SendRecord(0, kMsgPing, ping.Data());
        ASSERT_TRUE(WaitForRecord(kMsgPing, kEventLimitMs, nullptr, int(m_pings)));
    }
    // Takes screenshots until every (x, y) shows its colour, or the time is
    // up; the last shot is left in `shot`.
    bool WaitForPixels(const kestrel_e2e::PixelList& want, Shot* shot, int width = kWidth, int height = kHeight)
    {
        return kestrel_e2e::WaitForShot(
            *desk, window, width, height, [&](const Shot& s) { return kestrel_e2e::ShowsPixels(s, want, 2); }, shot);
    }
    static bool ColourNear(uint32_t a, uint32_t b) { return kestrel_e2e::PixelNear(a, b, 2); }
    bool WaitExit(int* code)
    {
        // A message box that does show (a desktop with the fonts it needs)
        // is answered as a user would.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (viewer.WaitExit(200, code))
                return true;
            desk->DismissBoxes("MORV Viewer");
            desk->DismissBoxes("");
        }
        return false;
    }

    kestrel_test::TempFolder m_temp{"kestrel-e2e"};
    const std::filesystem::path m_folder = m_temp.Path();
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    kestrel_test::CTestController controller;
    ViewerProcess viewer;
    WireRecord hello;
    unsigned long window = 0;
    uint32_t m_pings = 0;
};

// A page: a dark background that takes no input and three rectangles, two
// of them reporting presses.
std::vector<Rect> TestPage()
{
    return {
        {1, 0, 0, kWidth, kHeight, 0x00202020, 0},
        {101, 100, 100, 200, 150, 0x000000FF, kestrel_demo::kStylePointerReports},
        {102, 500, 120, 160, 200, 0x0000FF00, kestrel_demo::kStylePointerReports},
        {103, 700, 380, 250, 120, 0x00FF0000, 0},
    };
}

TEST_F(ViewerTest, HelloThenTheTimedRequests)
{
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    uint32_t address = 0, mask = 0;
    uint8_t mac[6];
    GetAdapterAddress(0, &address, &mask, mac);
    std::vector<uint32_t> expected = {
        0,          // no session tag yet
        0xFF7FE27F, // features 1
        kWidth,     kHeight,    kWidth,     kHeight,
        0, // layout index
        0, // no font bundle in a fresh cache
        135,        135,        0,          0,
        0x0ACE7BFC,    // features 2
        0,          0, // stream profiles: no camera sizes, then the microphone's
        1,          16,         0x3535313A, 0x74732F34, 0x6D616572, 0x313D6469, // ":1554/streamid=1"
        16,         0x3535313A, 0x74732F34, 0x6D616572, 0x313D6469,             // SETUP URL
        0,          0,                                                          // no user name or password
        16,         0x3535313A, 0x74732F34, 0x6D616572, 0x313D6469,             // the fifth text
        4,          0,          0,          0,          0,          0,
        0,          0,          0, // Opus, UDP, payload 0, five values, no block
        0,                         // no cached images
        address,    mask,
        0x0028B5FE, // features 3
    };
    EXPECT_EQ(Fields(hello), expected);
    EXPECT_EQ(hello.data.size(), expected.size() * 4);
    EXPECT_NE(hello.sinkId, 0);
    EXPECT_NE(hello.sinkId, 0x7FFF);

    WireRecord state, servers;
    ASSERT_TRUE(WaitForRecord(kMsgUiState, kEventLimitMs, &state));
    EXPECT_EQ(Fields(state), std::vector<uint32_t>{2});
    ASSERT_TRUE(WaitForRecord(kMsgServersFileRequest, kEventLimitMs, &servers));
    EXPECT_EQ(RecordReader(servers.data).Str(), "/MORV/CONFIG/servers.txt");
    // In that order: the hello first, the state after about 1 s, the
    // servers request after about 2 s.
    std::vector<uint16_t> order;
    for (const WireRecord& r : controller.GetRecords()) {
        if (r.code == kMsgHello || r.code == kMsgUiState || r.code == kMsgServersFileRequest)
            order.push_back(r.code);
    }
    EXPECT_EQ(order, (std::vector<uint16_t>{kMsgHello, kMsgUiState, kMsgServersFileRequest}));
}

TEST_F(ViewerTest, PageAppearsAndRemovedSurfsGo)
{
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    SendPage(TestPage());
    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{200, 175}, 0x000000FF},
                               {{580, 220}, 0x0000FF00},
                               {{825, 440}, 0x00FF0000},
                               {{50, 50}, 0x00202020},
                               {{400, 300}, 0x00202020}},
                              &shot));
    // Edges: just inside and just outside rectangle 101.
    EXPECT_TRUE(ColourNear(shot.Pixel(103, 103), 0x000000FF));
    EXPECT_TRUE(ColourNear(shot.Pixel(96, 175), 0x00202020));

    controller.SendRecord(kestrel_demo::ItemWord(2), kMsgSurfRemove, kestrel_demo::RemoveItems(0, {101, 103}));
    EXPECT_TRUE(WaitForPixels({{{200, 175}, 0x00202020}, {{825, 440}, 0x00202020}, {{580, 220}, 0x0000FF00}}, &shot));
}

TEST_F(ViewerTest, ClickOnAReportingSurf)
{
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    SendPage(TestPage());
    ASSERT_NO_FATAL_FAILURE(Sync());
    ASSERT_TRUE(desk->Click(window, 130, 160));
    WireRecord press, release;
    ASSERT_TRUE(WaitForRecord(kMsgPointer, kEventLimitMs, &press, 1));
    ASSERT_TRUE(WaitForRecord(kMsgPointer, kEventLimitMs, &release, 2));
    // Parent, surf, 1 press, x and y in the surf's own coordinates, the
    // left button.
    EXPECT_EQ(Fields(press), (std::vector<uint32_t>{0, 101, 1, 30, 60, 1}));
    EXPECT_EQ(Fields(release), (std::vector<uint32_t>{0, 101, 0, 30, 60}));
    // A press on a surf that does not report sends nothing.
    ASSERT_TRUE(desk->Click(window, 800, 420));
    ASSERT_NO_FATAL_FAILURE(Sync());
    size_t reports = 0;
    for (const WireRecord& r : controller.GetRecords())
        reports += r.code == kMsgPointer;
    EXPECT_EQ(reports, 2u);
}

// Presses that come before the viewer has drawn the page they land on: on
// the first page of the session and on a later one, in the hold before a
// changed tree is drawn (the press is handled first), and while the page's
// first frame compiles a large shader program (about a second here; the
// press waits for the frame). Each gets its press and release reports.
TEST_F(ViewerTest, PressesBeforeThePageIsDrawnAreReported)
{
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    // A live background whose program takes the driver a while to compile:
    // fifteen hundred dependent steps.
    auto background = [](uint32_t id, int y, int seed) {
        RecordWriter w;
        w.U32(0).U32(id).U32(uint32_t(kSurfLiveBackground) | (255u << 20));
        for (int layout = 0; layout < 2; ++layout)
            w.U16(600).U16(uint16_t(y)).U16(200).U16(100);
        w.U32(0x40000);
        w.U32(1).Str8("Model").Str8("GLSL");
        const uint8_t key[16] = {0x31, uint8_t(id), uint8_t(seed)};
        std::string program = "#version 100\nprecision mediump float;\nuniform float time;\nvoid main() {\n"
                              "vec4 c = vec4(0.1, 0.2, 0.3, " +
                              std::to_string(seed) + ".0);\n";
        for (int i = 0; i < 1500; ++i)
            program += "c=sin(c*c.yzwx+c);\n";
        program += "gl_FragColor = vec4(abs(c.xyz), 1.0);\n}\n";
        w.Bytes(key, 16).Str8(program);
        return w.Data();
    };
    struct Round {
        uint32_t rect; // the reporting rectangle the click lands on
        int y;         // its top (left 100, 200 x 100)
        int seed;      // a new program each round; 0: no background
        const char* when;
    };
    const Round rounds[] = {
        {101, 100, 0, "the first page of the session, in the hold before its first frame"},
        {102, 250, 2, "a later page, its first frame compiling"},
        {103, 400, 0, "a third page, the background beside it running"},
    };
    int reports = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.when);
        SendPage({{r.rect, 100, r.y, 200, 100, 0x000000FF, kestrel_demo::kStylePointerReports}});
        if (r.seed != 0)
            controller.SendRecord(kestrel_demo::ItemWord(1), kMsgTreeAppend, background(r.rect + 200, r.y, r.seed));
        // Both records handled: the page is in the tree; its first frame
        // waits for the hold or is still compiling.
        ASSERT_NO_FATAL_FAILURE(Sync());
        ASSERT_TRUE(desk->Click(window, 150, r.y + 40));
        WireRecord press, release;
        ASSERT_TRUE(WaitForRecord(kMsgPointer, kEventLimitMs, &press, reports + 1)) << "no press report";
        ASSERT_TRUE(WaitForRecord(kMsgPointer, kEventLimitMs, &release, reports + 2)) << "no release report";
        reports += 2;
        EXPECT_EQ(Fields(press), (std::vector<uint32_t>{0, r.rect, 1, 50, 40, 1}));
        EXPECT_EQ(Fields(release), (std::vector<uint32_t>{0, r.rect, 0, 50, 40}));
    }
}

TEST_F(ViewerTest, SwipeAndResize)
{
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    SendPage(TestPage());
    ASSERT_NO_FATAL_FAILURE(Sync());
    // A stroke across the background, more than half the width.
    ASSERT_TRUE(desk->Drag(window, 40, 640, 540));
    WireRecord swipe;
    ASSERT_TRUE(WaitForRecord(kMsgSwipe, kEventLimitMs, &swipe));
    EXPECT_EQ(Fields(swipe), std::vector<uint32_t>{5});

    ASSERT_TRUE(desk->Resize(window, 800, 600));
    WireRecord size;
    ASSERT_TRUE(WaitForRecord(kMsgWindowSize, kEventLimitMs, &size));
    EXPECT_EQ(Fields(size), (std::vector<uint32_t>{0, 800, 600}));
}

TEST_F(ViewerTest, PingThenTheLinkCloses)
{
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    RecordWriter ping;
    ping.U32(0x11223344).U32(0x55667788);
    controller.SendRecord(0, kMsgPing, ping.Data());
    WireRecord echo;
    ASSERT_TRUE(WaitForRecord(kMsgPing, kEventLimitMs, &echo));
    ++m_pings;
    EXPECT_EQ(Fields(echo), (std::vector<uint32_t>{0x11223344, 0x55667788}));

    controller.DropClient();
    int code = -1;
    ASSERT_TRUE(WaitExit(&code));
    EXPECT_EQ(code, 0);
    EXPECT_NE(viewer.Log().find("The Connection to the System has been Closed"), std::string::npos);
}

TEST_F(ViewerTest, AFontIsDownloadedAndThenMeasuresTheTexts)
{
    // The controller serves the installed face as "face.ttf" when asked.
    const std::string source = kestrel_test::ArialFile();
    const kestrel_test::ServedFont served = kestrel_test::ReadServedFont(source);
    const std::vector<uint8_t>& font = served.bytes;
    ASSERT_FALSE(font.empty()) << source;
    kestrel_test::ServeFontOnRequest(controller, font);
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    RecordWriter choice;
    choice.U32(50).U32(50).Str8("KESTREL").U32(0).Str8("face.ttf").U32(served.sum);
    controller.SendRecord(0, kMsgFont, choice.Data());

    WireRecord request, loaded;
    ASSERT_TRUE(WaitForRecord(kMsgFontRequest, kEventLimitMs, &request));
    EXPECT_EQ(request.sinkId, 3456);
    EXPECT_EQ(RecordReader(request.data).Str(), "face.ttf");
    ASSERT_TRUE(WaitForRecord(kMsgFontLoaded, kEventLimitMs, &loaded));
    EXPECT_TRUE(loaded.data.empty());
    // The file sits in the viewer's cache, whole, with no partial beside it
    // (the hello wrote "version.info" there too).
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(m_folder / "cache" / "MORV Home Systems" / "MORV Vantor"))
        if (e.is_regular_file() && e.path().filename() != "version.info")
            files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "face.ttf");
    EXPECT_EQ(std::filesystem::file_size(files[0]), font.size());

    // The widths come from the downloaded font: the glyphs' advances at the
    // line height of size 24, as FreeType gives them for the file.
    kestrel_test::FtReference ref(source);
    ASSERT_TRUE(ref.Ok());
    const int ppem = ref.RealDim(24).lineHeight;
    auto width = [&ref, ppem](const std::u32string& text) {
        int w = 0;
        for (char32_t c : text)
            w += ref.RoundedAdvance(c, ppem, FT_LOAD_TARGET_LIGHT);
        return uint32_t(w);
    };
    RecordWriter measure;
    measure.U32(1).U32(2).U32(24).U32(2).Str8("Living room").Str8("22.5");
    controller.SendRecord(0, kMsgMeasureText, measure.Data());
    WireRecord reply;
    ASSERT_TRUE(WaitForRecord(kMsgMeasureText, kEventLimitMs, &reply));
    RecordWriter want;
    want.U32(1).U32(2).U32(2).U32(width(U"Living room")).U32(width(U"22.5"));
    EXPECT_EQ(reply.data, want.Data());
}

// A link the controller accepted, as a parent program would hand it over.
int ConnectTo(uint16_t port)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    return s;
}

TEST_F(ViewerTest, HandedOverSocketIsProbedAndGreeted)
{
    int link = ConnectTo(controller.GetPort());
    ASSERT_GE(link, 0);
    ASSERT_TRUE(controller.WaitForClient(kEventLimitMs));
    ASSERT_TRUE(viewer.Start(m_folder.string(), display.Name(), {"/SOCKET:3"}, {}, link));
    ::close(link);
    // The probe is answered with the version; then the hello.
    ASSERT_TRUE(WaitForRecord(kMsgHello, kStartLimitMs, &hello));
    std::vector<uint16_t> codes;
    for (const WireRecord& r : controller.GetRecords())
        codes.push_back(r.code);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], kMsgClientReady);
    EXPECT_NE(std::find(codes.begin(), codes.end(), kMsgHello), codes.end());
}

TEST_F(ViewerTest, SocketFromAHandOverFile)
{
    // The parent's side: a Unix socket that passes the link on, and the
    // record naming it.
    std::string socketPath = (m_folder / "handover.sock").string();
    std::string recordPath = (m_folder / "handover.rec").string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    {
        std::string record(platform::kHandOverRecordBytes, '\0');
        std::memcpy(record.data(), socketPath.data(), socketPath.size());
        std::ofstream f(recordPath, std::ios::binary);
        f.write(record.data(), std::streamsize(record.size()));
    }
    int link = ConnectTo(controller.GetPort());
    ASSERT_GE(link, 0);
    std::thread parent([&] {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, kStartLimitMs) == 1) {
            int c = ::accept(listener, nullptr, nullptr);
            if (c >= 0) {
                platform::SendDescriptor(c, link);
                ::close(c);
            }
        }
    });
    bool started = viewer.Start(m_folder.string(), display.Name(), {"/SOCKFILE:" + recordPath});
    if (!started)
        ::shutdown(listener, SHUT_RDWR); // the parent stops waiting
    parent.join();
    ::close(link);
    ::close(listener);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForRecord(kMsgHello, kStartLimitMs, &hello));
    WireRecord probe;
    EXPECT_TRUE(WaitForRecord(kMsgClientReady, 0, &probe));
}

// ---- one root unit is one window pixel ---------------------------------------

constexpr uint32_t kClearColour = 0x00000000; // what the viewer clears to

// 1-pixel rectangles, 1-pixel columns and 8 x 8 checkerboards of 1-pixel
// cells at the corners, the centre and odd places of a width x height root.
// Any shift, stretch or blur of the page changes some of these pixels.
std::vector<Rect> PixelPage(uint32_t firstId, int width, int height)
{
    std::vector<Rect> page;
    uint32_t id = firstId;
    auto board = [&](int x, int y) {
        page.push_back({id++, x, y, 8, 8, 0x000000FF, 0});
        for (int row = 0; row < 8; ++row)
            for (int col = row % 2; col < 8; col += 2)
                page.push_back({id++, x + col, y + row, 1, 1, 0x00FFFF00, 0});
    };
    board(0, 0);
    board(width - 8, 0);
    board(0, height - 8);
    board(width - 8, height - 8);
    board(width / 2 - 4, height / 2 - 4);
    board(101, 37);
    board(width - 333, height - 211);
    const std::pair<int, int> dots[] = {{10, 10},
                                        {500, 100},
                                        {1000, 500},
                                        {width - 1, height / 2},
                                        {width / 2, 0},
                                        {0, height / 2},
                                        {width / 2, height - 1},
                                        {777, 333},
                                        {width / 2 + 1, height / 2 + 1}};
    for (auto [x, y] : dots)
        page.push_back({id++, x, y, 1, 1, 0x00FFFFFF, 0});
    for (int x : {10, 500, 1000, width - 2})
        page.push_back({id++, x, 40, 1, 20, 0x0000FF00, 0});
    return page;
}

// What the window must show: the clear colour, then every rectangle over
// the ones before it, cut to the window; RGB rows top-down like a Shot.
std::vector<uint8_t> Compose(const std::vector<Rect>& rects, int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    auto fill = [&](int x0, int y0, int x1, int y1, uint32_t colour) {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
                p[0] = uint8_t(colour);
                p[1] = uint8_t(colour >> 8);
                p[2] = uint8_t(colour >> 16);
            }
    };
    fill(0, 0, width, height, kClearColour);
    for (const Rect& r : rects)
        fill(r.x, r.y, r.x + r.w, r.y + r.h, r.color);
    return rgb;
}

TEST_F(ViewerTest, RootPixelsAreWindowPixelsBeforeAndAfterResizing)
{
    ASSERT_NO_FATAL_FAILURE(StartAndGreet());
    // Each step: the window's size, and the page of that size added on top
    // of the earlier ones (which keep their root positions).
    const std::pair<int, int> sizes[] = {{kWidth, kHeight}, {801, 601}, {1111, 777}};
    std::vector<Rect> shown = {{1, 0, 0, kWidth, kHeight, 0x00303030, 0}};
    SendPage(shown);
    int resizes = 0;
    for (auto [w, h] : sizes) {
        if (w != kWidth || h != kHeight) {
            // The size is applied and reported once the window is still
            // (and the projection made again for it).
            ASSERT_TRUE(desk->Resize(window, w, h));
            WireRecord size;
            ASSERT_TRUE(WaitForRecord(kMsgWindowSize, kEventLimitMs, &size, ++resizes));
            ASSERT_EQ(Fields(size), (std::vector<uint32_t>{0, uint32_t(w), uint32_t(h)}));
        }
        std::vector<Rect> page = PixelPage(1000 * uint32_t(resizes + 1), w, h);
        SendPage(page);
        shown.insert(shown.end(), page.begin(), page.end());
        const std::vector<uint8_t> want = Compose(shown, w, h);

        Shot shot;
        bool same = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
        do {
            same = desk->Screenshot(window, w, h, &shot) && shot.rgb == want;
            if (!same)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (!same && std::chrono::steady_clock::now() < deadline);
        if (!same && shot.width == w && shot.height == h) {
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    size_t at = (size_t(y) * size_t(w) + size_t(x)) * 3;
                    if (std::equal(want.begin() + long(at), want.begin() + long(at) + 3, shot.rgb.begin() + long(at)))
                        continue;
                    if (++wrong <= 10)
                        ADD_FAILURE() << w << "x" << h << ": pixel " << x << "," << y << " shows " << std::hex
                                      << shot.Pixel(x, y) << ", expected "
                                      << (want[at] | want[at + 1] << 8 | want[at + 2] << 16);
                }
            ADD_FAILURE() << w << "x" << h << ": " << wrong << " pixels differ";
        }
        ASSERT_TRUE(same) << "the window at " << w << "x" << h << " does not show the page pixel for pixel";
    }
}

TEST_F(ViewerTest, OpenGLBelow2EndsWithCode1)
{
    ASSERT_TRUE(StartViewer({"MESA_GL_VERSION_OVERRIDE=1.5"}));
    int code = -1;
    ASSERT_TRUE(WaitExit(&code));
    EXPECT_EQ(code, 1);
    EXPECT_NE(viewer.Log().find("Requries OpenGL 2.0 or greater"), std::string::npos);
}

// ---- the image store ------------------------------------------------------------

// 20110: id, flags 0, PNG format, size, the PNG.
std::vector<uint8_t> AddImageData(uint32_t id, const std::vector<uint8_t>& png)
{
    RecordWriter w;
    w.U32(id).U32(0).U32(0).U32(uint32_t(png.size())).Bytes(png.data(), png.size());
    return w.Data();
}

// Items of image surfs (type 2) under the root: 32-bit rectangles and one
// image id for both layouts (record flags 0x1 and 0x2).
struct ImageSurf {
    uint32_t id;
    int x, y, w, h;
    uint32_t imageId;
};
std::vector<uint8_t> ImagePage(const std::vector<ImageSurf>& surfs)
{
    RecordWriter w;
    for (const ImageSurf& s : surfs) {
        w.U32(0).U32(s.id).U32(uint32_t(kSurfImage) | (255u << 20) | (0x3u << 28));
        for (int layout = 0; layout < 2; ++layout)
            w.U32(uint32_t(s.x)).U32(uint32_t(s.y)).U32(uint32_t(s.w)).U32(uint32_t(s.h));
        w.U32(0).U32(s.imageId);
    }
    return w.Data();
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A half-transparent image lands premultiplied: over the black screen,
// (200, 100, 50) at alpha 128 reads (100, 50, 25).
TEST_F(ViewerTest, ImageSurfShowsAStoredImage)
{
    StartAndGreet();
    controller.SendRecord(0, kMsgAddImage, AddImageData(0x501, kestrel_test::SolidRGBAPng(64, 64, 0x803264C8u)));
    controller.SendRecord(0, kMsgTreeAppend, ImagePage({{201, 100, 100, 64, 64, 0x501}}));
    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{132, 132}, 0x00193264}, {{104, 104}, 0x00193264}, {{90, 132}, 0x00000000}}, &shot))
        << "at (132, 132): " << std::hex << shot.Pixel(132, 132);
}

TEST_F(ViewerTest, DeleteAndClearTakeImagesOffTheScreen)
{
    StartAndGreet();
    controller.SendRecord(0, kMsgAddImage, AddImageData(0x601, kestrel_test::SolidRGBAPng(8, 8, 0xFF0000FFu)));
    controller.SendRecord(0, kMsgAddImage, AddImageData(0x602, kestrel_test::SolidRGBAPng(8, 8, 0xFFFF0000u)));
    controller.SendRecord(kestrel_demo::ItemWord(2), kMsgTreeAppend,
                          ImagePage({{301, 100, 100, 80, 80, 0x601}, {302, 300, 100, 80, 80, 0x602}}));
    Shot shot;
    ASSERT_TRUE(WaitForPixels({{{140, 140}, 0x000000FF}, {{340, 140}, 0x00FF0000}}, &shot));

    RecordWriter id;
    id.U32(0x601);
    controller.SendRecord(0, kMsgDeleteImage, id.Data());
    EXPECT_TRUE(WaitForPixels({{{140, 140}, 0x00000000}, {{340, 140}, 0x00FF0000}}, &shot));

    controller.SendRecord(0, kMsgClearImages);
    EXPECT_TRUE(WaitForPixels({{{140, 140}, 0x00000000}, {{340, 140}, 0x00000000}}, &shot));
}

// 20186 keeps a picture in the cache; the next start announces its key in
// the hello, and 20166 shows it from the cache.
TEST_F(ViewerTest, CachedResourceIsAnnouncedAndShown)
{
    StartAndGreet();
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = uint8_t(0xA0 + i * 3);
    const std::vector<uint8_t> png = kestrel_test::SolidRGBAPng(16, 16, 0xFF00FF00u);
    RecordWriter keep;
    // Kind 5 (PNG), two words not used, the size, the key, the data.
    keep.U32(5).U32(0).U32(0).U32(uint32_t(png.size())).Bytes(key, 16).Bytes(png.data(), png.size());
    controller.SendRecord(0, kMsgCacheResource, keep.Data());
    Sync();

    const std::filesystem::path cache = m_folder / "cache" / "MORV Home Systems" / "MORV Vantor";
    const std::vector<uint8_t> file = ReadBytes(cache / "A0A3A6A9ACAFB2B5B8BBBEC1C4C7CACD.res");
    ASSERT_EQ(file.size(), 8 + png.size());
    EXPECT_EQ(Fields(WireRecord{0, 0, std::vector<uint8_t>(file.begin(), file.begin() + 8)}),
              (std::vector<uint32_t>{2, uint32_t(png.size())}));
    EXPECT_TRUE(std::equal(png.begin(), png.end(), file.begin() + 8));

    // The next viewer on the same cache folder.
    viewer.Kill();
    ASSERT_TRUE(StartViewer());
    WireRecord second;
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kStartLimitMs, &second, 2));
    const std::vector<uint32_t> fields = Fields(second);
    // 13 words, then the stream section without a camera: u32 0, u32 0,
    // u32 1 and the microphone's 26-word profile.
    constexpr size_t kKeyCountAt = 13 + 3 + 26;
    ASSERT_GE(fields.size(), kKeyCountAt + 5);
    EXPECT_EQ(fields[kKeyCountAt], 1u) << "one cached key";
    RecordReader r(second.data);
    for (size_t i = 0; i < kKeyCountAt + 1; ++i)
        r.U32();
    EXPECT_EQ(r.Bytes(16), std::vector<uint8_t>(key, key + 16));
    // The version file is written as the hello is built: a string record.
    const std::vector<uint8_t> version = ReadBytes(cache / "version.info");
    const std::string text = "8.9 Build 2.37 Rel";
    ASSERT_EQ(version.size(), 4 + text.size());
    EXPECT_EQ(version[0], text.size());
    EXPECT_EQ(std::string(version.begin() + 4, version.end()), text);

    window = desk->FindWindow("KESTREL", kStartLimitMs);
    ASSERT_NE(window, 0u);
    RecordWriter load;
    load.U32(0x701).U32(0).U32(0).Bytes(key, 16);
    controller.SendRecord(0, kMsgLoadImage, load.Data());
    controller.SendRecord(0, kMsgTreeAppend, ImagePage({{401, 200, 200, 32, 32, 0x701}}));
    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{215, 215}, 0x0000FF00}}, &shot));
}

// ---- buttons --------------------------------------------------------------------

constexpr uint32_t kButtonReportPress = 0x00800000;
constexpr uint32_t kButtonReportRelease = 0x01000000;
constexpr uint32_t kButtonRepeat = 0x00400000;
constexpr uint32_t kButtonVolumeKnob = 0x42000000; // horizontal slider + volume

// A button record item: 32-bit rectangles, one set of image ids (normal,
// pressed, on) for both layouts (record flags 0x1 and 0x2), then the type's
// own fields.
std::vector<uint8_t> ButtonItem(uint32_t parent, uint32_t id, int type, int x, int y, int w, int h, uint32_t style,
                                uint32_t normal, uint32_t pressed, const std::vector<uint32_t>& extra = {})
{
    RecordWriter r;
    r.U32(parent).U32(id).U32(uint32_t(type) | (255u << 20) | (0x3u << 28));
    for (int layout = 0; layout < 2; ++layout)
        r.U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(w)).U32(uint32_t(h));
    r.U32(style).U32(normal).U32(pressed).U32(0);
    for (uint32_t v : extra)
        r.U32(v);
    return r.Data();
}

// The record's data is exactly these 32-bit fields, byte for byte.
::testing::AssertionResult WordsAre(const WireRecord& rec, std::initializer_list<uint32_t> words)
{
    RecordWriter w;
    for (uint32_t v : words)
        w.U32(v);
    if (rec.data == w.Data())
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << rec.data.size() << " bytes:";
    for (uint32_t v : Fields(rec))
        failure << " " << v;
    return failure;
}

class ButtonViewerTest : public ViewerTest {
protected:
    static constexpr uint32_t kRedImage = 0x701;
    static constexpr uint32_t kGreenImage = 0x702;

    // A dark page with a blue rectangle, a red button with a green pressed
    // look (style 0x01800000) and a repeating button.
    void StartWithButtons()
    {
        StartAndGreet();
        controller.SendRecord(0, kMsgAddImage, AddImageData(kRedImage, kestrel_test::SolidRGBAPng(8, 8, 0xFF0000FFu)));
        controller.SendRecord(0, kMsgAddImage,
                              AddImageData(kGreenImage, kestrel_test::SolidRGBAPng(8, 8, 0xFF00FF00u)));
        SendPage({{1, 0, 0, kWidth, kHeight, 0x00202020, 0}, {2, 600, 100, 200, 100, 0x00FF0000, 0}});
        std::vector<uint8_t> items = ButtonItem(0, 301, kSurfButton, 100, 100, 200, 100,
                                                kButtonReportPress | kButtonReportRelease, kRedImage, kGreenImage);
        std::vector<uint8_t> repeat =
            ButtonItem(0, 302, kSurfButton, 100, 300, 200, 100, kButtonRepeat, kRedImage, kGreenImage);
        items.insert(items.end(), repeat.begin(), repeat.end());
        controller.SendRecord(kestrel_demo::ItemWord(2), kMsgTreeAppend, items);
        Shot shot;
        ASSERT_TRUE(
            WaitForPixels({{{200, 150}, 0x000000FF}, {{700, 150}, 0x00FF0000}, {{200, 350}, 0x000000FF}}, &shot));
    }
    size_t Count(uint16_t code)
    {
        size_t n = 0;
        for (const WireRecord& r : controller.GetRecords())
            n += r.code == code;
        return n;
    }
};

TEST_F(ButtonViewerTest, ClickReportsPressAndReleaseAndShowsThePressedLook)
{
    StartWithButtons();
    ASSERT_TRUE(desk->PointerDown(window, 200, 150));
    WireRecord press, release;
    ASSERT_TRUE(controller.WaitForRecord(kMsgButton, kEventLimitMs, &press, 1));
    // Parent, surf, 1 press, the left button.
    EXPECT_TRUE(WordsAre(press, {0, 301, 1, 1}));
    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{200, 150}, 0x0000FF00}, {{700, 150}, 0x00FF0000}}, &shot)) << "the pressed look";
    ASSERT_TRUE(desk->PointerUp());
    ASSERT_TRUE(controller.WaitForRecord(kMsgButton, kEventLimitMs, &release, 2));
    // The buttons held after the release: none.
    EXPECT_TRUE(WordsAre(release, {0, 301, 0, 0})) << "released inside";
    EXPECT_TRUE(WaitForPixels({{{200, 150}, 0x000000FF}}, &shot)) << "the look fades back";

    // Pressed on the button, released over the rectangle: state 2.
    ASSERT_TRUE(desk->PointerDown(window, 200, 150));
    ASSERT_TRUE(desk->PointerMove(window, 700, 150));
    ASSERT_TRUE(desk->PointerUp());
    WireRecord outside;
    ASSERT_TRUE(controller.WaitForRecord(kMsgButton, kEventLimitMs, &outside, 4));
    EXPECT_TRUE(WordsAre(outside, {0, 301, 2, 0}));
}

TEST_F(ButtonViewerTest, HoldingARepeatingButtonRepeatsEvery250Ms)
{
    StartWithButtons();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(desk->PointerDown(window, 200, 350));
    WireRecord first;
    ASSERT_TRUE(controller.WaitForRecord(kMsgButton, kEventLimitMs, &first, 1));
    const auto firstAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(WordsAre(first, {0, 302, 1})) << "a repeat carries no pointer buttons";
    ASSERT_TRUE(controller.WaitForRecord(kMsgButton, kEventLimitMs, nullptr, 4));
    const auto fourthAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(desk->PointerUp());
    // Each repeat comes at least 250 ms after the one before (the timer
    // measures from each firing), however busy the machine.
    EXPECT_GE(firstAt - start, std::chrono::milliseconds(250));
    EXPECT_GE(fourthAt - start, std::chrono::milliseconds(1000));
    for (const WireRecord& r : controller.GetRecords()) {
        if (r.code == kMsgButton) {
            EXPECT_TRUE(WordsAre(r, {0, 302, 1}));
        }
    }
    // The release stops them: nothing more once the release was handled
    // and another interval has gone by.
    Sync();
    const size_t afterRelease = Count(kMsgButton);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Sync();
    EXPECT_EQ(Count(kMsgButton), afterRelease);
}

TEST_F(ButtonViewerTest, DraggingTheVolumeKnobReportsItsPosition)
{
    StartAndGreet();
    controller.SendRecord(0, kMsgAddImage, AddImageData(kRedImage, kestrel_test::SolidRGBAPng(8, 8, 0xFF0000FFu)));
    // A 400-pixel track at (100, 450) with a 100-pixel knob (type 48,
    // volume channel 1): 300 pixels of travel, placed at the volume (50).
    SendPage({{1, 0, 0, kWidth, kHeight, 0x00202020, 0}, {10, 100, 450, 400, 60, 0x00FF0000, 0}});
    controller.SendRecord(
        0, kMsgTreeAppend,
        ButtonItem(10, 303, kSurfVolumeButton, 0, 0, 100, 60, kButtonVolumeKnob, kRedImage, 0, {1, 0}));
    Shot shot;
    ASSERT_TRUE(WaitForPixels({{{300, 480}, 0x000000FF}, {{200, 480}, 0x00FF0000}}, &shot)) << "knob at x 150";
    ASSERT_TRUE(desk->Drag(window, 300, 360, 480));
    // The main thread reports the knob as it handles the pointer's moves,
    // after the worker may have answered a ping: wait for the last place.
    const std::vector<uint32_t> last{10, 303, 210, 0};
    EXPECT_TRUE(controller.WaitForRecordWhere(kMsgSurfPosition, kEventLimitMs,
                                              [&](const WireRecord& r) { return Fields(r) == last; }));
    Sync();
    std::vector<std::vector<uint32_t>> reports;
    for (const WireRecord& r : controller.GetRecords())
        if (r.code == kMsgSurfPosition) {
            EXPECT_EQ(r.data.size(), 17u) << "four words and the flag byte";
            EXPECT_EQ(r.data.back(), 0);
            reports.push_back(Fields(r));
        }
    ASSERT_FALSE(reports.empty());
    // Parent, knob, x, y: the knob followed the pointer 60 pixels.
    EXPECT_EQ(reports.back(), last);
    EXPECT_TRUE(WaitForPixels({{{360, 480}, 0x000000FF}, {{250, 480}, 0x00FF0000}}, &shot)) << "knob at x 210";
}

// Live backgrounds: a GLSL effect fills its surf, and a GLSL2 program that
// does not build is reported to the controller once, with its log.
TEST_F(ViewerTest, LiveBackgroundDrawsAndABrokenProgramIsReportedOnce)
{
    StartAndGreet();
    auto background = [](RecordWriter& w, uint32_t id, int x, const std::vector<std::string>& pairs,
                         const std::string& program) {
        w.U32(id).U32(uint32_t(kSurfLiveBackground) | (255u << 20));
        for (int layout = 0; layout < 2; ++layout)
            w.U16(uint16_t(x)).U16(100).U16(200).U16(150);
        w.U32(0x40000); // the model takes the surf's own size
        w.U32(uint32_t(pairs.size() / 2));
        for (const std::string& text : pairs)
            w.Str8(text);
        const uint8_t key[16] = {0x24, uint8_t(id)};
        w.Bytes(key, 16).Str8(program);
    };
    RecordWriter page;
    page.U32(0);
    background(page, 301, 100, {"Model", "GLSL"},
               "#version 100\nprecision mediump float;\nuniform float time;\n"
               "void main() { gl_FragColor = vec4(0.0, 0.5, 1.0, 1.0); }\n");
    page.U32(0);
    background(page, 302, 500, {"Model", "GLSL2", "EntityCount", "1"},
               "[VERTEX_SHADER]attribute vec4 a_Position;\nvoid main() { gl_Position = a_Position; }\n"
               "[/VERTEX_SHADER][FRAGMENT_SHADER]void main() { gl_FragColor = notDeclaredHere; }\n"
               "[/FRAGMENT_SHADER]");
    controller.SendRecord(kestrel_demo::ItemWord(2), kMsgTreeAppend, page.Data());

    Shot shot;
    EXPECT_TRUE(WaitForPixels({{{200, 175}, 0x00FF8000}, {{110, 110}, 0x00FF8000}}, &shot))
        << "at (200, 175): " << std::hex << shot.Pixel(200, 175);
    WireRecord error;
    ASSERT_TRUE(controller.WaitForRecord(kMsgShaderError, kEventLimitMs, &error));
    RecordReader r(error.data);
    const uint32_t length = r.U32();
    const std::string log(error.data.begin() + 4,
                          error.data.begin() + 4 + std::min<size_t>(length, error.data.size() - 4));
    EXPECT_NE(log.find("notDeclaredHere"), std::string::npos) << log;
    // Frames go on (the spinner-like redraws of the running background);
    // the report stays single.
    EXPECT_TRUE(WaitForPixels({{{200, 175}, 0x00FF8000}}, &shot));
    Sync();
    size_t reports = 0;
    for (const WireRecord& rec : controller.GetRecords())
        reports += rec.code == kMsgShaderError;
    EXPECT_EQ(reports, 1u);
    EXPECT_TRUE(ColourNear(shot.Pixel(600, 175), shot.Pixel(50, 50))) << "the broken background draws nothing";
    EXPECT_FALSE(ColourNear(shot.Pixel(90, 175), 0x00FF8000)) << "the effect stays inside its surf";
}

} // namespace
