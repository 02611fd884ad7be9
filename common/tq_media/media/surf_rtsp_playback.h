// One session of the camera view's playback thread: opens the RTSP
// session, receives the stream and shows its pictures until the view stops
// it or the stream ends. Every codec goes through the same receive loop;
// a depacketizer (tq_rtsp) turns the packets into compressed pictures and
// the codec's decoder shows them.
//
// H.264 and H.265 pictures that come faster than their RTP timestamps say
// (the bursts of reordered pictures of a sender that sends each as its
// encoder hands it out) are shown at the timestamps' pace (CCameraPacer,
// which takes each picture's release from the arrival of the packet that
// completed its unit); a steady stream's are shown as soon as they are
// decoded.
//
// While a picture waits for the one before it to be drawn, or for its
// pace, the session keeps reading: the packets go into a queue that the
// receive loop takes first. A window that draws slower than the stream
// thus makes the view skip pictures (each replaces the one still waiting
// to be drawn) rather than leave packets to overflow the socket.
//
// Threads: the view's playback thread makes one per session, on the core
// it shares with the view (CRtspViewCore).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "tq_media/rtsp/rtsp_profile.h"

class CH264Decoder;
class CRTSP;
class CRtspViewCore;
struct SdpVideo;

class CRtspPlayback {
public:
    explicit CRtspPlayback(CRtspViewCore& view);
    ~CRtspPlayback();
    CRtspPlayback(const CRtspPlayback&) = delete;
    CRtspPlayback& operator=(const CRtspPlayback&) = delete;

    // Opens the session and plays codec (a profile codec kind) to the end.
    void Run(int codec);

    // Holds a decoded picture back for up to ms (its pace), queueing what
    // comes meanwhile; ends early when the queue is full, the stream ended
    // or the view stopped. Not when the queue is behind the stream by
    // kRtspBehindMs: the rest of a burst is that far behind by nature, and
    // the pacer bounds how far behind its holds leave the view.
    void HoldPicture(uint32_t ms);

    // While a picture waits to be shown: queues what the socket holds,
    // without waiting. false when the waiting should end: the queue is
    // behind the stream by kRtspBehindMs or more (or full).
    bool ReadWhileWaiting();

private:
    struct Queued {
        uint32_t tick; // when it was read
        std::vector<uint8_t> data;
    };

    // How the receive loop waits for packets and when silence ends it.
    struct ReceiveRules {
        int bufferBytes;
        int waitMs;
        uint32_t silenceMs;
        // A relayed path may stay quiet without the stream being over.
        bool relayedPathWaits;
        // Silence shows "Stream Lost"; else the view only goes inactive.
        bool showLost;
        // A stop seen after a wait ends the session at once, before the
        // packet is handled (with its TEARDOWN, as every stop of a session
        // in play).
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
    // the decoder still works through what it has. Before each wait,
    // due() does what is due by then (packets whose wait for a missing one
    // has ended) and answers how long the wait may be at most (-1: no
    // limit). true when the session still owes the camera a TEARDOWN.
    template <typename OnPacket, typename Busy, typename Due>
    bool ReceiveLoop(const ReceiveRules& rules, OnPacket&& onPacket, Busy&& busy, Due&& due);

    void RunMjpeg();
    void ShowJpeg(const uint8_t* picture, size_t length);
    // The H.264 or H.265 session's decoder (made unless the view has one)
    // and the render object it shows in.
    CH264Decoder* OpenH264Decoder(int codec, const SdpVideo& sdp);
    void RunH264(int codec);
    void RunVp8();

    // The next packet: a queued one, else one from the client. Its arrival
    // (the tick it was read at) goes to m_packetTick.
    int NextPacket(uint8_t* buffer, int size, int waitMs);
    // The queue holds kMaxQueuedBytes, or (Behind) its oldest packet came
    // kRtspBehindMs ago.
    bool QueueFull() const;
    bool Behind() const;

    CRtspViewCore& m_view;
    CRTSPProfile m_profile;
    // The session's client (this thread's; the view's m_client lends it to
    // a stop).
    CRTSP* m_client = nullptr;
    // Packets read while a picture waited, oldest first.
    std::deque<Queued> m_queue;
    size_t m_queuedBytes = 0;
    // The receive loop's packet size; 0 until it runs (nothing is queued
    // before).
    int m_packetBytes = 0;
    std::vector<uint8_t> m_scratch;
    // When the packet being handled arrived (NextPacket).
    uint32_t m_packetTick = 0;
};
