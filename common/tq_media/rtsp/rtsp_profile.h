// CRTSPProfile: the controller's description of one media stream (a camera
// or an audio stream it points the viewer to), and the form in which the
// viewer announces its own streams.
//
// Wire form inside a controller record, in this order: five strings (URL,
// SETUP URL, user name, password, a fifth text carried but not used); u32
// codec kind; u32 transport; u32 RTP payload type (negative: any); five u32
// values; u32 byte count and that many bytes (a byte block, padded to 4).
// For H.264 and H.265 the byte block holds the parameter sets that become
// the decoder's extradata.
//
// Codec kinds: cameras 1 Motion JPEG, 2 H.264, 3 VP8, 9 H.265; audio 4 Opus,
// 5 G.711 mu-law, 7 raw 16-bit PCM, 8 G.711 A-law. Transport: 0 RTP over
// UDP, 1 RTP interleaved in the RTSP connection, 2 none.
//
// Threads: a profile belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "tq_core/util/tqstring.h"

class CTQMSG;

// Codec kinds of a profile.
constexpr int kProfileCodecMJPEG = 1;
constexpr int kProfileCodecH264 = 2;
constexpr int kProfileCodecVP8 = 3;
constexpr int kProfileCodecOpus = 4;
constexpr int kProfileCodecMuLaw = 5;
constexpr int kProfileCodecPCM16 = 7;
constexpr int kProfileCodecALaw = 8;
constexpr int kProfileCodecH265 = 9;

class CRTSPProfile {
public:
    CRTSPProfile() = default;
    virtual ~CRTSPProfile() = default;
    CRTSPProfile(const CRTSPProfile& other);
    CRTSPProfile& operator=(const CRTSPProfile& other);

    // Reads the wire form at the record's position. false when the record
    // ends early or its byte count is beyond what remains;
    // the profile is then left as it was.
    bool Read(CTQMSG* msg);
    // Appends the wire form.
    void Write(CTQMSG* msg) const;

    const uint8_t* GetBlock() const { return m_block.get(); }
    uint32_t GetBlockLength() const { return m_blockLength; }
    // Replaces the byte block (a copy; n 0 removes it).
    void SetBlock(const uint8_t* data, uint32_t n);

    CTQString url;
    CTQString setupUrl;
    CTQString user;
    CTQString password;
    CTQString extra;
    int payloadType = 0;
    int codecKind = 0;
    int transport = 1;
    uint32_t values[5] = {0, 0, 0, 0, 0};

private:
    std::unique_ptr<uint8_t[]> m_block;
    uint32_t m_blockLength = 0;
};
