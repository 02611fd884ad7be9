#include "platform/audio/audio_device.h"

#include <SDL2/SDL.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/audio/paced_output.h"
#include "platform/os/trace.h"

namespace platform {
namespace {

std::atomic<void (*)()> g_activityHook{nullptr};

void ReportActivity()
{
    if (void (*hook)() = g_activityHook.load())
        hook();
}

} // namespace

// The device's own blocks: a power of two in sample frames as SDL prefers
// (at least 256), up to 40 ms. SDL's device thread fills one block while
// the card plays the other(s): a block is the room the thread has to wake
// late on a busy machine before the card runs dry (16 ms blocks ran dry
// again and again beside other players on two cores), and what is in the
// card is what the listener hears next, so the played-block reports (and
// the pictures kept in step with them) stay within a few blocks of the
// sound.
uint16_t OutputBlockFrames(int rate)
{
    int frames = 256;
    while (frames * 2 <= rate / 25 && frames < 8192)
        frames *= 2;
    return static_cast<uint16_t>(frames);
}

namespace {

bool ToDeviceFormat(const PcmFormat& format, SDL_AudioSpec* out, std::string* error)
{
    if ((format.bits != 8 && format.bits != 16) || format.channels < 1 || format.channels > 2 || format.rate < 1000 ||
        format.rate > 192000) {
        if (error)
            *error = "unsupported format: " + std::to_string(format.bits) + " bits, " +
                     std::to_string(format.channels) + " channels, " + std::to_string(format.rate) + " Hz";
        return false;
    }
    SDL_zerop(out);
    out->freq = format.rate;
    out->format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    out->channels = static_cast<Uint8>(format.channels);
    out->samples = OutputBlockFrames(format.rate);
    return true;
}

void ApplyGain(uint8_t* data, size_t bytes, int bits, uint32_t gain)
{
    if (gain >= kAudioGainFull)
        return;
    if (bits == 8) {
        for (size_t i = 0; i < bytes; ++i) {
            int v = (static_cast<int>(data[i]) - 128) * static_cast<int>(gain) / 0xFFFF;
            data[i] = static_cast<uint8_t>(v + 128);
        }
        return;
    }
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t s;
        std::memcpy(&s, data + i, 2);
        s = static_cast<int16_t>(static_cast<int32_t>(s) * static_cast<int32_t>(gain) / 0xFFFF);
        std::memcpy(data + i, &s, 2);
    }
}

// What an output and an input share: the SDL device behind them, which may
// open after the object was given out (see DeviceCloser), and the pause
// state kept for it meanwhile.
class SdlDevice {
public:
    SdlDevice(const PcmFormat& format, bool capture, SDL_AudioCallback callback, bool paused)
        : m_format(format), m_capture(capture), m_callback(callback), m_paused(paused)
    {}
    virtual ~SdlDevice() = default;
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;

    const PcmFormat& Format() const { return m_format; }
    bool IsCapture() const { return m_capture; }
    SDL_AudioCallback CallbackFn() const { return m_callback; }

    // The device opened for this one takes the pause state kept so far.
    // Called once, by the opener before anyone else knows the device or
    // under the closer's lock.
    void Attach(SDL_AudioDeviceID device)
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_device = device;
        if (!m_paused)
            SDL_PauseAudioDevice(device, 0);
    }

    SDL_AudioDeviceID Device()
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        return m_device;
    }

    // No device could be opened once the devices it waited for had gone.
    virtual void Fail() = 0;

protected:
    // Kept for a device that opens later.
    void SetPaused(bool paused)
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_paused = paused;
        if (m_device != 0)
            SDL_PauseAudioDevice(m_device, paused ? 1 : 0);
    }

    // The device goes: it is opened no more, and one it has is paused at
    // once (its callback never runs again) and closed later. Called first
    // by the destructor of the class that owns the callback.
    void Release();

private:
    const PcmFormat m_format;
    const bool m_capture;
    const SDL_AudioCallback m_callback;
    // Taken before SDL's device lock, never while the callback runs.
    std::mutex m_stateLock;         // guards m_device and m_paused
    SDL_AudioDeviceID m_device = 0; // 0 while the open waits
    bool m_paused;
};

