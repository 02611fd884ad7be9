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
// kHz, raw 16-bit PCM) to 16 kHz mono in sequence order, conceal what a
// lossy link loses (CControllerAudioDecoder), and hand blocks of 640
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
// under a thread still reading it. An RTSP session ends as a camera view's
// does (rtsp_session_end.h): the stop ends its client's waits for answers
// and is not kept waiting; the thread tears down a session the camera set
// up and ends on its own, and the next session's thread waits for that.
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
#include "tq_media/rtsp/rtp_reorder.h"
#include "tq_media/sound/astream.h"

class CTQMSG;
class CAudioDecoder;
class CRtspThreadEnd;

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
// 16 kHz samples: 0 when the output refused it. held: the samples the
// output holds that its device has not taken yet, -1 when it cannot tell
// (no device); null when it never can.
struct ControllerAudioOutput {
    std::function<void(const WaveFormat& format, int volume)> open;
    std::function<int(const int16_t* samples, int count)> play;
    std::function<void()> close;
    std::function<int()> held;
};

struct SwrContext;

// The decoding half of a session: datagrams in, 16 kHz blocks out.
//
// The packets go through a CRtpReorderBuffer and are decoded in sequence
// order. A missing packet is waited for while the output still has sound
// to play: until the output holds no more than kLeadMs of it. Then, while
// the packet may still come (nothing came after it yet, or the packets
// after it have not waited the reorder window the link has shown), a
// bridge of the decoder's concealment plays in front of it. A packet that
// then comes late is played after the bridge, which stays as a larger
// cushion for the next late one. A gap whose packets behind it waited the
// window is given up and concealed for as long as the timestamps say it
// lasted, less the bridge that already stood in for it (a bridge that
// built the first sound's cushion stands in for nothing): Opus takes the
// packet before the next from the next's in-band FEC where it carries one.
// Either way the output never runs dry while the stream sends. A stream
// that sent nothing for kMaxConcealMs after its packet's sound has stopped
// or paused: its silence
// is played as silence, and a gap across such a pause is not concealed.
//
// Before the output has started nothing waits on it: a gap among the first
// packets is given up once the packets behind it waited the window, and
// concealed as later ones are; the first packet's sound goes out at the
// latest one packet and the window after it came, with what has been
// gathered by then.
//
// Every packet plays whole, whatever its length: the decoder is given room
// for all that the payload holds, and blocks are handed to the output in
// whole packets of at least kPlayBlockSamples. A packet of more than
// kMaxPacketMs of sound is refused (reported once) rather than cut.
//
// The output's fill is what its device has not taken yet, where the output
// can say (held); otherwise it is judged by the clock: what was handed to
// it less what it has played since at 16 kHz. The sender's clock and the
// device's never run at quite the same pace, so a fill judged by either
// alone drifts to an end of the queue. Where the device's progress is
// known, the fill after each block is held at the target (GetTargetMs: the
// lead, a block and a margin; beyond the bend on a slower device, the lead
// less the device's block): what is handed is resampled by the pace
// difference the fill's trend shows (learnt within half a minute, and
// moved neither by a late block nor by a burst: the pitch stays within
// 0.3% of the sender's), with a small correction of the fill's error on
// top, up to kMaxBend either way. A difference
// beyond that is met as before: a device that takes faster is bridged by
// concealment, one that takes slower loses the oldest sound not yet handed.
// Sound is cut only above the cap (GetCapMs): the target plus the longest
// packet and the jitter the stream shows (kMinRoomMs at least until the
// pace is learnt; a packet alone beyond the bend on a slower device) (how
// far an arrival strays from its timestamp against the one before, the
// largest over the last 10-20 s, at most the reorder window's
// kMaxJitterMs), so that neither a long packet nor a burst after a late
// one loses any of its sound.
class CControllerAudioDecoder {
public:
    static constexpr size_t kAccumulatorSamples = 32000;
    // The longest packet played whole; a longer one is refused.
    static constexpr uint32_t kMaxPacketMs = 1000;
    static constexpr size_t kMaxPacketSamples = size_t(kMaxPacketMs) * 16;
    // The least the output is handed at once, in whole packets: the
    // stream server keeps at most kOutputBlocks blocks queued for it and
    // drops what comes beyond.
    static constexpr size_t kPlayBlockSamples = 640;
    static constexpr int kOutputBlocks = 8;
    // A missing packet is waited for until the output holds this little:
    // its device takes 16 ms at a time, and this thread may wake late.
    static constexpr uint32_t kLeadMs = 40;
    // A stream silent this long has stopped (or pauses): nothing more is
    // concealed for it; and no gap is concealed for longer.
    static constexpr uint32_t kMaxConcealMs = 120;
    // What the fill after a block keeps above the lead and the block, so
    // that the next block comes before a packet a little late is bridged.
    static constexpr uint32_t kMarginMs = 10;
    // The target with the blocks of 20 ms packets (two packets, 40 ms).
    static constexpr uint32_t kTargetMs = kLeadMs + 40 + kMarginMs;
    // The cap's room above the target at least: what the fill overshoots
    // by while the pace is still being learnt.
    static constexpr uint32_t kMinRoomMs = 40;
    // The output's cushion builds over the first packets decoded: the
    // bridges played meanwhile stand in for no lost packet, and the cap
    // leaves room for the concealment of those lost then.
    static constexpr uint32_t kCushionPackets = 10;
    // The jitter the cap allows for at most: the reorder window's bound.
    static constexpr uint32_t kMaxJitterMs = 300;
    // How long a packet's jitter and length count for the cap: two periods
    // of this (the current one and the one before).
    static constexpr uint32_t kJitterMemoryMs = 10000;
    // The largest pace difference resampling bends: a sound card and a
    // sender differ by well under 1%, a clock with drift by up to 2%; a
    // larger bend would be heard as a change of pitch.
    static constexpr double kMaxBend = 0.03;

