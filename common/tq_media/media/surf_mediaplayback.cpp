#include "tq_media/media/surf_mediaplayback.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/file.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_media/media/ffmpeg_decoder.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/ptsserver.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr uint32_t kDataCommand = 14;
constexpr uint32_t kDataChunk = 17;
constexpr uint32_t kCommandStop = 2;
constexpr uint32_t kCommandPlay = 3;
constexpr uint32_t kCommandPause = 5;
constexpr uint32_t kReportState = 13;
constexpr uint32_t kReportFileRequest = 16;

constexpr uint32_t kInfoTextId = 1;
constexpr int kInfoTextFlags = 18;

constexpr int kOutputRate = 48000;
constexpr uint32_t kPausedStepMs = 100;
constexpr uint32_t kFlushStepMs = 100;
constexpr uint32_t kFlushMaxMs = CSurfMediaPlayback::kSoundFlushMaxMs;
// The playback thread gives a decode thread that finishes on its own this
// long before it tells it to stop; it then waits for it as long as it takes,
// tracing every kJoinMs.
constexpr uint32_t kJoinMs = CSurfMediaPlayback::kPictureFinishMs;
// Sound is decoded at most this far ahead of what has been played.
constexpr double kAudioLeadSeconds = 2.5;
constexpr int kAudioHoldSteps = 10;
constexpr uint32_t kAudioHoldStepMs = 250;
constexpr uint32_t kQueueWaitMs = 1000;
constexpr uint32_t kPictureWaitMaxMs = 1000;
// How long the audio clock waits for the card's first played report.
constexpr uint32_t kClockStartAllowanceMs = 500;
// How long the audio clock runs on past the card's last played report: at
// least two of the card's buffers (21 ms each at 48,000 Hz; a buffer that
// ends no block of ours gives no report) and a little more, and as long
// as the longest recent gap between reports (a sound system that takes
// the card's buffers in bursts).
constexpr uint32_t kClockRunMinMs = 45;
// A picture waiting for its time takes in the card's played blocks this often.
constexpr uint32_t kClockPollMs = 10;
// Pictures too late for their turn are left out, but a run of them ends
// with one shown after this long.
constexpr uint32_t kDropRunMaxMs = 500;
// How long the sound waits for the first picture.
constexpr uint32_t kPrerollMaxMs = 1000;
// Pictures are drawn at this interval while a file plays.
constexpr uint32_t kFrameIntervalMs = 20;

void Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool IsURL(const std::string& path)
{
    return path.size() > 5 &&
           (path.rfind("file:", 0) == 0 || path.rfind("http:", 0) == 0 || path.rfind("https:", 0) == 0);
}

// The info child: white text at the surf's size / 12, shown and hidden by
// the playback (on the main thread).
class CMediaInfoText : public CSurfText {
public:
    CMediaInfoText(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1)
        : CSurfText(parent, kInfoTextId, rect0, rect1, kSurfTypeText)
    {}
    void Show(const std::u16string& text, int alpha, int size)
    {
        ApplyRecord(text, 0xFFFFFF, size, kInfoTextFlags, 0, 0);
        SetAlpha(alpha);
        Invalidate();
    }
};

constexpr uint32_t kPlayingBit = CSurfMediaPlayback::kPlaying;
constexpr uint32_t kAudioOpenBit = CSurfMediaPlayback::kAudioOpen;
constexpr uint32_t kClockStartedBit = CSurfMediaPlayback::kClockStarted;
constexpr uint32_t kPausedBit = CSurfMediaPlayback::kPaused;

// Playback blocks whose surf has gone and whose threads still finish.
struct FinishingPlaybacks {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

FinishingPlaybacks& Finishing()
{
    static FinishingPlaybacks* finishing = new FinishingPlaybacks; // read by threads to the very end
    return *finishing;
}

CSurf* CreateMediaPlayback(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfMediaPlayback(parent, id, rect0, rect1);
}

} // namespace

// What the playback threads share with the surf. The surf owns one share;
// the playback thread takes another for its whole run; the decode thread
// borrows the playback thread's (the playback thread waits for it).
//
// The world outside the block - the audio player and the root - is reached
// only while the surf is there: every call into the player from a playback
// thread runs under m_playerLock, every report and wake under m_rootLock,
// and the surf going clears both links under those locks. Lock order:
// m_playerLock, then the player's own locks (whose completion handling
// calls OnPTS: m_clockLock, m_reportLock, m_rootLock). The surf never
// holds one of the link locks while it calls into the player.
//
// Locks inside: m_queueLock guards the video packet queue and its bytes;
// m_decoderLock guards replacing the decoder against drawing through it,
// m_clockLock against OnPTS (a lock of its own: a draw can take the main
// loop hundreds of milliseconds on a software driver, and the played
// reports come on whichever thread handles the card's completions - the
// decode thread timing a picture, the worker's pump - which must not wait
// for a draw); m_reportLock the last report. The state word, the played
// time stamp, the wait target and the clock's start are atomics.
class CMediaPlayback final : public CAVReceiver, public CPicturePacer, public CPTSSync {
public:
    explicit CMediaPlayback(uint32_t id) : m_id(id) {}
    ~CMediaPlayback() override;
    CMediaPlayback(const CMediaPlayback&) = delete;
    CMediaPlayback& operator=(const CMediaPlayback&) = delete;

    // Starts the playback thread on a share of `self` (false: no thread).
    static bool StartThread(const std::shared_ptr<CMediaPlayback>& self, CTQThread* thread);
    // The surf goes: see the class comment. Never waits for a thread.
    void Detach(bool lastShare);
    // A play that comes while a stopped playback ends (its thread still
    // runs): the thread plays the file again once it has ended, rather than
    // wiping the play out as it ends. False when it has ended already.
    bool AskReplay();
    void CancelReplay();

