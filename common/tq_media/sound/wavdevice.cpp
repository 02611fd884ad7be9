#include "tq_media/sound/wavdevice.h"

#include <string>

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

platform::PcmFormat ToPcm(const WaveFormat& f)
{
    return {static_cast<int>(f.samplesPerSec), f.channels, f.bitsPerSample};
}

} // namespace

CWAVDevice::CWAVDevice() : m_present(platform::AudioAvailable())
{}

CWAVDevice::~CWAVDevice()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    StopOutputLocked();
    StopInputLocked();
}

int CWAVDevice::OpenWaveOut(const WaveFormat& format, int volume)
{
    if (!m_present)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    // An open output may have given its device back while idle; it is
    // open all the same.
    if (m_outputOpen) {
        if (m_outFormat.samplesPerSec == format.samplesPerSec && m_outFormat.channels == format.channels &&
            m_outFormat.bitsPerSample == format.bitsPerSample) {
            if (volume >= 0)
                SetVolume(volume);
            return 1;
        }
        if (!m_soundOutput)
            return 0;
        StopOutputLocked();
    }
    m_bytesPlayed = 0;
    m_bytesHeardBefore = 0;
    m_soundOutput = false;
    m_outputPaused = false;
    m_outFormat = format;
    if (format.formatTag != kWaveFormatPcm) {
        // The card takes PCM only; callers expand other encodings first.
        ReportAssert("wavdevice", 61, 1);
        return 0;
    }
    if (!OpenOutputDevice())
        return 0;
    m_output.SetFormat(format);
    m_outputOpen = true;
    // A sound output's quiet minute runs from its opening until the first
    // block comes.
    m_lastWrite = TQGetTickCount();
    if (volume >= 0)
        SetVolume(volume);
    return 1;
}

bool CWAVDevice::OpenOutputDevice()
{
    std::string error;
    m_out = platform::AudioOutput::Open(
        ToPcm(m_outFormat),
        [this](void* cookie, size_t played) {
            // The card's own thread completes whole blocks; a block is
            // handed back short only by a reset or the device's end, on a
            // thread that holds the device lock (as GetLevel does when it
            // reads the flags).
            auto* block = static_cast<CAudioBlock*>(cookie);
            if (played < block->m_bytes)
                block->m_flags |= CAudioBlock::kFlagNotPlayed;
            m_output.AddCompleted(block);
        },
        &error);
    if (!m_out) {
        DebugTraceError("wavdevice: output %u Hz, %u channels, %u bits not opened: %s\n", m_outFormat.samplesPerSec,
                        m_outFormat.channels, m_outFormat.bitsPerSample, error.c_str());
        return false;
    }
    m_out->SetGain(m_gain);
    if (m_outputPaused)
        m_out->Pause();
    return true;
}

int CWAVDevice::Write(const uint8_t* data, size_t bytes, uint32_t tagA, uint32_t tagB)
{
    m_lastWrite = TQGetTickCount();
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (!m_outputOpen)
        return 1;
    // An empty block has nothing to play (and no buffer behind it); no
    // caller tags one.
    if (bytes == 0)
        return 1;
    // The device given back while the output was idle comes back for it.
    if (!m_out && !OpenOutputDevice()) {
        StopOutputLocked();
        return 0;
    }
    if (StopFailedOutput())
        return 0;
    const size_t queued = m_out->QueuedBytes();
    if (queued > kMaxQueuedBytes || bytes > kMaxQueuedBytes - queued) {
        DebugTraceError("wavdevice: %zu bytes queued at %u Hz, %u channels, %u bits: a block of %zu more refused\n",
                        queued, m_outFormat.samplesPerSec, m_outFormat.channels, m_outFormat.bitsPerSample, bytes);
        return 2;
    }
    CAudioBlock* block = m_output.AddBlock(data, bytes, tagA, tagB);
    if (block == nullptr) {
        DebugTraceError("wavdevice: no memory for a block of %zu bytes\n", bytes);
        return 2;
    }
    if (m_output.GetCount() == 1)
        block->m_flags |= CAudioBlock::kFlagPlaying;
    m_out->Queue(block->Data(), block->m_bytes, block);
    return 1;
}

void CWAVDevice::StopOutput()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    StopOutputLocked();
}