// SDL keeps its error text in storage of each thread that it frees only for
// threads it made itself: a thread of ours that SDL refused a device (the
// worker, the closer) frees it as it ends.
void FreeSdlErrorAtThreadEnd()
{
    struct Cleanup {
        ~Cleanup() { SDL_TLSCleanup(); }
    };
    thread_local Cleanup cleanup;
    (void)cleanup;
}

// Opens an SDL device, paused, whose callback is given `user`. 0 when the
// sound system refuses; `error` then says why.
SDL_AudioDeviceID OpenSdlDevice(const PcmFormat& format, bool capture, SDL_AudioCallback callback, SdlDevice* user,
                                std::string* error)
{
    FreeSdlErrorAtThreadEnd();
    SDL_AudioSpec want;
    if (!ToDeviceFormat(format, &want, error))
        return 0;
    want.callback = callback;
    want.userdata = user;
    SDL_AudioSpec have;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
    if (device == 0 && error)
        *error = SDL_GetError();
    return device;
}

// Closing an SDL device waits for its sound thread to end: SDL stops the
// thread and joins it, and the thread first sleeps out the buffer it is in,
// then twice a buffer's length more for the sound to drain (over 700 ms at
// 1000 Hz, the lowest rate). The devices are closed on threads that must
// not wait that long (the worker that reads the controller's records), so a
// closing device is paused at once - SDL takes the device's lock to pause
// it, and a paused device's callback is not called again - and its close is
// left to a thread of its own. SDL keeps a closing device's id until its
// close ends, so a device opened meanwhile gets another one and never meets
// the one being closed.
//
// Until its close ends, a closing device still counts with the sound
// system: a driver with one output and one input (SDL's dummy driver, a
// card opened exclusively) refuses a second of either, and SDL has 16
// device places in all. So does a device this process holds open. SDL
// says no more than "already open" or the driver's own words, so a refusal
// is told apart by what the process holds: a device refused while devices
// of the process close, or an output refused while the process holds
// another output, waits here, and this thread opens it as soon as one of
// them has closed; buffers queued meanwhile play then. The viewer has one
// output that plays its sounds one after the other, so a second output
// (the player's next device while the last one is still given back) waits
// its turn. An input does not wait for another input that records: that
// one may record for as long as a stream client listens. Refused with
// nothing to wait for, or again once nothing is left, the refusal is the
// sound system's own: the open fails.
class DeviceCloser {
public:
    // Opens the device now, or takes it to open once a device of this
    // process has closed (true either way). false, with `error`, when the
    // sound system refused it with no close to wait for (see above).
    bool Open(SdlDevice* device, std::string* error)
    {
        const bool capture = device->IsCapture();
        for (;;) {
            uint64_t ended;
            bool room;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                ended = m_closesEnded;
                // At most kMaxClosingAudioDevices are being closed at
                // once (each holds one of SDL's device places and a
                // thread until its close ends); past that a device waits.
                room = m_closing < kMaxClosingAudioDevices;
            }
            std::string why;
            SDL_AudioDeviceID id = 0;
            if (room)
                id = OpenSdlDevice(device->Format(), device->IsCapture(), device->CallbackFn(), device, &why);
            std::lock_guard<std::mutex> lock(m_lock);
            if (id != 0) {
                Opened(capture);
                device->Attach(id);
                return true;
            }
            if (MayWait(capture)) {
                if (!StartThread()) {
                    if (error)
                        *error = why.empty() ? "no thread to open the device on" : why;
                    return false;
                }
                m_waiting.push_back(device);
                // A close may have ended since the refusal.
                if (m_closesEnded != ended)
                    m_retry = true;
                m_changed.notify_all();
                return true;
            }
            if (m_closesEnded == ended) {
                if (error)
                    *error = why;
                return false;
            }
            // The last close ended just after the refusal: once more.
        }
    }

    // Pauses the device and queues its close; never waits for the close.
    // After it returns the device's callback no longer runs.
    void Close(SDL_AudioDeviceID device, bool capture)
    {
        SDL_PauseAudioDevice(device, 1);
        std::lock_guard<std::mutex> lock(m_lock);
        if (!capture)
            --m_openOutputs;
        if (!StartThread()) {
            // No thread: this caller waits for the close, as it did
            // before there was a closer (and none can wait for it).
            TraceError("ERROR: audio: no thread to close devices on; closed on the caller's\n");
            SDL_CloseAudioDevice(device);
            ++m_closesEnded;
            return;
        }
        m_queue.push_back(device);
        ++m_closing;
        m_changed.notify_all();
    }

    // The device goes: it is opened no more. Returns its SDL device (0
    // none), which no open under way here can change after this.
    SDL_AudioDeviceID Forget(SdlDevice* device)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A device being opened for it now is closed instead (OpenWaiting).
        if (m_opening == device)
            m_opening = nullptr;
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), device), m_waiting.end());
        return device->Device();
    }

    // Waits up to ms for the queued closes (and the opens that wait for
    // them), then ends the thread; one still closing after that is left to
    // the process's end.
    bool Finish(uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const bool done = m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] {
            return m_closing == 0 && m_waiting.empty() && m_opening == nullptr;
        });
        m_quit = true;
        m_changed.notify_all();
        std::thread thread = std::move(m_thread);
        lock.unlock();
        if (thread.joinable()) {
            if (done) {
                thread.join();
            } else {
                TraceError("ERROR: audio: devices still closing after %u ms; left to the process's end\n", ms);
                thread.detach();
            }
        }
        return done;
    }

    int ClosingCount()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_closing;
    }

