#include "kestrel_ts_opengl/dispatch_audio_in.h"

#include <memory>
#include <mutex>

#include "kestrel_ts_opengl/mainwnd.h"
#include "kestrel_ts_opengl/uimsg.h"
#include "tq_comm/tqmsg.h"
#include "tq_sound/rtsp_audio.h"
#include "tq_sound/rtsp_server.h"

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
    out.close = [] {
        if (CRTSPServer* server = GetStreamServer())
            server->ClosePlayback();
    };
    return out;
}

std::mutex g_audioLock; // guards g_audio and g_audioOwner
std::shared_ptr<CRTSPAudio> g_audio;
CMainWnd* g_audioOwner = nullptr;

std::shared_ptr<CRTSPAudio> AudioFor(CMainWnd& wnd)
{
    std::lock_guard<std::mutex> guard(g_audioLock);
    if (!g_audio || g_audioOwner != &wnd) {
        g_audio = std::make_shared<CRTSPAudio>(
            PlayerOutput(), [&wnd](CTQMSG& msg) { wnd.SendToController(&msg); },
            [&wnd](int volume) { wnd.SetVolume(0, volume); });
        g_audioOwner = &wnd;
    }
    return g_audio;
}

std::shared_ptr<CRTSPAudio> ExistingAudioFor(CMainWnd& wnd)
{
    std::lock_guard<std::mutex> guard(g_audioLock);
    return g_audioOwner == &wnd ? g_audio : nullptr;
}

} // namespace

void HandleControllerAudioCommand(CMainWnd& wnd, CTQMSG* msg, int)
{
    if (msg == nullptr)
        return;
    AudioFor(wnd)->OnCommand(msg, msg->GetCode() == RTSP_AUDIO_COMMAND2);
}

void HandleControllerAudioPeer(CMainWnd& wnd, CTQMSG* msg)
{
    if (std::shared_ptr<CRTSPAudio> audio = ExistingAudioFor(wnd))
        audio->OnStreamData(kStreamDataAudio, msg);
}

void ResetControllerAudio(CMainWnd& wnd)
{
    if (std::shared_ptr<CRTSPAudio> audio = ExistingAudioFor(wnd))
        audio->Reset();
}

void CloseControllerAudio(CMainWnd& wnd)
{
    std::shared_ptr<CRTSPAudio> audio;
    {
        std::lock_guard<std::mutex> guard(g_audioLock);
        if (g_audioOwner != &wnd)
            return;
        audio.swap(g_audio);
        g_audioOwner = nullptr;
    }
    if (audio)
        audio->Reset();
}
