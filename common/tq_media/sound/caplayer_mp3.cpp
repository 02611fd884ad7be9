// The "MP3 Playback" thread of the audio player: the controller's clips,
// decoded by CMp3Decoder and played as mono 16-bit PCM.
#include <chrono>
#include <thread>

#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/mp3decode.h"

namespace {

// The thread keeps this few blocks ahead of the card, so that a removed
// clip goes quiet quickly.
constexpr int kBlocksAhead = 4;
constexpr int kThrottleStepMs = 10;
constexpr int kThrottleSteps = 100;
// The longest a finished clip's tail (at most kBlocksAhead frames of 1152
// samples, 0.6 s at 8,000 Hz) is waited for before the output stops.
constexpr uint32_t kDrainMaxMs = 3000;

} // namespace

uint32_t CClientAudioPlayer::ClipThreadLoop()
{
    CMp3Decoder decoder;
    bool ok = decoder.Open();
    for (;;) {
        Clip clip;
        {
            std::lock_guard<std::mutex> lock(m_clipLock);
            if (m_clips.empty() || m_quit || !ok) {
                // Decided under the queue lock, so that QueueClip either
                // finds the thread running or starts a new one.
                m_clips.clear();
                m_clipThreadRunning = false;
                return 0;
            }
            clip = std::move(m_clips.front());
            m_clips.pop_front();
        }
        PlayClip(decoder, clip);
        CTQMSG done(0, kAudioClipDoneCode, 0, 1);
        done.PutU32(clip.reportValue);
        done.PutU32(clip.clipId);
        Send(done);
    }
}

void CClientAudioPlayer::PlayClip(CMp3Decoder& decoder, const Clip& clip)
{
    m_decodingId = clip.clipId;
    auto current = [&] { return m_decodingId == int64_t(clip.clipId) && !m_quit; };
    bool opened = false;
    int openRate = 0;
    auto play = [&](const int16_t* samples, size_t n, int rate) {
        if (!current())
            return false;
        if (!opened || rate != openRate) {
            openRate = rate;
            opened = OpenOutput(MakePcmFormat(1, rate, 16), 100, 0, 0, false) == 1;
        }
        Write(reinterpret_cast<const uint8_t*>(samples), n * 2);
        for (int i = 0; i < kThrottleSteps && !m_quit && GetQueuedCount() > kBlocksAhead; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(kThrottleStepMs));
        return true;
    };
    decoder.DecodeClip(clip.bytes.data(), clip.bytes.size(), play, current);
    if (current()) {
        // The clip's tail is still at the card: let it play out before the
        // output stops, as a stop drops what is queued.
        for (uint32_t waited = 0; waited < kDrainMaxMs && current() && GetQueuedCount() > 0; waited += kThrottleStepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kThrottleStepMs));
    }
    m_decodingId = -1;
    StopOutput();
}
