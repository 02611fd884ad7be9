// CSurfRTSP: the widget that shows one camera (surf type 19).
//
// The record carries a stream profile (URL, credentials, codec, payload
// type, transport). While the view is visible and enabled, its "RTSP
// Playback" thread runs one RTSP session after another (CRTSP), decodes
// Motion JPEG, H.264, H.265 or the viewer's own VP8 packets and copies each
// picture into the view's render object; the main thread uploads and draws
// it with the surf's zoom and the style's rotation. The view reports the
// stream state (20217), bit and frame rate (20218) and the picture size
// (20221), shows statistics in a child text surf (type 38) when the
// controller makes one, and draws the controller's labelled boxes over the
// picture (CVideoMetaData). A stream can change the state and the size
// from picture to picture (sessions that break off, Motion JPEG of many
// sizes): each goes at most once a second, the newest always. Made inside a floor plan's overlay, it also
// feeds the video map that the overlay names: the map draws the same
// picture over its grid.
//
// Port mode (style 0x80000) binds a UDP socket at 9500 + the style's top
// byte (signed) and plays the RTP that the controller's announced source
// sends there (from any port of its host); relayed-path mode (0x40000)
// first opens a relay path in the "STUN Thread" and sends it to the
// controller (20300).
//
// A session that showed no picture (set-up refused, nothing came) makes
// the next one wait 1, 2, 4 ... up to 30 s (CRetryBackoff; a picture or a
// new record resets it); one that a silent reply ended lets the next wait
// twice as long for a reply (10, 20, 40, then 60 s). A URL that can never
// be dialled (another scheme, no host, an IPv6 host) is refused at once
// and not tried again until a new record comes. When a session ends
// its last picture is released and the view redrawn, so a stopped stream
// leaves the view empty.
//
// Threads: records, properties, messages and the draw run on the shell's
// threads under the root's render lock; the playback thread never takes
// that lock, and nothing there waits for a camera. Everything the
// playback thread touches lives in a CRtspViewCore that the view and the
// running thread own together (std::shared_ptr): the run flags, the render
// object and the decoders (m_objectLock, which nothing holds while it
// waits for the thread), the info text's string (m_infoLock), the client
// in use (CRtspClientInUse, so a stop can end a blocked wait) and the
// statistics. The "STUN Thread" shares a CRtspStunPath with the view the
// same way.
//
// A session ends the same way whatever ends it (the view disabled or
// hidden, a record read again, a disconnect, the view discarded, the
// program's end): the run bit is cleared, and the playback thread, which
// alone knows whether its session is in play, ends one in play with its
// TEARDOWN once it sees the stop (one receive wait at most), while a
// client still setting its session up stops waiting at once (that wait is
// the camera's to prolong) and tears down a session its camera has set
// up (rtsp_session_end.h: the audio receiver's sessions end the same way).
// The TEARDOWN's answer is waited for 2 s at most, and not at all while
// 16 other sessions of the program wait for theirs.
// Nothing waits for the thread: a camera that answers a byte a second
// would hold the tree's changes (and the drawing) under the render lock
// for seconds a view. Where the view goes on (a record read again, a disconnect), a thread
// still running keeps its core, cut off from the view and the root, and
// finishes on it; the view goes on with a fresh core, whose thread waits
// for the old one's end before its first session (CRtspThreadEnd), as does
// the thread of a view made again with the id of a discarded one: a view
// has at most one thread ending a session, however fast records come. The last thread out
// frees what a core held. GL objects are released on the main thread only
// (the root's deferred release), or, for a core left to its thread,
// through the GL release queues.
#pragma once

#include "tq_cfgdata/planlayout.h"
#include "tq_media/media/video_decoder.h"
#include "tq_surf/surf.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_core/os/tqthread.h"
#include "tq_media/rtsp/retry_backoff.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/rtsp/rtsp_session_end.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CH264Decoder;
class CVideoMetaData;
class CRTSP;
class CRtspPlayback;
class CRtspViewCore;
class CSurfText;
class CTURNStream;
class CTurboJPEGDecoder;

