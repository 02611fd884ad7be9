#include "kestrel_ts_opengl/dispatch_streams.h"

#include "kestrel_ts_opengl/camera_preview.h"
#include "tq_comm/tqserver.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/audio_recorder.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/echo_canceller.h"
#include "tq_media/sound/rtsp_server.h"
#include "tq_surf/surf_audio_fx.h"

// The scope's two feeds. Each list holds its lock while it delivers, so a
// scope taken out of a list is never called again once Remove returns.
struct CStreamServerSetup::Feeds : public CSurfAudioSource {
    void AddMicListener(CAudioProcessor* p) override { mic.Add(p); }
    void RemoveMicListener(CAudioProcessor* p) override { mic.Remove(p); }
    void AddPlaybackListener(CAudioProcessor* p) override { playback.Add(p); }
    void RemovePlaybackListener(CAudioProcessor* p) override { playback.Remove(p); }

    CAudioListenerList mic;
    CAudioListenerList playback;
};

CStreamServerSetup::CStreamServerSetup(CTQServer* session) : m_feeds(new Feeds())
{
    StreamServerHooks hooks;
    hooks.sendToController = [session](CTQMSG& msg) {
        if (session != nullptr)
            session->Send(&msg);
    };
    hooks.makeMicrophone = [](CMicAudioSink* sink) { return std::make_unique<CAudioRecorderDevice>(sink); };
    hooks.makeOpusEncoder = []() -> std::unique_ptr<CAudioEncoder> {
        auto encoder = std::make_unique<COpusEncoder>();
        if (!encoder->IsValid())
            return nullptr;
        return encoder;
    };
    hooks.makeEchoCanceller = [](int frameSamples, int delaySamples) {
        return std::make_unique<CWebRTCEchoCan>(frameSamples, delaySamples);
    };
    hooks.makeVoiceDetector = [] { return std::make_unique<CWebRTCVoiceDetector>(); };
    InstallCameraHooks(hooks);
    Feeds* feeds = m_feeds.get();
    hooks.micTap = [feeds](const int16_t* s, int n, int rate, int bits) { feeds->mic.Deliver(s, n, rate, bits); };
    hooks.playbackTap = [feeds](const int16_t* s, int n, int rate, int bits) {
        feeds->playback.Deliver(s, n, rate, bits);
    };
    hooks.openPlayback = [](const WaveFormat& format, int volume) {
        CClientAudioPlayer* player = GetAudioPlayer();
        return player != nullptr && player->OpenOutput(format, volume, 0, 0, false) == 1;
    };
    hooks.playbackQueued = [] {
        CClientAudioPlayer* player = GetAudioPlayer();
        return player != nullptr ? player->GetQueuedCount() : 0;
    };
    hooks.playbackUnplayed = []() -> int64_t {
        CClientAudioPlayer* player = GetAudioPlayer();
        return player != nullptr ? player->GetUnplayedBytes() : -1;
    };
    hooks.writePlayback = [](const int16_t* samples, int count) {
        CClientAudioPlayer* player = GetAudioPlayer();
        return player != nullptr && player->Write(reinterpret_cast<const uint8_t*>(samples), size_t(count) * 2) != 0;
    };
    hooks.closePlayback = [] {
        if (CClientAudioPlayer* player = GetAudioPlayer())
            player->StopOutput();
    };
    m_server.reset(new CRTSPServer(std::move(hooks)));
    SetStreamServer(m_server.get());
    SetSurfAudioSource(m_feeds.get());
}

CStreamServerSetup::~CStreamServerSetup()
{
    SetSurfAudioSource(nullptr);
    SetStreamServer(nullptr);
    m_server.reset();
}

void HandleStreamServerData(CTQMSG* msg, uint32_t sub)
{
    if (CRTSPServer* server = GetStreamServer())
        server->OnStreamData(sub, msg);
}

void HandleEchoCancelMode(CDispatchTarget&, CTQMSG* msg, int)
{
    const uint32_t mode = msg->GetU32();
    const uint32_t parameter = msg->GetU32();
    if (msg->GetError())
        return;
    if (CRTSPServer* server = GetStreamServer())
        server->SetEchoCancelMode(int(mode), int(parameter));
}
