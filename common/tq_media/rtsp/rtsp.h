// CRTSP: the RTSP/1.0 client that receives a camera's (or the controller's
// audio) RTP stream, one packet per Receive.
//
// Three modes, fixed at construction:
// - RTSP mode: a TCP connection to the server; OPTIONS, DESCRIBE, SETUP,
//   PLAY, keep-alive (at half the session's time-out, 30 s when the
//   camera names none; GET_PARAMETER when its OPTIONS answer lists it, else
//   OPTIONS) and TEARDOWN; Basic or Digest (RFC 7616: qop "auth" with nc
//   and cnonce, opaque, MD5 or MD5-sess) authorisation on a 401. OPTIONS
//   and DESCRIBE follow 301, 302, 303 and 307 answers to their Location
//   (at most 3 hops; credentials go only to the same host). RTP comes over UDP to a pair of client ports
//   (transport 0; receiver reports go back from the second port) or
//   interleaved in the TCP connection (transport 1).
// - Relay mode (a relay socket given): RTP arrives through a punched relay
//   path; the client sends startup packets until media flows and then a
//   feedback packet (rate, last sequence, loss) at least every 5 s.
// - TURN mode (no relay socket, a relayed stream given): RTP arrives as the
//   stream's data blocks.
// In relay and TURN modes no RTSP request is made; set-up succeeds at once.
//
// The caller names the presentation URL and the URL of the one track it
// sets up. The DESCRIBE answer's session description is kept (GetSdp):
// when the camera refuses SETUP at the caller's track URL with 404, 454 or
// 459, SETUP is tried once more at the control URL of the first stream of
// the caller's own kind from it (ChooseSdpStream: video unless the caller
// wants sound, WantAudio).
// A URL may carry "user:password@" before its host; that part never goes
// on the wire in a request line and serves as the credentials when none
// were given. The URL is read as users type it (ReadRtspUrl); one without
// a scheme ("host[:port]/path") is dialled and named in requests as one
// with rtsp://, one without a path as given; a fragment is never sent.
// One that can never be dialled (another scheme, no host, an IPv6 host),
// and one too long for a request line, is refused before any look-up
// (IsUrlRefused). An empty SETUP URL, or one no request line can carry,
// gives way to that stream's control URL from the DESCRIBE answer; a
// description with streams but none of the caller's kind sets up nothing
// (HasNoStreamOfItsKind).
//
// Replies are judged by JudgeRtspReply (rtsp_reply.h): an error status
// fails DESCRIBE, SETUP and PLAY but not OPTIONS; a 401, or a 400 without a
// challenge, is answered once with credentials (Digest before Basic); a
// second 401 fails. A reply is whole when its header block has ended and
// the body its Content-Length announces has come, whatever the pauses
// between; one without its closing blank line stands after a 1 s pause
// when it can be told from one cut short (RtspAnswerStandsAsItIs), and
// what follows of it is passed over. A reply is given up after 10 s
// without a byte (its first byte included; the caller may allow a try
// more), and 60 s from its request.
// Datagrams are taken from the server's address (any port: cameras behind
// NAT or with separate senders do not send from their announced ports) or,
// in relay mode, from the addresses of the relay path; a client on a
// multicast group's socket takes every sender (AcceptAnySender). On a
// direct path, startup and feedback packets follow the port the camera
// actually sends from. In RTSP mode an RTCP BYE (from the server's address
// on the RTCP port, or on the interleaved RTCP channel; or on the RTP port
// or channel, RTCP multiplexed with RTP as RFC 5761 has it) that names the
// SSRC of the latest RTP packet ends the stream at once (HasEnded). A
// keep-alive GET_PARAMETER answered with an error status is sent as
// OPTIONS from then on.
//
// Threads: a client is used by the one thread that made it; Abort may be
// called from any thread to end a blocked wait (every later call fails).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/name_lookup.h"
#include "platform/os/socket.h"
#include "platform/os/wake.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_core/util/tqstring.h"
#include "tq_media/rtsp/rtsp_reply.h"