constexpr uint16_t kMsgRtspState = 20217;
constexpr uint16_t kMsgRtspStats = 20218;
constexpr uint16_t kMsgRtspVideoSize = 20221;
constexpr uint16_t kMsgRtspStunData = 20300;
constexpr int kRtspPortModeBase = 9500;
constexpr int kRtspStatsEntries = 75;
constexpr uint32_t kRtspWindowMs = 5000;
// How long a new picture waits for the one before it to be drawn, and how
// recent a draw must be for it to wait at all.
constexpr int kRtspShowWaitMs = 50;
constexpr uint32_t kRtspDrawnRecentlyMs = 1000;
// While a picture waits, the playback thread reads the socket this often
// (the packets are queued for later), and it stops waiting once the
// oldest queued packet is this old: a stream that is ahead of the drawing
// by more has its pictures replace each other rather than fall behind.
constexpr int kRtspReadWhileWaitingMs = 5;
constexpr uint32_t kRtspBehindMs = 100;

// Style bits of the camera view.
enum : uint32_t {
    kRtspStyleRotate180 = 0x10000,
    kRtspStyleRelayedPath = 0x40000,
    kRtspStylePortMode = 0x80000,
    kRtspStyleRotate90 = 0x100000,
    kRtspStyleDecoderFailed = 0x200000,
    kRtspStyleKeyFramesOnly = 0x400000,
    kRtspStyleRotate270 = 0x800000,
};

// Properties of the camera view (SetProperty).
enum {
    kRtspPropEnabled = 0x20000,   // the view may play (0 stops it)
    kRtspPropMarked = 0x200000,   // sets or clears kRtspStateMarked
    kRtspPropPicture = 0x4000000, // animates the picture parameter
};

// State bit of the camera view, set and cleared by the controller.
constexpr uint32_t kRtspStateMarked = 0x8000;

// Run flags.
enum : uint32_t {
    kRtspRun = 1,
    // Set and cleared by the playback thread only: a stop never decides by
    // it (see CRtspViewCore::StopSession).
    kRtspSessionOpen = 2,
    kRtspEnabled = 4,
    kRtspActive = 8,
    kRtspRecordRead = 0x10,
    kRtspUploadPending = 0x20,
    kRtspFirstPicture = 0x40,
};

// Animation kinds of the view.
enum : int {
    kAnimRtspPicture = 29,
    kAnimRtspZoom = 86,
    kAnimRtspViewX = 87,
    kAnimRtspViewY = 88,
    kAnimRtspRotation = 89,
};

// What a camera view shares with one kind of its threads: the view holds
// one share, each running thread another (std::shared_ptr), so that
// neither ever waits for the other.
//
// While the view holds it, the object reaches the root (reports, redraws,
// deferred releases) under m_rootLock; Unlink, called as the view leaves
// the object to its threads, clears that link under the same lock, so a
// thread finishing afterwards never calls into a root that may be gone. A
// thread holds m_rootLock only for short calls that the main thread makes
// itself too (a report's send, a wake, a deferred release), never across a
// wait for its camera. Objects left to running threads are listed, so that
// the program's end can wait for them. Lock order: the list's lock, then
// an object's other locks; m_rootLock after any of those, and before the
// list's lock (Unlink) alone.
class CRtspThreadShare {
public:
    explicit CRtspThreadShare(uint32_t id) : m_id(id) {}
    virtual ~CRtspThreadShare();
    CRtspThreadShare(const CRtspThreadShare&) = delete;
    CRtspThreadShare& operator=(const CRtspThreadShare&) = delete;

    uint32_t GetId() const { return m_id; }

    // Waits up to `ms` for the threads of every object left to them,
    // cutting their waits for a camera short half-way (AbortWaits); true
    // when none is left. The program's end, after the tree.
    static bool WaitForFinishing(uint32_t ms);

protected:
    using Share = std::shared_ptr<CRtspThreadShare>;

    // Starts proc on a share of `self`; the thread takes it (TakeShare)
    // and then sets its entered flag.
    static void StartThread(const Share& self, CTQThread* thread, TQThreadProc proc, size_t stackSize, const char* name,
                            std::atomic<bool>* entered);
    static Share TakeShare(void* param);

    // The view leaves the object (main thread): the root link is cut;
    // unless `lastShare` (no thread holds it), the object is listed among
    // those whose threads still finish.
    void Unlink(bool lastShare);
    // The first step of every derived destructor: the program's end, which
    // may be calling AbortWaits on the objects listed, leaves this one
    // alone from then on. The object stays listed until the base
    // destructor, once everything the derived object held (GL names among
    // it) is gone, so that the end never outruns what is still freed.
    void EndAborts();
    // The program's end: cuts short what a thread waits for, if it can.
    virtual void AbortWaits() {}

