// A sound card that plays at an exact pace, for any SDL2 program: loaded
// with LD_PRELOAD, it stands in for SDL's playback devices, so that the
// viewer and another player (ffplay) are heard on the same card, each with
// its own SDL device thread woken by the card as a real card's driver wakes
// SDL's thread, and late on busy cores just as SDL's would be.
//
//   LD_PRELOAD=libpaced_sdl_card.so PACED_SDL_CARD=<pace>:<file> player ...
//
// pace: the card's clock against CLOCK_MONOTONIC (1.02 is 2% faster). The
// device a player opens is 16-bit mono, at 16 kHz where the player lets
// the rate change (ffplay does and resamples; the viewer asks for its own
// rate and gets it), with the block the player asked for (its samples;
// at another rate, the same length of time). The card holds a ring of two
// blocks, one heard while the device thread fills the other:
// platform::PacedCard plays the block being heard (its ring of one) and
// the block waiting (its queue), one each block period divided by the
// pace. When a block has been played the device thread wakes, calls the
// player's callback for each free block (under the device's lock, as
// SDL's thread does) and hands the block to the card. A
// block the thread has not filled when the card needs it plays as silence
// (an underrun); what the thread fills late goes to the next block still to
// come, never to one whose time has passed. The device thread runs at the
// priority SDL gives its sound threads on Linux (nice -20 for
// SDL_THREAD_PRIORITY_TIME_CRITICAL), keeping its nice when not allowed.
//
// What the card plays is appended to <file> (16-bit little-endian at the
// device's rate), and <file>.stats is rewritten about every 100 ms, in the
// paced card output's format: "underruns N" (blocks the card found
// unfilled), "zeros N" and "zero_runs N" (samples and runs of exact zeros
// of 2 ms or more that the player's callback wrote itself: a player with
// nothing to play writes silence), "played N", "rate N", "start_ns N"
// (CLOCK_MONOTONIC ns at which the card began its first sample: sample i of
// <file> was heard at start_ns + i / (rate * pace) s; -1 before), and
// "block_frames N", "asked_rate N" (the player's block and asked rate).
// Counts add up over the devices a process opens one after another.
//
// Capture devices, and every device without PACED_SDL_CARD or of a format
// the card cannot take (not 16-bit, or more channels than one where the
// player does not allow a change), go to the real SDL. Not stood in for:
// SDL_OpenAudio and its family (neither the viewer nor ffplay calls them).
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/paced_card.h"

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

constexpr int kCardRate = 16000;
constexpr auto kWriteEvery = std::chrono::milliseconds(100);
// Ids of the stand-in devices, far above SDL's own (1 to 16).
constexpr SDL_AudioDeviceID kFirstId = 0x5000;

template <typename Fn>
Fn Real(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

double MsSince(Clock::time_point epoch)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - epoch).count();
}

// How the device thread kept its time, in microseconds: the latest it
// woke after a block had played, the longest a callback took.
struct DeviceStats {
    long long wakeLateMaxUs = 0, callbackMaxUs = 0;
};

// The card's file and counts, shared by the devices of the process.
struct CardFile {
    double pace = 1;
    std::string path;
    std::mutex lock; // guards all below
    FILE* file = nullptr;
    unsigned long long underruns = 0, zeros = 0, zeroRuns = 0, played = 0;
    long long startNs = -1;
    int rate = kCardRate, blockFrames = 0, askedRate = 0;
    DeviceStats stats;

    void Append(const std::vector<int16_t>& samples)
    {
        if (file == nullptr)
            file = std::fopen(path.c_str(), "ab");
        if (file != nullptr && !samples.empty()) {
            std::fwrite(samples.data(), 2, samples.size(), file);
            std::fflush(file);
        }
        played += samples.size();
    }
    // Rewritten whole and renamed, so a reader never sees half of it.
    void WriteStats(unsigned long long moreUnderruns, unsigned long long moreZeros, unsigned long long moreRuns)
    {
        const std::string statsPath = path + ".stats", temp = statsPath + ".new";
        FILE* f = std::fopen(temp.c_str(), "w");
        if (f == nullptr)
            return;
        std::fprintf(f,
                     "underruns %llu\nzeros %llu\nzero_runs %llu\nplayed %llu\nrate %d\nstart_ns %lld\n"
                     "block_frames %d\nasked_rate %d\nwake_late_max_us %lld\ncallback_max_us %lld\n",
                     underruns + moreUnderruns, zeros + moreZeros, zeroRuns + moreRuns, played, rate, startNs,
                     blockFrames, askedRate, stats.wakeLateMaxUs, stats.callbackMaxUs);
        std::fclose(f);
        std::rename(temp.c_str(), statsPath.c_str());
    }
};

