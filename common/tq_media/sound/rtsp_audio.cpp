#include "tq_media/sound/rtsp_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/audio/audio_device.h"
#include "platform/os/socket.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/rtsp/rtsp.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/rtsp/rtsp_session_end.h"
#include "tq_media/rtsp/sdp.h"
#include "tq_media/sound/audio_codecs.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr uint16_t kStunDataCode = 20300;
constexpr uint32_t kStreamDataPeer = 3;
// The largest RTP packet: a datagram's, or an interleaved frame's 16-bit
// length.
constexpr int kPacketBytes = 65536;
// The output's rate: samples a millisecond.
constexpr int64_t kSamplesPerMs = kVoiceRate / 1000;
// The sound device's own blocks at the output's rate.
const uint32_t kDeviceBlockMs = uint32_t(platform::OutputBlockFrames(kVoiceRate) / kSamplesPerMs);
constexpr int kReceiveWaitMs = 250;
// The pace held against the output's fill. The pace difference is learnt
// from the fill's trend, not its noise: a least-squares line through what
// the sender has handed less what the device has taken, over the last
// kTrendSeconds or so (a device that takes 16 ms at a time, a late block or
// a burst move single points by tens of milliseconds, the line through a
// few hundred of them by a few hundredths of a percent). It is trusted
// once it spans kTrendMinMs. The fill's error (smoothed over
// kSmoothSeconds) adds a correction on top, which the pitch hardly notices
// once learnt (kSettledMs): at most kSettledCorrection, kCorrectionGain of
// the error in seconds per second. Until then the correction may be larger,
// and before the trend is trusted the fill is steered as below.
constexpr double kTrendSeconds = 20;
constexpr uint32_t kTrendMinMs = 3000;
constexpr uint32_t kSettledMs = 20000;
// Each gain is critically damped against its smoothing (gain x smoothing
// = 1/4): the fill settles without overshooting its target.
constexpr double kSmoothSeconds = 1.0;
constexpr double kCorrectionGain = 0.1;
constexpr double kSettledCorrection = 0.002;
constexpr double kLearningCorrection = 0.01;
constexpr double kLearningCorrectionGain = 0.25;
// Until the trend is trusted the fill is held as before: an integral of
// its error (smoothed over kStartSmoothSeconds) with a share of the error
// itself, which settles a step of the pace within a few seconds without
// overshoot (a natural frequency of 0.7 per second, critically damped): a
// step of 2% moves the fill by about 10 ms.
constexpr double kStartSmoothSeconds = 0.3;
constexpr double kStartPaceGain = 0.49;
constexpr double kStartBendGain = 1.4;
// A gap between two blocks longer than this is a pause, not time the fill
// drifted for: the trend starts again.
constexpr uint32_t kMaxSteerStepMs = 1000;
// The trend's time origin moves on after this long (its sums stay small).
constexpr uint32_t kTrendRecentreMs = 60000;
// How many samples the resampler's bend is spread over.
constexpr int kBendDistance = kVoiceRate;
// Blocks a pump may hand while the output's fill does not rise: an output
// that drops what it is given must not keep the pump concealing in a loop.
constexpr int kMaxIdleHands = 4;
constexpr int kIdleWaitMs = 10;
constexpr int kRelayPathTries = 5;
// Between a session that failed to set up and the next try: a server that
// refuses at once would otherwise be asked in a tight loop.
constexpr uint32_t kRetryWaitMs = 1000;

enum DebugState : int {
    STATE_IDLE = -1,
    STATE_TURN = 0,
    STATE_CONNECT = 1,
    STATE_SETUP = 2,
    STATE_DECODER = 3,
    STATE_VOLUME = 4,
    STATE_RECEIVE = 5,
    STATE_TEARDOWN = 6,
    STATE_TIMEOUT = 7,
};

std::string Ascii(const CTQString& text)
{
    CTQString copy(text);
    if (copy.GetLength() == 0 || !copy.MakeAnsi())
        return std::string();
    return copy.GetAnsi();
}

// The decoder a camera's description calls for, when the profile's is not
// the one: raw PCM from a stream whose description names L16 is in network
// byte order (RFC 3551) at the rate and channels of its rtpmap, where
// raw PCM from a controller or a viewer is in host order. false, with a
// report, when that stream cannot be played.
bool DescribedDecoder(const CRTSP& rtsp, int codecKind, std::unique_ptr<CAudioDecoder>* decoder)
{
    SdpStream stream;
    if (codecKind != kProfileCodecPCM16 || !rtsp.GetSetupStream(&stream))
        return true;
    const SdpFormat* l16 = SdpFormatOfCodec(stream, kProfileCodecPCM16);
    if (l16 == nullptr)
        return true;
    *decoder = MakeL16Decoder(l16->rate, l16->channels);
    if (*decoder == nullptr) {
        DebugTraceError("RTSPAudio: L16 at %d Hz in %d channels cannot be played; not tried again\n", l16->rate,
                        l16->channels);
        return false;
    }
    DebugTrace("RTSPAudio: L16 at %d Hz in %d channels\n", l16->rate, l16->channels);
    return true;
}

} // namespace

// ---- decoding ---------------------------------------------------------------

CControllerAudioDecoder::CControllerAudioDecoder(int codecKind, int rateSelector,
                                                 std::function<int(const int16_t*, int)> play,
                                                 std::function<int()> held)
    : CControllerAudioDecoder(MakeAudioDecoder(codecKind, rateSelector), std::move(play), std::move(held))
{}