class CTURNStream;
struct SdpStream;

constexpr int kRtspTransportUdp = 0;
constexpr int kRtspTransportTcp = 1;
constexpr int kRtspTransportNone = 2;

constexpr uint16_t kRtspDefaultPort = 554;
constexpr int kRtspClientPortBase = 4232;
constexpr int kReceiverReportBytes = 56;
constexpr int kFeedbackBytes = 16;
constexpr int kStartupBytes = 16;
// Longest request text (request line, headers and the blank line).
constexpr size_t kRtspRequestBytes = 1024;

// The next client RTP port (the RTCP port is one above): 4232 upwards in
// steps of 2, wrapping after 5000 ports. Shared by every client.
int NextClientPort();

// A reply wait ends after this long without a byte (unless the caller set
// another limit: SetReplySilenceMs).
constexpr int kRtspReplySilenceMs = 10000;

// A session's end (Teardown) waits this long at most for the TEARDOWN's
// answer, and a stop this long at most for the rest of a SETUP answer on
// its way: a camera that never answers holds the client (its thread, its
// sockets) no longer, and the next session of its view starts after it.
constexpr int kRtspEndingReplyMs = 2000;
// Sessions that wait for their camera as they end, in the whole program:
// beyond these a session sends its TEARDOWN and closes without waiting, so
// that a controller sending its pages again and again (new view ids each
// time) cannot pile up threads and sockets in TEARDOWN waits.
constexpr int kRtspMaxSessionsEnding = 16;
// Sessions waiting for their camera as they end now (tests).
int RtspSessionsEnding();

// A presentation URL as users type it: blanks around it dropped, and
// "rtsp:" followed by none, one or two slashes (any case) read as
// "rtsp://"; blanks, control characters and bytes beyond ASCII inside it
// percent-encoded. Other text is kept as it is.
std::string ReadRtspUrl(std::string_view typed);

// Where a URL leads and how requests name it.
struct RtspUrlPlace {
    // The host to dial (a dotted quad without the trailing dot it may be
    // written with: an address, never looked up) and the port.
    std::string host;
    uint16_t port = kRtspDefaultPort;
    // The URL as request lines carry it: absolute ("rtsp://" in front of
    // one typed without a scheme), without its fragment.
    std::string uri;
};

// Why a URL (as ReadRtspUrl reads it, without credentials) can never be
// dialled, in words for the trace; empty when it can, with where it leads
// in *place (when given; port 554 unless the URL names one). The host and
// port end at the first "/", "?" or "#" (RFC 3986); a fragment ("#...")
// is the user's own and never part of the request. A word before the
// first colon is a scheme unless digits follow the colon up to the path
// (host:port); only rtsp is dialled. A URL without a scheme is
// "host[:port][/path][?query]". Refused: another scheme, however many
// slashes follow it; no host; an IPv6 address (in brackets or not: the
// client speaks IPv4 only); a host with a character no host name has (a
// blank inside it, now "%20").
std::string RtspUrlRefusal(const std::string& url, RtspUrlPlace* place);

// The Digest response (RFC 2617 without qop) as 32 lower-case hex digits.
std::string DigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& method, const std::string& uri, const std::string& nonce);
// The same with qop "auth" (nc as 8 hex digits, cnonce; qopAuth false: the
// form without qop) and MD5-sess (sess).
std::string DigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& method, const std::string& uri, const std::string& nonce,
                           const std::string& nc, const std::string& cnonce, bool qopAuth, bool sess);

// The receiver report with its SDES part, as sent to the server's RTCP port.
void BuildReceiverReport(uint8_t out[kReceiverReportBytes], uint32_t ownSsrc, const uint8_t senderSsrc[4],
                         uint32_t highestSequence);