CardFile* Settings()
{
    static CardFile* card = []() -> CardFile* {
        const char* setting = std::getenv("PACED_SDL_CARD");
        if (setting == nullptr)
            return nullptr;
        char* end = nullptr;
        const double pace = std::strtod(setting, &end);
        if (end == setting || *end != ':' || pace <= 0.5 || pace > 2 || end[1] == 0) {
            std::fprintf(stderr, "paced_sdl_card: PACED_SDL_CARD=%s is not <pace>:<file>\n", setting);
            return nullptr;
        }
        auto* c = new CardFile; // for the process's life: devices close at its end
        c->pace = pace;
        c->path = end + 1;
        return c;
    }();
    return card;
}

class Device {
public:
    Device(CardFile& file, const SDL_AudioSpec& format)
        : m_file(file), m_spec(format), m_frames(format.samples), m_card(file.pace, format.samples, 1, format.freq),
          m_epoch(Clock::now())
    {
        m_block.resize(size_t(m_frames));
        m_thread = std::thread([this] { Run(); });
        m_writer = std::thread([this] { Write(); });
    }
    ~Device()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_writer.join();
        const Out out = TakeOut();
        std::lock_guard<std::mutex> fileLock(m_file.lock);
        WriteOut(out);
        m_file.underruns += out.underruns;
        m_file.zeros += out.zeros;
        m_file.zeroRuns += out.zeroRuns;
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // SDL_PauseAudioDevice: taken under the device's lock, so that once it
    // returns a paused device's callback no longer runs (as SDL's).
    void Pause(bool paused)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_callbackLock);
            m_paused = paused;
        }
        // Under the card's lock: the device thread waits on it for a start.
        std::lock_guard<std::mutex> lock(m_lock);
        m_wake.notify_all();
    }
    bool Paused() const { return m_paused; }
    void Lock() { m_callbackLock.lock(); }
    void Unlock() { m_callbackLock.unlock(); }