CControllerAudioDecoder::CControllerAudioDecoder(std::unique_ptr<CAudioDecoder> decoder,
                                                 std::function<int(const int16_t*, int)> play,
                                                 std::function<int()> held)
    : m_decoder(std::move(decoder)), m_play(std::move(play)),
      m_order(std::make_unique<CRtpReorderBuffer>(-1, kPacketBytes)), m_accumulator(kAccumulatorSamples),
      m_held(std::move(held))
{
    if (!m_held || m_decoder == nullptr)
        return;
    // 16 kHz to 16 kHz: the resampler only bends the pace. Its filter is
    // used from the first block on (a compensation of none), so a bend
    // that starts later does not change what is played in a step.
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_S16, kVoiceRate, &mono, AV_SAMPLE_FMT_S16, kVoiceRate, 0,
                            nullptr) < 0 ||
        swr_init(m_resampler) < 0 || swr_set_compensation(m_resampler, 0, 0) < 0) {
        DebugTraceError("RTSPAudio: no resampler: the pace is not held\n");
        swr_free(&m_resampler);
        return;
    }
    m_bent.resize(kAccumulatorSamples + kAccumulatorSamples / 16 + 256);
}

CControllerAudioDecoder::~CControllerAudioDecoder()
{
    swr_free(&m_resampler);
}

int CControllerAudioDecoder::OnPacket(const uint8_t* data, size_t n)
{
    return OnPacket(data, n, TQGetTickCount());
}

int CControllerAudioDecoder::OnPacket(const uint8_t* data, size_t n, uint32_t now)
{
    RtpPacketView rtp;
    if (!ParseRtpPacket(data, n, &rtp))
        return 0;
    m_lastSsrc = rtp.ssrc;
    m_lastSequence = rtp.sequence;
    if (m_decoder == nullptr)
        return 0;
    m_lastArrival = now;
    if (rtp.payloadBytes > 0)
        NoteArrival(rtp, now);
    m_order->Push(data, int(n), now);
    return Drain(now);
}

void CControllerAudioDecoder::AgePeaks(uint32_t now)
{
    if (!m_peaksStarted) {
        m_peaksStarted = true;
        m_peakStart = now;
        return;
    }
    const uint32_t age = uint32_t(now - m_peakStart);
    if (age < kJitterMemoryMs)
        return;
    // A period ended: it becomes the one before (nothing of it is left
    // when a whole period more passed).
    const bool keep = age < 2 * kJitterMemoryMs;
    m_jitterPeak[1] = keep ? m_jitterPeak[0] : 0;
    m_packetPeak[1] = keep ? m_packetPeak[0] : 0;
    m_jitterPeak[0] = 0;
    m_packetPeak[0] = 0;
    m_peakStart = now;
}

void CControllerAudioDecoder::NoteArrival(const RtpPacketView& rtp, uint32_t now)
{
    AgePeaks(now);
    if (m_haveTransit && m_samplesPerUnit > 0) {
        // How much later (or earlier) this packet came than the one before,
        // against what their timestamps say: the link's jitter (and the
        // sender's bursts). A jump of the timestamps by more than the
        // memory is a sender that restarted, not jitter.
        const int32_t units = RtpTimestampDiff(rtp.timestamp, m_transitTimestamp);
        const double ms = double(units) * m_samplesPerUnit / double(kSamplesPerMs);
        if (std::fabs(ms) < kJitterMemoryMs) {
            const double stray = std::fabs(double(int32_t(now - m_transitTick)) - ms);
            m_jitterPeak[0] = std::max(m_jitterPeak[0], stray);
        }
    }
    m_haveTransit = true;
    m_transitTick = now;
    m_transitTimestamp = rtp.timestamp;
}

void CControllerAudioDecoder::NotePacket(size_t samples, uint32_t now)
{
    AgePeaks(now);
    m_packetPeak[0] = std::max(m_packetPeak[0], samples);
}

uint32_t CControllerAudioDecoder::GetJitterMs() const
{
    const double jitter = std::max(m_jitterPeak[0], m_jitterPeak[1]);
    return uint32_t(std::min(std::ceil(jitter), double(kMaxJitterMs)));
}

size_t CControllerAudioDecoder::BlockSamples() const
{
    // Whole packets, at least kPlayBlockSamples.
    const size_t packet = std::max<size_t>(m_packetSamples, 1);
    size_t block = (kPlayBlockSamples + packet - 1) / packet * packet;
    // Blocks large enough that what the cap lets the output hold stays
    // within the blocks the stream server queues (with two to spare: the
    // one the device is taking, and the one being handed).
    const size_t longest = std::max({m_packetPeak[0], m_packetPeak[1], m_packetSamples});
    const size_t rest = size_t(kLeadMs + kMarginMs + GetJitterMs()) * kSamplesPerMs + longest;
    const size_t spread = (rest + kOutputBlocks - 4) / (kOutputBlocks - 3);
    if (spread > block)
        block = (spread + packet - 1) / packet * packet;
    return block;
}

uint32_t CControllerAudioDecoder::GetTargetMs() const
{
    // A longer block, a larger margin: the fill after a block strays from
    // its mean by the device's takes, and a block drains for longer.
    const uint32_t block = uint32_t((BlockSamples() + kSamplesPerMs - 1) / kSamplesPerMs);
    const uint32_t more = block > 40 ? (block - 40) / 4 : 0;
    // Beyond the bend on a device slower than the sender, the fill never
    // runs low for the pace: the card's second block is lead enough, and
    // the sound comes that much sooner after its picture.
    const uint32_t lead = BeyondBend() ? kLeadMs - std::min(kLeadMs, kDeviceBlockMs) : kLeadMs;
    return lead + block + kMarginMs + more;
}

bool CControllerAudioDecoder::BeyondBend() const
{
    return m_trusted && m_pace > kMaxBend;
}

