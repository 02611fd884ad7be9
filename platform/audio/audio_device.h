// The sound card: one output device that plays queued buffers of PCM and one
// input device that fills queued buffers, both on SDL2 audio.
//
// The callers' model is a queue of buffers with a completion per buffer:
// Queue hands a buffer over (it must stay valid until its completion), and
// the completion function runs once per buffer when the device has taken
// all of its samples (output) or filled it (input), or when the buffer is
// handed back before that (Reset, DropOldest, the destructor): it says how
// many of the buffer's bytes the device took (output) or filled (input), so
// that a buffer handed back is never taken for one played. Completions run
// on the device's own thread, or on the thread that calls Reset,
// DropOldest or the destructor; they must only note the buffer and return
// (the callers do the real work on a thread of their own).
//
// Formats are PCM only: 8-bit unsigned or 16-bit signed little-endian, one
// or two channels, any rate the caller names. The device is opened in
// exactly that format (SDL converts where the sound card needs another).
// Output volume is a software gain applied while the samples are copied to
// the device, since SDL has no per-device volume.
//
// Tests run the device on SDL's disk driver (SDL_AUDIODRIVER=disk): the
// output is written to SDL_DISKAUDIOFILE and the input read from
// SDL_DISKAUDIOFILEIN, both in real time.
//
// Closing a device never waits for the sound system: a device being closed
// is paused at once and closed on a thread of this module's own (the
// "Audio Close" thread), which FinishAudioCloses ends at shutdown. A device
// may be opened while others close, and an output while another plays: one
// the sound system refuses meanwhile (a driver with one output and one
// input refuses a second of either until the first has closed) is opened on
// that thread as soon as one of them has closed, and plays (or records) what
// was queued meanwhile. Only a device refused with none of those to wait
// for, or refused again once none is left, fails (see Failed).
//
// Threads: every method may be called from any thread; one device is never
// used after its destructor has begun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct PcmFormat {
    int rate = 0;
    int channels = 0;
    int bits = 0; // 8 (unsigned) or 16 (signed)
};

// Whether the sound system could be started (once per process). Without it
// no device opens.
bool AudioAvailable();

// Called when an output or input device opens and when an output that had
// nothing queued is given a buffer, on the thread that did so: the thread
// that collects completions may then sleep while no sound is under way and
// be woken here. Null: none. Any thread; the hook itself must be callable
// from any thread and return at once.
void SetAudioActivityHook(void (*hook)());

// Devices being closed at once at most: while that many are still closing,
// a device opens only once one of them has closed.
constexpr int kMaxClosingAudioDevices = 8;
// How long shutdown (and the process's end) waits for the closes.
constexpr uint32_t kAudioCloseFinishMs = 2000;

// Waits up to ms for the devices being closed (and the devices that open
// after them), then ends the thread that closes them (one still closing is left to the process's end). false when
// a close was still under way. Called at shutdown, once no device is used;
// a device closed later starts the thread again. Any thread.
bool FinishAudioCloses(uint32_t ms = kAudioCloseFinishMs);
// Devices whose close is queued or under way (tests).
int GetClosingAudioDevices();

// The frames of the device's own blocks at `rate` (its card holds a few of
// them beyond what the output says it holds).
uint16_t OutputBlockFrames(int rate);

// The unity gain of SetGain.
constexpr uint32_t kAudioGainFull = 0xFFFF;

class AudioOutput {
public:
    // cookie: the value given to Queue; played: how many of its bytes the
    // device took (all of them unless it was handed back first).
    using DoneFn = std::function<void(void* cookie, size_t played)>;

    // Null when the format is not PCM as above or the sound system refuses
    // the device while no device of this process closes and no other
    // output is open; `error` then says why. The device starts playing
    // (silence until buffers come), or, refused while there is one, once
    // one of them has closed (see the top).
    static std::unique_ptr<AudioOutput> Open(const PcmFormat& format, DoneFn done, std::string* error);
    // Closes the device without waiting for the sound system (see the top);
    // buffers still queued complete first.
    virtual ~AudioOutput() = default;

    virtual void Queue(const uint8_t* data, size_t bytes, void* cookie) = 0;
    // Drops every queued buffer (each completes with what the device took
    // of it: none before the device opened) and goes on playing.
    virtual void Reset() = 0;
    // The bytes queued and not yet played.
    virtual size_t QueuedBytes() const = 0;
    // Drops the oldest queued buffers (each completes at once, a part
    // played or not) until at most keepBytes are left unplayed. Returns the
    // unplayed bytes dropped; `buffers` (when given) how many buffers went.
    virtual size_t DropOldest(size_t keepBytes, int* buffers) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // 0 (silence) to kAudioGainFull, for both channels.
    virtual void SetGain(uint32_t gain) = 0;
    virtual PcmFormat GetFormat() const = 0;
    // The bytes of queued buffers the device has taken to play, a part of
    // a buffer included (what the listener heard so far).
    virtual uint64_t PlayedBytes() const = 0;
    // An output whose open waited for other devices and was refused once
    // none was left: it never plays. The buffers it held, and any queued
    // later, are dropped without completing (they stay the caller's); its
    // owner reports the failure as for a refused open.
    virtual bool Failed() const = 0;
};

class AudioInput {
public:
    // recorded: how many bytes of the buffer hold samples.
    using DoneFn = std::function<void(void* cookie, size_t recorded)>;

    // As AudioOutput::Open, but an input refused waits only for devices
    // that close (not for another input that records): it opens once one of
    // them has closed; buffers queued and a Start meanwhile take effect
    // then.
    static std::unique_ptr<AudioInput> Open(const PcmFormat& format, DoneFn done, std::string* error);
    // Stops recording (the device closes as an output does); buffers still
    // queued complete with what they hold.
    virtual ~AudioInput() = default;

    // The buffer is filled from the device and completes when full.
    virtual void Queue(uint8_t* data, size_t bytes, void* cookie) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Every queued buffer completes with what it holds.
    virtual void Reset() = 0;
    virtual int QueuedCount() const = 0;
    // As AudioOutput::Failed: it never records, and drops its buffers
    // without completing them.
    virtual bool Failed() const = 0;
};

} // namespace platform