    // Calls f(root) while the view holds the object, under m_rootLock
    // (root null where there is none yet); false when the link is cut.
    // What changes inside f changes together with what the view is told.
    template <class F>
    bool UnderRootLink(F&& f);
    // The same with a root only.
    template <class F>
    void WithRoot(F&& f);
    bool SendReport(CTQMSG* msg);

    const uint32_t m_id;
    // The view's parent, named in the reports (set by the view).
    std::atomic<uint32_t> m_parentId{0};

private:
    // Takes the object off the list of those whose threads still finish.
    void Unlist();

    std::mutex m_rootLock;
    bool m_rootLinked = true;
    bool m_finishing = false; // listed (m_rootLock)
    bool m_ending = false;    // destroyed: no AbortWaits (the list's lock)
};

// The relay path of a view in relayed-path mode: the "STUN Thread" opens
// it and reports it to the controller (20300); the view adopts the socket
// and the endpoint (Take). Made with the view; the thread runs on a share
// of it, so that a record read again leaves it running for the view.
class CRtspStunPath final : public CRtspThreadShare {
public:
    explicit CRtspStunPath(uint32_t id) : CRtspThreadShare(id) {}
    ~CRtspStunPath() override;

    // Main thread, the thread not running: starts it; parentId is named
    // in its report.
    static void Start(const std::shared_ptr<CRtspStunPath>& self, CTQThread* thread, uint32_t parentId);
    // Main thread: once the thread has ended, its socket (kNoSocket when
    // every try failed; the caller then owns it) and endpoint; false until
    // then, and after the result was taken.
    bool Take(platform::Socket* socket, RelayPathPair* endpoint);
    // The view goes (main thread; see Unlink). A socket it never took is
    // closed with the object.
    void CutOff(bool lastShare) { Unlink(lastShare); }

private:
    static uint32_t ThreadProc(void* param);
    void Run();

    std::atomic<bool> m_entered{false};
    std::mutex m_lock; // the result below
    platform::Socket m_socket = platform::kNoSocket;
    RelayPathPair m_endpoint{};
    bool m_done = false;
};

// A relay socket that the view and the cores playing over it share: closed
// when the last of them lets it go, so that a thread left playing on a
// core never reads a closed (or reused) descriptor.
class CRtspPathSocket {
public:
    explicit CRtspPathSocket(platform::Socket socket) : m_socket(socket) {}
    ~CRtspPathSocket()
    {
        if (m_socket != platform::kNoSocket)
            platform::Close(m_socket);
    }
    CRtspPathSocket(const CRtspPathSocket&) = delete;
    CRtspPathSocket& operator=(const CRtspPathSocket&) = delete;

    platform::Socket Get() const { return m_socket; }

private:
    const platform::Socket m_socket;
};

// What a camera view shares with its playback thread (see the file's
// opening comment). The view holds one share; the thread another, taken at
// its start. Lock order: m_objectLock before m_shownLock (the draw's
// upload); the root link's lock after any of the others.
class CRtspViewCore final : public CRenderObjectOwner, public CRtspThreadShare {
public:
    explicit CRtspViewCore(uint32_t id);
    ~CRtspViewCore() override;

    // ---- CRenderObjectOwner (any thread) ----
    CRenderObject* GetRenderObject() override;
    void ReleaseRenderObject(CRenderObject* object) override;
    void SetRenderObject(CRenderObject* object) override;
    CRenderObject* AllocRenderObjectYUV() override;
    int GetOwnerKind() override { return 3; }

    // Starts the playback thread on a share of `self` (main thread).
    static void StartPlaybackThread(const std::shared_ptr<CRtspViewCore>& self, CTQThread* thread)
    {
        {
            std::lock_guard<std::mutex> lock(self->m_stageLock);
            self->m_loopDone = false;
        }
        StartThread(self, thread, PlaybackThreadProc, 128000, "RTSP Playback", &self->m_playbackEntered);
    }
    // Sets the run bit again (main thread); false when the playback thread
    // has left its loop (or will never enter it): it ends without seeing
    // the bit, so the view starts another.
    bool Resume();

