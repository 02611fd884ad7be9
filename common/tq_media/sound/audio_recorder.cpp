#include "tq_media/sound/audio_recorder.h"

#include <string>

#include "platform/audio/audio_device.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/sound/audio_codecs.h"

CAudioRecorderDevice::CAudioRecorderDevice(CMicAudioSink* sink) : CAudioRecorder(sink)
{}

CAudioRecorderDevice::~CAudioRecorderDevice()
{
    m_sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_filledLock);
        m_quit = true;
    }
    m_wake.Set();
    // The thread waits with a short time-out and checks the flag, so this
    // ends it; a sink call under way finishes first.
    m_thread.WaitForExit(5000);
    // Closing the device completes the buffers still queued (on this
    // thread); they are noted and dropped with the recorder.
    m_device.reset();
}

int CAudioRecorderDevice::Start()
{
    if (m_device)
        return 1;
    std::string error;
    platform::PcmFormat format;
    format.rate = kVoiceRate;
    format.channels = 1;
    format.bits = 16;
    m_device = platform::AudioInput::Open(
        format, [this](void* cookie, size_t recorded) { OnFilled(int(reinterpret_cast<intptr_t>(cookie)), recorded); },
        &error);
    if (!m_device) {
        DebugTraceError("Microphone: %s\n", error.c_str());
        return 0;
    }
    m_thread.Start(&CAudioRecorderDevice::ThreadProc, this, 0, "AudioRecorder");
    if (!m_thread.IsStarted()) {
        Stop();
        return 0;
    }
    for (int i = 0; i < kBuffers; ++i) {
        m_queued++;
        m_device->Queue(m_buffers[i], kBufferBytes, reinterpret_cast<void*>(intptr_t(i)));
    }
    m_device->Start();
    return 1;
}

int CAudioRecorderDevice::Stop()
{
    if (!m_device)
        return 0;
    m_sink = nullptr;
    return 1;
}

void CAudioRecorderDevice::OnFilled(int index, size_t recorded)
{
    m_queued--;
    {
        std::lock_guard<std::mutex> lock(m_filledLock);
        m_filled.emplace_back(index, recorded);
    }
    m_wake.Set();
}

uint32_t CAudioRecorderDevice::ThreadProc(void* param)
{
    ThreadStartHook();
    static_cast<CAudioRecorderDevice*>(param)->ThreadLoop();
    return 0;
}

void CAudioRecorderDevice::ThreadLoop()
{
    bool failureTraced = false;
    for (;;) {
        std::pair<int, size_t> block;
        {
            std::lock_guard<std::mutex> lock(m_filledLock);
            if (m_quit)
                return;
            if (m_filled.empty()) {
                block.first = -1;
            } else {
                block = m_filled.front();
                m_filled.pop_front();
            }
        }
        if (block.first < 0) {
            // A device opened while another closed may be refused once
            // that close ended: it never records, and says so once.
            if (!failureTraced && m_device->Failed()) {
                failureTraced = true;
                DebugTraceError("Microphone: the input device never opened\n");
            }
            m_wake.Wait(100);
            continue;
        }
        CMicAudioSink* sink = m_sink.load();
        if (sink == nullptr)
            continue; // stopped: the buffer is not queued again
        if (block.second > 0)
            sink->OnMicAudio(1, reinterpret_cast<const int16_t*>(m_buffers[block.first]), block.second);
        if (m_sink.load() == nullptr)
            continue;
        m_queued++;
        m_device->Queue(m_buffers[block.first], kBufferBytes, reinterpret_cast<void*>(intptr_t(block.first)));
    }
}
