// The whole viewer on two processors against streams a faulty or hostile
// controller might send: how long the pings (20155) and echoes (5500) among
// the records wait for their answers, and how long the program takes to end
// once the link closed and the user answered the message box.
//
// Streams:
// - every recorded stream (*.z) of the tests' repro folder, and of the
//   folders KESTREL_BENCH_STREAM_DIRS names (colon-separated), replayed at
//   kStreamRate records a second;
// - the seed-page recording put on the wire at once (all its records within
//   0.1 s): the probes sent meanwhile wait behind every record before them;
// - streams of random records and of mutated recorded records (seeded, the
//   same in every run), with a ping and an echo every kProbeEvery records.
// The baseline, in the same run: the echo benchmark's exchange (a surf
// added, recoloured, removed, then a ping) against the static page.
//
// Counters (ms): median, 99th percentile and largest round trip; the
// probes and those never answered; "died" 1 when the viewer ended on its
// own during the stream (a crash: its trace says how); exit_box_ms from the
// link's end to the message box, exit_ms from the answer to the process's
// end. The viewer runs without its trace, as a user runs it
// (KESTREL_BENCH_TRACE=2 traces everything, for a comparison).
//
// Runs the viewer of the same build (KESTREL_BENCH_VIEWER another), needs
// a display, xdotool and xwininfo; SDL_AUDIODRIVER=dummy as `make bench`
// sets it. Run the whole program on two processors (taskset -c A,B) to
// keep the controller's side and Xvfb there too. KESTREL_BENCH_DUMP_DIR
// names a folder to write the generated streams to (zlib-compressed
// records, as the recorded ones); KESTREL_BENCH_TRACE_FILE a file that
// gets the viewer's whole trace, each line with its time (with
// KESTREL_BENCH_TRACE=2: a stall shows as a gap between two lines).
#include "bench/echo_session.h"

#include <random>

