// Whole Motion JPEG (RFC 2435) pictures from a camera's RTP packets, with
// their JPEG headers rebuilt (rtp_jpeg.h).
//
// Threads: one object belongs to the playback thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tq_media/rtsp/depacketizer.h"
#include "tq_media/rtsp/rtp_jpeg.h"
#include "tq_media/rtsp/rtp_reorder.h"

constexpr int kMjpegPayloadType = 26;
constexpr size_t kMjpegFrameBytes = 256000;

// Gathers the fragments of RTP/JPEG pictures. The packets go through a
// CRtpReorderBuffer first, so that packets a link reordered within its
// reorder window come back in order and spoil nothing.
//
// A picture ends at its marker packet (RFC 2435: the last packet of a
// picture carries the marker bit) and is handed out then. A picture whose
// marker packet was lost, or from a camera that never sets the bit, ends
// when the next picture's first packet (fragment offset 0) arrives. A
// camera that sets the bit before its picture's end (a packet of the same
// timestamp goes on from where the picture stopped) has its pictures ended
// at the next one's first packet from then on; the picture cut short by
// the wrong marker has been handed out already.
//
// A lost packet spoils only the picture it belonged to, which is dropped
// whole (the scan data behind a hole cannot be read):
// - packets lost before a picture's first packet, right after a picture
//   that ended at its marker, were whole pictures: nothing is spoiled;
// - packets lost before a picture's first packet while another picture
//   had not ended took that picture's end: it is dropped;
// - packets lost before a later fragment took a middle or the end of the
//   picture in progress, or the first packet of a new one (the picture
//   after a marker, or after a lost end): that picture is dropped, and so
//   is the rest of its packets until the next picture's first.
// A picture whose fragments do not fit the frame buffer, or leave a hole
// or an overlap in its offsets, or whose header cannot be read, is dropped
// whole too.
//
// Q 128-255 carry the quantisation tables in the picture's first packet:
// two tables, or one that serves luminance and chrominance alike, of 8- or
// 16-bit entries. A sender may send the tables of a Q once and later
// pictures of that Q with none (length 0): those take the tables the Q
// brought last; a picture of such a Q whose tables never came, or of Q
// 255 without tables, is dropped.
//
// Pictures with restart markers (types 64-127) have the restart header
// skipped in each packet; a picture whose scan data ends without an EOI
// marker gets one.
class CMjpegAssembler {
public:
    // Packets this long or longer are not taken: an interleaved frame
    // carries at most 65535 bytes, a UDP datagram less.
    static constexpr int kMaxPacketBytes = 65536;

    CMjpegAssembler();
    virtual ~CMjpegAssembler() = default;
    CMjpegAssembler(const CMjpegAssembler&) = delete;
    CMjpegAssembler& operator=(const CMjpegAssembler&) = delete;

    // One RTP packet (header included) that arrived at tick `now`.
    void PushPacket(const uint8_t* packet, int length, uint32_t now);
    // The next whole picture at tick `now`, or null: a gap whose reorder
    // window has passed by then is given up. Call it after every push
    // until it returns null, and again once WaitMs has passed. The picture
    // is owned here and stays valid until the next call.
    const CDataPacket* PopPacket(uint32_t now);
    // Milliseconds from `now` until a held gap is given up; -1 when
    // nothing waits.
    int WaitMs(uint32_t now) const { return m_order.WaitMs(now); }

    // Pictures dropped for a lost packet or a bad header.
    int GetDropped() const { return m_dropped; }

private:
    enum class State {
        kIdle,     // no picture in progress: none yet, or the last ended
        kFilling,  // a picture in progress
        kSkipping, // the rest of a spoiled picture, until the next one's first packet
    };

    // One packet, in order; true when it completed a picture.
    bool Take(const uint8_t* packet, int length, uint16_t seq);
    // Packets before the one at `offset` (of the picture of `timestamp`)
    // were lost: spoils what they belonged to.
    void Lost(uint32_t offset, uint32_t timestamp);
    // Drops the picture in progress (counted) and skips its rest.
    void Spoil();
    bool StartPicture(const uint8_t* jpeg, int n, int* consumed);
    // Hands the picture in progress out (when it is whole).
    bool Complete();
    // Appends a fragment's scan bytes at their offset.
    void Append(const uint8_t* jpeg, int n, uint32_t offset, int used);

    // Q 128-255: the quantisation tables travel with the pictures.
    static constexpr int kInBandQs = 128;

    CRtpReorderBuffer m_order;
    std::unique_ptr<uint8_t[]> m_buffers; // two frame buffers: filling, done
    uint8_t* m_frame = nullptr;
    uint8_t* m_done = nullptr;
    size_t m_headerLength = 0;
    size_t m_length = 0; // header + scan bytes so far
    size_t m_doneLength = 0;
    uint32_t m_timestamp = 0; // of the picture in progress, or the one that ended last
    State m_state = State::kIdle;
    // The camera's marker bits end its pictures (until one comes early).
    bool m_markersTrusted = true;
    // The last picture ended at its marker.
    bool m_endedAtMarker = false;
    bool m_haveSeq = false;
    uint16_t m_lastSeq = 0;
    int m_dropped = 0;
    CDataPacket m_out;
    // The tables each in-band Q brought last, for pictures sent without.
    std::unique_ptr<JPEGTables[]> m_knownTables;
    bool m_tablesKnown[kInBandQs] = {};
};