// A request for a key picture behind the receiver report, as one compound
// RTCP packet: a picture loss indication (RFC 4585 6.3.1), or with fir a
// full intra request (RFC 5104 4.3.1) carrying firSeq. mediaSsrc: the
// stream's SSRC (the four bytes as received). Its length in out.
constexpr int kKeyFrameRequestBytes = kReceiverReportBytes + 20;
int BuildKeyFrameRequest(uint8_t out[kKeyFrameRequestBytes], uint32_t ownSsrc, const uint8_t senderSsrc[4],
                         uint32_t highestSequence, const uint8_t mediaSsrc[4], bool fir, uint8_t firSeq);

// The relay feedback packet: 0xFF, kbit/s, last sequence number, loss per
// mille (u32 little-endian each), three zero bytes.
void BuildFeedbackPacket(uint8_t out[kFeedbackBytes], uint32_t kbitRate, uint32_t lastSequence, uint32_t lossPerMille);

class CRTSP {
public:
    // ownPath / peerPath: the relay path's address pairs (null: zero-filled).
    // In RTSP mode the constructor connects to the URL's host (port 554
    // unless the host names one), unless dialNow is false: then Dial does,
    // once the caller has put the client where a stop can Abort it.
    CRTSP(const CTQString& url, const CTQString& setupUrl, int transport, const CTQString& user,
          const CTQString& password, platform::Socket relaySocket, const RelayPathPair* ownPath,
          const RelayPathPair* peerPath, CTURNStream* turnStream, bool dialNow = true);
    // Closes the client's own sockets (never the relay socket nor the stream).
    virtual ~CRTSP();
    CRTSP(const CRTSP&) = delete;
    CRTSP& operator=(const CRTSP&) = delete;

    // RTSP mode, made with dialNow false: looks the host up (through the
    // shared look-up service) and connects; Abort ends either wait at once.
    // true when connected (in the other modes, always).
    bool Dial();
    bool IsConnected() const;
    // RTSP mode: the URL can never be dialled (RtspUrlRefusal) or named in
    // a request (too long for a request line), so it was neither looked
    // up nor dialled, and never will be.
    bool IsUrlRefused() const { return !m_urlRefusal.empty(); }
    // Why, in words for the trace (empty when it is not refused).
    const std::string& GetUrlRefusal() const { return m_urlRefusal; }
    // How long a reply wait lasts without a byte (kRtspReplySilenceMs
    // unless set; at most the 60 s every reply has from its request).
    // Before the first request.
    void SetReplySilenceMs(int ms);
    int GetReplySilenceMs() const { return m_replySilenceMs; }
    // A reply wait ended for the silence limit: a camera that answers
    // later than that may play when the next try waits longer.
    bool RepliesFellSilent() const { return m_fellSilent; }
    bool Options();
    bool Describe();
    // The caller plays sound of a profile codec kind: the stream it sets
    // up when it names no track is the first audio stream (one of codec's
    // encoding where there is one), not the first video stream. Before
    // InitSession.
    void WantAudio(int codec)
    {
        m_wantAudio = true;
        m_wantCodec = codec;
    }
    // After Describe: the description's stream this client sets up (the
    // one whose control URL is the SETUP URL, else the first of the
    // caller's kind). false when the description has none.
    bool GetSetupStream(SdpStream* stream) const;
    // InitSession sent no SETUP: no track was named and the description's
    // streams hold none of the caller's kind. Trying again changes nothing
    // while the camera's description stays the same.
    bool HasNoStreamOfItsKind() const { return m_noStreamOfItsKind; }
    bool OpenClientPorts();
    bool InitSession();
    // One RTP packet into buffer: its length; 0 on time-out or failure.
    int Receive(uint8_t* buffer, int size, int timeoutMs);
    // The values the next receiver reports carry: the sender's SSRC (the
    // four bytes as received) and the highest sequence number.
    void SetReportState(uint32_t senderSsrc, uint32_t highestSequence);
    // RTSP mode over UDP: asks the camera for a key picture (a picture
    // loss indication, or with fir a full intra request) on its RTCP port;
    // the caller knows the camera takes it. Nothing waits for an answer.
    void RequestKeyFrame(bool fir);
    uint32_t GetKeyFrameRequests() const { return m_keyFrameRequests; }
    // The session's end, on the client's own thread, whatever ended it
    // (a stop, a failed set-up, a played session): a session the camera
    // set up (its SETUP answered with a Session id, or played) gets its
    // TEARDOWN, whose answer is waited for kRtspEndingReplyMs at most (not
    // at all while kRtspMaxSessionsEnding others wait); then the RTSP
    // connection closes and every later call fails. true when the
    // TEARDOWN was answered with success.
    bool Teardown();
    // Any thread: wakes a blocked wait on the RTSP connection, its name's
    // look-up or its connect; the client then fails every call.
    void Abort();
    // Any thread: the session is not to be played. A wait for the answer
    // to any request but SETUP and TEARDOWN ends at once and no such
    // request goes any more, while the connection stays: a session the
    // camera has set up (its SETUP answered with a Session id, its PLAY
    // perhaps not yet) still gets its Teardown, as one in play does,
    // rather than hold the camera (many take one session at a time) until
    // its own time-out. A SETUP answer on its way is read on for
    // kRtspEndingReplyMs at most (a camera that has set the session up
    // names it there), unless kRtspMaxSessionsEnding sessions already
    // wait as they end. Before the connection stands (Dial), its look-up
    // and its connect end at once, as with Abort.
    void StopSetUp();
    // RTSP mode: the stream is over for good (the connection failed or was
    // closed, and in UDP mode the RTP has stopped too; or the stream's
    // source said goodbye with an RTCP BYE), so a caller need not wait out
    // its silence time-out.
    bool HasEnded() const;
    // Relay mode on a socket bound to a multicast group: the group's
    // packets come from any sender.
    void AcceptAnySender();