    void OnVideoPacket(AVPacket* packet) override;
    void OnAudioFrame(AVFrame* frame) override;
    bool BeforePicture(int64_t pts) override;
    void AfterPicture(int64_t pts) override;
    void OnPTS(int kind, uint32_t ptsLow, uint32_t ptsHigh) override;

    void Report(uint32_t state, uint32_t position);
    void RestartStopwatch() { m_stopwatchStart = TQGetTickCount(); }
    void Draw(const CTQRect& rect, const CSurfDrawState* ds, const float* matrix, const CDrawOptions* options);

    const uint32_t m_id;
    // Set by the surf while no playback thread runs.
    std::string m_playPath;
    int m_volume = 50;
    std::atomic<uint32_t> m_state{0};
    std::atomic<int> m_pictures{0}; // decoded
    std::atomic<int> m_shown{0};
    std::atomic<double> m_lastPictureSeconds{0};
    // The playback thread shows no more pictures: it only sends its last
    // report and returns.
    std::atomic<bool> m_playbackOver{false};
    // The surf is a frame-rate client of the root, whose frames show each
    // new picture. While it is not (paused), a picture that still comes
    // (one on its way when the pause came) asks for a frame itself.
    std::atomic<bool> m_onClock{false};

private:
    static uint32_t PlaybackThreadProc(void* param);
    static uint32_t DecodeThreadProc(void* param);
    // True when it is to play again (AskReplay).
    bool PlaybackLoop();
    void DecodeLoop();
    // Waits for the decode thread to end (it always does once stopped);
    // `stopAfterMs` is how long it may first finish on its own.
    void JoinDecodeThread(uint32_t stopAfterMs);
    void StopThreads();
    void PictureReady(double seconds);
    bool TooLateToShow(const CFFmpegDecoder* d, int64_t lateBy);
    // The audio clock in the audio stream's units. `cardPlaying`: the card
    // still has sound queued, so a report must come soon (see the body).
    int64_t AudioClock(bool cardPlaying = false);
    void QueueVideoPacket(const AVPacket* packet);
    void EndPreroll();

    // Runs f(player) under the player link; false when the surf has gone
    // or there is no player.
    template <class F>
    bool WithPlayer(F&& f)
    {
        std::lock_guard<std::mutex> lock(m_playerLock);
        CClientAudioPlayer* player = m_playerLinked ? GetAudioPlayer() : nullptr;
        if (player == nullptr)
            return false;
        f(player);
        return true;
    }
    template <class F>
    void WithRoot(F&& f)
    {
        std::lock_guard<std::mutex> lock(m_rootLock);
        if (!m_rootLinked)
            return;
        if (CSurfRoot* root = GetSurfRoot())
            f(root);
    }

    struct Packet {
        int64_t pts = 0;
        int64_t dts = 0;
        size_t offset = 0;
        size_t size = 0;
        bool key = false;
    };

    std::mutex m_playerLock;
    bool m_playerLinked = true;
    std::mutex m_rootLock;
    bool m_rootLinked = true;
    // Guards the end of a playback (m_playbackOver set) against a play
    // asking for another (m_replay).
    std::mutex m_endLock;
    bool m_replay = false;
    bool m_freedWithSurf = false; // the surf held the last share
    bool m_finishing = false;     // counted in Finishing()

    std::atomic<bool> m_playbackEntered{false};

    CTQCritical m_decoderLock;
    CTQCritical m_clockLock; // taken after m_decoderLock
    std::unique_ptr<CFFmpegDecoder> m_decoder;
    std::atomic<CFFmpegDecoder*> m_activeDecoder{nullptr};

    CTQCritical m_queueLock;
    Packet m_queue[CSurfMediaPlayback::kMaxQueued];
    int m_queued = 0;
    std::unique_ptr<uint8_t[]> m_videoData;
    // Reading has reached the end of the file: the decode thread drains
    // the queue and the decoder, then ends.
    std::atomic<bool> m_readDone{false};

    std::atomic<int64_t> m_playedPTS{0};
    std::atomic<uint32_t> m_stopwatchStart{0};
    std::atomic<int64_t> m_waitTarget{0};
    std::atomic<int64_t> m_lastAudioPTS{0};
    // The card has reported a played block since the clock started.
    std::atomic<bool> m_clockSynced{false};
    std::atomic<uint32_t> m_reportGapMs{0}; // see OnPTS
    // The output is held paused until the first picture (or a time-out).
    std::atomic<bool> m_preroll{false};
    std::atomic<bool> m_awaitingPicture{false}; // none shown yet this playback
    uint32_t m_prerollStart = 0;                // the playback thread's
    CTQSemaphore m_ptsEvent{true};
    CTQSemaphore m_queueEvent{true};
    CTQSemaphore m_decodeEnded{true};
    uint32_t m_lastPicture = 0;
    // Pictures are being left out, since m_dropStart (the decoding thread's).
    bool m_dropping = false;
    uint32_t m_dropStart = 0;

    CTQCritical m_reportLock;
    uint32_t m_lastState = 0;
    uint32_t m_lastPosition = UINT32_MAX;

    // The playback thread's.
    SwrContext* m_resampler = nullptr;
    int m_resampleRate = 0;
    int m_resampleFormat = -1;
    int m_resampleChannels = 0;
    std::unique_ptr<uint8_t[]> m_samples;
    CTQThread m_decodeThread;
};

CMediaPlayback::~CMediaPlayback()
{
    // Only the decode thread's handle is left, of a thread that has ended.
    if (m_decoder && !m_freedWithSurf) {
        // The last thread out: the root (and its window) may be gone.
        m_decoder->ReleasePictureHere();
    }
    m_decoder.reset();
    swr_free(&m_resampler);
    if (m_finishing) {
        FinishingPlaybacks& f = Finishing();
        std::lock_guard<std::mutex> lock(f.lock);
        --f.count;
        f.changed.notify_all();
    }
}