uint32_t CControllerAudioDecoder::GetCapMs() const
{
    const size_t longest = std::max({m_packetPeak[0], m_packetPeak[1], m_packetSamples});
    const uint32_t packet = uint32_t((longest + kSamplesPerMs - 1) / kSamplesPerMs);
    // A device slower than the bend can follow (the pace learnt) loses
    // sound all the same: cut above the target and a packet, the sound
    // stays as close to its picture as the bend allows.
    if (BeyondBend())
        return GetTargetMs() + packet;
    // The device takes a block at a time, and its thread may wake late
    // for one on a busy machine: the fill stays a block higher meanwhile.
    // Until the pace is learnt the fill may overshoot by kMinRoomMs.
    const uint32_t room = packet + GetJitterMs() + kDeviceBlockMs;
    return GetTargetMs() + (m_trusted ? room : std::max(room, kMinRoomMs));
}

int64_t CControllerAudioDecoder::Held() const
{
    return m_held ? int64_t(m_held()) : -1;
}

int64_t CControllerAudioDecoder::Ahead(uint32_t now) const
{
    if (!m_started)
        return 0;
    const int64_t held = Held();
    if (held >= 0)
        return held;
    const int64_t ahead = m_ahead - int64_t(uint32_t(now - m_aheadTick)) * kSamplesPerMs;
    return ahead > 0 ? ahead : 0;
}

void CControllerAudioDecoder::Steer(int64_t held, uint32_t now)
{
    // What the sender handed (before the bend) less what the device took:
    // its slope is the pace difference, whatever the bend did meanwhile.
    const double consumed = double(m_outputHanded) - double(held);
    const double z = double(m_senderHanded) - consumed;
    if (!m_steered || uint32_t(now - m_steerTick) > kMaxSteerStepMs) {
        if (!m_steered)
            m_heldAverage = double(held);
        m_steered = true;
        m_steerStart = now;
        m_steerTick = now;
        m_trendStart = now;
        m_trendOrigin = now;
        m_trendZ0 = z;
        m_trend = Trend();
        return;
    }
    const uint32_t stepMs = uint32_t(now - m_steerTick);
    m_steerTick = now;
    const double step = stepMs / 1000.0;
    const bool starting = uint32_t(now - m_trendStart) < kTrendMinMs;
    m_heldAverage += (double(held) - m_heldAverage) * step / (step + (starting ? kStartSmoothSeconds : kSmoothSeconds));

    // The trend: a least-squares line through (t, z), older points weighing
    // less (e^(-age / kTrendSeconds)).
    if (uint32_t(now - m_trendOrigin) > kTrendRecentreMs) {
        const double d = double(uint32_t(now - m_trendOrigin));
        m_trend.tt += -2 * d * m_trend.t + d * d * m_trend.w;
        m_trend.tz -= d * m_trend.z;
        m_trend.t -= d * m_trend.w;
        m_trendOrigin = now;
    }
    const double decay = std::exp(-step / kTrendSeconds);
    m_trend.w *= decay;
    m_trend.t *= decay;
    m_trend.z *= decay;
    m_trend.tt *= decay;
    m_trend.tz *= decay;
    m_trend.ctt *= decay;
    m_trend.ctz *= decay;
    if (m_trendBreak && m_trend.w > 0) {
        // The output ran dry: the device played what it was not given, which
        // z cannot count. The line goes on from a new intercept; what came
        // before still says how steep it is.
        m_trend.ctt += m_trend.tt - m_trend.t * m_trend.t / m_trend.w;
        m_trend.ctz += m_trend.tz - m_trend.t * m_trend.z / m_trend.w;
        m_trend.w = m_trend.t = m_trend.z = m_trend.tt = m_trend.tz = 0;
    }
    m_trendBreak = false;
    const double t = double(uint32_t(now - m_trendOrigin));
    const double zr = z - m_trendZ0;
    m_trend.w += 1;
    m_trend.t += t;
    m_trend.z += zr;
    m_trend.tt += t * t;
    m_trend.tz += t * zr;
    const double spread = m_trend.ctt + m_trend.tt - m_trend.t * m_trend.t / m_trend.w;
    if (!starting && spread > 0) {
        m_trusted = true;
        // Samples a millisecond more than the device took, against the 16
        // a millisecond the sender sends.
        const double slope = (m_trend.ctz + m_trend.tz - m_trend.t * m_trend.z / m_trend.w) / spread;
        m_pace = std::clamp(slope / double(kSamplesPerMs), -2 * kMaxBend, 2 * kMaxBend);
    }
    // Seconds of sound more than the target.
    const double error = (m_heldAverage - double(GetTargetMs() * kSamplesPerMs)) / kVoiceRate;
    if (starting) {
        // The integral learns only while the bend it asks for can be made:
        // the fill's climb to its target at the start (a bend held at its
        // limit) says nothing of the pace, and would carry it past the
        // target.
        const double pace = std::clamp(m_pace + kStartPaceGain * error * step, -kMaxBend, kMaxBend);
        if (std::fabs(pace + kStartBendGain * error) <= kMaxBend)
            m_pace = pace;
        m_bend = std::clamp(m_pace + kStartBendGain * error, -kMaxBend, kMaxBend);
        return;
    }
    double correction;
    if (uint32_t(now - m_steerStart) < kSettledMs)
        correction = std::clamp(kLearningCorrectionGain * error, -kLearningCorrection, kLearningCorrection);
    else
        correction = std::clamp(kCorrectionGain * error, -kSettledCorrection, kSettledCorrection);
    m_bend = std::clamp(m_pace + correction, -kMaxBend, kMaxBend);
}

const int16_t* CControllerAudioDecoder::Bent(size_t from, int* count)
{
    *count = int(m_fill - from);
    if (m_resampler == nullptr)
        return m_accumulator.data() + from;
    // A positive bend plays fewer samples than were decoded.
    if (swr_set_compensation(m_resampler, -int(std::lround(m_bend * kBendDistance)), kBendDistance) < 0)
        return m_accumulator.data() + from;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(m_accumulator.data() + from)};
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_bent.data())};
    const int got = swr_convert(m_resampler, out, int(m_bent.size()), in, *count);
    *count = got > 0 ? got : 0;
    return m_bent.data();
}

