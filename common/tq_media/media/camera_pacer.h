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
// decoder hand it out. A picture released less than half its timestamps'
// distance after the picture before it came with that picture (the rest
// of a burst); any other picture (a steady stream's, a late one's, a
// backlog's, a burst's first) begins a run. A picture that came with the
// one before it is due its timestamps' distance after that one was shown,
// so a burst keeps its pace however late its first picture was read,
// decoded or drawn. A run's first picture is shown at once, unless the
// stream has lately come in bursts (pictures that came well before their
// place by the earliest of the last few runs' first pictures): then it is
// due at its place by the latest of them, so that a burst read late holds
// the next one rather than leave a picture standing for no time. In a
// stream that has lately come in steady pictures only, a picture that
// came with the one before is due no later than its place by the earliest
// of them: one read on time together with a late one is not held to the
// late one's pace, which would only move the late one's short stand to
// it. A due picture is held for at most one picture interval. So
// - a steady stream (and one whose arrivals jitter by less than half an
//   interval) is shown as it is decoded, with no latency added, loaded or
//   not: a late picture holds none after it;
// - a backlog (pictures that arrived while the view was busy) is never
//   paced: its pictures were released an interval apart;
// - no delay builds up from clock drift between camera and viewer or from
//   a late picture: only pictures that came before their place are held,
//   none longer than one interval. The playback thread decodes nothing while a
//   picture is held, so the held picture is always the newest decoded,
//   and the view is never more than one interval behind it.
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

    // The picture with this SSRC and timestamp, released at tick
    // `released` and decoded by tick `now`: how long (ms) to hold it before
    // it is shown; 0: show it now.
    uint32_t HoldMs(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t now);
    // The same for a picture whose timestamp is unknown: 0, and the pacing
    // starts afresh.
    uint32_t HoldUntimed();
    // The picture HoldMs was last asked about went to the view at tick
    // `at` (later than its hold ended when the view was still drawing the
    // one before). Without it, the pacer takes the end of the hold.
    void Shown(uint32_t at);
    // Forgets everything (a new session).
    void Reset();

    // The picture interval in RTP ticks (0 while unknown).
    uint32_t IntervalTicks() const;

private:
    // Starts the pacing afresh at this picture.
    void Start(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t now);
    // The hold of a picture `gap` ticks after the one before, the first of
    // a run or not; *early: it came with the one before more than half an
    // interval before its place.
    uint32_t PaceMs(uint32_t gap, uint32_t released, uint32_t now, bool first, bool* early) const;

    struct Recent {
        int64_t ticks;     // the timestamp, counted on from the start
        uint32_t released; // tick
        uint32_t gap;      // ticks from the picture before (0: none)
        bool first;        // released apart from the picture before: a run's first
        bool early;        // came with it, well before its place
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
};