bool CMediaPlayback::StartThread(const std::shared_ptr<CMediaPlayback>& self, CTQThread* thread)
{
    self->m_playbackEntered = false;
    self->m_playbackOver = false;
    auto* share = new std::shared_ptr<CMediaPlayback>(self);
    thread->Start(PlaybackThreadProc, share, 0, "MediaPlayback");
    // A thread that could not be made never takes its share. (One that has
    // already ended took it: it was entered.)
    if (!thread->IsRunning() && !self->m_playbackEntered.load()) {
        delete share;
        return false;
    }
    return true;
}

void CMediaPlayback::Detach(bool lastShare)
{
    CClientAudioPlayer* player = GetAudioPlayer();
    // No played report reaches the block after this; one being handled has
    // ended (the player's listener lock).
    if (player != nullptr)
        player->RemoveListener(this);
    CancelReplay();
    StopThreads();
    bool outputOpen;
    {
        std::lock_guard<std::mutex> lock(m_playerLock);
        m_playerLinked = false;
        outputOpen = (m_state.fetch_and(~kAudioOpenBit) & kAudioOpenBit) != 0;
    }
    // The sound of a surf that went stops with it.
    if (outputOpen && player != nullptr)
        player->StopOutput();
    // The last report, as the playback thread would have sent it.
    bool playing;
    {
        CTQLock lock(m_reportLock);
        playing = m_lastState == CSurfMediaPlayback::kReportPlaying;
    }
    if (playing) {
        CFFmpegDecoder* d = m_activeDecoder.load();
        Report(CSurfMediaPlayback::kReportFinished,
               d ? static_cast<uint32_t>(d->AudioPTSToSeconds(m_lastAudioPTS.load())) : 0);
    }
    {
        std::lock_guard<std::mutex> lock(m_rootLock);
        m_rootLinked = false;
    }
    m_freedWithSurf = lastShare;
    if (!lastShare) {
        FinishingPlaybacks& f = Finishing();
        std::lock_guard<std::mutex> lock(f.lock);
        ++f.count;
        m_finishing = true;
    }
}

bool CMediaPlayback::AskReplay()
{
    std::lock_guard<std::mutex> lock(m_endLock);
    if (m_playbackOver.load())
        return false;
    m_replay = true;
    return true;
}

void CMediaPlayback::CancelReplay()
{
    std::lock_guard<std::mutex> lock(m_endLock);
    m_replay = false;
}

void CMediaPlayback::StopThreads()
{
    m_state.fetch_and(kAudioOpenBit);
    m_ptsEvent.Set();
    m_queueEvent.Set();
}

void CMediaPlayback::Report(uint32_t state, uint32_t position)
{
    CFFmpegDecoder* d = m_activeDecoder.load();
    CTQLock lock(m_reportLock);
    if (state == m_lastState && position == m_lastPosition)
        return;
    m_lastState = state;
    m_lastPosition = position;
    CTQMSG msg(0, SURF_MSG_WIDGET_EVENT, 0, 1);
    msg.PutU32(m_id);
    msg.PutU32(kReportState);
    msg.PutU32(state);
    msg.PutU32(position);
    msg.PutU32(d ? uint32_t(d->GetDuration()) : 0);
    msg.PutU32(d ? uint32_t(d->GetVideoWidth()) : 0);
    msg.PutU32(d ? uint32_t(d->GetVideoHeight()) : 0);
    WithRoot([&](CSurfRoot* root) { root->SendToController(&msg); });
}

void CMediaPlayback::Draw(const CTQRect& rect, const CSurfDrawState* ds, const float* matrix,
                          const CDrawOptions* options)
{
    CTQLock lock(m_decoderLock);
    if (m_decoder)
        m_decoder->Draw(rect, kOrientUpright, ds, matrix, options);
}

int64_t CMediaPlayback::AudioClock(bool cardPlaying)
{
    CFFmpegDecoder* d = m_activeDecoder.load();
    if (d == nullptr)
        return 0;
    uint32_t ms = GetTickDelta(m_stopwatchStart.load());
    // Between two played reports the clock runs on the stopwatch, but only
    // for as long as a report takes to come while the card plays: a card
    // that falls behind (its thread starved on a loaded machine, an
    // underrun) stops reporting, and pictures timed on the stopwatch alone
    // ran ahead of the sound by as long as it stalled (80 ms and more).
    // A card with nothing left to play (the sound has ended) does not hold
    // the pictures back.
    if (cardPlaying && m_clockSynced.load())
        ms = std::min(ms, std::max(kClockRunMinMs, m_reportGapMs.load()));
    // Before the card's first played report the sound has not been heard
    // yet: opening the output and filling the card's buffer take tens of
    // milliseconds, more on a loaded machine, and pictures timed on a
    // stopwatch started at the first decoded frame ran that far ahead of
    // the sound. The clock stands at the first frame's stamp until the
    // report comes; without one (no sound system) it runs late by the
    // allowance and no more.
    if (!m_clockSynced.load())
        ms = ms > kClockStartAllowanceMs ? ms - kClockStartAllowanceMs : 0;
    return m_playedPTS.load() + d->SecondsToAudioPTS(ms / 1000.0);
}

void CMediaPlayback::EndPreroll()
{
    if (!m_preroll.exchange(false))
        return;
    // A pause the controller asked for in the meantime stays.
    WithPlayer([&](CClientAudioPlayer* player) {
        if (!(m_state.load() & kPausedBit))
            player->Resume();
    });
}

void CMediaPlayback::PictureReady(double seconds)
{
    m_lastPictureSeconds = seconds;
    ++m_pictures;
    ++m_shown;
    WithRoot([this](CSurfRoot* root) {
        if (!m_onClock.load()) {
            // The root's state word is the one other threads may set.
            if (CSurf* top = root->GetRootSurf())
                top->AddState(SURF_STATE_REDRAW);
        }
        root->Wake();
    });
}

