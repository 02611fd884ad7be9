// MD5 and Rijndael throughput beside OpenSSL's on the same machine.
//
// Each of our benchmarks also times the same work done by OpenSSL in this
// process and reports "x_openssl": our time per byte over OpenSSL's (1.0 is
// as fast, 2.0 twice as slow). OpenSSL's MD5 comes through EVP; its AES
// baseline is the table-driven AES_encrypt (the hardware AES instructions
// behind EVP are not a like-for-like comparison for a table cipher).
// Without OpenSSL at build time only our own figures are reported.
#include "tq_core/util/md5.h"
#include "tq_core/util/tqcode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#if defined(KESTREL_HAVE_OPENSSL)
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/evp.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Data(size_t n)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(i * 131 + 7);
    return d;
}

const uint8_t kKey[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Nanoseconds per byte of `work` (which handles `bytes` bytes per call),
// run for at least 200 ms.
template <typename Work>
double NsPerByte(size_t bytes, Work work)
{
    for (int i = 0; i < 3; ++i)
        work(); // warm caches and tables
    uint64_t calls = 0;
    const auto start = Clock::now();
    auto now = start;
    do {
        for (int i = 0; i < 16; ++i)
            work();
        calls += 16;
        now = Clock::now();
    } while (now - start < std::chrono::milliseconds(200));
    return std::chrono::duration<double, std::nano>(now - start).count() / (double(calls) * double(bytes));
}

#if defined(KESTREL_HAVE_OPENSSL)
double OpenSslMd5NsPerByte(size_t size)
{
    static std::map<size_t, double> cache;
    auto it = cache.find(size);
    if (it != cache.end())
        return it->second;
    std::vector<uint8_t> data = Data(size);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_md5();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    double ns = NsPerByte(size, [&] {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &len);
        benchmark::DoNotOptimize(digest);
    });
    EVP_MD_CTX_free(ctx);
    return cache[size] = ns;
}

double OpenSslAesNsPerByte(size_t size)
{
    static std::map<size_t, double> cache;
    auto it = cache.find(size);
    if (it != cache.end())
        return it->second;
    std::vector<uint8_t> data = Data(size), out(size);
    AES_KEY key;
    AES_set_encrypt_key(kKey, 128, &key);
    double ns = NsPerByte(size, [&] {
        for (size_t at = 0; at + 16 <= size; at += 16)
            AES_encrypt(data.data() + at, out.data() + at, &key);
        benchmark::DoNotOptimize(out.data());
    });
    return cache[size] = ns;
}
#endif

void BM_Md5(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data = Data(size);
    auto work = [&] {
        CMD5 md5;
        md5.Update(data.data(), data.size());
        md5.Final();
        benchmark::DoNotOptimize(md5.GetDigest());
    };
    const auto start = Clock::now();
    for (auto _ : state)
        work();
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        (double(state.iterations()) * double(size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
#if defined(KESTREL_HAVE_OPENSSL)
    state.counters["x_openssl"] = ours / OpenSslMd5NsPerByte(size);
#else
    (void)ours;
#endif
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(1024)->Arg(65536);

void BM_Rijndael(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const size_t size = 4096 / blockSize * blockSize;
    std::vector<uint8_t> data = Data(size), out(size);
    CTQCode code;
    code.MakeKey(kKey, nullptr, 16, blockSize);
    const auto start = Clock::now();
    for (auto _ : state) {
        for (size_t at = 0; at + blockSize <= size; at += blockSize)
            code.EncryptBlock(data.data() + at, out.data() + at);
        benchmark::DoNotOptimize(out.data());
    }
    const double ours = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                        (double(state.iterations()) * double(size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
#if defined(KESTREL_HAVE_OPENSSL)
    // OpenSSL has 16-byte blocks only; larger blocks compare per byte.
    state.counters["x_openssl"] = ours / OpenSslAesNsPerByte(4096);
#else
    (void)ours;
#endif
}
BENCHMARK(BM_Rijndael)->Arg(16)->Arg(24)->Arg(32);

} // namespace

BENCHMARK_MAIN();
