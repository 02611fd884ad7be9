#include "platform/audio/paced_output.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/paced_card.h"
#include "platform/os/thread_self.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often the card's thread looks at its clock: well under a block.
constexpr auto kTick = std::chrono::milliseconds(1);
constexpr auto kWriteEvery = std::chrono::milliseconds(100);
// The priority the sound system gives the thread that fills its playback
// device's blocks (time critical); where the process may not raise it, the
// thread keeps the priority it has, as the sound system's does.
constexpr int kDeviceThreadPriority = 15;

class PacedOutput final : public AudioOutput {
public:
    PacedOutput(const PcmFormat& format, double pace, std::string path, DoneFn done)
        : m_format(format), m_card(pace, OutputBlockFrames(format.rate), 2, format.rate), m_path(std::move(path)),
          m_done(std::move(done))
    {
        m_file = std::fopen(m_path.c_str(), "ab");
        // A block the device thread fills late plays as silence, as a real
        // card's would: the thread refills its ring when it runs, never in
        // the past.
        m_card.SetWakeDelay([this](double playedAtMs) { return m_nowMs - playedAtMs; });
        m_thread = std::thread([this] { Run(); });
        m_writer = std::thread([this] { Write(); });
    }
    ~PacedOutput() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_writer.join();
        Reset();
        WriteOut();
        if (m_file != nullptr)
            std::fclose(m_file);
    }

    void Queue(const uint8_t* data, size_t bytes, void* cookie) override
    {
        std::vector<int16_t> samples(bytes / 2);
        std::memcpy(samples.data(), data, samples.size() * 2);
        const uint32_t gain = m_gain;
        if (gain < kAudioGainFull)
            for (int16_t& s : samples)
                s = static_cast<int16_t>(static_cast<int32_t>(s) * static_cast<int32_t>(gain) / 0xFFFF);
        std::lock_guard<std::mutex> lock(m_lock);
        m_card.Queue(samples.data(), samples.size());
        m_pending.push_back({cookie, bytes, m_queuedTotal, m_queuedTotal + samples.size()});
        m_queuedTotal += samples.size();
        if (!m_started) {
            m_started = true;
            m_start = Clock::now();
        }
    }

    void Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        DropTo(0);
    }

    size_t QueuedBytes() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_card.Queued() * 2;
    }

    size_t DropOldest(size_t keepBytes, int* buffers) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t before = m_pending.size();
        const size_t dropped = DropTo(keepBytes / 2) * 2;
        if (buffers)
            *buffers = int(before - m_pending.size());
        return dropped;
    }

    void Pause() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_paused)
            m_pausedAt = Clock::now();
        m_paused = true;
    }
    void Resume() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_paused)
            m_start += Clock::now() - m_pausedAt;
        m_paused = false;
    }
    void SetGain(uint32_t gain) override { m_gain = std::min(gain, kAudioGainFull); }
    PcmFormat GetFormat() const override { return m_format; }
    uint64_t PlayedBytes() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_card.Taken() * 2;
    }
    bool Failed() const override { return false; }