void CControllerAudioDecoder::Hand(uint32_t now, bool force)
{
    if (m_fill == 0 || (!force && m_fill < BlockSamples()))
        return;
    // What would take the output past its cap goes (its oldest part): the
    // device is slower than the bend can follow, and the sound would come
    // ever later. The cap leaves room for the longest packet and the
    // jitter the stream shows, so no burst and no long packet loses any.
    // While the first sound's cushion builds, the concealment of a loss
    // among the first packets comes on top of the bridges that built it:
    // the cap makes room for it until the steering has learnt the pace.
    const int64_t ahead = Ahead(now);
    if (m_started && ahead == 0 && Held() >= 0)
        m_trendBreak = true;
    const int64_t cap = int64_t(GetCapMs()) * kSamplesPerMs;
    if (m_cushioned && m_trusted)
        m_lossRoom = 0;
    const int64_t limit = cap + int64_t(m_lossRoom);
    const int64_t room = std::max<int64_t>(limit - ahead, 0);
    const size_t from = int64_t(m_fill) > room ? m_fill - size_t(room) : 0;
    if (from > 0) {
        DebugTrace("RTSPAudio: %zu samples dropped, the output holds %lld already\n", from,
                   static_cast<long long>(ahead));
        m_droppedSamples += from;
    }
    // What the sender sent of it (the bridges in front of late packets
    // aside; what the cap drops counts, the device did not take it).
    m_senderHanded += m_fill - std::min(m_fill, m_extraInFill);
    m_extraInFill = 0;
    if (from < m_fill) {
        int count = 0;
        const int16_t* samples = Bent(from, &count);
        m_outputHanded += uint64_t(count);
        m_ahead = ahead + count;
        m_aheadTick = now;
        m_started = true;
        if (m_play && count > 0)
            m_play(samples, count);
        const int64_t held = Held();
        if (held >= 0 && m_resampler != nullptr)
            Steer(held, now);
    }
    m_fill = 0;
}

size_t CControllerAudioDecoder::ConcealChunk() const
{
    return kVoiceBlockSamples;
}

uint32_t CControllerAudioDecoder::StoppedMs() const
{
    const size_t longest = std::max({m_packetPeak[0], m_packetPeak[1], m_packetSamples});
    return kMaxConcealMs + uint32_t(longest / kSamplesPerMs);
}

size_t CControllerAudioDecoder::ConcealOne(size_t samples, const RtpPacketView* next, uint32_t now, bool bridge)
{
    samples = std::min({samples, kMaxPacketSamples, m_accumulator.size() - m_fill});
    int16_t* out = m_accumulator.data() + m_fill;
    const int got = next != nullptr ? m_decoder->Recover(next->payload, next->payloadBytes, out, samples)
                                    : m_decoder->Conceal(out, samples);
    if (got <= 0)
        return 0;
    m_fill += size_t(got);
    m_concealedSamples += uint64_t(got);
    if (bridge)
        m_extraInFill += size_t(got);
    Hand(now, false);
    return size_t(got);
}

size_t CControllerAudioDecoder::LostSamples(int missing, const RtpPacketView& next) const
{
    // What the timestamps say was lost, in output samples, when the stream
    // has shown how its clock runs against its samples; else packets of
    // the last one's length.
    const size_t packets = size_t(missing) * m_packetSamples;
    const int32_t units = RtpTimestampDiff(next.timestamp, m_takenTimestamp);
    if (m_samplesPerUnit <= 0 || units <= 0)
        return packets;
    const double lost = double(units) * m_samplesPerUnit - double(m_packetSamples);
    if (lost <= 0)
        return 0; // numbers skipped, but no time (a sender that renumbered)
    return lost <= double(size_t(missing) * kMaxPacketSamples) ? size_t(lost + 0.5) : packets;
}

void CControllerAudioDecoder::ConcealGap(int missing, const RtpPacketView& next, uint32_t arrived, uint32_t now)
{
    if (missing <= 0 || !m_haveTaken)
        return;
    size_t lost = std::min(LostSamples(missing, next), size_t(kMaxConcealMs) * kSamplesPerMs);
    // Only while the stream still sends: across a pause (nothing came for
    // longer than the loss and StoppedMs) the time of what was lost has
    // passed in silence. The output's own fill cannot say: its device may
    // have taken all of it into its buffer long before it runs dry. What
    // the bridge played while the gap was waited for stood in for it
    // already.
    if (uint32_t(arrived - m_takenArrival) > uint32_t(LostSamples(missing, next) / kSamplesPerMs) + StoppedMs())
        return;
    // The bridge stood in for the sender's sound after all (once the
    // output had its cushion: before, the bridges built it, and a loss
    // among the first packets is concealed in full).
    m_senderHanded += std::min(lost, m_bridged);
    lost = lost > m_bridged ? lost - m_bridged : 0;
    DebugTrace("RTSPAudio: %d packet(s) lost before %u: %zu samples concealed\n", missing, unsigned(next.sequence),
               lost);
    if (!m_cushioned && m_resampler != nullptr)
        m_lossRoom += lost;
    while (lost > 0) {
        // The last packet's length from the packet after it (Opus's FEC
        // copy of it), the rest concealed.
        const size_t chunk = std::min(lost, ConcealChunk());
        const size_t got = ConcealOne(chunk, chunk == lost ? &next : nullptr, now);
        if (got == 0)
            break;
        lost -= std::min(got, lost);
    }
}

