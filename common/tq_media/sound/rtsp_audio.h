// CRTSPAudio: plays an audio stream the controller points the viewer to
// (an intercom or announcement channel) through the speaker.
//
// The controller starts and stops it with RTSP_AUDIO_COMMAND (20158), or
// 21225 for a stream over a relayed TURN stream. The stream context says
// how the RTP arrives:
// - UNICAST (any context not listed below) and multicast (2): on a UDP port
//   the viewer binds. UNICAST takes datagrams only from the host of the
//   peer address pair the controller named (any port of it); multicast
//   binds the group's own address, so the socket sees only the group's
//   datagrams, and takes them from any sender in the group;
// - REMOTE (1): through a relay path the viewer opens ("RTSPAudio STUN
//   Init" thread) and reports to the controller (20300); the stream starts
//   when the controller answers with the peer's pair (20300 sub-code 3);
// - RTSP (4): from an RTSP server (DESCRIBE, SETUP, PLAY);
// - TURN (7, set for 21225): as data blocks of the relayed stream.
// The "RTSPAudio" thread runs one session after another while it is
// wanted: set up, receive, decode (Opus, G.711 mu-law or A-law at 8 or 16
// kHz, raw 16-bit PCM) to 16 kHz mono and hand blocks of at least 640
// samples to the output. A session that fails to set up, or whose server
// ends the stream (closes the connection, or says goodbye), is tried again
// after a short wait; one silent for 10 s is set up again.
//
// RTP headers are read in full (version 2 only; CSRCs, a header extension
// and padding are passed over); anything else is not audio and is dropped.
//
// Threads: OnCommand, OnStreamData and Reset run on the dispatcher's (or
// the connection's) thread; the session runs on "RTSPAudio". Each start
// makes a session object that the thread shares: stopping clears its run
// flag, shuts its socket down to wake the receive, waits for the thread,
// and the socket is closed only when the last holder lets go, so never
// under a thread still reading it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tq_core/os/tqthread.h"
#include "tq_media/rtsp/rtp_packet.h"
#include "tq_media/sound/astream.h"

class CTQMSG;
class CAudioDecoder;

// The stream contexts of RTSP_AUDIO_COMMAND.
constexpr uint32_t kAudioContextRemote = 1;
constexpr uint32_t kAudioContextMulticast = 2;
constexpr uint32_t kAudioContextRtsp = 4;
constexpr uint32_t kAudioContextTurn = 7;

// RTSP_AUDIO_COMMAND's commands.
constexpr uint32_t kAudioCommandStop = 0;
constexpr uint32_t kAudioCommandStart = 1;

// Where the decoded audio goes (the stream server's played-audio path,
// which also feeds the echo canceller). open may be called more than once
// per session; volume -1 leaves the volume as it is. play takes a block of
// 16 kHz samples: 0 when the output refused it.
struct ControllerAudioOutput {
    std::function<void(const WaveFormat& format, int volume)> open;
    std::function<int(const int16_t* samples, int count)> play;
    std::function<void()> close;
};

// The decoding half of a session: datagrams in, 16 kHz blocks out.
class CControllerAudioDecoder {
public:
    static constexpr size_t kAccumulatorSamples = 32000;
    static constexpr size_t kMaxPacketSamples = 2048;
    static constexpr size_t kPlayBlockSamples = 640;

    // codecKind and rateSelector as the stream profile gives them; an
    // unknown kind decodes nothing.
    CControllerAudioDecoder(int codecKind, int rateSelector, std::function<int(const int16_t*, int)> play);
    ~CControllerAudioDecoder();
    CControllerAudioDecoder(const CControllerAudioDecoder&) = delete;
    CControllerAudioDecoder& operator=(const CControllerAudioDecoder&) = delete;

    bool CanDecode() const { return m_decoder != nullptr; }
    // One datagram: the samples it added (0 when it was not RTP or held
    // nothing to decode).
    int OnPacket(const uint8_t* data, size_t n);
    // The last good packet's SSRC and sequence number (receiver reports).
    uint32_t GetLastSsrc() const { return m_lastSsrc; }
    uint16_t GetLastSequence() const { return m_lastSequence; }
    size_t GetHeldSamples() const { return m_fill; }

private:
    std::unique_ptr<CAudioDecoder> m_decoder;
    std::function<int(const int16_t*, int)> m_play;
    std::vector<int16_t> m_accumulator;
    size_t m_fill = 0;
    uint32_t m_lastSsrc = 0;
    uint16_t m_lastSequence = 0;
};

class CRTSPAudio {
public:
    using Sender = std::function<void(CTQMSG& msg)>;
    using VolumeSetter = std::function<void(int volume)>;

    // Waits of a stop, a new start and a reset (ms).
    static constexpr uint32_t kStopWaitMs = 1000;
    static constexpr uint32_t kResetWaitMs = 2000;
    // A session with no packet for this long is set up again.
    static constexpr uint32_t kReadTimeoutMs = 10000;

    // sender: reports to the controller (the relay path's 20300);
    // setVolume: the main window's volume, set when a start names one.
    CRTSPAudio(ControllerAudioOutput output, Sender sender, VolumeSetter setVolume);
    ~CRTSPAudio();
    CRTSPAudio(const CRTSPAudio&) = delete;
    CRTSPAudio& operator=(const CRTSPAudio&) = delete;

    // RTSP_AUDIO_COMMAND (turn false) or its TURN form 21225 (turn true),
    // read from the record's data start.
    void OnCommand(CTQMSG* msg, bool turn);
    // RTSP_STUN_DATA after the surf id and sub-code: sub-code 3 carries the
    // peer's 32-byte address pair of a REMOTE stream.
    void OnStreamData(uint32_t subCode, CTQMSG* msg);
    // The controller connection changed: everything stops and is forgotten.
    void Reset();

    // ---- state, for tests ----
    bool IsRunning();
    // -1 idle; 0-7 the step of the session loop.
    int GetDebugState();
    // Sessions set up so far (counted when receiving begins).
    uint32_t GetSessionCount();
    // The UDP port a UNICAST or multicast stream was bound to (0 none).
    int GetBoundPort();
    // Tests: a shorter silence limit for the streams started afterwards.
    void SetReadTimeoutMs(uint32_t ms) { m_readTimeoutMs = ms; }

private:
    struct Session;

    void Stop(uint32_t waitMs);
    // Starts the thread with its own hold on the session.
    static void StartThread(CTQThread& thread, TQThreadProc proc, const std::shared_ptr<Session>& session,
                            const char* name);
    static uint32_t SessionThreadProc(void* param);
    static uint32_t StunThreadProc(void* param);
    // One set-up, receive and decode pass; returns when the run flag
    // clears, set-up fails or the server ends the stream (false), or the
    // stream falls silent.
    static bool RunSession(Session& session);

    const ControllerAudioOutput m_output;
    const Sender m_sender;
    const VolumeSetter m_setVolume;
    std::atomic<uint32_t> m_readTimeoutMs{kReadTimeoutMs};
    std::shared_ptr<std::atomic<uint32_t>> m_sessions = std::make_shared<std::atomic<uint32_t>>(0);

    // Commands, resets and the thread handles: one caller at a time (the
    // dispatcher and the connection's reset run on different threads).
    std::mutex m_commandLock;
    std::mutex m_lock; // guards m_session (also read by the state getters)
    std::shared_ptr<Session> m_session;
    CTQThread m_thread;     // "RTSPAudio"
    CTQThread m_stunThread; // "RTSPAudio STUN Init"
};