    // Sends one request; with reply given, reads the reply into it. true for
    // a 2xx reply, and for any reply to a method whose status is not judged
    // (or a sent request when reply is null).
    bool RTSPExchange(const std::string& uri, const char* method, const std::string& extraHeaders, std::string* reply);

    // ---- state, for callers and tests ----
    int GetClientPort() const { return m_clientPort; }
    int GetServerPort() const { return m_serverPort; }
    int GetCSeq() const { return m_cseq; }
    int GetAuthMode() const { return m_authMode; }
    int GetRtcpInterval() const { return m_rtcpInterval; }
    const std::string& GetSessionId() const { return m_session; }
    const std::string& GetContentBase() const { return m_contentBase; }
    // The DESCRIBE answer's body (empty before DESCRIBE).
    const std::string& GetSdp() const { return m_sdp; }
    const std::string& GetUrl() const { return m_url; }
    const std::string& GetSetupUrl() const { return m_setupUrl; }
    uint32_t GetKeepAliveMs() const { return m_keepAliveMs; }
    // The keep-alive is GET_PARAMETER (the camera's OPTIONS answer lists it).
    bool KeepsAliveWithGetParameter() const { return m_getParameter; }
    uint32_t GetOwnSsrc() const { return m_ownSsrc; }
    int GetInterleavedChannel() const { return m_channel; }
    uint32_t GetLostCount() const { return m_lost; }
    uint32_t GetFeedbackCount() const { return m_feedbackSent; }

private:
    enum Mode { MODE_RTSP, MODE_RELAY, MODE_TURN };

