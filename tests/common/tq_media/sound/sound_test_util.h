// Helpers of the sound tests: media made by ffmpeg at test time, the disk
// audio driver's output read back and measured with sox.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_device.h"
#include "support/temp_folder.h"
#include "tq_core/msg/tqmsg.h"

namespace sound_test {

inline std::string Run(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A sine made by ffmpeg: `codec` and `rate` as ffmpeg names them.
inline bool MakeSine(const std::string& path, int hz, int rate, double seconds, const std::string& codec)
{
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                      ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac 1 -c:a " +
                      codec + " '" + path + "'";
    Run(cmd);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in && in.tellg() > 0;
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Measure {
    double seconds = 0;   // of the sound between the leading and trailing silence
    double frequency = 0; // sox's rough frequency
    double peak = 0;      // sox's maximum amplitude, 1.0 = full scale
};

// Cuts the silence the device played around the sound and inside it
// (exact silence: the card plays zeros, or 128 for 8-bit, while it has
// nothing; on a loaded machine a writer may fall behind for a moment) and
// measures the rest as raw mono PCM at `rate`. A run of silence counts from
// 2 ms on: a sine touches zero only for single samples.
inline Measure MeasureRaw(const std::vector<uint8_t>& raw, int rate, int bits, const std::string& scratch)
{
    Measure m;
    size_t step = bits / 8;
    auto silent = [&](size_t i) { return bits == 8 ? raw[i] == 0x80 : (raw[i] == 0 && raw[i + 1] == 0); };
    const size_t gap = size_t(rate / 500) * step;
    std::vector<uint8_t> sound;
    size_t run = 0; // silent bytes held back
    for (size_t i = 0; i + step <= raw.size(); i += step) {
        if (silent(i)) {
            run += step;
            continue;
        }
        if (run > 0 && run < gap && !sound.empty())
            sound.insert(sound.end(), raw.begin() + long(i - run), raw.begin() + long(i));
        run = 0;
        sound.insert(sound.end(), raw.begin() + long(i), raw.begin() + long(i + step));
    }
    if (sound.empty())
        return m;
    WriteFile(scratch, sound);
    m.seconds = double(sound.size()) / step / rate;
    std::string enc = bits == 8 ? "-e unsigned -b 8" : "-e signed -b 16";
    std::string out = Run("sox -t raw -r " + std::to_string(rate) + " " + enc + " -c 1 '" + scratch + "' -n stat");
    auto field = [&](const char* name) {
        size_t at = out.find(name);
        if (at == std::string::npos)
            return 0.0;
        at = out.find(':', at);
        return std::atof(out.c_str() + at + 1);
    };
    m.frequency = field("Rough   frequency");
    m.peak = field("Maximum amplitude");
    return m;
}

// What a player sends, kept for the test to wait on.
class Recorder {
public:
    void operator()(CTQMSG& msg)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Record r;
        r.code = msg.GetCode();
        r.data.assign(msg.GetData(), msg.GetData() + msg.GetLength());
        m_records.push_back(std::move(r));
        m_changed.notify_all();
    }

    struct Record {
        uint16_t code = 0;
        std::vector<uint8_t> data;
    };

    std::vector<Record> Of(uint16_t code)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Record> out;
        for (auto& r : m_records)
            if (r.code == code)
                out.push_back(r);
        return out;
    }

    // Waits until `count` records of `code` came (generous limit).
    bool WaitFor(uint16_t code, size_t count, int ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            size_t n = 0;
            for (auto& r : m_records)
                n += r.code == code;
            return n >= count;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Record> m_records;
};

// Little-endian words, as the wire carries them.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Polls `done` (each poll is cheap) until it holds, at most `ms`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 30000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the process's sound through SDL's disk driver into files of the
// test's own folder. Set before the first device opens.
class DiskAudio {
public:
    DiskAudio() : folder("kestrel-sound")
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", Out().c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", In().c_str(), 1);
    }
    std::string Out() const { return folder.File("out.raw"); }
    std::string In() const { return folder.File("in.raw"); }
    // What the card played. The driver's file holds all of a device's
    // sound once the device is closed, and a stopped device is closed on
    // the audio layer's own thread: its close is waited for first.
    std::vector<uint8_t> Written() const
    {
        EXPECT_TRUE(platform::FinishAudioCloses(60000));
        return ReadFile(Out());
    }
    // The driver writes every device to the one file: a device opened
    // while the last one still closes writes under it. Tests that open
    // again wait for the close first.
    static void WaitForCloses() { EXPECT_TRUE(platform::FinishAudioCloses(60000)); }
    kestrel_test::TempFolder folder;
};

} // namespace sound_test
