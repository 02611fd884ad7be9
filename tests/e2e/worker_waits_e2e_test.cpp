// The worker (the thread that reads the controller's records) never waits
// long on the system, and a wait the controller orders ends with the link:
// - a sound the controller stops gives its device back without the worker
//   waiting for the sound system (SDL's disk driver is made to sleep 6 s a
//   buffer, so a close that waits takes that long): the ping behind the
//   stop comes back at once, and the sound plays again right away;
// - an animation batch of 20 s under way when the link closes, on the
//   worker or inside the pump of a voice-model download: the message box
//   that ends the program comes within seconds, not when the batch is over;
// - the longest batch (65,535 ms) with many MB of records written behind
//   it and then the close: the records fill the link, and TCP sends the
//   close only behind them, so the worker reads them ahead during the wait
//   (up to 64 MB) and the box comes within a second of the close; past
//   that bound it reads no more (the viewer's memory stays within it);
//   records that came during a batch act after it, in their order;
// - a key held down in the window as the box comes up (its repeats reach
//   the box) does not answer the box: the program ends only once the user
//   lets go of it and answers;
// - SIGTERM or the window's close while the worker downloads a voice model
//   that never comes (the download pumps the link for up to 45 s), alone
//   or with a batch or a file dialog that the pump runs meanwhile: the
//   program ends in order (status 0, GL released, every thread stopped
//   when told), not killed by its own close limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/e2e_codes.h"
#include "support/poll.h"
#include "support/recorded_stream.h"
#include "support/stub_dialog.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kSlowdown;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kMsgSoundSlot = 20159, kMsgSoundPlay = 20160, kMsgSoundStop = 20187, kMsgAnimate = 20121;
constexpr uint32_t kPageSurf = 50;
// The disk driver's sleep after each buffer it writes: a device close that
// waits for the driver's thread takes about that long.
constexpr int kDriverSleepMs = 6000;
// Generous limits, far below what the waits took: a close waited the
// driver's sleep out, a batch its 20 s.
constexpr int kAnswerLimitMs = 3000 * kSlowdown;
constexpr uint32_t kBatchMs = 20000;
constexpr int kBoxLimitMs = 8000 * kSlowdown;
constexpr char kBoxTitle[] = "MORV Viewer";
constexpr char kBoxTrace[] = "message box \"MORV Viewer\"";
constexpr char kVoiceStream[] = "pcm-reopen-use-after-free.z";
// A code no handler takes: records that cost the worker nothing but their
// bytes.
constexpr uint16_t kMsgNoHandler = 20999;
constexpr uint32_t kLongestBatchMs = 0xFFFF;
constexpr size_t kMiB = size_t(1) << 20;
// The viewer's read-ahead bound.
constexpr size_t kReadAheadMiB = 64;
// AddressSanitizer keeps 256 MB of freed memory in quarantine by default;
// without one the resident size shows what the viewer itself holds.
constexpr char kNoQuarantine[] =
    "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0";

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A RIFF/WAVE file of `ms` of 8-bit mono at `rate`, every sample `level`.
std::vector<uint8_t> Wave(uint32_t rate, uint32_t ms, uint8_t level)
{
    const uint32_t n = rate * ms / 1000;
    RecordWriter w;
    w.Bytes("RIFF", 4).U32(36 + n).Bytes("WAVE", 4).Bytes("fmt ", 4).U32(16);
    w.U16(1).U16(1).U32(rate).U32(rate).U16(1).U16(8);
    w.Bytes("data", 4).U32(n);
    std::vector<uint8_t> out = w.Data();
    out.resize(out.size() + n, level);
    return out;
}

class WorkerWaitsE2E : public kestrel_e2e::ViewerTest {
protected:
    WorkerWaitsE2E() : ViewerTest("kestrel-worker-waits-e2e") {}