private:
    // Under m_lock. false when no thread could be started.
    bool StartThread()
    {
        if (m_thread.joinable())
            return true;
        m_quit = false;
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "Audio Close");
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || !m_queue.empty() || (m_retry && !m_waiting.empty()); });
            // Devices waiting for a close are tried once each time a close
            // ends, before the next close starts (that one may take most of
            // a second).
            if (m_retry && !m_waiting.empty() && m_closing < kMaxClosingAudioDevices) {
                m_retry = false;
                for (size_t n = m_waiting.size(); n > 0 && !m_waiting.empty(); --n) {
                    if (m_closing >= kMaxClosingAudioDevices)
                        break;
                    OpenWaiting(lock);
                }
                m_changed.notify_all();
                continue;
            }
            if (m_queue.empty()) {
                if (m_quit) {
                    // A refused open left SDL's error text in this thread's
                    // storage, which SDL frees only for threads of its own.
                    SDL_TLSCleanup();
                    return;
                }
                continue;
            }
            const SDL_AudioDeviceID device = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            SDL_CloseAudioDevice(device);
            lock.lock();
            --m_closing;
            ++m_closesEnded;
            m_retry = true;
            m_changed.notify_all();
        }
    }

    // Under m_lock: whether a refused device has a close to wait for (see
    // above).
    bool MayWait(bool capture) const { return m_closing > 0 || (!capture && m_openOutputs > 0); }
    void Opened(bool capture)
    {
        if (!capture)
            ++m_openOutputs;
    }

    // Tries the first waiting device once: it opens, goes back to the end
    // of the line while it still has a close to wait for, or fails.
    void OpenWaiting(std::unique_lock<std::mutex>& lock)
    {
        SdlDevice* device = m_waiting.front();
        m_waiting.pop_front();
        m_opening = device;
        // Read while the device surely lives (Forget takes this lock).
        const PcmFormat format = device->Format();
        const bool capture = device->IsCapture();
        const SDL_AudioCallback callback = device->CallbackFn();
        lock.unlock();
        // SDL opens a device paused: its callback, which is given the
        // device, does not run before the device has it (Attach, below).
        std::string error;
        const SDL_AudioDeviceID id = OpenSdlDevice(format, capture, callback, device, &error);
        lock.lock();
        const bool gone = m_opening != device;
        m_opening = nullptr;
        if (gone) {
            if (id != 0) {
                m_queue.push_back(id);
                ++m_closing;
            }
            return;
        }
        if (id != 0) {
            Opened(capture);
            device->Attach(id);
            ReportActivity();
            return;
        }
        if (MayWait(capture)) {
            m_waiting.push_back(device);
            return;
        }
        TraceError("ERROR: audio: %s %d Hz, %d channels, %d bits not opened once the devices it waited for had "
                   "gone: %s\n",
                   capture ? "input" : "output", format.rate, format.channels, format.bits, error.c_str());
        device->Fail();
    }

    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    std::deque<SDL_AudioDeviceID> m_queue;
    int m_closing = 0;                // queued or being closed
    int m_openOutputs = 0;            // outputs open (not closing)
    uint64_t m_closesEnded = 0;       // closes ended so far
    std::deque<SdlDevice*> m_waiting; // refused, waiting for a close
    SdlDevice* m_opening = nullptr;   // taken off m_waiting, being opened
    bool m_retry = false;             // a close ended since the last try
    bool m_quit = false;
    std::thread m_thread;
};

