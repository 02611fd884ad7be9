// The microphone path of the stream server: one 20 ms block (320 samples at
// 16 kHz) from the recorder's callback to an Opus RTP packet on a UDP
// socket, with the echo canceller running against played audio
// (MicBlockToSocket) and without it (MicBlockToSocketNoCancel), beside
// Opus encoding of the same block alone (OpusEncodeOnly). The ratio of the
// first to the last is the server's cost on top of the encoder.
#include "tq_sound/rtsp_server.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/os/socket.h"
#include "tq_comm/tqmsg.h"
#include "tq_sound/audio_codecs.h"
#include "tq_sound/echo_canceller.h"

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

BENCHMARK(OpusEncodeOnly);
BENCHMARK_CAPTURE(MicBlockToSocket, Cancel, 1);
BENCHMARK_CAPTURE(MicBlockToSocket, NoCancel, 2);

} // namespace

BENCHMARK_MAIN();