private:
    // The blocks of the ring of two that the card holds neither playing
    // nor waiting (under m_lock).
    int FreeBlocks() const { return 2 - int((m_card.RingSamples() + m_card.Queued()) / size_t(m_frames)); }

    // One block from the player (zeros while paused: SDL's thread plays
    // silence then); the zeros the player wrote are added to zeros and
    // zeroRuns, and the callback's time to the longest.
    void Fill(unsigned long long* zeros, unsigned long long* zeroRuns)
    {
        std::memset(m_block.data(), 0, m_block.size() * 2);
        std::lock_guard<std::recursive_mutex> lock(m_callbackLock);
        if (m_paused)
            return;
        const auto before = Clock::now();
        m_spec.callback(m_spec.userdata, reinterpret_cast<Uint8*>(m_block.data()), int(m_block.size() * 2));
        m_callbackMaxUs = std::max(
            m_callbackMaxUs, static_cast<long long>(
                                 std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count()));
        const size_t run = size_t(m_spec.freq / 500); // 2 ms
        for (int16_t v : m_block) {
            if (v != 0) {
                m_zeroRun = 0;
                continue;
            }
            if (++m_zeroRun == run) {
                ++*zeroRuns;
                *zeros += run;
            } else if (m_zeroRun > run) {
                ++*zeros;
            }
        }
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "SDLAudioP");
        // SDL_THREAD_PRIORITY_TIME_CRITICAL on Linux without a real-time
        // policy: the thread's nice to -20 when allowed.
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), -20);
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_quit) {
            m_card.Run(MsSince(m_epoch));
            // A device paused once it has started plays the zeros Fill
            // gives; one not started yet waits for its start.
            if (FreeBlocks() > 0 && (m_started || !m_paused)) {
                lock.unlock();
                unsigned long long zeros = 0, zeroRuns = 0;
                Fill(&zeros, &zeroRuns);
                lock.lock();
                m_zeros += zeros;
                m_zeroRuns += zeroRuns;
                m_stats.callbackMaxUs = m_callbackMaxUs;
                // The blocks due meanwhile were played without this one.
                const double now = MsSince(m_epoch);
                m_card.Run(now);
                m_card.Queue(m_block.data(), m_block.size());
                if (!m_started) {
                    m_started = true;
                    m_startMs = now;
                    m_startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    (m_epoch + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double, std::milli>(now)))
                                        .time_since_epoch())
                                    .count();
                }
                m_card.Run(now); // the first block starts the card
                continue;
            }
            if (!m_started) {
                m_wake.wait(lock, [this] { return m_quit || !m_paused; });
                continue;
            }
            // Until the card has played its next block (a hair after its
            // time, which the card reaches by adding periods up).
            const double period = m_card.PeriodMs();
            const double next = m_startMs + (std::floor((MsSince(m_epoch) - m_startMs) / period) + 1) * period + 0.01;
            m_wake.wait_until(lock, m_epoch + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double, std::milli>(next)));
            // How late the thread woke for the block (0 when woken early:
            // a pause, the end).
            const double late = MsSince(m_epoch) - next;
            m_stats.wakeLateMaxUs = std::max(m_stats.wakeLateMaxUs, static_cast<long long>(late * 1000));
        }
    }

    // What the card played since it was last taken, and its counts.
    struct Out {
        std::vector<int16_t> played;
        unsigned long long underruns = 0, zeros = 0, zeroRuns = 0;
        long long startNs = -1;
        DeviceStats stats;
    };

    // Under m_lock.
    Out TakeOut()
    {
        Out out;
        out.played = m_card.TakePlayed();
        out.underruns = m_card.ZerosWritten() / uint64_t(m_frames);
        out.zeros = m_zeros;
        out.zeroRuns = m_zeroRuns;
        out.startNs = m_startNs;
        out.stats = m_stats;
        return out;
    }

    // Under m_file.lock.
    void WriteOut(const Out& out)
    {
        m_file.rate = m_spec.freq;
        m_file.blockFrames = m_frames;
        if (m_file.startNs < 0)
            m_file.startNs = out.startNs;
        m_file.stats.wakeLateMaxUs = std::max(m_file.stats.wakeLateMaxUs, out.stats.wakeLateMaxUs);
        m_file.stats.callbackMaxUs = std::max(m_file.stats.callbackMaxUs, out.stats.callbackMaxUs);
        m_file.Append(out.played);
        m_file.WriteStats(out.underruns, out.zeros, out.zeroRuns);
    }

    // The files are written by a thread of its own at the ordinary
    // priority, outside the card's lock: the device thread never waits for
    // a disk.
    void Write()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_quit) {
            m_wake.wait_for(lock, kWriteEvery, [this] { return m_quit; });
            if (m_quit)
                break;
            // Plays what is due: a block the device thread has not filled
            // by now is silence, whenever that thread wakes.
            m_card.Run(MsSince(m_epoch));
            const Out out = TakeOut();
            lock.unlock();
            {
                std::lock_guard<std::mutex> fileLock(m_file.lock);
                WriteOut(out);
            }
            lock.lock();
        }
    }

    CardFile& m_file;
    const SDL_AudioSpec m_spec;
    const int m_frames;
    std::recursive_mutex m_callbackLock; // SDL's device lock: held while the callback runs
    std::atomic<bool> m_paused{true};
    std::mutex m_lock; // guards everything below
    std::condition_variable m_wake;
    platform::PacedCard m_card;
    const Clock::time_point m_epoch;
    bool m_quit = false;
    bool m_started = false;
    double m_startMs = 0;
    long long m_startNs = -1;
    unsigned long long m_zeros = 0, m_zeroRuns = 0;
    DeviceStats m_stats;
    // The device thread's alone.
    std::vector<int16_t> m_block;
    size_t m_zeroRun = 0;
    long long m_callbackMaxUs = 0;
    std::thread m_thread;
    std::thread m_writer;
};

std::mutex g_devicesLock; // guards g_devices and g_nextId
std::map<SDL_AudioDeviceID, std::shared_ptr<Device>> g_devices;
SDL_AudioDeviceID g_nextId = kFirstId;