// ---- the playback thread -----------------------------------------------------

uint32_t CMediaPlayback::PlaybackThreadProc(void* param)
{
    ThreadStartHook();
    auto* share = static_cast<std::shared_ptr<CMediaPlayback>*>(param);
    std::shared_ptr<CMediaPlayback> self = std::move(*share);
    delete share;
    self->m_playbackEntered = true;
    while (self->PlaybackLoop()) {
    }
    return 0; // the block goes with the last share
}

bool CMediaPlayback::PlaybackLoop()
{
    {
        CTQLock lock(m_decoderLock);
        CTQLock clock(m_clockLock);
        m_activeDecoder = nullptr;
        m_decoder = std::make_unique<CFFmpegDecoder>();
    }
    CFFmpegDecoder* decoder = m_decoder.get();
    const std::string path = m_playPath;
    if (!decoder->Open(path)) {
        // Nothing was shown, and nothing will be until the next play.
        {
            std::lock_guard<std::mutex> lock(m_endLock);
            m_replay = false;
            m_playbackOver = true;
        }
        Report(CSurfMediaPlayback::kReportFailed, 0);
        CTQLock lock(m_decoderLock);
        CTQLock clock(m_clockLock);
        m_decoder.reset();
        return false;
    }
    m_activeDecoder = decoder;
    {
        CTQLock lock(m_reportLock);
        m_lastState = 0;
        m_lastPosition = UINT32_MAX;
    }
    Report(CSurfMediaPlayback::kReportPlaying, 0);
    {
        CTQLock lock(m_queueLock);
        m_videoData.reset(new (std::nothrow) uint8_t[CSurfMediaPlayback::kVideoBufferBytes]);
        m_queued = 0;
    }
    m_readDone = false;
    m_awaitingPicture = true;
    m_playedPTS = 0;
    m_lastAudioPTS = 0;
    m_lastPicture = TQGetTickCount();
    m_state.fetch_and(~kClockStartedBit);
    RestartStopwatch();

    while (m_state.load() & kPlayingBit) {
        while ((m_state.load() & (kPausedBit | kPlayingBit)) == (kPausedBit | kPlayingBit))
            Sleep(kPausedStepMs);
        if (!decoder->ReadPacket(this)) {
            DebugTrace("Decoder has finished!\n");
            break;
        }
    }

    // The pictures the decoder still holds (reordered frames wait for
    // later ones): a file with sound drains them on the decode thread.
    m_readDone = true;
    m_queueEvent.Set();
    if (!decoder->HasAudio() && (m_state.load() & kPlayingBit))
        decoder->DecodeVideo(nullptr, 0, 0, 0, this);

    DebugTrace("Decoding Completed, waiting for buffers to flush out\n");
    // Until the card has played what was written. (The last played stamp
    // is no sign of that: a short file is decoded before the first report.)
    // A file shorter than the sound's lead is read whole before its first
    // picture: the sound still waits for that picture (or the preroll's
    // time-out) here, as it would have while reading; started at once, it
    // ran seconds ahead of a decoder kept from running, and every picture
    // came too late to be shown. Time the card is held - for the first
    // picture, or paused by the controller - does not count: a movie paused
    // in its last seconds keeps its sound and its pictures until it goes on.
    for (uint32_t waited = 0; waited < kFlushMaxMs;) {
        if (m_preroll.load() && GetTickDelta(m_prerollStart) >= kPrerollMaxMs)
            EndPreroll();
        int queued = 0;
        if (!(m_state.load() & kPlayingBit) || !(m_state.load() & kAudioOpenBit) ||
            !WithPlayer([&](CClientAudioPlayer* player) { queued = player->GetQueuedCount(); }) || queued <= 0)
            break;
        Sleep(kFlushStepMs);
        if (!m_preroll.load() && !(m_state.load() & kPausedBit))
            waited += kFlushStepMs;
    }
    EndPreroll();

    // The card is ours no longer: other sounds may open it in their format.
    WithPlayer([&](CClientAudioPlayer* player) {
        if (m_state.fetch_and(~kAudioOpenBit) & kAudioOpenBit)
            player->StopOutput();
    });
    // The last pictures, timed on the clock the sound left running; then
    // whatever is still queued goes. Once stopped (or the surf is going)
    // the decode thread has been told already.
    JoinDecodeThread((m_state.load() & kPlayingBit) ? kJoinMs : 0);
    {
        CTQLock lock(m_queueLock);
        m_queued = 0;
        m_videoData.reset();
    }
    // The output was stopped above, or by the surf going. Cleared before
    // the report: whoever reads the report finds the playback over, and a
    // play command answering it is not wiped out afterwards. A play that
    // came while it ended (after a stop) plays the file again.
    bool replay;
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        replay = m_replay;
        m_replay = false;
        m_state = replay ? (m_state.load() & kPausedBit) | kPlayingBit : 0;
        if (!replay)
            m_playbackOver = true;
    }
    Report(CSurfMediaPlayback::kReportFinished,
           static_cast<uint32_t>(decoder->AudioPTSToSeconds(m_lastAudioPTS.load())));
    return replay;
}

void CMediaPlayback::JoinDecodeThread(uint32_t stopAfterMs)
{
    if (!m_decodeThread.IsRunning())
        return;
    // A pause does not count: the pictures wait for the movie to go on.
    bool ended = false;
    for (uint32_t waited = 0; !ended && waited < stopAfterMs;) {
        ended = m_decodeEnded.Wait(kFlushStepMs);
        if (!(m_state.load() & kPausedBit))
            waited += kFlushStepMs;
    }
    if (!ended) {
        {
            CTQLock lock(m_queueLock);
            m_queued = 0;
        }
        m_state.fetch_and(~kPlayingBit);
        m_ptsEvent.Set();
        m_queueEvent.Set();
        // A picture being decoded is finished first, however long it takes:
        // the next playback replaces the decoder, and the block may not go
        // before.
        while (!m_decodeEnded.Wait(kJoinMs))
            DebugTraceError("VideoDecode of surf 0x%08X is still finishing a picture\n", m_id);
    }
    // It has left its loop: only its return is left.
    if (!m_decodeThread.WaitForExit(kJoinMs))
        DebugTraceError("VideoDecode of surf 0x%08X did not end\n", m_id);
}