    void SendPage()
    {
        RecordWriter page;
        page.U32(0);
        kestrel_e2e::SurfRecord(page, kPageSurf, kSurfRect, 0, 0, 64, 64);
        kestrel_e2e::ColorBytes(page, 0x404040);
        kestrel_e2e::ColorBytes(page, 0x404040).U8(0);
        SendItems(page, 1);
    }

    // A ping: the milliseconds until its echo, or -1.
    int PingMs()
    {
        RecordWriter ping;
        ping.U32(++m_pings).U32(0x70696E67);
        const Clock::time_point sent = Clock::now();
        controller.SendRecord(0, kMsgPing, ping.Data());
        if (!controller.WaitForRecord(kMsgPing, kEventLimitMs, nullptr, int(m_pings)))
            return -1;
        return MsSince(sent);
    }

    // A batch of ms (at most 65,535: a negative flags word carries the
    // duration in its low 16 bits) on the page surf, with no entries: the
    // worker waits for it to play.
    void SendBatch(uint32_t ms = kBatchMs)
    {
        RecordWriter batch;
        batch.U32(kPageSurf).U32(0x80000000u | ms).U32(0);
        controller.SendRecord(0, kMsgAnimate, batch.Data());
    }

    bool Xdotool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return kestrel_e2e::RunTool(argv, {"DISPLAY=" + display.Name()}, kEventLimitMs);
    }

    // Waits up to ms for a text in the viewer's trace (or the viewer's
    // end): the milliseconds it took, or -1.
    int WaitForLog(const std::string& text, int ms)
    {
        const Clock::time_point start = Clock::now();
        bool found = false;
        kestrel_test::PollUntil(
            ms,
            [&] {
                found = viewer.Log().find(text) != std::string::npos;
                return found || !viewer.IsRunning();
            },
            kestrel_test::PollPause(20));
        return found ? MsSince(start) : -1;
    }

    // The voice configuration of the recorded stream: its model is not in
    // the cache, so the worker asks for it (this controller never answers)
    // and pumps the link while it waits. Returns once it was asked for.
    void StartVoiceModelDownload()
    {
        std::vector<WireRecord> voice;
        for (const WireRecord& r :
             kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/" + kVoiceStream))
            if (r.code == kMsgVoiceConfig)
                voice.push_back(r);
        ASSERT_FALSE(voice.empty()) << "no voice configuration in " << kVoiceStream;
        controller.SendRecord(voice[0].sinkId, voice[0].code, voice[0].data);
        ASSERT_TRUE(controller.WaitForRecord(kMsgCacheFileRequest, kEventLimitMs, nullptr)) << "no model request";
    }

    // Closes the link: the box must come within kBoxLimitMs; answered, the
    // program ends with code 0.
    void ExpectBoxSoonAfterTheLinkCloses()
    {
        const Clock::time_point dropped = Clock::now();
        controller.DropClient();
        const int toBox = WaitForLog(kBoxTrace, kEventLimitMs);
        ASSERT_GE(toBox, 0) << "no message box";
        std::fprintf(stderr, "box %d ms after the link closed\n", MsSince(dropped));
        EXPECT_LE(MsSince(dropped), kBoxLimitMs);
        AnswerTheBox();
    }

    // The box is shown; answered, the program ends with code 0.
    void AnswerTheBox()
    {
        ASSERT_NE(desk->FindBox(kBoxTitle, kEventLimitMs), 0u) << "the box was traced but never shown";
        int code = -1;
        const Clock::time_point answered = Clock::now();
        bool ended = false;
        while (!ended && MsSince(answered) < kEventLimitMs) {
            desk->DismissBoxes(kBoxTitle);
            ended = viewer.WaitExit(1000, &code);
        }
        ASSERT_TRUE(ended) << "the viewer did not end";
        EXPECT_EQ(code, 0);
    }
};