int CControllerAudioDecoder::Drain(uint32_t now)
{
    int decoded = 0;
    while (const CRtpReorderBuffer::Packet* packet = m_order->NextInOrder()) {
        const uint16_t seq = packet->seq;
        const uint32_t arrived = packet->arrived;
        RtpPacketView rtp;
        const bool parsed = ParseRtpPacket(packet->data, size_t(packet->length), &rtp);
        // The bytes stay as they are until the next push.
        m_order->Take();
        const int missing = m_haveTaken ? RtpSeqDiff(seq, m_takenSeq) - 1 : 0;
        if (!parsed || rtp.payloadBytes == 0)
            continue;
        const int need = m_decoder->Samples(rtp.payload, rtp.payloadBytes);
        if (need > int(kMaxPacketSamples)) {
            // Longer than any buffer here holds: refused whole rather than
            // played in part.
            if (m_refusedPackets++ == 0)
                DebugTraceError("RTSPAudio: packets of %d ms are longer than the %u ms played; refused\n",
                                int(need / kSamplesPerMs), unsigned(kMaxPacketMs));
            m_refusing = true;
            m_haveTaken = true;
            m_takenSeq = seq;
            m_takenTimestamp = rtp.timestamp;
            m_takenArrival = arrived;
            continue;
        }
        if (missing > 0)
            ConcealGap(missing, rtp, arrived, now);
        else if (missing == 0 && m_haveTaken && !m_refusing && RtpTimestampDiff(rtp.timestamp, m_takenTimestamp) > 0)
            m_samplesPerUnit = double(m_packetSamples) / RtpTimestampDiff(rtp.timestamp, m_takenTimestamp);
        m_haveTaken = true;
        m_takenSeq = seq;
        m_takenTimestamp = rtp.timestamp;
        m_takenArrival = arrived;
        // Room for all the payload holds (the accumulator is handed on at
        // a block, far below its size less the longest packet).
        const size_t room = m_accumulator.size() - m_fill;
        const int got = m_decoder->Decode(rtp.payload, rtp.payloadBytes, m_accumulator.data() + m_fill, room);
        m_bridged = 0;
        if (got <= 0)
            continue;
        m_refusing = false;
        if (++m_packetsTaken >= kCushionPackets)
            m_cushioned = true;
        m_packetSamples = size_t(got);
        NotePacket(size_t(got), now);
        if (!m_started && m_fill == 0)
            m_gatheredTick = now;
        m_fill += size_t(got);
        decoded += got;
        Hand(now, false);
    }
    return decoded;
}

int CControllerAudioDecoder::Pump(uint32_t now)
{
    if (m_decoder == nullptr)
        return -1;
    Drain(now);
    if (!m_started) {
        // Nothing plays yet, so nothing waits on the output: a gap is given
        // up once the packets behind it waited the window, and what was
        // gathered goes out a packet and the window after it began.
        if (m_order->WaitMs(now) == 0 && m_order->GiveUpGap())
            Drain(now);
        if (m_fill == 0)
            return m_order->WaitMs(now);
        const uint32_t packetMs = uint32_t(m_packetSamples / kSamplesPerMs);
        const int32_t left = int32_t(m_gatheredTick + packetMs + m_order->ReorderWindowMs() - now);
        if (left > 0) {
            const int wait = m_order->WaitMs(now);
            return wait >= 0 && wait < left ? wait : int(left);
        }
        // The first sound goes out with its bridge behind it, the lead at
        // least in one hand (a bridge reaching a block is handed with it):
        // a device already running takes its block whenever it is due, and
        // one due between the first packet and its bridge played silence
        // after the first packet.
        const size_t first = size_t(kLeadMs + kMarginMs) * kSamplesPerMs;
        while (!m_started && m_fill < first) {
            const size_t got = ConcealOne(std::min(ConcealChunk(), first - m_fill), nullptr, now, true);
            if (got == 0)
                break;
            if (m_cushioned || m_resampler == nullptr)
                m_bridged += got;
            m_insertedSamples += got;
        }
        if (!m_started)
            Hand(now, true);
    }
    const int64_t lead = int64_t(kLeadMs) * kSamplesPerMs;
    int idleHands = 0;
    int64_t before = -1;
    while (m_started) {
        const int64_t ahead = Ahead(now);
        if (ahead > lead)
            return int((ahead - lead + kSamplesPerMs - 1) / kSamplesPerMs);
        // An output that takes blocks without holding them (it drops
        // them): looked at again shortly rather than fed in a loop.
        if (ahead <= before && ++idleHands > kMaxIdleHands)
            return kIdleWaitMs;
        before = ahead;
        // The output is about to run dry and the next packet is not here.
        if (m_fill > 0 && ahead + int64_t(m_fill) > lead) {
            Hand(now, true);
            continue;
        }
        if (uint32_t(now - m_lastArrival) > StoppedMs() || m_refusing) {
            // The stream stopped or pauses (or sends only what is refused):
            // its silence is heard.
            Hand(now, true);
            return -1;
        }
        if (m_order->WaitMs(now) == 0 && m_order->GiveUpGap()) {
            // The gap waited the link's reorder window: it is concealed
            // from the packet after it.
            Drain(now);
            Hand(now, true);
            continue;
        }
        // The packet may still come (nothing came after it, or not for
        // the window yet): a bridge of concealment in front of it, one
        // block with what is left of the last packets, lifting the output
        // a margin past the lead (a bridge of a short packet's length at a
        // time would be handed as many tiny blocks, more than the output
        // queues).
        const int64_t want = lead + int64_t(kMarginMs) * kSamplesPerMs - ahead - int64_t(m_fill);
        size_t bridge = 0;
        do {
            const size_t got = ConcealOne(ConcealChunk(), nullptr, now, true);
            if (got == 0)
                break;
            bridge += got;
        } while (int64_t(bridge) < want);
        if (bridge == 0) {
            Hand(now, true);
            return -1; // the decoder has nothing to play for it
        }
        // While the cushion builds, a bridge stands in for no lost packet
        // (where the fill is steered: it takes the surplus back; an output
        // judged by the clock keeps whatever it is given).
        if (m_cushioned || m_resampler == nullptr)
            m_bridged += bridge;
        m_insertedSamples += bridge;
        Hand(now, true);
    }
    return -1;
}

