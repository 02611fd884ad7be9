// Reading RTSP/1.0 replies (RFC 2326): the header block, the status code,
// header values and their quoted parameters, the body length, and the
// interleaved RTP frames ("$", channel, 16-bit length) that share the
// connection with replies in TCP mode.
//
// Header names are matched without regard to case and only at the start of
// a line of the header block (never inside a value or the body). Values
// end at CR or LF, leading blanks skipped, and are cut to 255 characters
// (the longest session id, realm or nonce the client keeps); a URL's
// (GetUrlHeaderValue) is kept whole.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest header value kept.
constexpr size_t kRtspMaxValueChars = 255;
// A header block longer than this is not an RTSP reply worth reading.
constexpr size_t kRtspMaxHeaderBytes = 8192;
// Longest body read (and dropped) behind a reply: SDP descriptions are a
// few kilobytes.
constexpr size_t kRtspMaxBodyBytes = 65536;

// Whether text starts with prefix, letters compared without regard to case.
bool StartsNoCase(std::string_view text, std::string_view prefix);

// Bytes up to and including the blank line ending the header block, or 0
// while it is not all there.
size_t RtspHeaderEnd(std::string_view data);

// The status code of "RTSP/1.0 NNN ...", or -1 when the text does not start
// with an RTSP status line.
int RtspStatus(std::string_view reply);

// The value of the header `name` (given without the colon) in the header
// block of `reply`; false when there is none. `index` picks a later header
// of the same name (a server may offer several challenges).
bool GetHeaderValue(std::string_view reply, std::string_view name, std::string* value, int index = 0);
// The same for a header that names a URL (Content-Base, Content-Location,
// Location): kept whole, since a URL cut short leads elsewhere.
bool GetUrlHeaderValue(std::string_view reply, std::string_view name, std::string* value);

// The text between the two double quotes that follow `name=` in a header
// value (at most 255 characters); false when there is none.
bool GetQuotedParam(std::string_view value, std::string_view name, std::string* out);

// The decimal number behind `key` (for example "server_port=") in a value;
// fallback when there is none.
long GetNumberAfter(std::string_view value, std::string_view key, long fallback);

// The body length the reply announces: 0 without Content-Length, -1 for a
// value that is not a number or passes kRtspMaxBodyBytes.
long RtspContentLength(std::string_view reply);

// Some cameras never send an answer's closing blank line. Whether the
// answer held so far (its header block not ended) may be taken as it
// stands once the camera has paused: its lines have ended, it answers the
// request's CSeq (the line is there), it announces no body (no
// Content-Length, or 0), and it holds what its request needs: a successful
// DESCRIBE answer never (its SDP is still to come), a successful SETUP
// answer only with its Session and Transport lines (a 401 only with its
// challenge, a redirect only with its Location). A pause anywhere else
// (after the status line, between header lines) is a slow link, not the
// answer's end.
bool RtspAnswerStandsAsItIs(std::string_view held, std::string_view method, int cseq);

// Bytes of whole interleaved frames at the front of data (each "$", channel,
// 16-bit big-endian length, the payload). An incomplete frame is not
// counted: *incomplete is then set.
size_t SkipInterleavedFrames(const uint8_t* data, size_t n, bool* incomplete);

// A challenge as the client answers it.
struct RtspChallenge {
    int mode = 0; // 1 Basic, 2 Digest
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool qopAuth = false; // the server asks for qop "auth"
    bool sess = false;    // algorithm MD5-sess
    bool stale = false;   // the nonce went stale, the credentials were good
};

// The challenge of a 401 reply as the client answers it: Digest when the
// server offers it with a nonce (it never sends the password), else Basic
// when Basic is offered or a Digest challenge came without the nonce a
// response needs. 0 none usable (no challenge, or only Digest of an
// algorithm other than MD5 and MD5-sess), 1 Basic, 2 Digest; the rest of
// *out is filled from the chosen challenge.
int ChooseChallenge(std::string_view reply, RtspChallenge* out);
int ChooseChallenge(std::string_view reply, std::string* realm, std::string* nonce);

// Whether an error status fails a request of this method. DESCRIBE, SETUP
// and PLAY need their answer; many cameras answer OPTIONS and
// GET_PARAMETER (the keep-alive) with 404, 405 or 501, or with no status
// line one can read, and stream all the same, so those answers are taken
// whatever their status.
bool RtspStatusFailsMethod(std::string_view method);

// 301, 302, 303 and 307: the answer names another place (Location).
bool IsRtspRedirect(int status);

enum class RtspVerdict {
    Accept,    // the request succeeded
    Fail,      // the request failed
    Authorise, // send the request again with the chosen credentials
};

// What the client makes of the reply to one request (the whole table in
// one place, so that tests read it):
// - a reply that is not an RTSP status line fails, except for the methods
//   whose status is not judged (RtspStatusFailsMethod);
// - 401, and 400 "Bad Request" (cameras that answer a missing
//   Authorization header so), are a challenge unless the client already
//   answered one: Digest or Basic as ChooseChallenge picks, Basic when the
//   reply offers no challenge at all (a 400 only when there are credentials
//   to send); a second 401 fails (the caller answers a stale nonce once
//   more itself);
// - 2xx succeeds; any other status fails only the methods that
//   RtspStatusFailsMethod names.
// For Authorise, *challenge says how.
RtspVerdict JudgeRtspReply(std::string_view method, std::string_view reply, bool authorised, bool haveCredentials,
                           RtspChallenge* challenge);
