// Stream clients: one peer each that receives the viewer's own media (the
// microphone as Opus or raw PCM RTP, the local camera as VP8 RTP) from the
// stream server (rtsp_server.h).
//
// A client owns its way to the peer: a UDP socket bound to a local port and
// sending straight to the peer, a relay path (its own address pair from the
// relay service), or a relayed TURN stream. It keeps the peer alive with
// 16-byte hellos and reads the peer's 16-byte feedback packets (0xFF,
// received kbit/s, last received sequence number, loss per mille, all
// little-endian) to steer the server's video bit rate, its own frame rate
// and, for audio, to skip blocks while too many packets are in flight.
//
// Only datagrams from the peer's address (or the relay pair) count: anything
// else on the port is read and dropped, so a stranger can neither keep a
// client alive nor slow its stream down.
//
// Threads: the server calls a client from the dispatching thread (attach,
// detach, sub-messages), the microphone thread and the camera thread, always
// under its client-list lock; the "RTSPClient STUN" thread opens a relay
// path or TURN stream and touches only the client's socket set-up, which
// nothing else uses until the thread has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/os/socket.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_core/os/tqthread.h"

class CRTSPServer;
class CTQMSG;
class CTURNStream;

// A client's bit rates in kbit/s.
struct StreamRate {
    uint32_t current = 256;
    uint32_t minimum = 256;
    uint32_t maximum = 1024;
};

// 32 <= minimum <= maximum <= 10000 and current between them.
bool IsValidStreamRate(const StreamRate& rate);

enum StreamClientKind : int {
    kStreamClientVideo = 1,
    kStreamClientAudio = 2,
    kStreamClientAudioVAD = 3,
};

// Audio flag bits of an audio attach.
constexpr uint32_t kAudioFlagRawPCM = 2; // raw 16-bit PCM instead of Opus
constexpr uint32_t kAudioFlagNoWait = 4; // send without waiting for the peer

constexpr int kFeedbackPacketBytes = 16;
constexpr int kHelloPacketBytes = 16;

// Says whether a block of 16 kHz speech holds a voice (1) or not (0).
class CVoiceDetector {
public:
    virtual ~CVoiceDetector() = default;
    virtual int Detect(const int16_t* samples, int count) = 0;
};

