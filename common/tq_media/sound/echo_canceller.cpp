#include "tq_media/sound/echo_canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/sound/audio_codecs.h"

namespace {

// The library works in 10 ms frames; the microphone path hands it 16 kHz.
constexpr size_t kApmFrame = kVoiceFrameSamples;
// Echo paths larger than this are not the library's (a guard on its size).
constexpr size_t kMaxEchoPathBytes = 512000;

void FillFrame(webrtc::AudioFrame* frame, const int16_t* samples)
{
    frame->UpdateFrame(0, 0, samples, kApmFrame, kVoiceRate, webrtc::AudioFrame::kNormalSpeech,
                       webrtc::AudioFrame::kVadUnknown, 1);
}

} // namespace

void CEchoCan::Process(const int16_t* nearEnd, int16_t* out, int)
{
    if (out != nearEnd)
        std::memmove(out, nearEnd, size_t(m_frameSize) * sizeof(int16_t));
}

void CEchoCan::AddFarEnd(const int16_t* samples, size_t count)
{
    CTQLock lock(m_lock);
    if (m_fill > kFifoHighWater)
        DropFarEnd(std::min(m_fill, count));
    const size_t n = std::min(count, kFifoSamples - m_fill);
    std::memcpy(m_fifo + m_fill, samples, n * sizeof(int16_t));
    m_fill += n;
}

size_t CEchoCan::GetFarEndFill()
{
    CTQLock lock(m_lock);
    return m_fill;
}

void CEchoCan::DropFarEnd(size_t n)
{
    n = std::min(n, m_fill);
    std::memmove(m_fifo, m_fifo + n, (m_fill - n) * sizeof(int16_t));
    m_fill -= n;
}

CWebRTCEchoCan::CWebRTCEchoCan(int frameSize, int delaySamples)
    : CEchoCan(frameSize, delaySamples), m_farFrame(std::make_unique<webrtc::AudioFrame>()),
      m_nearFrame(std::make_unique<webrtc::AudioFrame>())
{
    m_apm.reset(webrtc::AudioProcessing::Create());
    if (!m_apm) {
        DebugTraceError("Echo canceller: the audio processing module cannot start\n");
        return;
    }
    if (m_apm->Initialize(kVoiceRate, kVoiceRate, kVoiceRate, webrtc::AudioProcessing::kMono,
                          webrtc::AudioProcessing::kMono,
                          webrtc::AudioProcessing::kMono) != webrtc::AudioProcessing::kNoError)
        DebugTraceError("Echo canceller: cannot run at %d Hz\n", kVoiceRate);
    m_echoControl = m_apm->echo_control_mobile()->Enable(true) == webrtc::AudioProcessing::kNoError;
    if (!m_echoControl)
        DebugTraceError("Echo canceller: no echo control\n");
    m_noiseSuppression =
        m_apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) == webrtc::AudioProcessing::kNoError &&
        m_apm->noise_suppression()->Enable(true) == webrtc::AudioProcessing::kNoError;
    if (!m_noiseSuppression) {
        m_apm->noise_suppression()->Enable(false);
        DebugTraceError("Echo canceller: no noise suppression\n");
    }
}

CWebRTCEchoCan::~CWebRTCEchoCan() = default;

void CWebRTCEchoCan::Process(const int16_t* nearEnd, int16_t* out, int delayMs)
{
    CTQLock lock(m_lock);
    if (!m_echoControl || m_fill < kApmFrame || size_t(m_frameSize) != kApmFrame) {
        CEchoCan::Process(nearEnd, out, delayMs);
        return;
    }
    FillFrame(m_farFrame.get(), m_fifo);
    FillFrame(m_nearFrame.get(), nearEnd);
    int result = m_apm->ProcessReverseStream(m_farFrame.get());
    if (result == webrtc::AudioProcessing::kNoError) {
        m_apm->set_stream_delay_ms(delayMs);
        result = m_apm->ProcessStream(m_nearFrame.get());
    }
    DropFarEnd(kApmFrame);
    if (result != webrtc::AudioProcessing::kNoError) {
        ReportAssert("echo_canceller", 101, 1);
        CEchoCan::Process(nearEnd, out, delayMs);
        return;
    }
    std::memcpy(out, m_nearFrame->data_, kApmFrame * sizeof(int16_t));
}

void CWebRTCEchoCan::Reset()
{
    CTQLock lock(m_lock);
    if (!m_echoControl)
        return;
    const size_t size = webrtc::EchoControlMobile::echo_path_size_bytes();
    if (size == 0 || size > kMaxEchoPathBytes)
        return;
    std::vector<uint8_t> zeros(size, 0);
    m_apm->echo_control_mobile()->SetEchoPath(zeros.data(), size);
}