TEST_F(WorkerWaitsE2E, AStoppedSoundNeverHoldsTheNextRecord)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_temp.File("sound.raw"),
                                         "SDL_DISKAUDIODELAY=" + std::to_string(kDriverSleepMs)}));
    ASSERT_NO_FATAL_FAILURE(SendPage());
    // Slot 0: a second at 1000 Hz, the lowest rate (the longest buffers).
    const std::vector<uint8_t> wave = Wave(1000, 1000, 0x20);
    RecordWriter slot;
    slot.U32(0).U32(uint32_t(wave.size())).Bytes(wave.data(), wave.size());
    controller.SendRecord(0, kMsgSoundSlot, slot.Data());
    RecordWriter play;
    play.U32(0).U32(50);
    RecordWriter stop;
    stop.U32(0);
    // Played, then stopped while the driver's thread sleeps: the stop
    // closes the device. Played and stopped once more: a device opens
    // while the first one is still closing.
    for (int round = 0; round < 2; ++round) {
        controller.SendRecord(0, kMsgSoundPlay, play.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
        controller.SendRecord(0, kMsgSoundStop, stop.Data());
        const int ms = PingMs();
        ASSERT_GE(ms, 0) << "the ping behind the stop was not answered";
        std::fprintf(stderr, "round %d: the ping behind the stop took %d ms\n", round, ms);
        EXPECT_LE(ms, kAnswerLimitMs) << "round " << round;
    }
    EXPECT_EQ(viewer.Log().find("not opened"), std::string::npos) << "a device did not open";
}

TEST_F(WorkerWaitsE2E, ALongBatchEndsWhenTheLinkCloses)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(SendPage());
    // Whether the worker is in the batch's wait when the link closes or
    // takes the batch from its buffer after the close, the wait ends with
    // the link.
    SendBatch();
    ExpectBoxSoonAfterTheLinkCloses();
}

TEST_F(WorkerWaitsE2E, ALongBatchInADownloadEndsWhenTheLinkCloses)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(SendPage());
    // The batch plays inside the download's pump.
    ASSERT_NO_FATAL_FAILURE(StartVoiceModelDownload());
    SendBatch();
    ExpectBoxSoonAfterTheLinkCloses();
}

// What the controller writes behind a batch before it closes the link.
struct InFlightCase {
    const char* name;
    uint32_t batchMs;
    size_t mib; // records of 64 KiB
    // The box within a second of the close, else only once the batch has
    // played (past the read-ahead bound the close waits behind the rest).
    bool closeSeenInTheWait;
};

void PrintTo(const InFlightCase& c, std::ostream* os)
{
    *os << c.name;
}

class CloseInFlightE2E : public WorkerWaitsE2E, public ::testing::WithParamInterface<InFlightCase> {};