namespace {

using echo_bench::HaveDisplay;
using echo_bench::kWaitMs;
using echo_bench::MakePage;
using echo_bench::Percentile;
using echo_bench::Session;
using kestrel_test::WireRecord;

constexpr int kCores = 2;
constexpr int kStreamRate = 400;     // records a second, as the hostile rounds replayed them
constexpr int kAtOnceSpreadMs = 100; // the whole stream within this
constexpr int kGeneratedRecords = 4000;
constexpr int kGeneratedSeeds = 3;
constexpr int kProbeEvery = 40;
constexpr char kSeedStream[] = "seed-pages-stall.z";

// Codes of the dispatcher that a generated stream draws from. Left out: 20226
// (starts a program of the host), the file dialogs (20134, 21205: a dialog
// waits for a user) and the voice configuration (20229: its model downloads
// wait 45 s each for a test controller that never answers).
constexpr uint16_t kCodes[] = {
    20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20121, 20122, 20124, 20136, 20152, 20153, 20154, 20168,
    20184, 21215, 21226, 20125, 20140, 20165, 20148, 20149, 20145, 20146, 20147, 20185, 20131, 20001, 20155, 20190,
    5500,  20139, 20161, 20156, 20300, 14043, 20110, 20111, 20112, 20166, 20167, 20173, 20174, 20175, 20186, 20132,
    21203, 20133, 21133, 20128, 21211, 20159, 20164, 20163, 20160, 20187, 20171, 20199, 20129, 20130, 5067,  5511,
    6004,  6006,  5013,  5014,  5071,  20141, 20142, 20162, 20158, 21225, 21222, 21223, 20135, 21128, 20123, 8301,
};
constexpr uint16_t kRefused[] = {20226, 20134, 21205, 20229};

bool Refused(uint16_t code)
{
    return std::find(std::begin(kRefused), std::end(kRefused), code) != std::end(kRefused);
}

struct Stream {
    std::string name;
    std::vector<WireRecord> records;
};

std::vector<WireRecord> Probes(int n)
{
    std::vector<WireRecord> out(2);
    out[0].code = 20155;
    for (uint32_t v : {uint32_t(n), 0x686F7374u})
        for (int i = 0; i < 4; ++i)
            out[0].data.push_back(uint8_t(v >> (8 * i)));
    out[1].code = 5500;
    for (int i = 0; i < 4; ++i)
        out[1].data.push_back(uint8_t(uint32_t(n) >> (8 * i)));
    return out;
}

// Random records: a code of the table, a small item count now and then,
// data of random bytes (mostly short, now and then up to 16 kB).
std::vector<WireRecord> RandomRecords(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<WireRecord> out;
    for (int i = 0; i < kGeneratedRecords; ++i) {
        if (i % kProbeEvery == 0)
            for (WireRecord& p : Probes(i))
                out.push_back(std::move(p));
        WireRecord r;
        r.code = kCodes[rng() % std::size(kCodes)];
        const uint32_t pick = rng() % 16;
        r.sinkId = pick < 12 ? 0 : pick < 15 ? uint16_t(rng() % 4) : uint16_t(rng());
        const size_t n = rng() % 20 == 0 ? rng() % 16384 : rng() % 96;
        r.data.resize(n);
        for (uint8_t& b : r.data)
            b = uint8_t(rng());
        out.push_back(std::move(r));
    }
    return out;
}

// The recorded records in turn, most of them changed: bytes flipped, cut
// short or lengthened, another code, another item count.
std::vector<WireRecord> MutatedRecords(const std::vector<WireRecord>& source, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<WireRecord> out;
    if (source.empty())
        return out;
    size_t at = rng() % source.size();
    for (int i = 0; i < kGeneratedRecords; ++i, at = (at + 1) % source.size()) {
        if (i % kProbeEvery == 0)
            for (WireRecord& p : Probes(i))
                out.push_back(std::move(p));
        WireRecord r = source[at];
        const uint32_t pick = rng() % 100;
        if (pick < 50 && !r.data.empty()) {
            for (int k = 1 + int(rng() % 4); k > 0; --k)
                r.data[rng() % r.data.size()] ^= uint8_t(1u << (rng() % 8));
        } else if (pick < 60 && !r.data.empty()) {
            r.data.resize(rng() % r.data.size());
        } else if (pick < 65) {
            r.data.resize(r.data.size() + rng() % 64, uint8_t(rng()));
        } else if (pick < 75) {
            r.code = kCodes[rng() % std::size(kCodes)];
        } else if (pick < 80) {
            r.sinkId = uint16_t(rng() % 8 == 0 ? rng() : rng() % 6);
        }
        if (Refused(r.code))
            r.code = 20120;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> StreamFolders()
{
    std::vector<std::string> folders{kestrel_build::ReproDir()};
    if (const char* more = std::getenv("KESTREL_BENCH_STREAM_DIRS")) {
        std::stringstream list(more);
        std::string folder;
        while (std::getline(list, folder, ':'))
            if (!folder.empty())
                folders.push_back(folder);
    }
    return folders;
}

std::vector<Stream> RecordedStreams()
{
    std::vector<Stream> streams;
    for (const std::string& folder : StreamFolders()) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            continue;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".z") == 0)
                names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::vector<WireRecord> records = kestrel_test::ReadRecordedStream(folder + "/" + name);
            // A recorded stream that starts a program is not replayed.
            records.erase(
                std::remove_if(records.begin(), records.end(), [](const WireRecord& r) { return r.code == 20226; }),
                records.end());
            if (!records.empty())
                streams.push_back({name.substr(0, name.size() - 2), std::move(records)});
        }
    }
    return streams;
}

// Writes the stream as the recorded ones are kept (zlib-compressed
// records), for a replay by other means.
void WriteStream(const std::string& path, const std::vector<WireRecord>& records)
{
    std::vector<uint8_t> bytes;
    for (const WireRecord& r : records) {
        const uint32_t n = uint32_t(r.data.size());
        const uint8_t header[8] = {uint8_t(r.sinkId), uint8_t(r.sinkId >> 8), uint8_t(r.code),  uint8_t(r.code >> 8),
                                   uint8_t(n),        uint8_t(n >> 8),        uint8_t(n >> 16), uint8_t(n >> 24)};
        bytes.insert(bytes.end(), header, header + 8);
        bytes.insert(bytes.end(), r.data.begin(), r.data.end());
    }
    uLongf packed = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(packed);
    if (compress(out.data(), &packed, bytes.data(), uLong(bytes.size())) != Z_OK)
        return;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(out.data(), 1, packed, f);
        std::fclose(f);
    }
}