// ---- video packets ---------------------------------------------------------------

void CMediaPlayback::OnVideoPacket(AVPacket* packet)
{
    CFFmpegDecoder* d = m_activeDecoder.load();
    if (d == nullptr)
        return;
    if (d->HasAudio())
        QueueVideoPacket(packet);
    else
        d->DecodeVideo(packet->data, packet->size, packet->pts, packet->dts, this);
}

void CMediaPlayback::QueueVideoPacket(const AVPacket* packet)
{
    constexpr int kMaxQueued = CSurfMediaPlayback::kMaxQueued;
    constexpr size_t kVideoBufferBytes = CSurfMediaPlayback::kVideoBufferBytes;
    size_t size = static_cast<size_t>(std::max(packet->size, 0));
    {
        CTQLock lock(m_queueLock);
        if (!m_videoData)
            return;
        if (m_queued > kMaxQueued - 1) {
            DebugTrace("Video buffer overrun!\n");
            // The head goes, and everything after it up to the next key
            // frame, which the decoder needs to go on.
            int drop = 1;
            while (drop < m_queued && !m_queue[drop].key)
                ++drop;
            std::move(m_queue + drop, m_queue + m_queued, m_queue);
            m_queued -= drop;
        }
        size_t end = m_queued > 0 ? m_queue[m_queued - 1].offset + m_queue[m_queued - 1].size : 0;
        if (end + size > kVideoBufferBytes) {
            // Compacted only when the end is reached.
            size_t to = 0;
            for (int i = 0; i < m_queued; ++i) {
                std::memmove(m_videoData.get() + to, m_videoData.get() + m_queue[i].offset, m_queue[i].size);
                m_queue[i].offset = to;
                to += m_queue[i].size;
            }
            end = to;
        }
        if (end + size > kVideoBufferBytes) {
            ReportAssert("surf_mediaplayback", 544, 1);
            return; // never written past the buffer
        }
        std::memcpy(m_videoData.get() + end, packet->data, size);
        Packet& p = m_queue[m_queued++];
        p.pts = packet->pts;
        p.offset = end;
        p.size = size;
        p.dts = packet->dts;
        p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    }
    m_queueEvent.Set();
    if (!m_decodeThread.IsRunning()) {
        // Borrows the playback thread's share: that thread waits for it.
        m_decodeEnded.Reset();
        m_decodeThread.Start(DecodeThreadProc, this, 0, "VideoDecode");
    }
}

bool CMediaPlayback::BeforePicture(int64_t pts)
{
    CFFmpegDecoder* d = m_activeDecoder.load();
    if (d == nullptr || !(m_state.load() & kPlayingBit))
        return false;
    if (!d->HasAudio()) {
        // No sound to follow: the file's frame rate.
        double rate = d->GetFrameRate();
        if (rate > 0) {
            uint32_t frameMs = static_cast<uint32_t>(1000.0 / rate);
            uint32_t passed = GetTickDelta(m_lastPicture);
            if (passed < frameMs)
                m_ptsEvent.Wait(std::min(frameMs - passed, kPictureWaitMaxMs));
        }
        m_lastPicture = TQGetTickCount();
        return true;
    }
    // Ahead of the audio clock: wait for it, or for the player to report
    // the picture's time as played. The clock is looked at again after
    // each wake: a played report may have set it back (the card started
    // later than the stopwatch thought), and the picture then waits on.
    const int64_t target = d->VideoPTSToAudioPTS(pts);
    const uint32_t start = TQGetTickCount();
    int64_t lateBy = INT64_MIN;
    while ((m_state.load() & (kPlayingBit | kClockStartedBit)) == (kPlayingBit | kClockStartedBit)) {
        // The card's played blocks are taken in here rather than left to
        // the next pump of the player (every 50 ms in the program): their
        // reports set the clock to what the card has really played.
        int queued = 0;
        if (m_state.load() & kAudioOpenBit)
            WithPlayer([&](CClientAudioPlayer* player) { queued = player->GetQueuedCount(); });
        const int64_t clock = AudioClock(queued > 0);
        const uint32_t waited = GetTickDelta(start);
        if (target <= clock) {
            lateBy = clock - target;
            break;
        }
        if (waited >= kPictureWaitMaxMs)
            break;
        double ms = d->AudioPTSToSeconds(target - clock) * 1000.0;
        m_ptsEvent.Reset();
        m_waitTarget = target;
        // A stop's wake may have come before the Reset: looked at again
        // after it, or each picture left would wait its full time.
        // With the card open the wait is cut into short steps, each taking
        // in what the card has played meanwhile.
        const double step = (m_state.load() & kAudioOpenBit) ? double(kClockPollMs) : double(kPictureWaitMaxMs);
        if (m_state.load() & kPlayingBit)
            m_ptsEvent.Wait(
                static_cast<uint32_t>(std::clamp(ms, 1.0, std::min(step, double(kPictureWaitMaxMs - waited)))));
        m_waitTarget = 0;
    }
    if (!(m_state.load() & kPlayingBit))
        return false;
    if (lateBy != INT64_MIN && TooLateToShow(d, lateBy)) {
        ++m_pictures; // decoded, not shown
        return false;
    }
    m_dropping = false;
    return true;
}

