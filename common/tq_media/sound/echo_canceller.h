// The echo canceller of the microphone path, with noise suppression.
//
// What the speaker plays (the controller's audio) is added as the far end;
// each 10 ms microphone frame (160 samples at 16 kHz) is then processed
// against the oldest 160 far-end samples, so the far end's echo in the
// microphone is removed before the stream server encodes it. The far end
// waits in a FIFO of 8000 samples (half a second).
//
// CEchoCan holds the FIFO and passes frames through unchanged; CWebRTCEchoCan
// runs webrtc-audio-processing's mobile echo control and its noise
// suppressor (high). A part the library refuses is left out and the rest
// still runs; without echo control frames pass unchanged. Voice detection
// is not run here: the clients that want it (voice-flagged audio) run
// their own on the raw microphone.
//
// Threads: AddFarEnd runs on the thread that plays the controller's audio,
// Process and Reset on the microphone thread; one lock guards the FIFO and
// the library's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tq_core/os/tqthread.h"

namespace webrtc {
class AudioProcessing;
class AudioFrame;
} // namespace webrtc

class CEchoCan {
public:
    static constexpr size_t kFifoSamples = 8000;
    // Above this fill, new far-end audio first pushes out as much old.
    static constexpr size_t kFifoHighWater = 4096;

    // frameSize: samples per frame (160); delaySamples: kept for callers
    // (the echo delay in samples), not used by the processing.
    CEchoCan(int frameSize, int delaySamples) : m_frameSize(frameSize), m_delaySamples(delaySamples) {}
    virtual ~CEchoCan() = default;
    CEchoCan(const CEchoCan&) = delete;
    CEchoCan& operator=(const CEchoCan&) = delete;

    // One frame of frameSize samples from the microphone into out (the same
    // size; out may equal near). delayMs: the time from the far end being
    // played to its echo being recorded. The base copies.
    virtual void Process(const int16_t* nearEnd, int16_t* out, int delayMs);
    // Forgets what the canceller learnt of the echo path.
    virtual void Reset() {}

    // Appends played samples. With more than kFifoHighWater held, the
    // oldest min(fill, count) are dropped first; of the new samples only
    // as many as there is room for are kept.
    void AddFarEnd(const int16_t* samples, size_t count);
    size_t GetFarEndFill();
    int GetFrameSize() const { return m_frameSize; }
    int GetDelaySamples() const { return m_delaySamples; }

protected:
    // Under m_lock: n samples off the front.
    void DropFarEnd(size_t n);

    const int m_frameSize;
    const int m_delaySamples;
    CTQCritical m_lock; // guards the FIFO (and a subclass's processing state)
    int16_t m_fifo[kFifoSamples] = {};
    size_t m_fill = 0;
};

class CWebRTCEchoCan : public CEchoCan {
public:
    CWebRTCEchoCan(int frameSize, int delaySamples);
    ~CWebRTCEchoCan() override;

    // With fewer than 160 far-end samples held (or without echo control)
    // the frame is copied unchanged; otherwise the oldest 160 far-end
    // samples go to the canceller, the frame is processed with the delay
    // and 160 samples leave the FIFO. A processing error is reported and
    // the frame is copied unchanged.
    void Process(const int16_t* nearEnd, int16_t* out, int delayMs) override;
    // The learnt echo path back to zeros.
    void Reset() override;

    bool HasEchoControl() const { return m_echoControl; }
    bool HasNoiseSuppression() const { return m_noiseSuppression; }

private:
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    // The library's frames, made once and refilled for every 10 ms frame:
    // each holds room for 3840 samples, which its constructor zeroes.
    std::unique_ptr<webrtc::AudioFrame> m_farFrame;
    std::unique_ptr<webrtc::AudioFrame> m_nearFrame;
    bool m_echoControl = false;
    bool m_noiseSuppression = false;
};