// WebRTC's voice activity detector in its most aggressive mode (3) on
// 16 kHz blocks, run over each 10 ms frame: a block holds voice when any of
// its frames does.
class CWebRTCVoiceDetector : public CVoiceDetector {
public:
    CWebRTCVoiceDetector();
    ~CWebRTCVoiceDetector() override;
    int Detect(const int16_t* samples, int count) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class CRTSPClient {
public:
    // Peer pair, TURN stream (one reference taken over) and rate may be
    // null; a missing rate gives 256/256/1024.
    CRTSPClient(CRTSPServer* server, uint32_t clientId, const RelayPathPair* peer, CTURNStream* turn, int kind,
                const StreamRate* rate);
    virtual ~CRTSPClient();

    CRTSPClient(const CRTSPClient&) = delete;
    CRTSPClient& operator=(const CRTSPClient&) = delete;

    // Sends one datagram to the peer; 1 when it went out.
    virtual int Send(const void* data, int length);
    virtual int OnCameraFrame(const void* frame) { return 0; }
    // One block of 16 kHz 16-bit mono samples.
    virtual int OnMicAudio(const int16_t* samples, int count, int rate, int bits) { return 0; }
    virtual void OnSubMessage(CTQMSG* msg) {}
    virtual bool WantsVideo() const { return m_kind == kStreamClientVideo; }
    virtual bool CanDelete() { return true; }
    // The QoS step: 1 while the peer is alive and media may go out.
    virtual int PollPeer();

    // A UDP socket bound to the port on any local address.
    void BindLocal(int port);
    static void SetTypeOfService(platform::Socket socket, int kind);
    // Opens the relay path or TURN stream on the "RTSPClient STUN" thread.
    void StartStunThread();
    // A relay or TURN client: the server starts its thread once it is added.
    void SetNeedsStunThread() { m_needsStunThread = true; }
    bool NeedsStunThread() const { return m_needsStunThread; }
    void Close();
    bool IsActive();
    bool IsAudioKind() const { return m_kind == kStreamClientAudio || m_kind == kStreamClientAudioVAD; }
    // 0, 1, ... 65534, then 0 again.
    uint16_t NextSequence();
    bool IsFrameDue();
    // A video client whose peer answered the last IsFrameDue and has had no
    // key frame since: what it gets next needs one (it joined a running
    // stream, or its peer was not there yet).
    bool OwesKeyFrame() const { return m_peerAlive && !m_hadKeyFrame; }
    // A key frame went out: a peer that answered has it.
    void KeyFrameSent()
    {
        if (m_peerAlive)
            m_hadKeyFrame = true;
    }
    bool IsAudioDue();
    // Frames per second a frame-rate level allows (0: no limit).
    static int LevelFrameRate(int level);

    int GetKind() const { return m_kind; }
    uint32_t GetClientId() const { return m_clientId; }
    uint32_t GetAudioFlags() const { return m_audioFlags; }
    void SetAudioFlags(uint32_t flags) { m_audioFlags = flags; }
    void SetFrameRate(int fps) { m_frameRate = fps; }
    int GetFrameRate() const { return m_frameRate; }
    int GetFrameRateLevel() const { return m_level; }
    int GetSkipCount() const { return m_skip; }
    const StreamRate& GetRate() const { return m_rate; }
    StreamRate& Rate() { return m_rate; }
    int GetLocalPort() const { return m_localPort; }
    bool IsClosed() const { return m_closed.load(); }
    const RelayPathPair& GetOwnPair() const { return m_own; }

protected:
    int SendRaw(const void* data, int length);
    uint32_t MsSince(uint32_t tick) const;
    // A datagram from `from` belongs to this client's peer.
    bool FromPeer(const platform::SockAddrV4& from) const;

    CRTSPServer* m_server;
    int m_kind;
    int m_localPort = 0;
    uint32_t m_clientId;
    platform::Socket m_socket = platform::kNoSocket;
    RelayPathPair m_own{};
    RelayPathPair m_peer{};
    std::unique_ptr<uint8_t[]> m_scratch;

private:
    static uint32_t StunThreadProc(void* param);
    void RunStunThread();
    void SendHello();
    void HandleFeedback(const uint8_t* packet);

    uint64_t m_bytesReceived = 0;
    uint32_t m_hellosSent = 0;
    uint32_t m_lastReceive;
    uint32_t m_lastHello;
    std::atomic<bool> m_closed{false};
    int m_frameRate = 0;
    int m_level = 0;
    int m_skip = 0;
    uint32_t m_lastMeasure;
    uint64_t m_bytesSent = 0;
    uint32_t m_audioFlags = 0;
    CTURNStream* m_turn;
    StreamRate m_rate;
    uint32_t m_lastCongestion;
    std::chrono::steady_clock::time_point m_videoWatch;
    uint16_t m_sequence = 0;
    CTQThread m_thread;
    std::atomic<bool> m_stopThread{false};
    std::atomic<bool> m_stunBusy{false}; // the relay thread runs and owns the socket
    bool m_receivedAny = false;
    bool m_needsStunThread = false;
    // The server's camera thread (under its video lock).
    bool m_peerAlive = false;
    bool m_hadKeyFrame = false;
};

// An audio client that sends the blocks themselves with a voice-activity
// flag: a 16-byte start packet (id, 1, 0, 0), then per block (id, 2,
// voice 0/1, 0) followed by the samples, all little-endian.
class CAudioClientVAD : public CRTSPClient {
public:
    CAudioClientVAD(CRTSPServer* server, uint32_t clientId, const RelayPathPair* peer,
                    std::unique_ptr<CVoiceDetector> detector);
    // 1 when sent, 2 when not.
    int OnMicAudio(const int16_t* samples, int count, int rate, int bits) override;

private:
    std::unique_ptr<CVoiceDetector> m_detector;
    bool m_started = false;
};

// A video client whose TCP socket the server connected back to the peer.
// It receives no media.
class CMJPGClient : public CRTSPClient {
public:
    CMJPGClient(CRTSPServer* server, uint32_t clientId, platform::Socket tcp);
    int Send(const void*, int) override { return 0; }
    int OnCameraFrame(const void*) override { return 0; }
    int PollPeer() override { return 0; }
    bool WantsVideo() const override { return false; }
};
