// The paced card stand-in: what it plays and counts on the caller's clock
// (a ring of blocks refilled by a device thread that may wake late), and as
// the process's sound output in real time (KESTREL_PACED_CARD).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/paced_card.h"
#include "support/fifo_guard.h"
#include "support/temp_folder.h"

namespace {

std::vector<int16_t> Ramp(size_t n, int16_t from)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int16_t(from + int16_t(i % 1000));
    return v;
}

TEST(PacedCard, PlaysAtItsPaceAndCountsUnderrunsAndZeros)
{
    struct Case {
        const char* name;
        double pace;
        double lateMs;   // the device thread wakes this late for every 10th block
        double queuedMs; // sound queued at the start (all there is)
        uint64_t blocks; // played in 1,000 ms of the caller's clock
        bool underruns;
        bool zeros;
    };
    const Case cases[] = {
        {"at the caller's pace, fed", 1.0, 0, 2000, 62, false, false},
        {"2% faster, fed", 1.02, 0, 2000, 63, false, false},
        {"2% slower, fed", 0.98, 0, 2000, 61, false, false},
        // Two blocks of 16 ms in the ring: a thread 10 ms late is in time,
        // one 40 ms late leaves the card dry.
        {"a thread 10 ms late", 1.0, 10, 2000, 62, false, false},
        {"a thread 40 ms late", 1.0, 40, 2000, 62, true, false},
        {"the queue runs out", 1.0, 0, 500, 62, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::PacedCard card(c.pace, 256, 2, 16000);
        int woken = 0;
        if (c.lateMs > 0)
            card.SetWakeDelay([&](double) { return ++woken % 10 == 0 ? c.lateMs : 0.0; });
        const std::vector<int16_t> sound = Ramp(size_t(c.queuedMs * 16), 100);
        card.Queue(sound.data(), sound.size());
        for (double t = 0; t <= 1000; t += 0.5)
            card.Run(t);
        EXPECT_EQ(card.Played().size() / 256, c.blocks);
        EXPECT_EQ(card.Underruns() > 0, c.underruns) << card.Underruns();
        EXPECT_EQ(card.ZerosWritten() > 0, c.zeros) << card.ZerosWritten();
        // What played is the queue in order (silence where the card ran
        // dry or zeros were written).
        size_t at = 0;
        for (int16_t s : card.Played())
            if (s != 0) {
                ASSERT_LT(at, sound.size());
                ASSERT_EQ(s, sound[at]) << at;
                ++at;
            }
        if (c.zeros) {
            EXPECT_EQ(card.Taken(), sound.size()) << "all of the queue played before the zeros";
        }
    }
}

// As the process's output: every buffer completes once the card has taken
// it into its ring, the card's file holds the sound in order, and its
// counts say that nothing was missing while the sound lasted.
TEST(PacedCard, StandsInForTheSoundSystemWhenAsked)
{
    kestrel_test::TempFolder folder{"kestrel-paced-card"};
    const std::string file = folder.File("card.raw");
    setenv("KESTREL_PACED_CARD", ("1.0:" + file).c_str(), 1);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<size_t> done;
    std::string error;
    std::unique_ptr<platform::AudioOutput> out = platform::AudioOutput::Open(
        {16000, 1, 16},
        [&](void*, size_t bytes) {
            std::lock_guard<std::mutex> guard(lock);
            done.push_back(bytes);
            changed.notify_all();
        },
        &error);
    unsetenv("KESTREL_PACED_CARD");
    ASSERT_NE(out, nullptr) << error;
    std::vector<std::vector<int16_t>> buffers;
    for (int i = 0; i < 5; ++i)
        buffers.push_back(Ramp(1600, int16_t(100 + 1000 * i)));
    for (const auto& b : buffers)
        out->Queue(reinterpret_cast<const uint8_t*>(b.data()), b.size() * 2, nullptr);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return done.size() == 5; }));
        EXPECT_EQ(done, std::vector<size_t>(5, 3200));
    }
    EXPECT_EQ(out->PlayedBytes(), 5u * 3200);
    out.reset();

    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    std::vector<int16_t> heard;
    for (int16_t s : played)
        if (s != 0)
            heard.push_back(s);
    std::vector<int16_t> sent;
    for (const auto& b : buffers)
        sent.insert(sent.end(), b.begin(), b.end());
    // All of it, in order, but what the ring held when the output closed.
    const size_t ring = 2 * size_t(platform::OutputBlockFrames(16000));
    ASSERT_LE(heard.size(), sent.size());
    EXPECT_GE(heard.size(), sent.size() - ring);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), sent.begin()));
    std::ifstream stats(file + ".stats");
    std::string word;
    unsigned long long underruns = 1;
    while (stats >> word)
        if (word == "underruns")
            stats >> underruns;
    EXPECT_EQ(underruns, 0u);
}

} // namespace

// A card whose file cannot be written (a disk that stalls: here a pipe
// nobody reads, full after 2 s of sound) plays on: the player's buffers
// still complete at the card's pace. Before, the card's thread wrote its
// file holding the lock the player queues under, so a slow disk stopped
// both, and the player was blamed for the zeros written when they woke.
TEST(PacedCard, PlaysOnWhileItsFileStalls)
{
    kestrel_test::TempFolder folder{"kestrel-paced-card-stall"};
    const std::string file = folder.File("card.raw");
    ASSERT_TRUE(kestrel_test::MakeFifo(file));
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    setenv("KESTREL_PACED_CARD", ("1.0:" + file).c_str(), 1);
    std::mutex lock;
    std::condition_variable changed;
    size_t done = 0;
    std::string error;
    std::unique_ptr<platform::AudioOutput> out = platform::AudioOutput::Open(
        {16000, 1, 16},
        [&](void*, size_t) {
            std::lock_guard<std::mutex> guard(lock);
            ++done;
            changed.notify_all();
        },
        &error);
    unsetenv("KESTREL_PACED_CARD");
    ASSERT_NE(out, nullptr) << error;
    // 4 s of sound, twice what the pipe holds.
    constexpr size_t kBuffers = 40;
    const std::vector<int16_t> buffer = Ramp(1600, 100);
    for (size_t i = 0; i < kBuffers; ++i)
        out->Queue(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size() * 2, nullptr);
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return done == kBuffers; }))
            << done << " of " << kBuffers << " buffers played";
    }
    // The file is read again, so that the output can close.
    const int flags = ::fcntl(reader, F_GETFL);
    ::fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
    std::thread drain([reader] {
        char bytes[4096];
        while (::read(reader, bytes, sizeof bytes) > 0) {
        }
    });
    out.reset();
    drain.join();
    ::close(reader);
}