std::shared_ptr<Device> Find(SDL_AudioDeviceID id)
{
    std::lock_guard<std::mutex> lock(g_devicesLock);
    const auto it = g_devices.find(id);
    return it == g_devices.end() ? nullptr : it->second;
}

} // namespace

extern "C" {

SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                      SDL_AudioSpec* obtained, int allowed_changes)
{
    using Fn = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
    static const Fn real = Real<Fn>("SDL_OpenAudioDevice");
    CardFile* card = Settings();
    const int allowed = obtained != nullptr ? allowed_changes : 0;
    const bool mono = desired != nullptr && (desired->channels == 1 || (allowed & SDL_AUDIO_ALLOW_CHANNELS_CHANGE));
    const bool s16 =
        desired != nullptr && (desired->format == AUDIO_S16SYS || (allowed & SDL_AUDIO_ALLOW_FORMAT_CHANGE));
    if (card == nullptr || iscapture != 0 || !mono || !s16 || desired->callback == nullptr || desired->freq < 1000)
        return real(device, iscapture, desired, obtained, allowed_changes);
    SDL_AudioSpec format = *desired;
    if (format.samples == 0)
        format.samples = 1024;
    // At another rate the block keeps the length of time the player asked
    // for, as on a card that runs at the rate asked (ffplay asks for 2048
    // frames at a stream's 48 kHz: 42.7 ms, where 2048 frames at 16 kHz
    // would give it three times a real card's room for a late wake-up).
    if ((allowed & SDL_AUDIO_ALLOW_FREQUENCY_CHANGE) && desired->freq != kCardRate) {
        format.freq = kCardRate;
        format.samples = Uint16(std::max(1L, std::lround(double(desired->samples) * kCardRate / desired->freq)));
    }
    format.format = AUDIO_S16SYS;
    format.channels = 1;
    format.silence = 0;
    format.size = Uint32(format.samples) * 2;
    {
        std::lock_guard<std::mutex> lock(card->lock);
        card->askedRate = desired->freq;
    }
    if (obtained != nullptr)
        *obtained = format;
    std::lock_guard<std::mutex> lock(g_devicesLock);
    const SDL_AudioDeviceID id = g_nextId++;
    g_devices[id] = std::make_shared<Device>(*card, format);
    return id;
}

void SDL_PauseAudioDevice(SDL_AudioDeviceID id, int pause_on)
{
    if (std::shared_ptr<Device> d = Find(id))
        return d->Pause(pause_on != 0);
    static const auto real = Real<void (*)(SDL_AudioDeviceID, int)>("SDL_PauseAudioDevice");
    real(id, pause_on);
}

SDL_AudioStatus SDL_GetAudioDeviceStatus(SDL_AudioDeviceID id)
{
    if (std::shared_ptr<Device> d = Find(id))
        return d->Paused() ? SDL_AUDIO_PAUSED : SDL_AUDIO_PLAYING;
    static const auto real = Real<SDL_AudioStatus (*)(SDL_AudioDeviceID)>("SDL_GetAudioDeviceStatus");
    return real(id);
}

void SDL_LockAudioDevice(SDL_AudioDeviceID id)
{
    if (std::shared_ptr<Device> d = Find(id))
        return d->Lock();
    static const auto real = Real<void (*)(SDL_AudioDeviceID)>("SDL_LockAudioDevice");
    real(id);
}

void SDL_UnlockAudioDevice(SDL_AudioDeviceID id)
{
    if (std::shared_ptr<Device> d = Find(id))
        return d->Unlock();
    static const auto real = Real<void (*)(SDL_AudioDeviceID)>("SDL_UnlockAudioDevice");
    real(id);
}

void SDL_CloseAudioDevice(SDL_AudioDeviceID id)
{
    std::shared_ptr<Device> d;
    {
        std::lock_guard<std::mutex> lock(g_devicesLock);
        const auto it = g_devices.find(id);
        if (it != g_devices.end()) {
            d = std::move(it->second);
            g_devices.erase(it);
        }
    }
    if (d != nullptr)
        return; // its threads end with the last holder
    static const auto real = Real<void (*)(SDL_AudioDeviceID)>("SDL_CloseAudioDevice");
    real(id);
}

} // extern "C"
