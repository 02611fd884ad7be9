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
// decoder hand it out. Over the last kWindow pictures, the latest release
// against its timestamp sets the pace: a picture is due at its timestamp
// plus that offset, which for a burst is the first picture's release plus
// the timestamps' distance from it. A picture that is due more than half a
// picture interval from now is held, for at most one interval; others are
// shown at once. So
// - a steady stream (and one whose arrivals jitter by less than half an
//   interval) is shown as it is decoded, with no latency added;
// - a backlog (pictures that arrived while the view was busy) is never
//   paced: its pictures were released long ago, and are due;
// - no delay builds up from clock drift between camera and viewer or from
//   a late picture: the offset is the latest of a few recent pictures only,
//   and no picture is held longer than one interval. The playback thread
//   decodes nothing while a picture is held, so the held picture is always
//   the newest decoded, and the view is never more than one interval
//   behind it.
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
    // Pictures the pace and the interval are taken from: more than a
    // burst's worth (three to five pictures), and no more, so that a late
    // picture sets the pace for a fraction of a second only.
    static constexpr size_t kWindow = 8;

    // The picture with this SSRC and timestamp, released at tick
    // `released` and decoded by tick `now`: how long (ms) to hold it before
    // it is shown; 0: show it now.
    uint32_t HoldMs(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t now);
    // The same for a picture whose timestamp is unknown: 0, and the pacing
    // starts afresh.
    uint32_t HoldUntimed();
    // Forgets everything (a new session).
    void Reset();

    // The picture interval in RTP ticks (0 while unknown).
    uint32_t IntervalTicks() const;

private:
    // Starts the pacing afresh at this picture.
    void Start(uint32_t ssrc, uint32_t timestamp, uint32_t released);

    struct Recent {
        int64_t ticks;     // the timestamp, counted on from the start
        uint32_t released; // tick
        uint32_t gap;      // ticks from the picture before (0: none)
    };

    bool m_started = false;
    uint32_t m_ssrc = 0;
    uint32_t m_lastTimestamp = 0;
    int64_t m_ticks = 0;
    Recent m_recent[kWindow] = {};
    size_t m_count = 0;
    size_t m_next = 0;
};