bool CMediaPlayback::TooLateToShow(const CFFmpegDecoder* d, int64_t lateBy)
{
    // A picture whose turn is over but for less than the surf's draw
    // interval is not shown when another comes after it: it would be on
    // screen for a draw at most, behind the sound (a decode thread kept
    // from running on a loaded machine shows the pictures it owes one
    // right after the other). A run of pictures left out ends with one
    // shown after kDropRunMaxMs, so that a decoder that cannot keep up
    // still shows some.
    const double rate = d->GetFrameRate();
    if (rate <= 0)
        return false;
    const double turnMs = 1000.0 / rate;
    if (d->AudioPTSToSeconds(lateBy) * 1000.0 <= turnMs - kFrameIntervalMs)
        return false;
    {
        CTQLock lock(m_queueLock);
        if (m_queued == 0)
            return false;
    }
    // Timed from the first picture left out, not from the last one shown:
    // a thread that was kept from running catches up within a few pictures
    // and shows none of the stale ones.
    if (!m_dropping) {
        m_dropping = true;
        m_dropStart = TQGetTickCount();
    }
    return GetTickDelta(m_dropStart) < kDropRunMaxMs;
}

void CMediaPlayback::AfterPicture(int64_t pts)
{
    CFFmpegDecoder* d = m_activeDecoder.load();
    if (d == nullptr)
        return;
    PictureReady(d->VideoPTSToSeconds(pts));
    m_awaitingPicture = false;
    EndPreroll();
    if (!d->HasAudio())
        Report(CSurfMediaPlayback::kReportPlaying, static_cast<uint32_t>(d->VideoPTSToSeconds(pts)));
}

uint32_t CMediaPlayback::DecodeThreadProc(void* param)
{
    ThreadStartHook();
    auto* self = static_cast<CMediaPlayback*>(param);
    self->DecodeLoop();
    // The last touch of the block: the playback thread may go on at once.
    self->m_decodeEnded.Set();
    return 0;
}

void CMediaPlayback::DecodeLoop()
{
    CFFmpegDecoder* d = m_activeDecoder.load();
    std::vector<uint8_t> bytes;
    while (m_state.load() & kPlayingBit) {
        while ((m_state.load() & (kPausedBit | kPlayingBit)) == (kPausedBit | kPlayingBit))
            Sleep(kPausedStepMs);
        // Packets go to the decoder in the order the file stores them:
        // with reordered frames (B-frames) any other order damages the
        // pictures. Each picture is then timed by its own stamp.
        Packet p;
        bool got = false, drain = false;
        {
            CTQLock lock(m_queueLock);
            if (m_queued == 0) {
                if (m_readDone.load()) {
                    drain = true;
                } else {
                    m_queueEvent.Reset();
                }
            } else {
                p = m_queue[0];
                got = true;
                const uint8_t* at = m_videoData.get() + p.offset;
                bytes.assign(at, at + p.size);
                std::move(m_queue + 1, m_queue + m_queued, m_queue);
                --m_queued;
            }
        }
        if (drain) {
            d->DecodeVideo(nullptr, 0, 0, 0, this);
            break;
        }
        if (!got) {
            uint32_t start = TQGetTickCount();
            m_queueEvent.Wait(kQueueWaitMs);
            uint32_t waited = GetTickDelta(start);
            if (waited > 10)
                DebugTrace("Wait for new video %u ms\n", waited);
            continue;
        }
        if (auto hook = CSurfMediaPlayback::s_decodeStageHook.load())
            hook();
        d->DecodeVideo(bytes.data(), int(bytes.size()), p.pts, p.dts, this);
    }
    DebugTrace("VideoDecoder thread exited\n");
}

// ---- sound ---------------------------------------------------------------------------

void CMediaPlayback::OnAudioFrame(AVFrame* frame)
{
    CFFmpegDecoder* d = m_activeDecoder.load();
    if (d == nullptr || frame->nb_samples <= 0)
        return;
    int64_t pts = frame->pts;
    // The first frame starts the audio clock at its own stamp; the clock
    // is then held until the card reports its first played block (see
    // AudioClock).
    if (!(m_state.fetch_or(kClockStartedBit) & kClockStartedBit)) {
        m_clockSynced = false;
        m_reportGapMs = 0;
        m_playedPTS = pts;
        RestartStopwatch();
    }
    // Held against the audio clock, which runs from this first frame on the
    // stopwatch until the card reports played blocks: reading is never let
    // loose before the first report, which would fill the video queue far
    // beyond the sound (its overrun then drops seconds of pictures).
    int64_t lead = d->SecondsToAudioPTS(kAudioLeadSeconds);
    for (int i = 0; i < kAudioHoldSteps && pts - AudioClock() > lead && (m_state.load() & kPlayingBit); ++i)
        Sleep(kAudioHoldStepMs);
    if (!(m_state.load() & kAudioOpenBit)) {
        bool pausedForPicture = false;
        const bool linked = WithPlayer([&](CClientAudioPlayer* player) {
            WaveFormat f = MakePcmFormat(1, kOutputRate, 16);
            if (player->OpenOutput(f, m_volume, 0, 0, false) != 1)
                return;
            m_state.fetch_or(kAudioOpenBit);
            // The sound waits for the first picture: the video decoder
            // needs a few packets (and, on a loaded machine, a while)
            // before it gives one, and sound started at once ran up to a
            // fifth of a second ahead of the pictures at the start.
            if (d->HasVideo() && m_awaitingPicture.load()) {
                player->Pause();
                m_prerollStart = TQGetTickCount();
                m_preroll = true;
                pausedForPicture = true;
            }
        });
        if (!linked)
            return;
        // The picture may have come in between.
        if (pausedForPicture && !m_awaitingPicture.load())
            EndPreroll();
    } else if (m_preroll.load() && GetTickDelta(m_prerollStart) >= kPrerollMaxMs) {
        // No picture in time: the sound plays without it.
        EndPreroll();
    }
    // Made again whenever the input changes: a stream may change its rate
    // or layout part-way.
    int channels = frame->ch_layout.nb_channels;
    if (m_resampler == nullptr || frame->sample_rate != m_resampleRate || frame->format != m_resampleFormat ||
        channels != m_resampleChannels) {
        swr_free(&m_resampler);
        AVChannelLayout in, out;
        av_channel_layout_default(&in, channels);
        out = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, kOutputRate, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_resampler) < 0) {
            DebugTraceError("media: no resampler for %d Hz, %d channels\n", frame->sample_rate, channels);
            swr_free(&m_resampler);
            av_channel_layout_uninit(&in);
            return;
        }
        av_channel_layout_uninit(&in);
        m_resampleRate = frame->sample_rate;
        m_resampleFormat = frame->format;
        m_resampleChannels = channels;
        if (!m_samples)
            m_samples.reset(new uint8_t[CSurfMediaPlayback::kSampleBufferBytes]);
    }
    // The output never passes the buffer: what does not fit stays in the
    // resampler for the next frame.
    int room = static_cast<int>(CSurfMediaPlayback::kSampleBufferBytes / 2);
    uint8_t* outPlanes[1] = {m_samples.get()};
    int n =
        swr_convert(m_resampler, outPlanes, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n > 0) {
        WithPlayer([&](CClientAudioPlayer* player) {
            player->Write(m_samples.get(), size_t(n) * 2, uint32_t(uint64_t(pts)), uint32_t(uint64_t(pts) >> 32));
        });
    }
    m_lastAudioPTS = pts;
}