// ---- the session ------------------------------------------------------------

struct CRTSPAudio::Session {
    ~Session()
    {
        platform::Close(socket);
        if (turn != nullptr)
            turn->Release();
    }

    // Binds the UNICAST or multicast port (joining the group for
    // multicast); false, traced, when that fails.
    bool BindLocal(uint32_t port, const uint8_t group[4], const uint8_t iface[4]);

    // Any thread: ends a wait of the session thread. An RTSP client still
    // setting up stops waiting for its camera but keeps its connection,
    // so that its thread tears down a session the camera set up.
    void Wake()
    {
        const platform::Socket s = socket.load();
        if (s != platform::kNoSocket)
            platform::ShutdownBoth(s);
        client.Stop();
        if (turn != nullptr)
            turn->Close();
        retry.Set();
    }

    std::atomic<bool> run{false};
    // The session thread has begun (it took its hold).
    std::atomic<bool> entered{false};
    // The profile's URL can never be dialled, or its camera has no stream
    // this receiver plays: trying again changes nothing (the session
    // thread's own).
    bool refused = false;
    std::atomic<int> debugState{STATE_IDLE};
    CRTSPProfile profile;
    uint32_t context = 0;
    uint32_t streamId = 0;
    int volume = -1;
    // The relay socket of REMOTE, UNICAST and multicast streams; closed by
    // the destructor, when neither the command side nor a thread holds the
    // session any more.
    std::atomic<platform::Socket> socket{platform::kNoSocket};
    int boundPort = 0;
    RelayPathPair own{};
    RelayPathPair peer{};
    CTURNStream* turn = nullptr; // one reference, the session's

    // The session thread's RTSP client, for a stop.
    CRtspClientInUse client;
    CTQSemaphore retry{false};
    // The session thread's end, and the end of the one before it, which
    // it waits for: a camera sees one session's TEARDOWN before the next
    // session's SETUP.
    std::shared_ptr<CRtspThreadEnd> end;
    std::shared_ptr<CRtspThreadEnd> after;

    // Copies of the owner's services and settings: a thread left running
    // after a stop that timed out may outlive the owner.
    ControllerAudioOutput output;
    Sender sender;
    VolumeSetter setVolume;
    uint32_t readTimeoutMs = 0;
    std::shared_ptr<std::atomic<uint32_t>> sessions;
};

CRTSPAudio::CRTSPAudio(ControllerAudioOutput output, Sender sender, VolumeSetter setVolume)
    : m_output(std::move(output)), m_sender(std::move(sender)), m_setVolume(std::move(setVolume))
{}

CRTSPAudio::~CRTSPAudio()
{
    std::lock_guard<std::mutex> commands(m_commandLock);
    Stop(kResetWaitMs);
    // The program's end: a session still ending gets the time for its
    // TEARDOWN, then its client is cut off.
    if (!CRtspThreadEnd::WaitFor(m_lastEnd, kEndingWaitMs)) {
        if (m_ending)
            m_ending->client.Abort();
        if (!CRtspThreadEnd::WaitFor(m_lastEnd, kStopWaitMs))
            ReportAssert("rtsp_audio", 207, 1);
    }
}

void CRTSPAudio::Stop(uint32_t waitMs)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        session = std::move(m_session);
    }
    if (session) {
        session->run = false;
        session->Wake();
        // A thread waiting for its predecessor's end leaves at once.
        CRtspThreadEnd::Poke();
        if (session->context == kAudioContextRtsp && m_thread->IsRunning()) {
            // An RTSP session ends on its own thread, with its TEARDOWN
            // (a camera's answer, or none, for a while): nothing waits for
            // the camera here. The next session's thread waits for its end.
            m_ending = session;
            m_thread = std::make_unique<CTQThread>();
        }
    }
    for (CTQThread* thread : {m_thread.get(), &m_stunThread}) {
        if (thread->IsRunning() && !thread->WaitForExit(waitMs)) {
            // Left to end by itself: it holds the session (and so the
            // socket) until it does. The report's number is fixed (the
            // line it once had), so its text stays the same.
            ReportAssert("rtsp_audio", 207, 1);
            thread->Kill();
        }
    }
}

void CRTSPAudio::Reset()
{
    std::lock_guard<std::mutex> commands(m_commandLock);
    Stop(kResetWaitMs);
}

bool CRTSPAudio::IsRunning()
{
    std::lock_guard<std::mutex> commands(m_commandLock);
    return m_thread->IsRunning();
}

int CRTSPAudio::GetDebugState()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_session ? m_session->debugState.load() : STATE_IDLE;
}

uint32_t CRTSPAudio::GetSessionCount()
{
    return m_sessions->load();
}

int CRTSPAudio::GetBoundPort()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_session ? m_session->boundPort : 0;
}