// Never destroyed: a close left running by Finish may still use it while
// the process ends.
DeviceCloser& Closer()
{
    static DeviceCloser* closer = new DeviceCloser();
    return *closer;
}

void SdlDevice::Release()
{
    if (SDL_AudioDeviceID device = Closer().Forget(this))
        Closer().Close(device, m_capture);
}

struct Pending {
    uint8_t* data;
    size_t bytes;
    size_t offset;
    void* cookie;
};

class SdlOutput final : public AudioOutput, public SdlDevice {
public:
    SdlOutput(const PcmFormat& format, DoneFn done)
        : SdlDevice(format, false, &SdlOutput::Callback, false), m_done(std::move(done))
    {}
    ~SdlOutput() override
    {
        Release();
        Reset();
    }

    void Fail() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed = true;
        m_queuedBytes = 0;
        m_queue.clear();
    }

    void Queue(const uint8_t* data, size_t bytes, void* cookie) override
    {
        bool started;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_failed)
                return;
            started = m_queue.empty();
            // The samples are only read; the buffer stays the caller's.
            m_queue.push_back({const_cast<uint8_t*>(data), bytes, 0, cookie});
            m_queuedBytes += bytes;
        }
        if (started)
            ReportActivity();
    }

    void Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queuedBytes = 0;
        while (!m_queue.empty()) {
            const Pending p = m_queue.front();
            m_queue.pop_front();
            m_done(p.cookie, p.offset);
        }
    }

    size_t QueuedBytes() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_queuedBytes;
    }

    size_t DropOldest(size_t keepBytes, int* buffers) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t dropped = 0;
        int n = 0;
        while (m_queuedBytes > keepBytes && !m_queue.empty()) {
            const Pending p = m_queue.front();
            m_queue.pop_front();
            m_queuedBytes -= p.bytes - p.offset;
            dropped += p.bytes - p.offset;
            ++n;
            m_done(p.cookie, p.offset);
        }
        if (buffers)
            *buffers = n;
        return dropped;
    }

    void Pause() override { SetPaused(true); }
    void Resume() override { SetPaused(false); }
    void SetGain(uint32_t gain) override { m_gain = std::min(gain, kAudioGainFull); }
    PcmFormat GetFormat() const override { return Format(); }

    uint64_t PlayedBytes() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_played;
    }

    bool Failed() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_failed;
    }

private:
    static void SDLCALL Callback(void* self, Uint8* stream, int len)
    {
        static_cast<SdlOutput*>(static_cast<SdlDevice*>(self))->Fill(stream, static_cast<size_t>(len));
    }

    void Fill(uint8_t* stream, size_t len)
    {
        const int bits = Format().bits;
        uint32_t gain = m_gain;
        size_t pos = 0;
        std::lock_guard<std::mutex> lock(m_lock);
        while (pos < len && !m_queue.empty()) {
            Pending& p = m_queue.front();
            size_t n = std::min(len - pos, p.bytes - p.offset);
            // An empty buffer may have no memory behind it: it only completes.
            if (n > 0) {
                std::memcpy(stream + pos, p.data + p.offset, n);
                ApplyGain(stream + pos, n, bits, gain);
            }
            pos += n;
            p.offset += n;
            m_queuedBytes -= n;
            m_played += n;
            if (p.offset >= p.bytes) {
                const Pending done = p;
                m_queue.pop_front();
                m_done(done.cookie, done.offset);
            }
        }
        if (pos < len)
            std::memset(stream + pos, bits == 8 ? 0x80 : 0, len - pos);
    }

    const DoneFn m_done;
    std::atomic<uint32_t> m_gain{kAudioGainFull};
    mutable std::mutex m_lock; // guards the four below
    std::deque<Pending> m_queue;
    size_t m_queuedBytes = 0; // the unplayed bytes of m_queue
    uint64_t m_played = 0;
    bool m_failed = false;
};