void CWAVDevice::StopOutputLocked()
{
    m_outputOpen = false;
    if (!m_out)
        return;
    // Every queued block is handed back in the reset, on this thread, as
    // not played unless the card had taken all of it; the device then goes
    // without waiting for the sound system (its close runs on a thread of
    // the audio layer's own), so no stop waits on the thread that asked for
    // it.
    m_out->Reset();
    ReleaseOutputDevice();
    // Blocks the card never gave back (a device that failed to open) cannot
    // be played any more; they are not counted as played.
    m_output.DeleteAll();
}

void CWAVDevice::ReleaseOutputDevice()
{
    m_bytesHeardBefore += m_out->PlayedBytes();
    m_out.reset();
    HandleCompletions();
}

bool CWAVDevice::StopFailedOutput()
{
    if (!m_out || !m_out->Failed())
        return false;
    // Its open waited for other devices to close and was then refused: it
    // fails as a refused open does, and nothing it held counts as played.
    DebugTraceError("wavdevice: output %u Hz, %u channels, %u bits never opened; %d blocks not played\n",
                    m_outFormat.samplesPerSec, m_outFormat.channels, m_outFormat.bitsPerSample, m_output.GetCount());
    StopOutputLocked();
    return true;
}

uint64_t CWAVDevice::GetBytesHeard()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_bytesHeardBefore + (m_out ? m_out->PlayedBytes() : 0);
}

void CWAVDevice::CloseOutput()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_out || m_outputOpen)
        StopOutputLocked();
}

void CWAVDevice::Pause()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (!m_outputOpen)
        return;
    m_outputPaused = true;
    if (m_out)
        m_out->Pause();
}

void CWAVDevice::Restart()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    m_outputPaused = false;
    if (m_out)
        m_out->Resume();
}

void CWAVDevice::SetVolume(int percent)
{
    if (!m_present)
        return;
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    uint32_t v = static_cast<uint32_t>((percent * 65535 + 50) / 100);
    m_gain = v;
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_out)
        m_out->SetGain(v);
}

bool CWAVDevice::IsOutputOpen()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_outputOpen;
}

int CWAVDevice::GetQueuedCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    HandleCompletions();
    return m_output.GetCount();
}

int64_t CWAVDevice::GetUnplayedBytes()
{
    if (!m_present)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_out ? int64_t(m_out->QueuedBytes()) : 0;
}

void CWAVDevice::SetSoundOutput(bool sound)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    // Marked a sound's now: its quiet minute starts now, however long the
    // output was open before.
    if (sound && !m_soundOutput)
        m_lastWrite = TQGetTickCount();
    m_soundOutput = sound;
}

bool CWAVDevice::IsSoundOutput()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_soundOutput;
}

WaveFormat CWAVDevice::GetOutputFormat()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_outputOpen ? m_outFormat : WaveFormat();
}

bool CWAVDevice::AddInputBuffer()
{
    uint32_t half = m_inFormat.avgBytesPerSec / 2;
    size_t bytes = half + (m_inFormat.blockAlign ? half % m_inFormat.blockAlign : 0);
    CAudioBlock* block = m_input.AddEmptyBlock(bytes);
    if (block == nullptr)
        return false;
    block->m_flags |= CAudioBlock::kFlagInput;
    m_in->Queue(block->Data(), bytes, block);
    return true;
}

int CWAVDevice::StartInput(CAudioStream* recording)
{
    if (!m_present || recording == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_in)
        StopInputLocked();
    m_inputFailed = false;
    m_levelWrite = m_levelRead = 0;
    WaveFormat format = recording->GetFormat();
    if (format.formatTag != kWaveFormatPcm || format.avgBytesPerSec == 0) {
        ReportAssert("wavdevice", 225, 1);
        return 0;
    }
    std::string error;
    m_in = platform::AudioInput::Open(
        ToPcm(format),
        [this](void* cookie, size_t recorded) {
            auto* block = static_cast<CAudioBlock*>(cookie);
            block->m_bytes = recorded;
            m_input.AddCompleted(block);
        },
        &error);
    if (!m_in) {
        DebugTraceError("wavdevice: input %u Hz not opened: %s\n", format.samplesPerSec, error.c_str());
        return 0;
    }
    m_inFormat = format;
    m_input.SetFormat(format);
    m_recording = recording;
    for (int i = 0; i < kInputBuffers; ++i) {
        if (!AddInputBuffer()) {
            StopInputLocked();
            return 0;
        }
    }
    m_in->Start();
    return 1;
}