    // codecKind and rateSelector as the stream profile gives them; an
    // unknown kind decodes nothing. held: as ControllerAudioOutput's.
    CControllerAudioDecoder(int codecKind, int rateSelector, std::function<int(const int16_t*, int)> play,
                            std::function<int()> held = nullptr);
    // With the decoder the stream's description calls for (null: nothing
    // is decoded).
    CControllerAudioDecoder(std::unique_ptr<CAudioDecoder> decoder, std::function<int(const int16_t*, int)> play,
                            std::function<int()> held = nullptr);
    ~CControllerAudioDecoder();
    CControllerAudioDecoder(const CControllerAudioDecoder&) = delete;
    CControllerAudioDecoder& operator=(const CControllerAudioDecoder&) = delete;

    bool CanDecode() const { return m_decoder != nullptr; }
    // One datagram that arrived at tick `now`: the samples decoded from
    // the packets it let out in order (0 when it was not RTP, held nothing
    // to decode, or waits behind a gap).
    int OnPacket(const uint8_t* data, size_t n, uint32_t now);
    int OnPacket(const uint8_t* data, size_t n);
    // What is due at tick `now` (a wait that has ended): the milliseconds
    // until it should be called again, -1 when nothing waits.
    int Pump(uint32_t now);
    // The last good packet's SSRC and sequence number (receiver reports).
    uint32_t GetLastSsrc() const { return m_lastSsrc; }
    uint16_t GetLastSequence() const { return m_lastSequence; }
    size_t GetHeldSamples() const { return m_fill; }
    // Samples concealed so far: in place of lost packets, and in front of
    // late ones.
    uint64_t GetConcealedSamples() const { return m_concealedSamples; }
    uint64_t GetInsertedSamples() const { return m_insertedSamples; }
    // Decoded samples dropped because the output held its cap.
    uint64_t GetDroppedSamples() const { return m_droppedSamples; }
    // Packets refused for holding more than kMaxPacketMs.
    uint64_t GetRefusedPackets() const { return m_refusedPackets; }
    // The pace difference the output's fill shows (positive: the sender
    // runs faster than the device), and the bend resampling applies now.
    double GetPaceDifference() const { return m_pace; }
    double GetBend() const { return m_bend; }
    // The fill held after a block, the most the output is let hold, and
    // the jitter the stream shows (ms).
    uint32_t GetTargetMs() const;
    uint32_t GetCapMs() const;
    // The device is slower than the bend can follow (the pace learnt).
    bool BeyondBend() const;
    uint32_t GetJitterMs() const;

private:
    // Decodes what the buffer holds in order.
    int Drain(uint32_t now);
    // Conceals what was lost before `next` (which arrived at `arrived`),
    // `missing` packets.
    void ConcealGap(int missing, const RtpPacketView& next, uint32_t arrived, uint32_t now);
    // How many samples `missing` packets before `next` held.
    size_t LostSamples(int missing, const RtpPacketView& next) const;
    // `samples` of concealment into the accumulator (from the packet
    // `next`, which follows them, where it came): the samples made. A
    // bridge stands for none of the sender's sound.
    size_t ConcealOne(size_t samples, const RtpPacketView* next, uint32_t now, bool bridge = false);
    // The samples one concealment stands for: 20 ms, whatever the
    // packets' length (a packet of a few samples repeated would buzz and
    // fade at once; a bridge of a long one would add its length to the
    // latency).
    size_t ConcealChunk() const;
    // The silence after which the stream has stopped or pauses: kMaxConcealMs
    // after its longest packet's sound.
    uint32_t StoppedMs() const;
    // Samples the output still has to play at `now`.
    int64_t Ahead(uint32_t now) const;
    // The samples handed to the output at once (unless forced).
    size_t BlockSamples() const;
    // Hands the accumulator to the output when it holds a block, or
    // (force) whatever it holds.
    void Hand(uint32_t now, bool force);
    // Samples the output's device has not taken, -1 when unknown.
    int64_t Held() const;
    // The accumulator's samples from `from` on, resampled by the bend:
    // the samples to play and their count.
    const int16_t* Bent(size_t from, int* count);
    // Moves the bend on from the fill after a block was handed.
    void Steer(int64_t held, uint32_t now);
    // Notes a packet's arrival against its timestamp (the jitter) and a
    // decoded packet's length, for the cap.
    void NoteArrival(const RtpPacketView& rtp, uint32_t now);
    void NotePacket(size_t samples, uint32_t now);
    void AgePeaks(uint32_t now);