    // Stops the session (main thread): clears `flags` (kRtspRun among
    // them) from the run flags. When the run bit was set, a client still
    // setting its session up stops waiting (StopSetUp), and a session in
    // play is left to end with its TEARDOWN: the thread decides which by
    // its own state.
    // Never waits.
    void StopSession(uint32_t flags);
    // The view goes, or leaves the core to its thread (main thread): the
    // core is cut off from the root and its session stopped as above.
    // `lastShare`: no thread holds the core. Returns the run flags as they
    // were when the thread's reports stopped reaching the controller.
    uint32_t CutOff(bool lastShare);
    // A fresh core for a view that left `old` to its thread (main thread),
    // given what CutOff returned: what the view shows and has reported
    // goes on (flags, picture, sizes, texts); its sessions start anew. The
    // picture is shared, one reference each.
    static std::shared_ptr<CRtspViewCore> Succeed(CRtspViewCore& old, uint32_t flags);

    // Decoded picture (playback thread, or the view's sink): crops raised
    // to the floors, copied into the render object, reported.
    void OnPicture(YUVFrame* frame);

private:
    friend class CSurfRTSP;
    friend class CRtspPlayback;

    static uint32_t PlaybackThreadProc(void* param);
    void PlaybackLoop();
    // Playback thread, first: waits for the thread of the core this one
    // succeeded to end (a stop ends the wait). true when the thread then
    // goes on to its sessions; false when it was stopped first.
    bool WaitForPredecessor();
    // Playback thread: whether the loop goes on to another session; when
    // not, the loop is left for good (m_stageLock, against Resume).
    bool StaysInLoop();
    bool Running() const { return (m_runFlags.load() & kRtspRun) != 0; }
    // Wakes a wait of the client in use for its camera; the client fails
    // from then on.
    void AbortClient();
    // Stops a client whose session is not in play (CRTSP::StopSetUp): its
    // wait ends at once, and a session its camera has set up still gets
    // its TEARDOWN.
    void StopSetUp();
    void AbortWaits() override { AbortClient(); }
    platform::Socket RelaySocket() const { return m_relaySocket ? m_relaySocket->Get() : platform::kNoSocket; }
    int RotationCode() const;

    // Reports (any thread).
    // fromRecord: the controller's record ended the session (the state
    // goes at once); else the stream changed it, and a stream that ends
    // its sessions one after another would send two a session: the newest
    // state goes, at most once a second for the view (as the size does).
    void ReportActive(bool active, bool fromRecord = false);
    void ReportSize(int width, int height);
    void CountBytes(int bytes);
    void UpdateInfoText();
    void SetInfoText(const std::string& text);
    void RequestRedraw();
    // A new picture: only the view is drawn again where the root can.
    void RequestPictureRedraw();
    // Playback thread, before a new picture replaces the one in the render
    // object: while the view is being drawn, waits (kRtspShowWaitMs at
    // most) until the picture there went up, so that every picture is
    // shown while the drawing keeps up with the stream. The session in
    // play (m_session) keeps reading meanwhile, so that a window drawing
    // slower than the stream loses pictures, never packets.
    void WaitForShownPicture();

