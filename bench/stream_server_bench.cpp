// The microphone path of the stream server: one 20 ms block (320 samples at
// 16 kHz) from the recorder's callback to an Opus RTP packet on a UDP
// socket, with the echo canceller running against played audio
// (MicBlockToSocket/Cancel) and without it (MicBlockToSocket/NoCancel),
// beside two baselines of the libraries alone on the same blocks: Opus
// encoding (OpusEncodeOnly), and webrtc-audio-processing's processing of
// the two 10 ms frames followed by Opus encoding of its output
// (LibrariesOnly). Cancel over OpusEncodeOnly is the whole cost on top of
// the encoder; Cancel less LibrariesOnly/modules:3/encode:1 (echo control
// and noise suppression, what the canceller runs) is the server's and the
// canceller's own share. LibrariesOnly without encoding splits the
// library's time by module (1 echo control, 2 noise suppression; 4 voice
// detection, which the canceller does not run, for comparison).
#include "tq_media/sound/rtsp_server.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/os/socket.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/echo_canceller.h"

namespace {

// One second of speech-like sound: two tones with a slow swell.
std::vector<int16_t> Voice()
{
    std::vector<int16_t> v(kMicRate);
    for (int i = 0; i < kMicRate; ++i) {
        const double t = double(i) / kMicRate;
        const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        v[size_t(i)] = int16_t(8000 * swell * (std::sin(2 * M_PI * 440 * t) + 0.5 * std::sin(2 * M_PI * 1250 * t)));
    }
    return v;
}

void OpusEncodeOnly(benchmark::State& state)
{
    const std::vector<int16_t> voice = Voice();
    COpusEncoder encoder;
    uint8_t out[kMaxOpusBytes];
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.Encode(voice.data() + at, kMicBlockSamples, out, kMaxOpusBytes));
        at = (at + kMicBlockSamples) % (voice.size() - kMicBlockSamples);
    }
    state.SetItemsProcessed(state.iterations());
}

void MicBlockToSocket(benchmark::State& state, int echoMode)
{
    const std::vector<int16_t> voice = Voice();
    StreamServerHooks hooks;
    hooks.makeOpusEncoder = [] { return std::make_unique<COpusEncoder>(); };
    hooks.makeEchoCanceller = [](int frame, int delay) { return std::make_unique<CWebRTCEchoCan>(frame, delay); };
    hooks.writePlayback = [](const int16_t*, int) { return true; };
    CRTSPServer server(std::move(hooks));
    server.SetEchoCancelMode(echoMode, 20);

    // The peer: a loopback socket nobody reads (the kernel drops what its
    // buffer cannot hold, as a slow peer would).
    platform::Socket peer = platform::OpenUdp();
    platform::SockAddrV4 address;
    address.family = platform::kFamilyIPv4;
    address.addr[0] = 127;
    address.addr[3] = 1;
    platform::Bind(peer, address);
    platform::GetLocalAddress(peer, &address);
    CTQMSG attach(0, 20300, 0, 1);
    for (uint32_t w : {1u, 0u, 0u}) // client id, plain UDP, any local port
        attach.PutU32(w);
    attach.PutBytes(&address, sizeof address);
    attach.PutBytes(&address, sizeof address);
    attach.PutU32(kAudioFlagNoWait);
    attach.Rewind();
    server.OnStreamData(kStreamAttachAudio, &attach);

    size_t at = 0;
    for (auto _ : state) {
        // The controller's audio plays (the far end), then the microphone's
        // block arrives with its echo.
        server.PlayAudio(voice.data() + at, kMicBlockSamples);
        server.OnMicAudio(1, voice.data() + at, kMicBlockSamples * 2);
        at = (at + kMicBlockSamples) % (voice.size() - kMicBlockSamples);
    }
    state.SetItemsProcessed(state.iterations());
    server.DetachAllClients();
    platform::Close(peer);
}

// The library set up as the canceller sets it up, fed directly: per block
// two far-end frames and two near-end frames, the output encoded by Opus
// as the server's encoder does it (VOIP, complexity 4).
void LibrariesOnly(benchmark::State& state)
{
    const int modules = int(state.range(0));
    const bool encode = state.range(1) != 0;
    const std::vector<int16_t> voice = Voice();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->Initialize(kMicRate, kMicRate, kMicRate, webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono,
                    webrtc::AudioProcessing::kMono);
    apm->echo_control_mobile()->Enable((modules & 1) != 0);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable((modules & 2) != 0);
    apm->voice_detection()->Enable((modules & 4) != 0);
    int error = OPUS_OK;
    OpusEncoder* opus = opus_encoder_create(kMicRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (opus == nullptr || error != OPUS_OK) {
        state.SkipWithError("no Opus encoder");
        return;
    }
    opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(4));
    webrtc::AudioFrame farFrame;
    webrtc::AudioFrame nearFrame;
    int16_t cancelled[kMicBlockSamples];
    uint8_t out[kMaxOpusBytes];
    size_t at = 0;
    for (auto _ : state) {
        for (int f = 0; f < kMicBlockSamples; f += kEchoFrameSamples) {
            const int16_t* frame = voice.data() + at + size_t(f);
            farFrame.UpdateFrame(0, 0, frame, kEchoFrameSamples, kMicRate, webrtc::AudioFrame::kNormalSpeech,
                                 webrtc::AudioFrame::kVadUnknown, 1);
            nearFrame.UpdateFrame(0, 0, frame, kEchoFrameSamples, kMicRate, webrtc::AudioFrame::kNormalSpeech,
                                  webrtc::AudioFrame::kVadUnknown, 1);
            apm->ProcessReverseStream(&farFrame);
            apm->set_stream_delay_ms(20);
            apm->ProcessStream(&nearFrame);
            std::copy(nearFrame.data_, nearFrame.data_ + kEchoFrameSamples, cancelled + f);
        }
        if (encode)
            benchmark::DoNotOptimize(opus_encode(opus, cancelled, kMicBlockSamples, out, kMaxOpusBytes));
        benchmark::DoNotOptimize(cancelled[0]);
        at = (at + kMicBlockSamples) % (voice.size() - kMicBlockSamples);
    }
    opus_encoder_destroy(opus);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(OpusEncodeOnly);
BENCHMARK_CAPTURE(MicBlockToSocket, Cancel, 1);
BENCHMARK_CAPTURE(MicBlockToSocket, NoCancel, 2);
BENCHMARK(LibrariesOnly)
    ->ArgNames({"modules", "encode"})
    ->Args({3, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0});

} // namespace

BENCHMARK_MAIN();