class SdlInput final : public AudioInput, public SdlDevice {
public:
    // Paused until Start, as SDL opens a device.
    SdlInput(const PcmFormat& format, DoneFn done)
        : SdlDevice(format, true, &SdlInput::Callback, true), m_done(std::move(done))
    {}
    ~SdlInput() override
    {
        Release();
        Reset();
    }

    void Fail() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed = true;
        m_queue.clear();
    }

    void Queue(uint8_t* data, size_t bytes, void* cookie) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_failed)
            m_queue.push_back({data, bytes, 0, cookie});
    }
    void Start() override { SetPaused(false); }
    void Stop() override { SetPaused(true); }
    void Reset() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        while (!m_queue.empty()) {
            Pending p = m_queue.front();
            m_queue.pop_front();
            m_done(p.cookie, p.offset);
        }
    }
    int QueuedCount() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(m_queue.size());
    }
    bool Failed() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_failed;
    }

private:
    static void SDLCALL Callback(void* self, Uint8* stream, int len)
    {
        static_cast<SdlInput*>(static_cast<SdlDevice*>(self))->Take(stream, static_cast<size_t>(len));
    }

    // Samples that find no queued buffer are lost, as on a card whose
    // driver ran out of buffers.
    void Take(const uint8_t* stream, size_t len)
    {
        size_t pos = 0;
        std::lock_guard<std::mutex> lock(m_lock);
        while (pos < len && !m_queue.empty()) {
            Pending& p = m_queue.front();
            size_t n = std::min(len - pos, p.bytes - p.offset);
            if (n > 0)
                std::memcpy(p.data + p.offset, stream + pos, n);
            pos += n;
            p.offset += n;
            if (p.offset >= p.bytes) {
                Pending done = p;
                m_queue.pop_front();
                m_done(done.cookie, done.offset);
            }
        }
    }

    const DoneFn m_done;
    mutable std::mutex m_lock; // guards m_queue and m_failed
    std::deque<Pending> m_queue;
    bool m_failed = false;
};

} // namespace

bool AudioAvailable()
{
    // Started once and kept for the life of the process: the driver is
    // chosen here (SDL_AUDIODRIVER), and devices come and go on top of it.
    FreeSdlErrorAtThreadEnd();
    static const bool available = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return available;
}

void SetAudioActivityHook(void (*hook)())
{
    g_activityHook.store(hook);
}

std::unique_ptr<AudioOutput> AudioOutput::Open(const PcmFormat& format, DoneFn done, std::string* error)
{
    // Tests and benchmarks: a card that plays at an exact pace.
    if (std::unique_ptr<AudioOutput> paced = OpenPacedCardOutput(format, done))
        return paced;
    if (!AudioAvailable()) {
        if (error)
            *error = "no sound system";
        return nullptr;
    }
    SDL_AudioSpec device;
    if (!ToDeviceFormat(format, &device, error))
        return nullptr;
    auto out = std::make_unique<SdlOutput>(format, std::move(done));
    if (!Closer().Open(out.get(), error))
        return nullptr;
    ReportActivity();
    return out;
}

std::unique_ptr<AudioInput> AudioInput::Open(const PcmFormat& format, DoneFn done, std::string* error)
{
    if (!AudioAvailable()) {
        if (error)
            *error = "no sound system";
        return nullptr;
    }
    SDL_AudioSpec device;
    if (!ToDeviceFormat(format, &device, error))
        return nullptr;
    auto in = std::make_unique<SdlInput>(format, std::move(done));
    if (!Closer().Open(in.get(), error))
        return nullptr;
    ReportActivity();
    return in;
}

bool FinishAudioCloses(uint32_t ms)
{
    return Closer().Finish(ms);
}

int GetClosingAudioDevices()
{
    return Closer().ClosingCount();
}

} // namespace platform