void CWAVDevice::StopInput()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    StopInputLocked();
}

void CWAVDevice::StopInputLocked()
{
    m_recording = nullptr;
    m_levelWrite = m_levelRead = 0;
    if (!m_in)
        return;
    // Stopped (the card's callback no longer runs), every queued buffer
    // completes with what it holds; the device goes as an output does. An
    // input that never opened holds none: its buffers are simply deleted.
    const bool failed = m_in->Failed();
    m_in->Stop();
    m_in->Reset();
    m_in.reset();
    HandleCompletions();
    if (!failed && !m_input.IsEmpty())
        ReportAssert("wavdevice", 273, 1);
    m_input.DeleteAll();
}

void CWAVDevice::HandleCompletions()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    bool handled = false;
    for (CAudioBlock* block : m_output.TakeCompleted()) {
        handled = true;
        // A block handed back before the card took all of it (a stop, a
        // close, a device that never opened) was not played: no played
        // tags, no position, no bytes played. What the listener heard of
        // it counts in GetBytesHeard.
        if (block->m_flags & CAudioBlock::kFlagNotPlayed) {
            m_output.Delete(block);
            continue;
        }
        if (block->m_tagA != 0 || block->m_tagB != 0)
            OnBlockPlayed(block->m_tagA, block->m_tagB);
        m_bytesPlayed += block->m_bytes;
        OnPlayed(m_bytesPlayed);
        m_output.Delete(block);
    }
    for (CAudioBlock* block : m_input.TakeCompleted()) {
        handled = true;
        block->m_level = CAudioBlock::MeasureLevel(block->Data(), block->m_bytes, m_inFormat.bitsPerSample);
        m_levels[m_levelWrite] = block->m_level;
        m_levelWrite = (m_levelWrite + 1) % kLevelRing;
        if (m_levelWrite == m_levelRead) // full: the oldest goes
            m_levelRead = (m_levelRead + 1) % kLevelRing;
        if (m_recording != nullptr && block->m_bytes > 0)
            m_recording->AddRecordedBlock(*block);
        m_input.Delete(block);
    }
    if (handled) {
        CAudioBlock* head = nullptr;
        m_output.ForEach([&head](CAudioBlock& b) {
            if (head == nullptr)
                head = &b;
        });
        if (head != nullptr)
            head->m_flags |= CAudioBlock::kFlagPlaying;
    }
}

void CWAVDevice::Pump()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    HandleCompletions();
    StopFailedOutput();
    if (m_in && m_in->Failed()) {
        DebugTraceError("wavdevice: input %u Hz never opened\n", m_inFormat.samplesPerSec);
        StopInputLocked();
        m_inputFailed = true;
    }
    if (m_outputOpen && m_soundOutput && m_output.IsEmpty()) {
        const uint32_t idle = GetTickDelta(m_lastWrite);
        if (idle > kSoundIdleCloseMs) {
            m_soundOutput = false;
            StopOutput();
        } else if (idle > kDeviceIdleMs && m_out) {
            // Nothing is queued: the device goes at once (its close does
            // not hold this thread up).
            ReleaseOutputDevice();
        }
    }
    if (m_in && m_recording != nullptr && m_in->QueuedCount() < kInputBuffers)
        AddInputBuffer();
}

int CWAVDevice::GetLevel(int* level)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_in && m_recording != nullptr) {
        int n = 0, sum = 0;
        for (; m_levelRead != m_levelWrite; m_levelRead = (m_levelRead + 1) % kLevelRing, ++n)
            sum += m_levels[m_levelRead];
        if (n == 0)
            return 0;
        *level = sum / n;
        return 1;
    }
    if (m_outputOpen) {
        int n = 0, sum = 0;
        bool atHead = true;
        m_output.ForEach([&](CAudioBlock& b) {
            if (!atHead || !(b.m_flags & CAudioBlock::kFlagPlaying)) {
                atHead = false;
                return;
            }
            if (!(b.m_flags & CAudioBlock::kFlagLevelReported)) {
                b.m_flags |= CAudioBlock::kFlagLevelReported;
                sum += b.m_level;
                ++n;
            }
        });
        if (n == 0)
            return 0;
        *level = sum / n;
        return 1;
    }
    *level = 0;
    return 1;
}
