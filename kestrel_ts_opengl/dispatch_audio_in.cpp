#include "kestrel_ts_opengl/dispatch_audio_in.h"

#include <memory>
#include <mutex>

#include "kestrel_ts_opengl/mainwnd.h"
#include "kestrel_ts_opengl/uimsg.h"
#include "tq_comm/tqmsg.h"
#include "tq_sound/caplayer.h"
#include "tq_sound/rtsp_audio.h"

namespace {

// Blocks the player may hold before more of the stream is dropped: a
// stream that arrives faster than it plays must not build up delay.
constexpr int kMaxQueuedBlocks = 8;
// The volume a stream plays at when its start names none.
constexpr int kFullVolume = 100;

// The controller's audio goes straight to the audio player.
ControllerAudioOutput PlayerOutput()
{
    ControllerAudioOutput out;
    out.open = [](const WaveFormat& format, int volume) {
        if (CClientAudioPlayer* player = GetAudioPlayer())
            player->OpenOutput(format, volume < 0 ? kFullVolume : volume, 0, 0, false);
    };
    out.play = [](const int16_t* samples, int count) {
        CClientAudioPlayer* player = GetAudioPlayer();
        if (player == nullptr || count <= 0)
            return 0;
        if (player->GetQueuedCount() >= kMaxQueuedBlocks)
            return 1;
        return player->Write(reinterpret_cast<const uint8_t*>(samples), size_t(count) * 2) == 0 ? 0 : 1;
    };
    out.close = [] {
        if (CClientAudioPlayer* player = GetAudioPlayer())
            player->StopOutput();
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