void CRTSPAudio::OnCommand(CTQMSG* msg, bool turn)
{
    if (msg == nullptr)
        return;
    std::lock_guard<std::mutex> commands(m_commandLock);
    const uint32_t command = msg->GetU32();
    if (msg->GetError())
        return;
    if (command == kAudioCommandStop) {
        Stop(kStopWaitMs);
        return;
    }
    if (command != kAudioCommandStart) {
        DebugTraceError("RTSPAudio: unknown command %u\n", command);
        return;
    }
    // A stream that plays stops before the new profile is used.
    Stop(kStopWaitMs);

    auto session = std::make_shared<Session>();
    if (!session->profile.Read(msg)) {
        DebugTraceError("RTSPAudio: the stream profile is cut short\n");
        return;
    }
    uint32_t volume = 0;
    if (turn) {
        session->turn = new CTURNStream();
        if (!session->turn->SetFromMessage(msg)) {
            DebugTraceError("RTSPAudio: the relayed stream's description is cut short\n");
            return;
        }
        session->streamId = msg->GetU32();
        volume = msg->GetU32();
        session->context = kAudioContextTurn;
    } else {
        session->context = msg->GetU32();
        session->streamId = msg->GetU32();
        const uint32_t port = msg->GetU32();
        msg->GetBytes(&session->peer, int(sizeof session->peer));
        uint8_t group[4] = {0, 0, 0, 0};
        uint8_t iface[4] = {0, 0, 0, 0};
        msg->GetBytes(group, 4);
        msg->GetBytes(iface, 4);
        volume = msg->GetU32();
        if (msg->GetError()) {
            DebugTraceError("RTSPAudio: the command is cut short\n");
            return;
        }
        DebugTrace("Begin Audio Stream From %s\n", Ascii(session->profile.url).c_str());
        if (session->context != kAudioContextRemote && session->context != kAudioContextRtsp &&
            !session->BindLocal(port, group, iface))
            return;
    }
    if (msg->GetError()) {
        DebugTraceError("RTSPAudio: the command is cut short\n");
        return;
    }
    session->volume = int32_t(volume);
    session->output = m_output;
    session->sender = m_sender;
    session->setVolume = m_setVolume;
    session->readTimeoutMs = m_readTimeoutMs.load();
    session->sessions = m_sessions;
    session->run = true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_session = session;
    }
    if (session->context == kAudioContextRemote) {
        // The stream starts once the controller answers the relay report.
        StartThread(m_stunThread, &CRTSPAudio::StunThreadProc, session, "RTSPAudio STUN Init");
        return;
    }
    StartSessionThread(session);
}

void CRTSPAudio::OnStreamData(uint32_t subCode, CTQMSG* msg)
{
    if (subCode != kStreamDataPeer || msg == nullptr)
        return;
    RelayPathPair peer{};
    msg->GetBytes(&peer, int(sizeof peer));
    if (msg->GetError())
        return;
    std::lock_guard<std::mutex> commands(m_commandLock);
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        session = m_session;
    }
    if (!session || session->context != kAudioContextRemote) {
        DebugTraceError("RTSPAudio: a peer address without a relayed stream waiting for it\n");
        return;
    }
    // The relay report goes out last in the set-up thread, so it has ended
    // or is about to.
    if (!m_stunThread.WaitForExit(kStopWaitMs) || m_thread->IsRunning() || session->socket == platform::kNoSocket) {
        DebugTraceError("RTSPAudio: the relay path is not ready for the peer address\n");
        return;
    }
    session->peer = peer;
    StartSessionThread(session);
}

void CRTSPAudio::StartSessionThread(const std::shared_ptr<Session>& session)
{
    session->after = m_lastEnd;
    session->end = std::make_shared<CRtspThreadEnd>();
    m_lastEnd = session->end;
    StartThread(*m_thread, &CRTSPAudio::SessionThreadProc, session, "RTSPAudio");
    if (!m_thread->IsRunning() && !session->entered)
        session->end->Signal(session->after); // never made: nothing to wait for
}

void CRTSPAudio::StartThread(CTQThread& thread, TQThreadProc proc, const std::shared_ptr<Session>& session,
                             const char* name)
{
    // The thread's own hold on the session, released when it ends.
    auto* hold = new std::shared_ptr<Session>(session);
    thread.Start(proc, hold, 0, name);
    if (!thread.IsRunning() && !thread.IsStarted())
        delete hold;
}

bool CRTSPAudio::Session::BindLocal(uint32_t port, const uint8_t group[4], const uint8_t iface[4])
{
    const platform::Socket s = port <= 0xFFFF ? platform::OpenUdp() : platform::kNoSocket;
    socket = s;
    platform::SockAddrV4 any;
    any.family = platform::kFamilyIPv4;
    any.port = platform::HostToNet16(uint16_t(port));
    // A multicast stream's socket is bound to the group: it then sees only
    // the group's datagrams, which may come from any of its senders.
    if (context == kAudioContextMulticast)
        std::memcpy(any.addr, group, 4);
    if (s == platform::kNoSocket || !platform::Bind(s, any)) {
        DebugTraceError("Error Initializing STUN Socket, cannot bind\n");
        return false;
    }
    platform::SockAddrV4 bound;
    if (platform::GetLocalAddress(s, &bound))
        boundPort = platform::NetToHost16(bound.port);
    if (context == kAudioContextMulticast && !platform::JoinMulticastGroup(s, group, iface)) {
        DebugTraceError("Error Binding MCAST Socket, cannot bind\n");
        return false;
    }
    return true;
}

uint32_t CRTSPAudio::StunThreadProc(void* param)
{
    ThreadStartHook();
    std::unique_ptr<std::shared_ptr<Session>> hold(static_cast<std::shared_ptr<Session>*>(param));
    Session& session = **hold;
    platform::Socket socket = platform::kNoSocket;
    RelayPathPair own{};
    for (int i = 0; i < kRelayPathTries && socket == platform::kNoSocket && session.run; ++i)
        socket = OpenRelayPath(&own);
    if (!session.run) {
        platform::Close(socket);
        return 0;
    }
    session.socket = socket;
    session.own = own;
    // Reported even without a path (the pair is then zero), so the
    // controller learns the attempt ended.
    CTQMSG report(0, kStunDataCode);
    report.PutU32(0);
    report.PutU32(0);
    report.PutU32(1);
    report.PutU32(session.streamId);
    report.PutBytes(&own, int(sizeof own));
    if (session.sender)
        session.sender(report);
    return 0;
}