    bool SendRequest(const std::string& uri, const char* method, const std::string& extraHeaders);
    bool Exchange(const std::string& uri, const char* method, const std::string& extraHeaders, std::string* reply,
                  bool staleAnswered);
    std::string Authorization(const std::string& uri, const char* method);
    void TakeChallenge(const RtspChallenge& challenge);
    // Connects to where m_url leads (the RTSP socket is replaced).
    bool Connect(const RtspUrlPlace& place);
    // Reads the caller's SETUP URL into the form requests carry (empty
    // when none is given or none can be sent); why it refuses the URL
    // (too long for a request line) or empty.
    std::string TakeSetupUrl();
    // After a reply: 1 it was a redirect and the client now talks to its
    // Location, 0 no redirect, -1 a redirect that cannot be followed.
    int FollowRedirect(const std::string& reply);
    // The control URL of the description's first stream of the caller's
    // kind, resolved (Resolved); when the description names none, empty,
    // or with orBase the base.
    std::string ControlUrl(bool orBase) const;
    // A control value resolved against Content-Base (else Content-Location,
    // else the URL), without a fragment.
    std::string Resolved(const std::string& control) const;
    // Reads the reply to the request with CSeq `cseq`, sent at tick `start`,
    // into reply (replies to earlier requests are passed over). false on
    // failure, or when no reply came within the deadline from `start`.
    bool ReadReply(std::string* reply, const char* method, int cseq, uint32_t start);
    // Takes one of the kRtspMaxSessionsEnding places of the sessions that
    // wait for their camera as they end (kept until the connection
    // closes); false when every place is taken.
    bool TakeEndingPlace();
    void LeaveEndingPlace();
    // Passes over what is left of an answer taken at a pause, up to the
    // next status line (true: it is at the front) or, in TCP mode, to an
    // interleaved frame that the frame reader takes first (false, as when
    // more bytes are needed).
    bool SkipAnswerTail();
    // Reads more bytes from the RTSP connection into the input buffer,
    // waiting up to ms; false on time-out, error or close, and with
    // stoppable once StopSetUp was called.
    bool FillInput(int ms, bool stoppable = false);
    size_t InputSize() const { return m_inEnd - m_inStart; }
    const uint8_t* Input() const { return m_in.get() + m_inStart; }
    void ConsumeInput(size_t n);
    void CloseRtsp();

    int ReceiveUdp(uint8_t* buffer, int size, int timeoutMs);
    int ReceiveInterleaved(uint8_t* buffer, int size, int timeoutMs);
    int ReceiveRelay(uint8_t* buffer, int size, int timeoutMs);
    // One datagram from the relay path: the peer's startup packet (0) or
    // an RTP packet (its length).
    int HandleRelayDatagram(const uint8_t* data, int n);
    // Before each read in RTSP mode: sender reports, receiver reports,
    // keep-alive, and (UDP) keep-alive replies drained.
    void Housekeeping();
    // RTSP mode: an RTP packet handed to the caller names the stream's
    // source (its SSRC; a camera may change it).
    void NoteRtp(const uint8_t* packet, int n);
    // UDP mode: the replies to keep-alives that the RTSP connection holds.
    void PassOverKeepAliveReplies();
    // A keep-alive's reply (its header block): an error status to
    // GET_PARAMETER turns the keep-alive to OPTIONS.
    void NoteKeepAliveReply(std::string_view reply);
    // RTSP mode: one RTCP datagram or interleaved frame from the server.
    void HandleRtcp(const uint8_t* data, size_t n);
    // Reads one datagram from the RTCP socket, when it holds one.
    void ReadRtcpSocket();
    void SendReceiverReport();
    bool SendRelay(const void* data, int n);
    void SendFeedback();
    bool FromServer(const platform::SockAddrV4& from) const;
    bool FromRelayPath(const platform::SockAddrV4& from) const;
    // Relay mode, direct path: replies go to the port the camera sends from.
    void FollowSender(const platform::SockAddrV4& from);