int TraceLevel()
{
    const char* v = std::getenv("KESTREL_BENCH_TRACE");
    return v != nullptr ? std::atoi(v) : 0;
}

void Report(benchmark::State& state, const std::vector<double>& ms)
{
    state.SetIterationTime(Percentile(ms, 0.5) / 1000.0);
    state.counters["median_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["max_ms"] = Percentile(ms, 1.0);
    state.counters["probes"] = double(ms.size());
    state.counters["unanswered"] = double(std::count(ms.begin(), ms.end(), double(kWaitMs)));
    state.counters["over_1s"] = double(std::count_if(ms.begin(), ms.end(), [](double t) { return t > 1000.0; }));
}

// One stream at `rate` records a second over the static page, then the
// link's end.
void RunStream(benchmark::State& state, const Stream* stream, int rate)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        Session session;
        session.SetTraceLevel(TraceLevel());
        if (!session.Start(MakePage(false), kCores)) {
            state.SkipWithError(("the viewer did not take the page: " + session.Failure()).c_str());
            return;
        }
        std::vector<double> ms = session.Replay(stream->records, rate);
        if (ms.empty()) {
            state.SkipWithError("the stream holds no probe");
            return;
        }
        if (std::getenv("KESTREL_BENCH_VERBOSE") != nullptr)
            for (size_t i = 0; i < ms.size(); ++i)
                std::fprintf(stderr, "probe %zu: %.1f ms\n", i, ms[i]);
        Report(state, ms);
        const bool died = !session.Alive();
        state.counters["died"] = died ? 1 : 0;
        if (died) {
            std::fprintf(stderr, "%s: the viewer ended during the stream (%s)\n", stream->name.c_str(),
                         session.Ended().c_str());
            continue;
        }
        double closedMs = -1, boxMs = -1;
        const double exitMs = session.ExitAfterTheLinkCloses(&closedMs, &boxMs);
        state.counters["exit_box_ms"] = exitMs < 0 ? -1 : boxMs;
        state.counters["exit_ms"] = exitMs;
        state.counters["exit_without_box"] = exitMs == 0 ? 1 : 0;
        if (exitMs < 0)
            std::fprintf(stderr, "%s: the viewer did not end after the link closed: %s\n", stream->name.c_str(),
                         session.Failure().c_str());
    }
}

void BM_BaselineStaticPageTwoCores(benchmark::State& state)
{
    echo_bench::RunExchanges(state, false, kCores);
}

// Kept alive for the registered benchmarks.
std::vector<Stream>& Streams()
{
    static std::vector<Stream> streams;
    return streams;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_BaselineStaticPageTwoCores", BM_BaselineStaticPageTwoCores)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);

    std::vector<Stream>& streams = Streams();
    streams = RecordedStreams();
    const Stream* seed = nullptr;
    for (const Stream& s : streams)
        if (s.name + ".z" == kSeedStream)
            seed = &s;
    std::vector<Stream> generated;
    for (uint32_t i = 1; i <= kGeneratedSeeds; ++i) {
        generated.push_back({"random-" + std::to_string(i), RandomRecords(i)});
        if (seed != nullptr)
            generated.push_back({"mutated-" + std::to_string(i), MutatedRecords(seed->records, i)});
    }
    // KESTREL_BENCH_DUMP_DIR: the generated streams are written there too.
    if (const char* dump = std::getenv("KESTREL_BENCH_DUMP_DIR"))
        for (const Stream& s : generated)
            WriteStream(std::string(dump) + "/" + s.name + ".z", s.records);
    // The addresses stay put from here on.
    const size_t recorded = streams.size();
    streams.reserve(recorded + generated.size());
    for (Stream& s : generated)
        streams.push_back(std::move(s));
    seed = nullptr;
    for (const Stream& s : streams)
        if (s.name + ".z" == kSeedStream)
            seed = &s;

    if (seed != nullptr) {
        const int rate = int(seed->records.size()) * 1000 / kAtOnceSpreadMs;
        benchmark::RegisterBenchmark("BM_SeedStreamAtOnceTwoCores", RunStream, seed, rate)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3);
    }
    for (const Stream& s : streams)
        benchmark::RegisterBenchmark(("BM_StreamTwoCores/" + s.name).c_str(), RunStream, &s, kStreamRate)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