uint32_t CRTSPAudio::SessionThreadProc(void* param)
{
    ThreadStartHook();
    std::unique_ptr<std::shared_ptr<Session>> hold(static_cast<std::shared_ptr<Session>*>(param));
    Session& session = **hold;
    session.entered = true;
    // The output holds only its lead (kLeadMs) beyond the packet it plays:
    // on cores that other players keep busy a thread of normal priority
    // waited longer than that for its turn and the output ran dry while the
    // stream still sent. The device's own thread runs above this one (time
    // critical); where the session may not raise a thread, it stays normal.
    CTQThread::SetCallingPriority(TQ_PRIORITY_HIGHEST);
    // The session before ends first (its TEARDOWN, its output closed); one
    // stopped while it waits hands its successors on to that one.
    if (!CRtspThreadEnd::WaitWhileRunning(session.after, [&] { return session.run.load(); })) {
        session.debugState = STATE_IDLE;
        session.end->Signal(session.after);
        return 0;
    }
    while (session.run && !session.refused) {
        // A session that could not be set up, or whose server ended it, is
        // tried again after a moment (a stop ends the wait); one that fell
        // silent at once. A URL that can never be dialled, or a camera
        // without a stream to play, is not tried again: only a new start,
        // with its own profile, brings a session.
        if (!RunSession(session) && session.run && !session.refused)
            session.retry.Wait(kRetryWaitMs);
    }
    session.debugState = STATE_IDLE;
    DebugTrace("RTSP Audio Thread Complete\n");
    session.end->Signal();
    return 0;
}

bool CRTSPAudio::RunSession(Session& session)
{
    session.debugState = STATE_TURN;
    if (session.turn != nullptr && !session.turn->Init()) {
        DebugTraceError("RTSPAudio: the relayed stream does not open\n");
        return false;
    }
    session.debugState = STATE_CONNECT;
    const CRTSPProfile& p = session.profile;
    CRTSP rtsp(p.url, p.setupUrl, p.transport, p.user, p.password, session.socket.load(), &session.own, &session.peer,
               session.turn, false);
    if (rtsp.IsUrlRefused()) {
        session.refused = true;
        return false;
    }
    if (session.context == kAudioContextMulticast)
        rtsp.AcceptAnySender();
    session.client.Set(&rtsp);
    struct Unpublish {
        Session& s;
        ~Unpublish() { s.client.Take(); }
    } unpublish{session};
    if (!session.run)
        return false; // a stop that came before the client could be woken
    session.debugState = STATE_SETUP;
    // Without a named track the camera's first sound stream is set up,
    // never its picture.
    rtsp.WantAudio(p.codecKind);
    // Dialled once a stop can reach the client: its look-up and its
    // connect end with the stop.
    if (!rtsp.Dial() || !rtsp.Options() || !rtsp.Describe()) {
        DebugTraceError("RTSPAudio: the stream cannot be set up\n");
        rtsp.Teardown();
        return false;
    }
    std::unique_ptr<CAudioDecoder> described;
    if (!DescribedDecoder(rtsp, p.codecKind, &described)) {
        session.refused = true;
        rtsp.Teardown();
        return false;
    }
    if (!rtsp.OpenClientPorts() || !rtsp.InitSession()) {
        // A session the camera set up (its SETUP answered with a Session
        // id, or on its way when the stop came) that will not play ends
        // as one in play does.
        rtsp.Teardown();
        // A camera without a sound stream has none the next time either.
        session.refused = rtsp.HasNoStreamOfItsKind();
        DebugTraceError("RTSPAudio: %s\n",
                        session.refused ? "nothing to play there; not tried again" : "the stream cannot be set up");
        return false;
    }

    // From here on a stop leaves the session to end with its TEARDOWN.
    session.client.SetPlaying();
    session.debugState = STATE_DECODER;
    CControllerAudioDecoder decoder(described ? std::move(described) : MakeAudioDecoder(p.codecKind, int(p.values[4])),
                                    session.output.play, session.output.held);
    if (!decoder.CanDecode())
        DebugTraceError("RTSPAudio: codec kind %d is not played\n", p.codecKind);
    const WaveFormat format = MakePcmFormat(1, kVoiceRate, 16);

    session.debugState = STATE_VOLUME;
    int volume = -1;
    if (session.volume != -1) {
        volume = session.volume;
        if (session.setVolume)
            session.setVolume(volume);
        session.volume = -1;
    }

    session.debugState = STATE_RECEIVE;
    (*session.sessions)++;
    std::unique_ptr<uint8_t[]> packet(new uint8_t[kPacketBytes]);
    uint32_t lastPacket = TQGetTickCount();
    bool opened = false;
    for (;;) {
        // A wait for a late packet ends when the output would run dry.
        const int due = decoder.Pump(TQGetTickCount());
        if (!session.run) {
            // The sound stops at once; the camera's answer to the
            // TEARDOWN comes when it comes.
            if (opened && session.output.close)
                session.output.close();
            session.debugState = STATE_TEARDOWN;
            rtsp.Teardown();
            return true;
        }
        if (!opened && decoder.CanDecode() && session.output.open) {
            session.output.open(format, volume);
            opened = true;
        }
        const int n = rtsp.Receive(packet.get(), kPacketBytes, due >= 0 && due < kReceiveWaitMs ? due : kReceiveWaitMs);
        if (n > 0) {
            lastPacket = TQGetTickCount();
            if (decoder.OnPacket(packet.get(), size_t(n), lastPacket) > 0)
                rtsp.SetReportState(decoder.GetLastSsrc(), decoder.GetLastSequence());
        } else if (rtsp.HasEnded()) {
            // The server closed the connection (or said goodbye): nothing
            // more comes, and every Receive now returns at once, so waiting
            // out the silence would spin. The next session follows the
            // retry wait, as after a failed set-up.
            session.debugState = STATE_TIMEOUT;
            if (opened && session.output.close)
                session.output.close();
            DebugTraceError("RTSPAudio: the server ended the stream\n");
            return false;
        } else if (GetTickDelta(lastPacket) > session.readTimeoutMs) {
            session.debugState = STATE_TIMEOUT;
            if (opened && session.output.close)
                session.output.close();
            DebugTraceError("Audio Read Timeout Failed\n");
            return true;
        }
    }
}
