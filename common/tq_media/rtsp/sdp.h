// What the client takes from a DESCRIBE answer's session description (SDP,
// RFC 4566): its streams (kind, control URL of RFC 2326 C.1.1, formats),
// the one a receiver sets up, and for the first video stream the
// parameter sets the camera announces for it (sprop-parameter-sets of
// RFC 6184 for H.264; sprop-vps, sprop-sps and sprop-pps of RFC 7798 for
// H.265), for cameras that never send them in band; and whether it takes
// requests for a key picture (a=rtcp-fb of RFC 4585: "nack pli", or "ccm
// fir" of RFC 5104) for one of the stream's formats or all ("*").
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SdpVideo {
    // The a=control value of the video stream (or of the session when the
    // stream has none), as written.
    std::string control;
    // The parameter sets, each behind a four-byte start code (00 00 00 01),
    // in the order a decoder needs them (VPS, SPS, PPS); empty when the
    // description has none.
    std::vector<uint8_t> parameterSets;
    // The camera takes an RTCP picture loss indication / full intra request.
    bool pli = false;
    bool fir = false;
};

// The first "m=video" stream of sdp. codec is a profile codec kind (2 H.264,
// 9 H.265; others take no parameter sets). false without a video stream.
bool ParseSdpVideo(std::string_view sdp, int codec, SdpVideo* out);

// One payload format of a stream: its payload type and, from its
// a=rtpmap (for a static type without one, from RFC 3551's table), the
// encoding name as written, the clock rate and the channels (1 when the
// rtpmap names none; 0 rate and empty name when nothing says).
struct SdpFormat {
    int payloadType = -1;
    std::string encoding;
    int rate = 0;
    int channels = 1;
};

// One stream of a description: an m= line and its attributes.
struct SdpStream {
    std::string media; // "video", "audio", ... as written
    // The a=control value of the stream (or of the session when the
    // stream has none), as written.
    std::string control;
    // In the m= line's order.
    std::vector<SdpFormat> formats;
};

// The streams of sdp, in their order.
std::vector<SdpStream> ParseSdpStreams(std::string_view sdp);

// The format of stream that carries a profile codec kind's encoding (4
// opus, 5 PCMU, 7 L16, 8 PCMA; the first such), null when none does.
const SdpFormat* SdpFormatOfCodec(const SdpStream& stream, int codec);

// The stream a receiver sets up when it is named no track: the first
// stream of its own kind. The camera view's (audio false) is the first
// video stream; the audio receiver's (audio true) the first audio stream
// with a format of its codec kind's encoding, else the first audio
// stream. Its index in streams, -1 when there is none.
int ChooseSdpStream(const std::vector<SdpStream>& streams, bool audio, int codec);

// Where a URL's path begins: after its scheme's "://" (from the start when
// it has none) and its authority (user information, host, port), at the
// first "/", "?" or "#" (RFC 3986); the URL's length when nothing follows.
size_t UrlPathStart(std::string_view url);

// A control URL resolved against base (Content-Base, else Content-Location,
// else the request's URL): an absolute URL stands as it is, "*" is the base
// itself, a path from "/" replaces the base's path and query, and any other
// text is joined to the base with one "/".
std::string ResolveControlUrl(std::string_view base, std::string_view control);

// Standard Base64 (RFC 4648) decoded; false on a character outside the
// alphabet (blanks are skipped; decoding stops at '=').
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out);
