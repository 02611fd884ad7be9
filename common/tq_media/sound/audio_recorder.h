// The microphone recorder of the stream server: 16000 Hz 16-bit mono in
// blocks of 320 samples (20 ms), handed to a sink one block at a time.
//
// CAudioRecorder is the interface the stream server holds (Start and Stop
// do nothing and fail in the base). CAudioRecorderDevice records from the
// sound system's input device through a ring of 20 buffers. The device's
// own thread only notes a filled buffer; the recorder's "AudioRecorder"
// thread hands it to the sink and queues it again, so the whole microphone
// path (levels, echo cancelling, encoding, sending) runs there and never
// holds up the sound card.
//
// Stop detaches the sink: no new block reaches it, and buffers are no
// longer queued again. Stop does not wait for a block being delivered at
// that moment (the sink may hold locks that Stop's caller holds too), so
// the sink must outlive the recorder: the destructor ends the thread, and
// after it no call is under way. The device itself closes only when the
// recorder is deleted.
//
// Threads: Start, Stop and the destructor from the owner's thread (Stop
// may also run inside the sink's call, on the recorder thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "tq_core/os/tqthread.h"

namespace platform {
class AudioInput;
}

// What receives the recorded blocks (the stream server).
class CMicAudioSink {
public:
    virtual ~CMicAudioSink() = default;
    // source: 1 for the microphone; bytes: the recorded bytes of the block
    // (640 for a full one).
    virtual void OnMicAudio(int source, const int16_t* samples, size_t bytes) = 0;
};

class CAudioRecorder {
public:
    explicit CAudioRecorder(CMicAudioSink* sink) : m_sink(sink) {}
    virtual ~CAudioRecorder() = default;
    CAudioRecorder(const CAudioRecorder&) = delete;
    CAudioRecorder& operator=(const CAudioRecorder&) = delete;

    // 1 recording, 0 failed.
    virtual int Start() { return 0; }
    virtual int Stop() { return 0; }

protected:
    std::atomic<CMicAudioSink*> m_sink;
};

class CAudioRecorderDevice : public CAudioRecorder {
public:
    static constexpr int kBuffers = 20;
    static constexpr size_t kBufferBytes = 640; // 320 samples

    explicit CAudioRecorderDevice(CMicAudioSink* sink);
    ~CAudioRecorderDevice() override;

    // Opens the input device (16000 Hz, 1 channel, 16 bits), queues every
    // buffer and starts recording. 0 when the device cannot open or start.
    // Opened while another device closes, it records once that close has
    // ended (refused even then, it never records and the thread traces it).
    int Start() override;
    // Detaches the sink (see the top). 1 when the device was open, else 0.
    int Stop() override;

    // Buffers handed to the device and not yet returned.
    int QueuedCount() const { return m_queued.load(); }

private:
    static uint32_t ThreadProc(void* param);
    void ThreadLoop();
    // The device's thread: a filled buffer.
    void OnFilled(int index, size_t recorded);

    std::unique_ptr<platform::AudioInput> m_device;
    alignas(int16_t) uint8_t m_buffers[kBuffers][kBufferBytes] = {};
    std::atomic<int> m_queued{0};

    std::mutex m_filledLock; // guards m_filled and m_quit
    std::deque<std::pair<int, size_t>> m_filled;
    bool m_quit = false;
    CTQSemaphore m_wake{false};
    CTQThread m_thread;
};