// Item: the link's close is seen during a controller-ordered wait. Before,
// the worker read nothing while a batch played: 24 MB written behind the
// longest batch filled the link, the controller's writes waited, and the
// box came when the batch had played, 65 s after the writing began.
TEST_P(CloseInFlightE2E, TheBoxComesWithinASecondOfTheClose)
{
    const InFlightCase& c = GetParam();
    // Within a second on an idle machine; a loaded one may take longer to
    // dispatch what was read (the batch's 65 s is what a wait that reads
    // nothing takes).
    constexpr int kSeenLimitMs = 3000 * kSlowdown;
    // The bound, the sanitizer's shadow of it (an eighth) and room for
    // what the rest of the viewer takes meanwhile (10-34 MB seen, the more
    // on a busy machine): well below what reading the 160 MB, or a block
    // that doubles past the bound, would take.
    constexpr long kPeakLimitKiB = long((kReadAheadMiB * 9 / 8 + 48) * kMiB / 1024);
    ASSERT_NO_FATAL_FAILURE(StartViewer({kNoQuarantine}));
    ASSERT_NO_FATAL_FAILURE(SendPage());
    // What the first frames and waits take (the software renderer's
    // shaders, the allocator's pools) is taken before the measure: a short
    // batch with a few MB behind it.
    const std::vector<uint8_t> filler(64 * 1024 - 8, 0x5A);
    SendBatch(2000);
    for (int i = 0; i < 64; ++i)
        controller.SendRecord(0, kMsgNoHandler, filler);
    ASSERT_NO_FATAL_FAILURE(Sync());
    const long peakBefore = viewer.StatusKiB("VmHWM");
    ASSERT_GT(peakBefore, 0);

    const Clock::time_point batchSent = Clock::now();
    SendBatch(c.batchMs);
    // The controller's writes wait while the link is full; the close goes
    // behind the last.
    std::atomic<int64_t> closedAt{0};
    std::atomic<bool> written{true};
    std::thread writer([&] {
        for (size_t i = 0; i < c.mib * 16; ++i)
            if (!controller.SendRecord(0, kMsgNoHandler, filler))
                written = false;
        controller.DropClient();
        closedAt = Clock::now().time_since_epoch().count();
    });
    const int toBox = WaitForLog(kBoxTrace, int(c.batchMs) + kEventLimitMs);
    const Clock::time_point boxAt = Clock::now();
    writer.join();
    const long peak = viewer.StatusKiB("VmHWM");
    const Clock::time_point closed{Clock::duration(closedAt.load())};
    const auto ms = [](Clock::duration d) {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::fprintf(stderr,
                 "%s: writing took %d ms; the box %d ms after the close, %d ms after the batch; the peak resident "
                 "size grew %ld KiB\n",
                 c.name, ms(closed - batchSent), ms(boxAt - closed), ms(boxAt - batchSent), peak - peakBefore);
    ASSERT_GE(toBox, 0) << "no message box";
    EXPECT_TRUE(written.load());
    if (c.closeSeenInTheWait) {
        EXPECT_LE(ms(boxAt - closed), kSeenLimitMs);
        EXPECT_LT(ms(boxAt - batchSent), int(c.batchMs) / 2) << "the box waited for the batch";
    } else {
        EXPECT_GE(ms(closed - batchSent), int(c.batchMs) - 1000) << "the wait read past its bound";
    }
    EXPECT_LE(peak - peakBefore, kPeakLimitKiB) << "the viewer held more than its read-ahead bound";
    AnswerTheBox();
}

INSTANTIATE_TEST_SUITE_P(Amounts, CloseInFlightE2E,
                         ::testing::Values(InFlightCase{"24 MB behind the longest batch", kLongestBatchMs, 24, true},
                                           // More than the bound and all the
                                           // socket buffers hold together.
                                           InFlightCase{"160 MB behind a 10 s batch", 10000, 160, false}),
                         kestrel_e2e::CaseName<InFlightCase>);

// Records that came during a batch act after it, in their order: pings
// between 8 MB of other records are echoed once the batch has played (not
// before), each in its turn.
TEST_F(WorkerWaitsE2E, RecordsThatCameDuringABatchActAfterItInOrder)
{
    constexpr uint32_t kShortBatchMs = 3000;
    constexpr int kPingsBehind = 8;
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(SendPage());
    ASSERT_NO_FATAL_FAILURE(Sync());
    const uint32_t firstPing = m_pings + 1;
    const Clock::time_point batchSent = Clock::now();
    SendBatch(kShortBatchMs);
    const std::vector<uint8_t> filler(64 * 1024 - 8, 0x5A);
    for (int p = 0; p < kPingsBehind; ++p) {
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(controller.SendRecord(0, kMsgNoHandler, filler));
        Ping();
    }
    // The batch's wait ends 100 ms before its duration (its settle wait
    // follows); the first echo cannot come sooner.
    ASSERT_TRUE(controller.WaitForRecord(kMsgPing, kEventLimitMs + int(kShortBatchMs), nullptr, int(firstPing)));
    const int firstEcho = MsSince(batchSent);
    ASSERT_TRUE(controller.WaitForRecord(kMsgPing, kEventLimitMs, nullptr, int(m_pings)))
        << "not every ping was echoed";
    std::fprintf(stderr, "the first echo %d ms after the batch, the last %d ms\n", firstEcho, MsSince(batchSent));
    EXPECT_GE(firstEcho, int(kShortBatchMs) - 150) << "a record acted during the batch";
    std::vector<uint32_t> echoed;
    for (const WireRecord& r : controller.GetRecords()) {
        if (r.code != kMsgPing || r.data.size() < 4)
            continue;
        const uint32_t n =
            uint32_t(r.data[0]) | uint32_t(r.data[1]) << 8 | uint32_t(r.data[2]) << 16 | uint32_t(r.data[3]) << 24;
        if (n >= firstPing)
            echoed.push_back(n);
    }
    std::vector<uint32_t> expected;
    for (uint32_t n = firstPing; n <= m_pings; ++n)
        expected.push_back(n);
    EXPECT_EQ(echoed, expected);
}

TEST_F(WorkerWaitsE2E, AKeyHeldAsTheBoxComesUpDoesNotAnswerIt)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(SendPage());
    // Held in the window (a real key press: the server repeats it to
    // whichever window has the focus), and still held when the box takes
    // the focus.
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(window), "keydown", "Return"}));
    controller.DropClient();
    const bool traced = WaitForLog(kBoxTrace, kEventLimitMs) >= 0;
    // The box has the held key's repeats (and ignores them), or the box
    // ended on them.
    const bool ignored = traced && WaitForLog("held since the box came up", kEventLimitMs) >= 0;
    EXPECT_TRUE(Xdotool({"keyup", "Return"}));
    ASSERT_TRUE(traced) << "no message box";
    ASSERT_TRUE(viewer.IsRunning()) << "the box was answered by a key held before it came up";
    ASSERT_TRUE(ignored) << "the held key never reached the box";
    ASSERT_NE(desk->FindBox(kBoxTitle, kEventLimitMs), 0u);
    int code = -1;
    bool ended = false;
    const Clock::time_point answered = Clock::now();
    while (!ended && MsSince(answered) < kEventLimitMs) {
        desk->DismissBoxes(kBoxTitle);
        ended = viewer.WaitExit(1000, &code);
    }
    ASSERT_TRUE(ended) << "the viewer did not end once the box was answered";
    EXPECT_EQ(code, 0);
}

