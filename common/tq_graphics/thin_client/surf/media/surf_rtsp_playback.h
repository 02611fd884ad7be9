// One session of the camera view's playback thread: opens the RTSP
// session, receives the stream and shows its pictures until the view stops
// it or the stream ends. Every codec goes through the same receive loop;
// a depacketizer (tq_rtsp) turns the packets into compressed pictures and
// the codec's decoder shows them.
//
// Threads: the view's playback thread makes one per session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tq_rtsp/rtsp_profile.h"

class CRTSP;
class CSurfRTSP;

class CRtspPlayback {
public:
    explicit CRtspPlayback(CSurfRTSP& view);
    ~CRtspPlayback();
    CRtspPlayback(const CRtspPlayback&) = delete;
    CRtspPlayback& operator=(const CRtspPlayback&) = delete;

    // Opens the session and plays codec (a profile codec kind) to the end.
    void Run(int codec);

private:
    // How the receive loop waits for packets and when silence ends it.
    struct ReceiveRules {
        int bufferBytes;
        int waitMs;
        uint32_t silenceMs;
        // A relayed path may stay quiet without the stream being over.
        bool relayedPathWaits;
        // Silence shows "Stream Lost"; else the view only goes inactive.
        bool showLost;
        // A stop seen after a wait ends the session at once, without a
        // TEARDOWN.
        bool stopAfterWait;
    };

    void Play(int codec);
    void ReleasePicture();
    bool Running() const;
    // Nothing more will come: the server closed the connection (or it
    // failed) and, over UDP, the RTP stopped too.
    bool Ended();
    bool Open();
    CRTSP* Client();
    void Forget();
    bool HasRelayedPath() const;
    void EnsureRenderObject();
    void Lost();

    // Receives packets and hands each to onPacket (false: the session is
    // over, already torn down) while the view runs, or while busy() says
    // the decoder still works through what it has. true when the session
    // still owes the camera a TEARDOWN.
    template <typename OnPacket, typename Busy>
    bool ReceiveLoop(const ReceiveRules& rules, OnPacket&& onPacket, Busy&& busy);

    void RunMjpeg();
    void ShowJpeg(const uint8_t* picture, size_t length);
    void RunH264(int codec);
    void RunVp8();

    CSurfRTSP& m_view;
    CRTSPProfile m_profile;
};
