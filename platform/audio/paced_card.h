// A sound card stand-in that plays at an exact pace, for tests and
// benchmarks: what a player's output hands it is judged as a listener would
// hear it, against a clock the caller chooses.
//
// It is built as a card and its driver are: the card plays a ring of a few
// blocks, one block each period (the block's length at the card's own rate
// divided by its pace against the caller's clock); each time a block has
// been played the device thread is woken to fill the blocks that are free
// again from the output's queue, writing zeros for what the queue lacks (as
// an SDL callback must fill its whole buffer). The thread may wake late (a
// busy machine): a card whose ring ran empty meanwhile plays silence, an
// underrun. What the output can say it holds is its queue: the samples not
// yet copied into the ring.
//
// Time is the caller's (milliseconds as a double), so that a test or a
// benchmark can run minutes of sound in a moment.
//
// Threads: one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace platform {

class PacedCard {
public:
    // pace: the card's clock against the caller's (1.02: 2% faster);
    // blockFrames: a ring block's samples (mono 16-bit); ringBlocks: the
    // blocks of the ring; rate: the card's samples a second.
    PacedCard(double pace, int blockFrames = 256, int ringBlocks = 2, int rate = 16000);

    // The output's side: a buffer queued, the samples queued and not yet
    // in the ring, the buffers still (partly) queued, and the oldest queued
    // samples dropped until at most `keep` are left (the count dropped).
    void Queue(const int16_t* samples, size_t count);
    size_t Queued() const { return m_queued; }
    int QueuedBuffers() const { return int(m_queue.size()); }
    size_t DropOldest(size_t keep);

    // Plays what is due by `nowMs`. The card starts with the first buffer
    // queued. lateMs, when given, says how late the device thread wakes for
    // a block played at a given time (0: at once).
    void Run(double nowMs);
    void SetWakeDelay(std::function<double(double playedAtMs)> lateMs) { m_lateMs = std::move(lateMs); }

    // Counting starts and stops as the caller says (the sound a test
    // judges: not the silence before its first packet or after its last).
    void SetCounting(bool counting) { m_counting = counting; }

    // What the card played, from its first block on (TakePlayed hands it
    // over and forgets it: a card that plays for long keeps no more).
    const std::vector<int16_t>& Played() const { return m_played; }
    std::vector<int16_t> TakePlayed();
    // Samples the device thread has taken from the queue into the ring.
    uint64_t Taken() const { return m_taken; }
    // Where counting began and ended in Played().
    size_t CountFrom() const { return m_countFrom; }
    size_t CountTo() const { return m_countTo; }
    // Blocks the card found missing (underruns, each played as silence)
    // and the zeros the device thread wrote for an empty queue, while
    // counting.
    uint64_t Underruns() const { return m_underruns; }
    uint64_t ZerosWritten() const { return m_zeros; }
    // Times the zeros began (a silence the player wrote), while counting.
    uint64_t ZeroRuns() const { return m_zeroRuns; }
    // The ring's samples (what the card holds beyond the queue).
    size_t RingSamples() const { return m_ring.size() * size_t(m_blockFrames); }
    double PeriodMs() const { return m_periodMs; }

private:
    void Refill();

    const int m_blockFrames;
    const int m_ringBlocks;
    const double m_periodMs;
    std::function<double(double)> m_lateMs;
    bool m_started = false;
    bool m_counting = true;
    double m_nextPlay = 0;
    // When the device thread wakes next (<0: it sleeps until a block has
    // been played).
    double m_wakeAt = -1;
    std::deque<std::vector<int16_t>> m_queue;
    size_t m_offset = 0; // of the first queued buffer
    size_t m_queued = 0;
    std::deque<std::vector<int16_t>> m_ring;
    std::vector<int16_t> m_played;
    size_t m_countFrom = 0;
    size_t m_countTo = 0;
    bool m_countFromSet = false;
    uint64_t m_underruns = 0;
    uint64_t m_zeros = 0;
    uint64_t m_zeroRuns = 0;
    bool m_zeroBefore = false;
    uint64_t m_taken = 0;
};

} // namespace platform