// What the download's pump runs when the end is asked for.
enum class Nested { None, Batch, Dialog };

struct EndCase {
    const char* name;
    bool signal; // SIGTERM, else the window's close
    Nested nested;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndDuringDownloadE2E : public WorkerWaitsE2E, public ::testing::WithParamInterface<EndCase> {
protected:
    kestrel_test::StubDialog stub{m_temp.Path()};
};

TEST_P(EndDuringDownloadE2E, EndsInOrder)
{
    const EndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartViewer(stub.Env()));
    ASSERT_NO_FATAL_FAILURE(SendPage());
    ASSERT_NO_FATAL_FAILURE(StartVoiceModelDownload());
    if (c.nested == Nested::Batch) {
        // In its wait, or still in the buffer: either way inside the pump.
        SendBatch();
    } else if (c.nested == Nested::Dialog) {
        // An open dialog the user never answers.
        stub.NeverAnswer();
        RecordWriter open;
        open.U32(7).Str8("Pictures").Str8("*.jpg").Str8("Open").Str8("jpg");
        controller.SendRecord(0, kMsgFileOpen, open.Data());
        ASSERT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs, [&] { return stub.Calls() > 0; }, kestrel_test::PollPause(20)))
            << "the dialog was not opened";
    }

    const Clock::time_point asked = Clock::now();
    if (c.signal) {
        ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
    } else {
        ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                         {"DISPLAY=" + display.Name()}, kEventLimitMs));
    }
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
    std::fprintf(stderr, "%s: the viewer ended %d ms after the request\n", c.name, MsSince(asked));
    // Not ended by its close limit's signal (128 + SIGTERM), and no thread
    // was left running past its stop.
    EXPECT_EQ(code, 0);
    const std::string log = viewer.Log();
    EXPECT_NE(log.find("GL released, window closed"), std::string::npos);
    EXPECT_EQ(log.find("a thread still runs"), std::string::npos);
    EXPECT_EQ(log.find("a thread did not stop"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Requests, EndDuringDownloadE2E,
                         ::testing::Values(EndCase{"Sigterm", true, Nested::None},
                                           EndCase{"WindowClosed", false, Nested::None},
                                           EndCase{"SigtermDuringBatch", true, Nested::Batch},
                                           EndCase{"WindowClosedDuringBatch", false, Nested::Batch},
                                           EndCase{"SigtermDuringDialog", true, Nested::Dialog}),
                         [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// ---- No leak at the end of a session ------------------------------------------

// How the link closes after the sounds and microphones of the session.
enum class LinkEnd { Plain, DuringDownload, DuringBatch };

struct LeakCase {
    const char* name;
    LinkEnd end;
};

void PrintTo(const LeakCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sessions end as a hostile controller ends them: sounds played and stopped
// in bursts and the microphone opened and closed again at once (the worker
// opens each device while the last one still closes, so the sound system
// refuses it at first and the open waits), then the link closes, plainly,
// while the worker pumps the link for a download, or while it waits out a
// batch. The viewer ends with code 0 and the leak checker reports nothing
// at its exit.
class SessionEndLeaksE2E : public WorkerWaitsE2E, public ::testing::WithParamInterface<LeakCase> {};

TEST_P(SessionEndLeaksE2E, NoLeakAtExit)
{
    constexpr uint16_t kMsgPcmOpen = 20141, kMsgPcmClose = 20142;
    const LeakCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartViewer({"ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0"}));
    ASSERT_NO_FATAL_FAILURE(SendPage());
    const std::vector<uint8_t> wave = Wave(8000, 200, 0x20);
    RecordWriter slot;
    slot.U32(0).U32(uint32_t(wave.size())).Bytes(wave.data(), wave.size());
    controller.SendRecord(0, kMsgSoundSlot, slot.Data());
    RecordWriter play;
    play.U32(0).U32(50);
    RecordWriter stop;
    stop.U32(0);
    RecordWriter mic;
    mic.U32(1).U16(30001).U16(30002).U16(30003).U32(10);
    for (int i = 0; i < 4; ++i) {
        controller.SendRecord(0, kMsgSoundPlay, play.Data());
        controller.SendRecord(0, kMsgSoundStop, stop.Data());
        controller.SendRecord(0, kMsgPcmOpen, mic.Data());
        controller.SendRecord(0, kMsgPcmClose, {});
    }
    // Left open as the link closes.
    controller.SendRecord(0, kMsgSoundPlay, play.Data());
    controller.SendRecord(0, kMsgPcmOpen, mic.Data());
    ASSERT_NO_FATAL_FAILURE(Sync());
    if (c.end == LinkEnd::DuringDownload)
        ASSERT_NO_FATAL_FAILURE(StartVoiceModelDownload());
    else if (c.end == LinkEnd::DuringBatch)
        SendBatch();
    ASSERT_NO_FATAL_FAILURE(ExpectBoxSoonAfterTheLinkCloses());
    const std::string log = viewer.Log();
    const size_t report = log.find("LeakSanitizer");
    EXPECT_EQ(report, std::string::npos) << log.substr(report == std::string::npos ? 0 : report);
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionEndLeaksE2E,
                         ::testing::Values(LeakCase{"LinkClosed", LinkEnd::Plain},
                                           LeakCase{"LinkClosedDuringDownload", LinkEnd::DuringDownload},
                                           LeakCase{"LinkClosedDuringBatch", LinkEnd::DuringBatch}),
                         [](const ::testing::TestParamInfo<LeakCase>& p) { return std::string(p.param.name); });

} // namespace
