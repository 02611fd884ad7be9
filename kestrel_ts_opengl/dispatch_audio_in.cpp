#include "kestrel_ts_opengl/dispatch_audio_in.h"

#include <memory>
#include <mutex>

#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/uimsg.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_media/sound/rtsp_audio.h"
#include "tq_media/sound/rtsp_server.h"

namespace {

// The controller's audio plays through the stream server, which hands it to
// the audio player and keeps it as the echo canceller's far end and the
// scope's played-audio feed; it drops blocks the player cannot take in time.
ControllerAudioOutput PlayerOutput()
{
    ControllerAudioOutput out;
    out.open = [](const WaveFormat& format, int volume) {
        if (CRTSPServer* server = GetStreamServer())
            server->OpenPlayback(format, volume);
    };
    out.play = [](const int16_t* samples, int count) {
        CRTSPServer* server = GetStreamServer();
        if (server == nullptr || count <= 0)
            return 0;
        return server->PlayAudio(samples, count);
    };
    out.held = [] {
        CRTSPServer* server = GetStreamServer();
        return server != nullptr ? server->PlaybackHeld() : -1;
    };
    out.close = [] {
        if (CRTSPServer* server = GetStreamServer())
            server->ClosePlayback();
    };
    return out;
}

} // namespace

std::shared_ptr<CRTSPAudio> CControllerAudio::Get()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_audio) {
        CSurfRoot* owner = m_owner;
        m_audio = std::make_shared<CRTSPAudio>(
            PlayerOutput(), [owner](CTQMSG& msg) { owner->SendToController(&msg); },
            [owner](int volume) { owner->SetVolume(0, volume); });
    }
    return m_audio;
}

std::shared_ptr<CRTSPAudio> CControllerAudio::Existing()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_audio;
}

void CControllerAudio::Reset()
{
    if (std::shared_ptr<CRTSPAudio> audio = Existing())
        audio->Reset();
}

void CControllerAudio::Close()
{
    std::shared_ptr<CRTSPAudio> audio;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        audio.swap(m_audio);
    }
    if (audio)
        audio->Reset();
}

void HandleControllerAudioCommand(CDispatchTarget& wnd, CTQMSG* msg, int)
{
    if (msg == nullptr)
        return;
    wnd.GetControllerAudio().Get()->OnCommand(msg, msg->GetCode() == RTSP_AUDIO_COMMAND2);
}

void HandleControllerAudioPeer(CDispatchTarget& wnd, CTQMSG* msg)
{
    if (std::shared_ptr<CRTSPAudio> audio = wnd.GetControllerAudio().Existing())
        audio->OnStreamData(kStreamDataAudio, msg);
}