void CMediaPlayback::OnPTS(int kind, uint32_t ptsLow, uint32_t ptsHigh)
{
    int64_t pts = static_cast<int64_t>(uint64_t(ptsLow) | uint64_t(ptsHigh) << 32);
    CTQLock lock(m_clockLock);
    CFFmpegDecoder* d = m_activeDecoder.load();
    if (d == nullptr || (m_state.load() & kPausedBit))
        return;
    int64_t target = m_waitTarget.load();
    if (target != 0 && pts >= target) {
        m_waitTarget = 0;
        m_ptsEvent.Set();
    }
    // The first report always sets the clock, even at the first frame's
    // own stamp: until then the stopwatch only guessed when the card began.
    const bool first = !m_clockSynced.exchange(true);
    if (pts != m_playedPTS.load() || first) {
        // The longest recent gap between reports, forgotten slowly (by
        // half in about 40 reports) so that one stall does not count long.
        if (!first) {
            const uint32_t gap = GetTickDelta(m_stopwatchStart.load());
            const uint32_t kept = m_reportGapMs.load();
            m_reportGapMs = std::max(gap, kept - kept / 64);
        }
        m_playedPTS = pts;
        RestartStopwatch();
        Report(CSurfMediaPlayback::kReportPlaying, static_cast<uint32_t>(d->AudioPTSToSeconds(pts)));
    }
}

// ---- the surf --------------------------------------------------------------------

void RegisterSurfMediaPlaybackTypes()
{
    RegisterSurfType(kSurfTypeMediaPlayback, CreateMediaPlayback);
}

std::atomic<void (*)()> CSurfMediaPlayback::s_decodeStageHook{nullptr};

bool CSurfMediaPlayback::WaitForFinishingPlaybacks(uint32_t ms)
{
    FinishingPlaybacks& f = Finishing();
    std::unique_lock<std::mutex> lock(f.lock);
    return f.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return f.count == 0; });
}

CSurfMediaPlayback::CSurfMediaPlayback(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeMediaPlayback), m_play(std::make_shared<CMediaPlayback>(id))
{
    if (CClientAudioPlayer* player = GetAudioPlayer())
        player->AddListener(m_play.get());
    CTQRect r0(0, 0, rect0.dx, rect0.dy);
    CTQRect r1(0, 0, rect1.dx, rect1.dy);
    auto* info = new CMediaInfoText(this, r0, r1);
    info->Show(u"", 0, std::max(rect0.dy / 12, 1));
    m_pInfoText = info;
    AppendChild(info);
}

CSurfMediaPlayback::~CSurfMediaPlayback()
{
    // Never waits for the threads (see the header): the block they share is
    // cut off from everything outside it, and they finish on it alone. A
    // share count of one is final: only this surf hands out shares.
    m_play->Detach(m_play.use_count() == 1);
    CTQLock lock(m_downloadLock);
    m_download.Abort();
}

uint32_t CSurfMediaPlayback::GetStateWord() const
{
    return m_play->m_state.load();
}

int CSurfMediaPlayback::GetPicturesDecoded() const
{
    return m_play->m_pictures.load();
}

int CSurfMediaPlayback::GetPicturesShown() const
{
    return m_play->m_shown.load();
}

double CSurfMediaPlayback::GetLastPictureSeconds() const
{
    return m_play->m_lastPictureSeconds.load();
}

void CSurfMediaPlayback::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    msg->GetU32();
    CTQString path = msg->GetStringValue();
    uint32_t volume = msg->GetU32();
    uint32_t expected = msg->GetU32();
    if (msg->GetError())
        return;
    m_path = platform::NativePath(path.GetWide());
    m_volume = static_cast<int>(std::min<uint32_t>(volume, 100));
    m_expectedSize = expected;
}

void CSurfMediaPlayback::StartPlayback()
{
    // A play answering the finished report can come before the thread that
    // sent it has returned; it waits for that rather than being dropped.
    if (m_playbackThread.IsRunning() && (!m_play->m_playbackOver.load() || !m_playbackThread.WaitForExit(kJoinMs)))
        return;
    // Decided here rather than on the thread: a thread that only asked for
    // the file could still be ending when the file's last chunk arrives,
    // and playback would then never start.
    std::string path;
    if (!FindPlayPath(&path))
        return;
    // One entry a movie, however often it is played again (a controller
    // that loops a movie answers each finished report with a play): the
    // table is shared by every surf drawn on its own clock, and once full it
    // refuses the next one, which then stands still.
    m_play->m_onClock = true;
    if (CSurfRoot* root = GetSurfRoot()) {
        root->RemoveFrameRateClient(this);
        root->AddFrameRateClient(this, kFrameIntervalMs);
    }
    m_play->m_playPath = path;
    m_play->m_volume = m_volume;
    CMediaPlayback::StartThread(m_play, &m_playbackThread);
}