    std::unique_ptr<CAudioDecoder> m_decoder;
    std::function<int(const int16_t*, int)> m_play;
    std::unique_ptr<CRtpReorderBuffer> m_order;
    std::vector<int16_t> m_accumulator;
    size_t m_fill = 0;
    uint32_t m_lastSsrc = 0;
    uint16_t m_lastSequence = 0;
    // The packet decoded last: its number, timestamp, arrival and length
    // in samples; the output samples a unit of the stream's RTP clock
    // makes (0 until two packets in a row showed it).
    bool m_haveTaken = false;
    uint16_t m_takenSeq = 0;
    uint32_t m_takenTimestamp = 0;
    uint32_t m_takenArrival = 0;
    size_t m_packetSamples = 320;
    double m_samplesPerUnit = 0;
    // The bridge played since the last packet decoded (once the output
    // had its cushion: bridges before build it), whether it has, and the
    // packets decoded so far.
    size_t m_bridged = 0;
    bool m_cushioned = false;
    uint32_t m_packetsTaken = 0;
    // The cap's room for what was concealed meanwhile, until the pace is
    // learnt (samples).
    size_t m_lossRoom = 0;
    // When the last packet arrived.
    uint32_t m_lastArrival = 0;
    // The last arrival and its timestamp, for the jitter; the largest
    // jitter (ms) and packet (samples) of the current period and the one
    // before, and when the current one began.
    bool m_haveTransit = false;
    uint32_t m_transitTick = 0;
    uint32_t m_transitTimestamp = 0;
    bool m_peaksStarted = false;
    uint32_t m_peakStart = 0;
    double m_jitterPeak[2] = {0, 0};
    size_t m_packetPeak[2] = {0, 0};
    // Packets refused since the last one decoded: nothing is bridged for
    // them.
    bool m_refusing = false;
    uint64_t m_refusedPackets = 0;
    // The output: samples handed and not yet played at m_aheadTick.
    bool m_started = false;
    int64_t m_ahead = 0;
    uint32_t m_aheadTick = 0;
    // The first samples gathered before the output started: when.
    uint32_t m_gatheredTick = 0;
    uint64_t m_concealedSamples = 0;
    uint64_t m_insertedSamples = 0;
    uint64_t m_droppedSamples = 0;
    // The device's progress, and the pace held against it: the fill after
    // a block, smoothed; the pace difference it shows; the bend applied.
    std::function<int()> m_held;
    bool m_steered = false;
    uint32_t m_steerStart = 0;
    uint32_t m_steerTick = 0;
    double m_heldAverage = 0;
    // Samples handed to the output: the sender's (before the bend) and
    // the output's (after it); bridge samples in the accumulator.
    uint64_t m_senderHanded = 0;
    uint64_t m_outputHanded = 0;
    size_t m_extraInFill = 0;
    // The fill's trend: weighted sums of t (ms from m_trendOrigin), z
    // (less m_trendZ0) and their products since the output last ran dry,
    // and the centred products of the stretches before; since when.
    struct Trend {
        double w = 0, t = 0, z = 0, tt = 0, tz = 0;
        double ctt = 0, ctz = 0;
    };
    bool m_trendBreak = false;
    Trend m_trend;
    uint32_t m_trendStart = 0;
    bool m_trusted = false; // the trend has been trusted once
    uint32_t m_trendOrigin = 0;
    double m_trendZ0 = 0;
    double m_pace = 0;
    double m_bend = 0;
    SwrContext* m_resampler = nullptr;
    std::vector<int16_t> m_bent;
};

class CRTSPAudio {
public:
    using Sender = std::function<void(CTQMSG& msg)>;
    using VolumeSetter = std::function<void(int volume)>;

    // Waits of a stop, a new start and a reset (ms), for a thread whose
    // session is not RTSP (an RTSP session ends on its own thread, with
    // its TEARDOWN; nothing waits for its camera).
    static constexpr uint32_t kStopWaitMs = 1000;
    static constexpr uint32_t kResetWaitMs = 2000;
    // The program's end waits this long for a session that still ends
    // (its TEARDOWN's answer, or a SETUP answer on its way first), then
    // cuts its client off.
    static constexpr uint32_t kEndingWaitMs = 2000;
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
    // Starts the session thread, behind the end of the one before.
    void StartSessionThread(const std::shared_ptr<Session>& session);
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
    // "RTSPAudio": replaced when a stop leaves an RTSP session to end on
    // its own thread (the handle goes; the thread runs on, detached).
    std::unique_ptr<CTQThread> m_thread = std::make_unique<CTQThread>();
    CTQThread m_stunThread; // "RTSPAudio STUN Init"
    // The latest session thread's end, and the session last left to end
    // on its own thread (the program's end cuts its client off).
    std::shared_ptr<CRtspThreadEnd> m_lastEnd;
    std::shared_ptr<Session> m_ending;
};
