// CWAVDevice: the one sound output and the one sound input of the viewer.
//
// The output plays queued blocks of PCM in one format at a time; the input
// records into buffers of half a second and hands each full one to the
// recording stream its user gave. The sound card's thread only notes a
// finished block (the streams' completion lists); everything else (played
// byte counts, levels, tag callbacks, deleting blocks) happens in Pump,
// GetQueuedCount and the stop operations, on the caller's thread.
//
// Without a sound system every output and input operation does nothing:
// writes report success and drop the data.
//
// No operation waits for the sound system: a stop takes every queued block
// back at once and hands the device to the audio layer, which closes it
// on a thread of its own (closing a device waits for the sound system's
// thread, most of a second at low rates). An output or input opened while
// that close is still under way opens all the same: where the sound system
// refuses a second device meanwhile, its blocks start playing (or
// recording) once the close ends. Should the device still be refused then,
// the pump (or the next write, which returns 0) stops the output, or the
// input, as a failed open leaves it.
//
// A block counts as played (its tags, the bytes played, OnPlayed) only when
// the card took all of it. Blocks taken back before that - by a stop, a
// close, a reopen in another format, a device that never opened - are
// deleted without counting as played, whatever part of them was heard.
//
// Threads: any thread (the worker pumps, the clip thread and media playback
// write, the dispatcher opens and stops). One recursive device lock guards
// the devices, the flags and the counters, and is held while completions
// are handled, so OnPlayed and OnBlockPlayed run under it: they must not
// wait for another thread that uses the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/audio_device.h"
#include "tq_media/sound/astream.h"

class CWAVDevice {
public:
    // An output opened for a sound stays open this long after its last
    // write: the controller may go on writing to it meanwhile.
    static constexpr uint32_t kSoundIdleCloseMs = 60000;
    // After this long of quiet such an output gives its device back (an
    // open device keeps its sound thread waking every buffer, some 40
    // times a second, even when it plays only silence); the output stays
    // open, and its next write opens the device again.
    static constexpr uint32_t kDeviceIdleMs = 5000;
    // The output holds at most this many bytes unplayed. A writer may send
    // faster than the output plays (a sound or a clip sent whole); only a
    // write that would pass this is refused.
    static constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
    // Recording buffers kept queued at the card, half a second each.
    static constexpr int kInputBuffers = 10;
    static constexpr int kLevelRing = 32;

    CWAVDevice();
    virtual ~CWAVDevice();
    CWAVDevice(const CWAVDevice&) = delete;
    CWAVDevice& operator=(const CWAVDevice&) = delete;

    virtual void Pump();
    // Bytes played since the output opened; called per finished block.
    virtual void OnPlayed(uint64_t bytesPlayed) {}
    virtual void StopOutput();
    virtual void StopInput();
    // The tags of a finished block, when either is not 0.
    virtual void OnBlockPlayed(uint32_t tagA, uint32_t tagB) {}

    // 1 when the output is open in this format afterwards. An output open
    // in another format is reopened only when it was opened for a sound;
    // otherwise 0 and the output stays as it was. A volume < 0 keeps the
    // current one.
    int OpenWaveOut(const WaveFormat& format, int volume);
    // 1 written (or dropped with the output closed), 2 no memory for the
    // block or no room for it within kMaxQueuedBytes (dropped, the output
    // stays open), 0 the device could not be opened again after its idle
    // time, or never opened (see the top; the output is stopped).
    int Write(const uint8_t* data, size_t bytes, uint32_t tagA = 0, uint32_t tagB = 0);
    void CloseOutput();
    void Pause();
    void Restart();
    // 0-100 (clamped); applies to the output now and at every later open.
    void SetVolume(int percent);
    bool IsOutputOpen();
    // Handles completions, then the blocks still queued.
    int GetQueuedCount();
    // Bytes written to the output that its device has not taken yet (what
    // it plays before anything written now); -1 without a sound system.
    int64_t GetUnplayedBytes();
    // Records into `recording` (not owned) in its format. 1 on success.
    int StartInput(CAudioStream* recording);
    // 1 with a level (0-100), 0 when nothing new was measured.
    int GetLevel(int* level);
    // Bytes of the output's blocks the card has taken since the output
    // opened (what was heard, a part of a block taken back included;
    // GetBytesPlayed counts only whole blocks the card played).
    uint64_t GetBytesHeard();
    // Recording buffers the card has filled that no pump or stop has handed
    // on yet.
    int GetUnhandledInputCount() { return m_input.GetCompletedCount(); }

    void SetSoundOutput(bool sound);
    bool IsSoundOutput();
    bool HasDevice() const { return m_present; }
    // Whether the output holds its device now (an idle output may have
    // given it back while it stays open).
    bool HoldsOutputDevice()
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
        return m_out != nullptr;
    }
    WaveFormat GetOutputFormat();
    // Bytes of the blocks played since the output opened (counted as
    // completions are handled).
    uint64_t GetBytesPlayed()
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
        return m_bytesPlayed;
    }
    // The software gain now applied (0-65535).
    uint32_t GetGain() const { return m_gain.load(); }

protected:
    void HandleCompletions();
    void StopOutputLocked();
    void StopInputLocked();
    // Whether the last input the pump stopped had never opened (see the
    // top); cleared by StartInput.
    bool InputFailed() const { return m_inputFailed; }

    std::recursive_mutex m_deviceLock; // the device lock (see the top)

private:
    bool AddInputBuffer();
    // Opens the device in the output's format, with its gain and pause.
    bool OpenOutputDevice();
    // The output's device goes (closed by the audio layer); what it played
    // stays counted.
    void ReleaseOutputDevice();
    // An output whose device never opened is stopped (true).
    bool StopFailedOutput();

    const bool m_present;
    std::unique_ptr<platform::AudioOutput> m_out;
    std::unique_ptr<platform::AudioInput> m_in;
    WaveFormat m_outFormat;
    WaveFormat m_inFormat;
    CAudioStream m_output{WaveFormat()};
    CAudioStream m_input{WaveFormat()};
    CAudioStream* m_recording = nullptr;
    bool m_soundOutput = false;
    bool m_outputOpen = false;
    bool m_outputPaused = false;
    int m_levels[kLevelRing] = {};
    int m_levelWrite = 0;
    int m_levelRead = 0;
    uint64_t m_bytesPlayed = 0;
    uint64_t m_bytesHeardBefore = 0; // by devices the output has given back
    bool m_inputFailed = false;
    std::atomic<uint32_t> m_lastWrite{0};
    std::atomic<uint32_t> m_gain{platform::kAudioGainFull};
};
