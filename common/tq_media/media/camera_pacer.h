// CCameraPacer: when a camera view's decoded pictures are shown, by their
// RTP timestamps (90 kHz).
//
// A stream with reordered (B) pictures may deliver them in bursts: a
// sender that sends each picture as its encoder hands it out sends a
// reference picture and the pictures before it at once, and the decoder
// then hands out two or three pictures within a millisecond. Shown as
// decoded, all but the last of a burst stand for no time at all.
//
// Each picture has a release time: when the packet arrived that let the
// decoder hand it out; and a ready time: its release time plus what the
// playback thread spent on it once free (decoding it, waiting for the view
// to take the one before), which delays it as much as the network would.
// A picture released less than half its timestamps' distance after the
// picture before it came with that picture (the rest of a burst); any
// other picture (a steady stream's, a late one's, a backlog's, a burst's
// first) begins a run. A picture that came with the one before well before
// its place by the runs before (the earliest of them) marks the stream as
// one that comes in bursts, for about a second.
// - A steady stream's run starts are shown at once, and a picture that
//   came with a late one is held its gap after that one was shown, no
//   later than its place: a steady stream (and one whose arrivals jitter
//   by less than half an interval) is shown as it is decoded, with no
//   latency added, loaded or not, and a late picture holds none after it.
// - A stream that comes in bursts is shown at its place by the latest of
//   the last few runs' first pictures (by their ready times), and each
//   picture no sooner than three quarters of its gap after the one before
//   reached the screen (the view tells the pacer, Shown). So a burst read
//   late holds the next one, and a picture shown late (held longer than
//   asked, decoded or drawn late on a busy machine) is caught up a quarter
//   interval at a time: no picture's stand is cut short to catch up. A
//   picture more than kCatchUpIntervals behind its place (a stalled
//   thread's backlog) goes at once.
// - No delay builds up from clock drift between camera and viewer: the
//   places come from the last few runs only. A picture is held for at most
//   one picture interval, and the playback thread decodes nothing while a
//   picture is held, so the held picture is always the newest decoded, and
//   the view is never more than one interval behind it.
//
// The picture interval is the smallest gap between successive timestamps
// (in output order, where they only grow) of the window: the timestamps'
// own figure, whatever the camera's rate. A timestamp that goes back or
// jumps ahead by more than kMaxGapTicks (a camera that restarted, a stream
// resumed after a pause), a new SSRC, or a picture whose timestamp the
// decoder lost starts the pacing afresh: the picture is shown at once.
//
// Ticks are the caller's milliseconds (TQGetTickCount), compared wrap-safe.
//
// Threads: one pacer belongs to the playback thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

class CCameraPacer {
public:
    // RTP video clock: 90 ticks a millisecond (RFC 3551).
    static constexpr uint32_t kTicksPerMs = 90;
    // Gaps of more than 2 s are a break in the stream, not a picture rate
    // (a key-frames-only view sees one picture a second from most cameras).
    static constexpr int32_t kMaxGapTicks = 2000 * int32_t(kTicksPerMs);
    // Pictures the interval and the pace of the pictures shown at once are
    // taken from: more than a burst's worth (three to five pictures), and
    // no more, so that the pace follows the stream within a fraction of a
    // second.
    static constexpr size_t kWindow = 8;
    // Pictures after the last early one (one that came with the picture
    // before, well before its place) for which the stream still counts as
    // one that comes in bursts: about a second.
    static constexpr uint32_t kBurstMemory = 3 * kWindow;
    // How far behind its place (in picture intervals) a picture of a
    // stream that comes in bursts may be and still be caught up gently.
    static constexpr double kCatchUpIntervals = 4;

    // The picture with this SSRC and timestamp, released at tick
    // `released`, ready at tick `ready` (`released` plus what the thread
    // spent on it once free: decoding it, waiting for the view to take the
    // one before) and decoded by tick `now`: how long (ms) to hold it
    // before it is shown; 0: show it now.
    uint32_t HoldMs(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t ready, uint32_t now);
    // The same for a picture whose timestamp is unknown: 0, and the pacing
    // starts afresh.
    uint32_t HoldUntimed();
    // The picture HoldMs was last asked about went to the view, or later
    // reached the screen, at tick `at`: the next picture's stand counts
    // from the last word. Without it, the pacer takes the end of the hold.
    void Shown(uint32_t at);
    // Forgets everything (a new session).
    void Reset();

    // The picture interval in RTP ticks (0 while unknown).
    uint32_t IntervalTicks() const;

private:
    // Starts the pacing afresh at this picture.
    void Start(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t ready, uint32_t now);
    // The hold of a picture `gap` ticks after the one before, the first of
    // a run or not; *early: it came with the one before more than half an
    // interval before its place.
    uint32_t PaceMs(uint32_t gap, uint32_t ready, uint32_t now, bool first, bool* early) const;

    struct Recent {
        int64_t ticks;  // the timestamp, counted on from the start
        uint32_t ready; // tick
        uint32_t gap;   // ticks from the picture before (0: none)
        bool first;     // released apart from the picture before: a run's first
        bool early;     // came with it, well before its place
    };

    bool m_started = false;
    uint32_t m_ssrc = 0;
    uint32_t m_lastTimestamp = 0;
    uint32_t m_lastReleased = 0;
    // When the last picture went to the view (tick).
    uint32_t m_lastShown = 0;
    int64_t m_ticks = 0;
    Recent m_recent[kWindow] = {};
    size_t m_count = 0;
    size_t m_next = 0;
    uint32_t m_sinceEarly = kBurstMemory;
};