    // The profile the thread plays: a copy the view makes before it starts
    // the thread.
    std::unique_ptr<CRTSPProfile> m_profile;
    std::atomic<uint32_t> m_runFlags{kRtspEnabled};
    // Counts the stops of sessions (StopSession with the run bit set): a
    // session that a stop ended is neither a success nor a failure.
    std::atomic<uint32_t> m_stops{0};
    // The style word as the threads read it: stored with every SetStyle on
    // the main thread. The playback thread only adds
    // kRtspStyleDecoderFailed to it; the main thread folds that bit into
    // the style on its next visibility pass.
    std::atomic<uint32_t> m_playbackStyle{0};
    CRenderObject* m_renderObject = nullptr; // one reference; m_objectLock
    std::unique_ptr<CH264Decoder> m_h264;    // m_objectLock for create / delete
    std::unique_ptr<CTurboJPEGDecoder> m_jpeg;
    std::mutex m_objectLock;
    // The view's zoom, centre and rotation, for a render object the thread
    // makes (the view stores them as they change).
    std::atomic<int> m_zoom{1000};
    std::atomic<int> m_viewX{500};
    std::atomic<int> m_viewY{500};
    std::atomic<int> m_rotationDegrees{0};
    std::atomic<int> m_reportedWidth{320};
    std::atomic<int> m_reportedHeight{240};
    std::atomic<int> m_vp8Rotation{0};
    uint8_t m_cropFloor[4] = {0, 0, 0, 0}; // set while no thread runs
    // The view has its info text child.
    std::atomic<bool> m_hasInfoText{false};
    // A floor plan's video map that shows this view's picture; not owned,
    // it detaches itself when it goes. The playback thread reads it to
    // choose how a new picture is redrawn.
    std::atomic<CRenderDelegate*> m_videoTarget{nullptr};
    // The path the thread plays over, copied by the view before it starts
    // the thread: the relayed stream (one reference of the core's own), the
    // relay socket (a share of the view's), the two endpoint blocks.
    CTURNStream* m_turnStream = nullptr;
    std::shared_ptr<CRtspPathSocket> m_relaySocket;
    RelayPathPair m_sourceAddress{};
    RelayPathPair m_localEndpoint{};
    // Signalled when this core's playback thread ends; made at its start.
    std::shared_ptr<CRtspThreadEnd> m_threadEnd;
    // The end of the thread this core's thread follows: the view's thread
    // before it (or that of a view with the same id that was discarded),
    // so that a view has at most one thread ending a session (its
    // TEARDOWN, a camera's slow answer) while the next waits, and two
    // threads never read one relay path. Set by the main thread before
    // this core's thread starts; read-only after.
    std::shared_ptr<CRtspThreadEnd> m_busyUntil;
    // Whether the thread has left its loop for good, or never entered it
    // (the thread sets it; the main thread reads it, and clears it as it
    // starts a thread).
    std::mutex m_stageLock;
    bool m_loopDone = false;
    // The session the playback thread is running (that thread only).
    CRtspPlayback* m_session = nullptr;

    // The last upload (tick) and its signal to a waiting playback thread.
    std::atomic<uint32_t> m_lastUploadTick{0};
    std::mutex m_shownLock;
    std::condition_variable m_shown;

    // Counts ReportActive(true), which every shown picture makes: a session
    // that moved it worked.
    std::atomic<uint32_t> m_pictureMarks{0};
    // The wait between failing sessions and the silence limit of the next
    // one's replies; reset by a new record.
    CRetryBackoff m_retry;
    // The profile's URL can never be dialled (RtspUrlRefusal): set by the
    // playback thread, which then ends; no thread starts again until a new
    // record clears it.
    std::atomic<bool> m_urlRefused{false};
    // The relayed path was used up by a session that ended: the view
    // closes it, so that the next start opens a fresh one.
    std::atomic<bool> m_pathSpent{false};

    // The client in use, for a stopping thread, and whether its session is
    // in play (set by the playback thread once the camera has answered its
    // PLAY): a stop cuts the waits only of a client that is not.
    CRtspClientInUse m_client;

    // Set by the thread as it takes its share.
    std::atomic<bool> m_playbackEntered{false};

    // Statistics (playback thread; the frame count also from the draw).
    mutable std::mutex m_statsLock;
    std::string m_codecName = "UNKNOWN";
    struct StatsEntry {
        uint32_t tick;
        uint32_t bytes;
    };
    StatsEntry m_stats[kRtspStatsEntries] = {};
    int m_statsIndex = 0;
    uint64_t m_windowBytes = 0;
    uint32_t m_windowStart = 0;
    uint32_t m_frames = 0;
    uint32_t m_frameWindowStart = 0;
    int m_kbitRate = 0;
    int m_frameRate = 0;

    mutable std::mutex m_infoLock;
    std::string m_info;
    bool m_infoDirty = false;
};

class CSurfRTSP : public CSurf, public CRenderObjectOwner, public CVideoDecoderSink, public CPlanVideoSource {
public:
    CSurfRTSP(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfRTSP() override;

    // ---- CSurf ----
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetRotation(int axis, int degrees) override;
    int GetRotation(int axis) override;
    CSurf* CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1) override;
    int SetAlphaAndRedraw(int alpha, int noRedraw) override;
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    CRenderObject* GetRenderObject() override;
    void ReleaseRenderObject() override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // The picture (or the placeholder) and the labelled boxes fill the
    // view, cropped to it.
    int GetPaintArea(int layout, CDXYRect* area) override;
    void SetZoom(int scale, int x, int y, int offsetX, int offsetY, int layout) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void UpdateVisibility() override;
    void SetStyle(uint32_t style) override;
    void OnDisconnect() override;
    // Discarded: the session ends as when the view goes (see the
    // destructor), so that a view made again with the same id before the
    // main loop deletes this one follows its thread.
    void OnDetach() override;
    void OnStreamInfo(CTQMSG* msg) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void OnDataMessage(CTQMSG* msg) override;
    void SetRenderSink(CRenderDelegate* target) override;