bool CSurfMediaPlayback::FindPlayPath(std::string* path)
{
    *path = m_path;
    if (!IsURL(m_path))
        return true;
    std::string local = CMediaDownload::CachePath(CMediaDownload::MediaFolder(), m_path);
    if (local.empty()) {
        DebugTraceError("media: %s names no cacheable file\n", m_path.c_str());
        m_play->Report(kReportFailed, 0);
        return false;
    }
    if (CMediaDownload::HasSize(local, m_expectedSize)) {
        DebugTrace("DemoVideo size check Ok\n");
        *path = local;
        return true;
    }
    DebugTrace("Downloading demo video file\n");
    ShowInfo(u"Downloading Content...", 255);
    bool begun;
    {
        CTQLock lock(m_downloadLock);
        begun = m_download.Begin(local, m_expectedSize);
    }
    if (!begun) {
        m_play->Report(kReportFailed, 0);
        return false;
    }
    CTQMSG request(0, SURF_MSG_WIDGET_EVENT, 0, 1);
    request.PutU32(m_id);
    request.PutU32(kReportFileRequest);
    request.PutString(CTQString(m_path.c_str()));
    if (CSurfRoot* root = GetSurfRoot())
        root->SendToController(&request);
    return false;
}

void CSurfMediaPlayback::OnDataMessage(CTQMSG* msg)
{
    uint32_t kind = msg->GetU32();
    if (kind == kDataCommand) {
        uint32_t command = msg->GetU32();
        if (msg->GetError())
            return;
        CClientAudioPlayer* player = GetAudioPlayer();
        std::atomic<uint32_t>& state = m_play->m_state;
        if (command == kCommandStop) {
            m_play->CancelReplay();
            state.fetch_and(~kPlaying);
        } else if (command == kCommandPlay) {
            m_play->RestartStopwatch();
            if (player != nullptr)
                player->Resume();
            state.fetch_and(~kPaused);
            const bool wasPlaying = (state.fetch_or(kPlaying) & kPlaying) != 0;
            // A playback that was stopped and still ends: its thread plays
            // the file again (a play wiped out by its end left the movie
            // standing).
            if (!wasPlaying && m_playbackThread.IsRunning())
                m_play->AskReplay();
            // A paused playback goes on: its pictures change again.
            if (m_playbackThread.IsRunning() && !m_play->m_playbackOver.load() && !m_play->m_onClock.exchange(true)) {
                if (CSurfRoot* root = GetSurfRoot())
                    root->AddFrameRateClient(this, kFrameIntervalMs);
            }
            StartPlayback();
        } else if (command == kCommandPause) {
            if (player != nullptr)
                player->Pause();
            state.fetch_or(kPaused);
        }
        return;
    }
    if (kind != kDataChunk)
        return;
    uint32_t length = msg->GetU32();
    uint32_t total = msg->GetU32();
    if (msg->GetError() || length > static_cast<uint32_t>(msg->GetRemaining()))
        return;
    const uint8_t* bytes = msg->GetReadPointer();
    CMediaDownload::Result result;
    uint64_t received;
    {
        CTQLock lock(m_downloadLock);
        if (!m_download.IsOpen())
            return;
        result = m_download.Append(bytes, length, total);
        received = m_download.GetReceived();
    }
    OnProgress(received, total);
    if (result == CMediaDownload::Result::Done) {
        ShowInfo(u"", 0);
        m_play->m_state.fetch_or(kPlaying);
        StartPlayback();
    } else if (result == CMediaDownload::Result::Failed) {
        ShowInfo(u"", 0);
        m_play->Report(kReportFailed, 0);
    }
}

void CSurfMediaPlayback::OnProgress(uint64_t received, uint64_t total)
{
    if (!(m_play->m_state.load() & kPlaying) || total == 0)
        return;
    char text[64];
    std::snprintf(text, sizeof(text), "Transferring Content %.1f%%", double(received) * 100.0 / double(total));
    ShowInfo(std::u16string(text, text + std::strlen(text)), 255);
}

void CSurfMediaPlayback::ShowInfo(const std::u16string& text, int alpha)
{
    {
        CTQLock lock(m_infoLock);
        m_infoText = text;
        m_infoAlpha = alpha;
        m_infoDirty = true;
    }
    if (CSurfRoot* root = GetSurfRoot())
        root->Wake();
}

void CSurfMediaPlayback::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    {
        CTQLock lock(m_infoLock);
        if (m_infoDirty && m_pInfoText != nullptr) {
            m_infoDirty = false;
            static_cast<CMediaInfoText*>(m_pInfoText)->Show(m_infoText, m_infoAlpha, std::max(m_rect[0].dy / 12, 1));
        }
    }
    // Once the playback is over (the thread shows every picture before it
    // says so) or paused, the picture drawn now stays: no more frames
    // until a play. Said before the picture is taken: one that comes after
    // it asks for its own frame. A play comes under the render lock, as
    // drawing does.
    const bool still = m_play->m_playbackOver.load() || (m_play->m_state.load() & kPaused);
    if (still)
        m_play->m_onClock = false;
    const int l = ds->layout == 1 ? 1 : 0;
    UpdateMatrix(matrix, ds);
    CDrawOptions options;
    options.alpha = alpha;
    m_play->Draw(CTQRect(0, 0, m_rect[l].dx, m_rect[l].dy), ds, m_model, &options);
    if (still) {
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveFrameRateClient(this);
    }
}