private:
    struct Pending {
        void* cookie;
        size_t bytes;
        uint64_t from, to; // in samples queued
    };

    // Under m_lock: drops the queue down to `keep` samples; the buffers
    // gone complete with what the card took of them.
    size_t DropTo(size_t keep)
    {
        const uint64_t taken = m_card.Taken();
        const size_t dropped = m_card.DropOldest(keep);
        m_droppedTotal += dropped;
        const uint64_t read = taken + m_droppedTotal;
        while (!m_pending.empty() && m_pending.front().to <= read) {
            const Pending p = m_pending.front();
            m_pending.pop_front();
            const uint64_t played = taken > p.from ? std::min(taken, p.to) - p.from : 0;
            m_done(p.cookie, size_t(played * 2));
        }
        return dropped;
    }

    // Under m_lock: buffers the card has taken all of complete.
    void Complete()
    {
        const uint64_t read = m_card.Taken() + m_droppedTotal;
        while (!m_pending.empty() && m_pending.front().to <= read) {
            const Pending p = m_pending.front();
            m_pending.pop_front();
            m_done(p.cookie, p.bytes);
        }
    }

    // What the card played goes to the file, its counts to the stats file:
    // taken under m_lock, written without it, so that a slow disk never
    // holds up the player's queue or the card's thread (a sound system
    // writes no file).
    void WriteOut()
    {
        std::vector<int16_t> played;
        unsigned long long underruns = 0, zeros = 0, zeroRuns = 0;
        long long startNs = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            played = m_card.TakePlayed();
            underruns = m_card.Underruns();
            zeros = m_card.ZerosWritten();
            zeroRuns = m_card.ZeroRuns();
            if (m_playing)
                startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(m_playStart.time_since_epoch()).count();
        }
        if (m_file != nullptr && !played.empty()) {
            std::fwrite(played.data(), 2, played.size(), m_file);
            std::fflush(m_file);
        }
        m_playedTotal += played.size();
        const std::string stats = m_path + ".stats";
        const std::string temp = stats + ".new";
        if (FILE* f = std::fopen(temp.c_str(), "w")) {
            std::fprintf(f, "underruns %llu\nzeros %llu\nzero_runs %llu\nplayed %llu\nrate %d\nstart_ns %lld\n",
                         underruns, zeros, zeroRuns, static_cast<unsigned long long>(m_playedTotal), m_format.rate,
                         startNs);
            std::fclose(f);
            std::rename(temp.c_str(), stats.c_str());
        }
    }

    // The writer's thread: what was played, every kWriteEvery.
    void Write()
    {
        pthread_setname_np(pthread_self(), "Paced Card Out");
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                if (m_wake.wait_for(lock, kWriteEvery, [this] { return m_quit; }))
                    return;
            }
            WriteOut();
        }
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "Paced Card");
        SetCallingThreadPriority(kDeviceThreadPriority);
        auto next = Clock::now();
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_quit) {
            next += kTick;
            m_wake.wait_until(lock, next, [this] { return m_quit; });
            if (m_quit)
                break;
            if (!m_started || m_paused)
                continue;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
            if (!m_playing) {
                // The card's first block plays from this tick on.
                m_playing = true;
                m_playStart = m_start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(ms));
            }
            m_nowMs = ms;
            m_card.Run(ms);
            Complete();
        }
    }

    const PcmFormat m_format;
    mutable std::mutex m_lock; // guards everything below but m_gain and the writer's
    std::condition_variable m_wake;
    PacedCard m_card;
    const std::string m_path;
    const DoneFn m_done;
    std::atomic<uint32_t> m_gain{kAudioGainFull};
    std::deque<Pending> m_pending;
    uint64_t m_queuedTotal = 0;
    uint64_t m_droppedTotal = 0;
    uint64_t m_playedTotal = 0; // the writer's
    double m_nowMs = 0;         // when the card's thread runs the card
    bool m_started = false;
    bool m_playing = false;
    bool m_paused = false;
    bool m_quit = false;
    Clock::time_point m_start;
    Clock::time_point m_playStart;
    Clock::time_point m_pausedAt;
    FILE* m_file = nullptr;
    std::thread m_thread;
    std::thread m_writer;
};

} // namespace

std::unique_ptr<AudioOutput> OpenPacedCardOutput(const PcmFormat& format, AudioOutput::DoneFn done)
{
    const char* setting = std::getenv("KESTREL_PACED_CARD");
    if (setting == nullptr || format.bits != 16 || format.channels != 1 || format.rate < 1000)
        return nullptr;
    char* end = nullptr;
    const double pace = std::strtod(setting, &end);
    if (end == setting || *end != ':' || pace <= 0.5 || pace > 2)
        return nullptr;
    return std::make_unique<PacedOutput>(format, pace, std::string(end + 1), std::move(done));
}

} // namespace platform