    // ---- CPlanVideoSource (main thread, render lock held) ----
    bool PrepareFrame() override;
    bool DrawPicture(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                     int vertexCount) override;
    void DetachRenderSink() override;

    // ---- CRenderObjectOwner ----
    void ReleaseRenderObject(CRenderObject* object) override;
    void SetRenderObject(CRenderObject* object) override;
    CRenderObject* AllocRenderObjectYUV() override;
    int GetOwnerKind() override { return 3; }

    // ---- CVideoDecoderSink ----
    void OnFrame(const YUVFrame* frame) override;

    // ---- seen by tests ----
    uint32_t GetRunFlags() const;
    const CRTSPProfile* GetProfile() const { return m_profile.get(); }
    // A playback thread runs for the view (not one it left on a core of
    // its own).
    bool IsPlaying() { return m_playbackThread->IsRunning(); }
    int GetRelayPort() const;
    std::string GetCodecName() const;
    std::string GetInfoString() const;
    int GetViewX() const { return m_viewX; }
    int GetViewY() const { return m_viewY; }
    int GetZoom() const { return m_zoom[0]; }
    const CVideoMetaData* GetMetaData() const { return m_metaData.get(); }
    CRenderDelegate* GetVideoTarget() const;

    // Decoded picture (playback thread, or the sink): see CRtspViewCore.
    void OnPicture(YUVFrame* frame);

    // Waits up to `ms` for the threads that camera views left behind (the
    // views gone, records read again) to end; true when none is left. The
    // program's end, after the tree.
    static bool WaitForFinishingViews(uint32_t ms);

private:
    // Stops the session for a new record or a disconnect, and never waits:
    // a playback thread still running keeps the core it runs on, cut off
    // from the view, and the view goes on with a fresh one.
    void LeaveSessionToItsThread();
    // Starts the playback thread on copies of the profile and the path.
    void StartPlayback();
    void StartStunThread();
    // Port mode: the UDP socket at 9500 + the style's top byte (signed).
    void BindPortModeSocket();
    // Adopts the STUN thread's socket and endpoint, and drops a path that
    // a finished playback used up.
    void TakeStunResult();
    // Main thread, m_objectLock held: lets the decoder retire its pictures
    // and uploads the newest frame, counting it for the frame rate.
    void UploadNewestFrame();
    // Applies zoom and centre to the render object (zoom raised to 1000,
    // centre kept inside the picture); false when there is no object yet.
    bool ApplyView();
    // Stores zoom, centre and rotation where the playback thread reads them.
    void ShareView();
    static int ZoomFromControl(int value);
    int ControlFromZoom() const;

    // First: the members below reach it. Replaced (LeaveSessionToItsThread)
    // on the main thread only.
    std::shared_ptr<CRtspViewCore> m_core;
    const std::shared_ptr<CRtspStunPath> m_stun;
    std::unique_ptr<CRTSPProfile> m_profile;
    CRenderObject* m_placeholder = nullptr; // one reference; m_core's m_objectLock
    int m_pictureParam = 0;
    int m_viewX = 500;
    int m_viewY = 500;
    int m_rotationDegrees = 0;
    CSurfText* m_infoText = nullptr; // a child
    std::unique_ptr<CVideoMetaData> m_metaData;
    CTURNStream* m_turnStream = nullptr;
    std::shared_ptr<CRtspPathSocket> m_relaySocket;
    RelayPathPair m_sourceAddress{};
    RelayPathPair m_localEndpoint{};
    // The handles only: a thread still running when the view goes (or
    // leaves it its core) runs on, detached, on its own share.
    std::unique_ptr<CTQThread> m_playbackThread = std::make_unique<CTQThread>();
    CTQThread m_stunThread;
};

void RegisterSurfRTSPTypes();
