// GIF decoding cost is bounded by the declared size of the image it
// yields: two inputs that fuzzing found expensive, each beside a valid GIF
// of the same declared dimensions, in the same process.
//
//   slow_declared_2056x2064  32 bytes: one image of 2056 x 2064 whose code
//                            stream ends after three bytes
//   slow_many_large_images   3,870 bytes: 46 images, several declaring up to
//                            4240 x 7694 with streams that cannot decode; the
//                            last one is empty (the result is none)
//
// The valid GIFs are made at start-up: 8-bit pixels coded as 9-bit LZW
// literals (a clear code every 254 pixels keeps the width at 9 bits), the
// largest stream a GIF of that size can have. Each case also reports the
// peak memory one decode adds, in MiB: a child process resets its
// high-water resident size, decodes once and reports how far the high-water
// mark rose above where it stood.
#include "support/build_paths.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gifdecode.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& out, int v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

std::vector<uint8_t> ValidGif(int width, int height)
{
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, width);
    Put16(out, height);
    out.insert(out.end(), {0xF7, 0, 0}); // a global table of 256 colours
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    out.push_back(',');
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, width);
    Put16(out, height);
    out.push_back(0);
    out.push_back(8); // minimum code size

    std::vector<uint8_t> codes;
    uint32_t bits = 0;
    int count = 0;
    auto emit = [&](uint32_t code) {
        bits |= code << count;
        count += 9;
        while (count >= 8) {
            codes.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    int sinceClear = 254;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (sinceClear == 254) {
                emit(256);
                sinceClear = 0;
            }
            emit(uint32_t((x ^ y) & 0xFF));
            ++sinceClear;
        }
    }
    emit(257);
    if (count > 0)
        codes.push_back(uint8_t(bits));
    for (size_t pos = 0; pos < codes.size(); pos += 255) {
        size_t n = std::min<size_t>(255, codes.size() - pos);
        out.push_back(uint8_t(n));
        out.insert(out.end(), codes.begin() + long(pos), codes.begin() + long(pos + n));
    }
    out.push_back(0);
    out.push_back(';');
    return out;
}

std::vector<uint8_t> CorpusFile(const char* name)
{
    std::filesystem::path p = std::filesystem::path(kestrel_build::SourceDir()) / "tests" / "fuzz" / "corpus" / "gif";
    std::ifstream in(p / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both forms a caller asks for: with alpha (the image store) and without.
void DecodeBoth(const std::vector<uint8_t>& gif)
{
    for (int alpha : {1, 0}) {
        std::unique_ptr<CTQDibDC> dib(GIFToDIB(gif.data(), gif.size(), alpha));
        benchmark::DoNotOptimize(dib.get());
    }
}

// A line "Name:   <n> kB" of /proc/self/status.
long StatusKiB(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(name), nullptr, 10);
    }
    return 0;
}

double AddedPeakMiB(const std::vector<uint8_t>& gif)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Free heap pages the parent left go back to the system first, so
        // that reusing them counts; 5: the high-water mark starts again from
        // the present size.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        long before = StatusKiB("VmRSS:");
        DecodeBoth(gif);
        long added = StatusKiB("VmHWM:") - before;
        ssize_t n = write(fds[1], &added, sizeof added);
        _exit(n == ssize_t(sizeof added) ? 0 : 1);
    }
    close(fds[1]);
    long added = -1024;
    if (pid < 0 || read(fds[0], &added, sizeof added) != ssize_t(sizeof added))
        added = -1024;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return double(added) / 1024.0;
}

void BM_GifDecode(benchmark::State& state, const std::vector<uint8_t>* gif)
{
    std::unique_ptr<CTQDibDC> once(GIFToDIB(gif->data(), gif->size(), 1));
    state.counters["decoded"] = once != nullptr ? 1 : 0;
    once.reset();
    for (auto _ : state)
        DecodeBoth(*gif);
    state.counters["bytes"] = double(gif->size());
    state.counters["peak_MiB"] = AddedPeakMiB(*gif);
}

const std::vector<uint8_t> kSlowDeclared = CorpusFile("slow_declared_2056x2064");
const std::vector<uint8_t> kValid2056 = ValidGif(2056, 2064);
const std::vector<uint8_t> kSlowMany = CorpusFile("slow_many_large_images");
// The many-image file's logical screen, and the largest image in it that a
// decoder could have made (sides within 8192).
const std::vector<uint8_t> kValid61 = ValidGif(61, 37);
const std::vector<uint8_t> kValid4240 = ValidGif(4240, 7694);

} // namespace

BENCHMARK_CAPTURE(BM_GifDecode, valid_2056x2064, &kValid2056)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GifDecode, slow_declared_2056x2064, &kSlowDeclared)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GifDecode, valid_61x37, &kValid61)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GifDecode, valid_4240x7694, &kValid4240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GifDecode, slow_many_large_images, &kSlowMany)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
