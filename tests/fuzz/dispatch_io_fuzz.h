// The entry function of the dispatcher's input and output fuzz program
// (dispatch_io_fuzz.cpp): the main window's handling of the controller's
// text entry, sound, audio output, PCM stream, file exchange and
// echo-cancel records (CMainWnd::HandleControllerMessage), with the tree
// records beside them so that a text entry can find its edit field.
//
// The input is the script of surf_fuzz.h with the code table below. The
// window is dispatch_fuzz.h's (never opened, no session: what it sends goes
// nowhere). Around it: a real audio player on SDL's disk driver (output to
// /dev/null, the microphone reading /dev/zero), the program's stream server
// and a stand-in for the desktop's file dialog that chooses a file in the
// process's cache folder (emptied after each input). When the script set an
// echo-cancel mode, a local audio listener is attached to the stream server
// and detached again, so that the mode is used as an audio service starts.
//
// Left out: 20158 and 21225, whose streams come from servers and relay
// paths the record names (their RTP receive has rtp_audio_fuzz.h), and
// 20300, which sends streams to the addresses it names.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/dispatch_fuzz.h"
#include "kestrel_ts_opengl/dispatch_streams.h"
#include "support/stub_dialog.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/rtsp_server.h"

namespace dispatch_io_fuzz {

constexpr uint16_t kCodes[] = {
    // The tree and properties, for the text entry's edit fields.
    20113,
    20114,
    20115,
    20120,
    // Text entry.
    20132,
    21203,
    20133,
    21133,
    // Click sound and sound slots.
    20128,
    21211,
    20159,
    20164,
    20163,
    20160,
    20187,
    // Audio output, clips and the PCM stream.
    20139,
    20171,
    20199,
    20129,
    20130,
    5067,
    5511,
    6004,
    6006,
    5013,
    5014,
    5071,
    20141,
    20142,
    // File exchange.
    20134,
    20135,
    21128,
    21205,
    // Echo-cancel mode.
    20162,
};
constexpr int kCodeCount = int(sizeof(kCodes) / sizeof(kCodes[0]));
constexpr uint16_t kEchoCancelCode = 20162;

// What stays for the whole process: the sound driver's settings and the
// dialog stand-in, both in the cache folder of dispatch_fuzz.h.
class Environment {
public:
    Environment()
        : m_folder(std::filesystem::temp_directory_path() / ("kestrel-dispatch-io-fuzz-" + std::to_string(::getpid()))),
          m_dialog((std::filesystem::create_directories(m_folder), m_folder))
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        setenv("SDL_DISKAUDIOFILEIN", "/dev/zero", 1);
        m_dialog.Install();
        m_dialog.Answer(ChosenFile());
    }
    ~Environment()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    // The file every dialog chooses: saved into, then opened.
    std::string ChosenFile() const { return (m_folder / "chosen.bin").string(); }
    void Empty() const
    {
        std::error_code ec;
        std::filesystem::remove(ChosenFile(), ec);
    }

private:
    std::filesystem::path m_folder;
    kestrel_test::StubDialog m_dialog;
};

// A listener on this machine: kind plain, no peer address, any local port.
inline void AttachAndDetachListener(CRTSPServer* server)
{
    CTQMSG attach(0, 20300, 0, 0);
    attach.PutU32(7); // client id
    attach.PutU32(0); // plain
    attach.PutU32(0); // local port: any
    RelayPathPair none{};
    attach.PutBytes(&none, int(sizeof none));
    attach.PutU32(0); // flags
    attach.Rewind();
    server->OnStreamData(kStreamAttachAudio, &attach);
    CTQMSG detach(0, 20300, 0, 0);
    detach.PutU32(7);
    detach.Rewind();
    server->OnStreamData(kStreamDetachAudio, &detach);
}

inline void RunInput(const uint8_t* data, size_t size)
{
    surf_fuzz::RegisterWidgets();
    static const dispatch_fuzz::CacheHome cacheHome;
    static const Environment environment;
    platform::ManualClock clock(5000, 50'000'000);
    platform::ScopedClockOverride clockOverride(&clock);
    CGraphicStore store;
    store.SetHost(GetImageStoreHost());
    SetGraphicStore(&store);
    {
        CClientAudioPlayer player;
        player.SetSender([](CTQMSG&) {});
        SetAudioPlayer(&player);
        CStreamServerSetup streams(nullptr);
        bool echoMode = false;
        {
            dispatch_fuzz::FuzzMainWnd wnd(CTQRect(0, 0, 1024, 576), &clock);
            surf_fuzz::ReadScript(
                data, size, kCodes, kCodeCount,
                [&wnd, &echoMode](CTQMSG* msg) {
                    echoMode |= msg->GetCode() == kEchoCancelCode;
                    wnd.HandleControllerMessage(msg);
                },
                [&wnd, &clock, &player](uint32_t ms) {
                    clock.AdvanceMs(ms);
                    wnd.ProcessDeferred();
                    player.Pump();
                });
            wnd.ProcessDeferred();
            player.Pump();
            if (echoMode)
                AttachAndDetachListener(streams.GetServer());
        }
        player.ClosePCMStream();
        player.StopOutput();
        SetAudioPlayer(nullptr);
    }
    store.ReleaseAll();
    SetGraphicStore(nullptr);
    cacheHome.Empty();
    environment.Empty();
}

} // namespace dispatch_io_fuzz
