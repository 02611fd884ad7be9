// Reading RTSP/1.0 replies (RFC 2326): the header block, the status code,
// header values and their quoted parameters, the body length, and the
// interleaved RTP frames ("$", channel, 16-bit length) that share the
// connection with replies in TCP mode.
//
// Header names are matched without regard to case and only at the start of
// a line of the header block (never inside a value or the body). Values
// end at CR or LF, leading blanks skipped, and are cut to 255 characters
// (the longest session id, realm or nonce the client keeps).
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

// The text between the two double quotes that follow `name=` in a header
// value (at most 255 characters); false when there is none.
bool GetQuotedParam(std::string_view value, std::string_view name, std::string* out);

// The decimal number behind `key` (for example "server_port=") in a value;
// fallback when there is none.
long GetNumberAfter(std::string_view value, std::string_view key, long fallback);

// The body length the reply announces: 0 without Content-Length, -1 for a
// value that is not a number or passes kRtspMaxBodyBytes.
long RtspContentLength(std::string_view reply);

// Bytes of whole interleaved frames at the front of data (each "$", channel,
// 16-bit big-endian length, the payload). An incomplete frame is not
// counted: *incomplete is then set.
size_t SkipInterleavedFrames(const uint8_t* data, size_t n, bool* incomplete);

// The challenge of a 401 reply as the client answers it: Digest when the
// server offers it with a nonce, else Basic when offered. 0 none usable,
// 1 Basic, 2 Digest; realm and nonce are filled from the chosen challenge.
int ChooseChallenge(std::string_view reply, std::string* realm, std::string* nonce);