    Mode m_mode = MODE_RTSP;
    platform::SockAddrV4 m_server;
    platform::Socket m_rtsp = platform::kNoSocket;
    platform::Socket m_rtp = platform::kNoSocket;
    platform::Socket m_rtcp = platform::kNoSocket;
    std::string m_urlRefusal;
    // Where the URL leads, for Dial.
    RtspUrlPlace m_place;
    // Ends the wait for a look-up of the host (Abort).
    platform::LookupCancel m_lookupCancel;
    int m_replySilenceMs = kRtspReplySilenceMs;
    bool m_fellSilent = false;
    // An answer was taken at a pause without its blank line: what follows
    // of it is passed over.
    bool m_skipAnswerTail = false;
    bool m_controlClosed = false; // UDP: the server closed the RTSP connection
    uint32_t m_lastRtpTick = 0;
    bool m_anySender = false;
    int m_clientPort = 0;
    std::string m_url;
    std::string m_setupUrl;
    int m_cseq = 2;
    int m_transport = kRtspTransportTcp;
    std::string m_session;
    // The camera answered PLAY: the session is torn down even when the
    // camera named none.
    bool m_played = false;
    // The client holds a place among the sessions ending (TakeEndingPlace).
    bool m_endingPlace = false;
    uint32_t m_keepAliveTick = 0;
    int m_serverPort = 0;
    int m_rtcpInterval = 0;
    uint32_t m_reportTick = 0;
    uint8_t m_senderSsrc[4] = {0, 0, 0, 0};
    uint32_t m_highestSequence = 0;
    uint32_t m_ownSsrc = 0;
    uint8_t m_firSeq = 0;
    uint32_t m_keyFrameRequests = 0;
    int m_channel = 0;
    int m_rtcpChannel = 1;
    // The SSRC of the last RTP packet (as its bytes arrived), and whether
    // that source has said goodbye.
    uint32_t m_streamSsrc = 0;
    bool m_haveStreamSsrc = false;
    bool m_sourceBye = false;
    std::string m_user;
    std::string m_password;
    std::string m_contentBase;
    std::string m_contentLocation;
    std::string m_sdp;
    bool m_wantAudio = false;
    int m_wantCodec = 0;
    bool m_noStreamOfItsKind = false;
    uint32_t m_keepAliveMs = 30000;
    bool m_getParameter = false;
    bool m_keepAliveNow = false; // the refused keep-alive goes again at once
    int m_redirects = 0;
    int m_authMode = 0;
    RtspChallenge m_challenge;
    uint32_t m_nonceCount = 0;
    std::string m_cnonce;
    std::atomic<bool> m_aborted{false};
    // StopSetUp was called, and wakes the thread's wait (RTSP mode).
    std::atomic<bool> m_setUpStopped{false};
    platform::WakeEvent m_stopWake;
    // Guards m_rtsp against Abort while a redirect replaces the connection;
    // replaced sockets are closed with the client.
    std::mutex m_socketLock;
    std::vector<platform::Socket> m_replaced;
    // A socket whose connect is under way (m_socketLock), for Abort to
    // end it; its thread closes it.
    platform::Socket m_connecting = platform::kNoSocket;
    // Wakes a Receive that waits on a stream already over (m_socketLock).
    std::condition_variable m_abortWake;

    // Bytes read from the RTSP connection and not yet used: a reply's
    // tail, interleaved frames that came with it.
    std::unique_ptr<uint8_t[]> m_in;
    size_t m_inStart = 0;
    size_t m_inEnd = 0;

    // Relay mode.
    platform::Socket m_relay = platform::kNoSocket;
    RelayPathPair m_ownPath{};
    RelayPathPair m_peerPath{};
    uint32_t m_relaySent = 0;
    uint32_t m_relayReceived = 0;
    uint32_t m_lastSendTick = 0;
    bool m_haveSeq = false;
    uint32_t m_lastSeq = 0;
    uint32_t m_lost = 0;
    uint32_t m_counted = 0;
    uint32_t m_feedbackSent = 0;
    uint64_t m_rateBytes = 0;
    uint32_t m_rateTick = 0;

    CTURNStream* m_turn = nullptr;
};
