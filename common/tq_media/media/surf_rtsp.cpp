#include "tq_media/media/surf_rtsp.h"

#include "tq_media/media/surf_rtsp_playback.h"
#include "tq_media/media/video_metadata.h"

#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/jpeg/turbojpeg.h"
#include "tq_media/rtsp/rtsp.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int kStunTries = 5;

CSurf* CreateRTSP(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int)
{
    return new CSurfRTSP(parent, id, rect0, rect1);
}

bool IsZero(const RelayPathPair& p)
{
    static const RelayPathPair kZero{};
    return std::memcmp(&p, &kZero, sizeof p) == 0;
}

// What views left to their threads, which still finish (see
// CRtspThreadShare for the lock order).
struct FinishingShares {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CRtspThreadShare*> shares;
};

FinishingShares& Finishing()
{
    static FinishingShares* finishing = new FinishingShares; // read by threads to the very end
    return *finishing;
}

// The end of the latest playback thread of each view id: a view made again
// with the same id (the page discarded and sent again) follows the
// discarded view's thread as a view's own next thread would. Ended ones
// are dropped as others come.
struct LatestEnds {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<CRtspThreadEnd>> byId;
};

LatestEnds& Latest()
{
    static LatestEnds* latest = new LatestEnds;
    return *latest;
}

// The end of the latest thread of the view `id` (null: none, or ended), and
// `end` noted as the latest from now on.
std::shared_ptr<CRtspThreadEnd> SwapLatestEnd(uint32_t id, const std::shared_ptr<CRtspThreadEnd>& end)
{
    LatestEnds& l = Latest();
    std::lock_guard<std::mutex> lock(l.lock);
    std::shared_ptr<CRtspThreadEnd> before;
    if (auto it = l.byId.find(id); it != l.byId.end())
        before = it->second;
    std::erase_if(l.byId, [](const auto& entry) { return entry.second->HasEnded(); });
    l.byId[id] = end;
    return before && !before->HasEnded() ? before : nullptr;
}

int IntegerSqrt(int64_t v)
{
    if (v <= 0)
        return 0;
    int64_t r = int64_t(std::sqrt(double(v)));
    while (r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return int(r);
}

} // namespace

void RegisterSurfRTSPTypes()
{
    RegisterSurfType(kSurfTypeRTSP, CreateRTSP);
}

// ---- what a view shares with its threads ---------------------------------------

CRtspThreadShare::~CRtspThreadShare()
{
    Unlist();
}

void CRtspThreadShare::EndAborts()
{
    std::lock_guard<std::mutex> lock(m_rootLock);
    if (!m_finishing)
        return;
    FinishingShares& f = Finishing();
    std::lock_guard<std::mutex> listed(f.lock);
    m_ending = true;
}

void CRtspThreadShare::Unlist()
{
    std::lock_guard<std::mutex> lock(m_rootLock);
    if (!m_finishing)
        return;
    m_finishing = false;
    FinishingShares& f = Finishing();
    std::lock_guard<std::mutex> listed(f.lock);
    f.shares.erase(std::find(f.shares.begin(), f.shares.end(), this));
    f.changed.notify_all();
}

template <class F>
bool CRtspThreadShare::UnderRootLink(F&& f)
{
    std::lock_guard<std::mutex> lock(m_rootLock);
    if (!m_rootLinked)
        return false;
    f(GetSurfRoot());
    return true;
}

template <class F>
void CRtspThreadShare::WithRoot(F&& f)
{
    UnderRootLink([&](CSurfRoot* root) {
        if (root != nullptr)
            f(root);
    });
}

bool CRtspThreadShare::SendReport(CTQMSG* msg)
{
    bool sent = false;
    WithRoot([&](CSurfRoot* root) { sent = root->SendToController(msg); });
    return sent;
}

void CRtspThreadShare::StartThread(const Share& self, CTQThread* thread, TQThreadProc proc, size_t stackSize,
                                   const char* name, std::atomic<bool>* entered)
{
    *entered = false;
    auto* share = new Share(self);
    thread->Start(proc, share, stackSize, name);
    // A thread that could not be made never takes its share. (One that has
    // already ended took it: it was entered.)
    if (!thread->IsRunning() && !entered->load())
        delete share;
}

CRtspThreadShare::Share CRtspThreadShare::TakeShare(void* param)
{
    auto* share = static_cast<Share*>(param);
    Share self = std::move(*share);
    delete share;
    return self;
}

void CRtspThreadShare::Unlink(bool lastShare)
{
    std::lock_guard<std::mutex> lock(m_rootLock);
    m_rootLinked = false;
    if (lastShare || m_finishing)
        return;
    FinishingShares& f = Finishing();
    std::lock_guard<std::mutex> listed(f.lock);
    f.shares.push_back(this);
    m_finishing = true;
}

bool CRtspThreadShare::WaitForFinishing(uint32_t ms)
{
    FinishingShares& f = Finishing();
    std::unique_lock<std::mutex> lock(f.lock);
    // Half the time for sessions to end with their TEARDOWN; then every
    // client still waiting for its camera (a TEARDOWN answer that is slow
    // to come) is cut off for the rest.
    if (f.changed.wait_for(lock, std::chrono::milliseconds(ms / 2), [&] { return f.shares.empty(); }))
        return true;
    for (CRtspThreadShare* share : f.shares) {
        if (!share->m_ending)
            share->AbortWaits();
    }
    return f.changed.wait_for(lock, std::chrono::milliseconds(ms - ms / 2), [&] { return f.shares.empty(); });
}

bool CSurfRTSP::WaitForFinishingViews(uint32_t ms)
{
    return CRtspThreadShare::WaitForFinishing(ms);
}

// ---- the relay path's thread ----------------------------------------------------------

CRtspStunPath::~CRtspStunPath()
{
    EndAborts();
    if (m_socket != platform::kNoSocket)
        platform::Close(m_socket);
}

void CRtspStunPath::Start(const std::shared_ptr<CRtspStunPath>& self, CTQThread* thread, uint32_t parentId)
{
    self->m_parentId = parentId;
    StartThread(self, thread, ThreadProc, 0, "STUN Thread", &self->m_entered);
}

uint32_t CRtspStunPath::ThreadProc(void* param)
{
    std::shared_ptr<CRtspStunPath> self = std::static_pointer_cast<CRtspStunPath>(TakeShare(param));
    self->m_entered = true;
    self->Run();
    return 0;
}

void CRtspStunPath::Run()
{
    RelayPathPair endpoint{};
    int socket = platform::kNoSocket;
    for (int i = 0; i < kStunTries && socket == platform::kNoSocket; ++i)
        socket = OpenRelayPath(&endpoint);
    // The shell's side adopts the socket and endpoint (Take): this thread
    // never waits for the render lock that the shell may hold.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_socket != platform::kNoSocket)
            platform::Close(m_socket);
        m_socket = socket;
        m_endpoint = endpoint;
        m_done = true;
    }
    CTQMSG msg(0, kMsgRtspStunData, 0, 1);
    msg.PutU32(m_parentId.load());
    msg.PutU32(m_id);
    msg.PutU32(0);
    msg.PutBytes(&endpoint, sizeof endpoint);
    SendReport(&msg);
}

bool CRtspStunPath::Take(platform::Socket* socket, RelayPathPair* endpoint)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_done)
        return false;
    m_done = false;
    *socket = m_socket;
    m_socket = platform::kNoSocket;
    *endpoint = m_endpoint;
    return true;
}

// ---- the playback thread's core --------------------------------------------------------

CRtspViewCore::CRtspViewCore(uint32_t id) : CRtspThreadShare(id)
{
    const uint32_t now = TQGetTickCount();
    m_windowStart = now;
    m_frameWindowStart = now;
}

CRtspViewCore::~CRtspViewCore()
{
    // First: the program's end may be aborting the clients of the cores
    // still listed.
    EndAborts();
    // Only when the view has gone (or left the core) before its thread:
    // the last thread out frees what the view would have, without the root
    // (it may be gone; the render object hands its GL names to the release
    // queues).
    m_h264.reset();
    m_jpeg.reset();
    if (m_renderObject != nullptr)
        m_renderObject->Release();
    if (m_turnStream != nullptr)
        m_turnStream->Release();
}

void CRtspViewCore::AbortClient()
{
    m_client.Abort();
}

void CRtspViewCore::StopSetUp()
{
    m_client.Stop();
}

void CRtspViewCore::StopSession(uint32_t flags)
{
    if (!(m_runFlags.fetch_and(~flags) & kRtspRun))
        return;
    m_stops.fetch_add(1);
    // A thread still waiting for its predecessor's end leaves at once.
    CRtspThreadEnd::Poke();
    // A session in play sees the stop within one receive wait (500 ms at
    // most) and ends with a TEARDOWN, so that a camera streaming over UDP
    // stops sending; whether it is in play is the thread's to say, never
    // the view's flags. A client still waiting for a set-up answer is cut
    // at once (that wait is the camera's to prolong), on a connection
    // that stays: a session the camera has already set up (its PLAY not
    // yet answered) is torn down all the same.
    StopSetUp();
    {
        // A playback thread waiting for its picture to be drawn.
        std::lock_guard<std::mutex> shown(m_shownLock);
    }
    m_shown.notify_all();
}

uint32_t CRtspViewCore::CutOff(bool lastShare)
{
    // First: from here on the thread's reports go nowhere, so the flags
    // read next say what the controller was told.
    Unlink(lastShare);
    const uint32_t flags = m_runFlags.load();
    StopSession(~0u);
    return flags;
}

std::shared_ptr<CRtspViewCore> CRtspViewCore::Succeed(CRtspViewCore& old, uint32_t flags)
{
    auto fresh = std::make_shared<CRtspViewCore>(old.m_id);
    CRtspViewCore& core = *fresh;
    core.m_parentId = old.m_parentId.load();
    core.m_runFlags = flags & (kRtspEnabled | kRtspActive | kRtspRecordRead);
    core.m_playbackStyle = old.m_playbackStyle.load();
    {
        // The old thread may still write a picture into it before it sees
        // its stop, as it would have while the view waited for it.
        std::lock_guard<std::mutex> lock(old.m_objectLock);
        core.m_renderObject = old.m_renderObject;
        if (core.m_renderObject != nullptr)
            core.m_renderObject->AddRef();
    }
    core.m_reportedWidth = old.m_reportedWidth.load();
    core.m_reportedHeight = old.m_reportedHeight.load();
    core.m_vp8Rotation = old.m_vp8Rotation.load();
    std::memcpy(core.m_cropFloor, old.m_cropFloor, sizeof core.m_cropFloor);
    core.m_hasInfoText = old.m_hasInfoText.load();
    core.m_videoTarget = old.m_videoTarget.load();
    core.m_lastUploadTick = old.m_lastUploadTick.load();
    // A new record clears it; a view going on without one keeps it.
    core.m_urlRefused = old.m_urlRefused.load();
    {
        std::lock_guard<std::mutex> lock(old.m_infoLock);
        core.m_info = old.m_info;
        core.m_infoDirty = old.m_infoDirty;
    }
    {
        std::lock_guard<std::mutex> lock(old.m_statsLock);
        core.m_codecName = old.m_codecName;
    }
    // The next thread waits for the old one's end. An old thread that never
    // began a session (it still waited for its own predecessor) leaves at
    // its stop, so the next waits for that predecessor instead: a view
    // has one thread ending a session at most, and one waiting behind it.
    core.m_busyUntil = old.m_threadEnd ? old.m_threadEnd : old.m_busyUntil;
    return fresh;
}

bool CRtspViewCore::Resume()
{
    std::lock_guard<std::mutex> lock(m_stageLock);
    m_runFlags |= kRtspRun;
    return !m_loopDone;
}

CSurfRTSP::CSurfRTSP(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeRTSP), m_core(std::make_shared<CRtspViewCore>(id)),
      m_stun(std::make_shared<CRtspStunPath>(id))
{
    m_core->m_parentId = parent != nullptr ? parent->GetId() : 0;
    DebugTrace("Calling KHRINIT()...\n");
    CKHRDescriptor descriptor;
    const int khr = KHRINIT(&descriptor);
    DebugTrace("Calling KHRINIT Done() success  = %d...\n", khr);
    m_metaData = std::make_unique<CVideoMetaData>();
    if (parent != nullptr) {
        m_core->m_videoTarget = parent->QueryAncestor(this);
        if (CRenderDelegate* target = m_core->m_videoTarget.load())
            target->SetSource(id);
    }
}

CSurfRTSP::~CSurfRTSP()
{
    // Another view may have taken the map over meanwhile.
    if (CRenderDelegate* target = m_core->m_videoTarget.load(); target != nullptr && target->GetSourceId() == m_id)
        target->SetSource(0);
    // The view goes without waiting for its threads (see the header): a
    // thread still running holds a share of its core or path, and what it
    // may still use (the render object, the decoders, the relay socket)
    // goes with that. Only threads take shares, so a count of one is final.
    const bool shared = m_core.use_count() > 1;
    m_core->CutOff(!shared);
    m_stun->CutOff(m_stun.use_count() == 1);
    CSurfRoot* root = GetSurfRoot();
    auto release = [root](CRenderObject* object) {
        if (object == nullptr)
            return;
        if (root != nullptr)
            root->ReleaseRenderObjectLater(object);
        else
            object->Release();
    };
    release(m_placeholder);
    m_placeholder = nullptr;
    if (!shared) {
        std::lock_guard<std::mutex> lock(m_core->m_objectLock);
        release(m_core->m_renderObject);
        m_core->m_renderObject = nullptr;
        m_core->m_h264.reset();
        m_core->m_jpeg.reset();
    }
    if (m_turnStream != nullptr)
        m_turnStream->Release();
}

// ---- record ------------------------------------------------------------------

void CSurfRTSP::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    const uint32_t placeholderId = msg->GetU32();
    CSurfRoot* root = GetSurfRoot();
    if (placeholderId != 0 && root != nullptr && root->GetRootSurf() != nullptr) {
        CSurf* other = root->GetRootSurf()->FindSurf(placeholderId);
        CRenderObject* object = other != nullptr && other != this ? other->GetRenderObject() : nullptr;
        if (object != nullptr) {
            object->AddRef();
            std::lock_guard<std::mutex> lock(m_core->m_objectLock);
            if (m_placeholder != nullptr)
                root->ReleaseRenderObjectLater(m_placeholder);
            m_placeholder = object;
        }
    }
    // The old session ends as any other (see the header): the tree's
    // changes never wait for its camera.
    LeaveSessionToItsThread();
    if (m_core->m_runFlags.load() & kRtspRecordRead)
        m_core->ReportActive(false, true);
    m_profile.reset();
    // A new record is a new camera (or new credentials): try it at once.
    m_core->m_retry.Reset();
    m_core->m_urlRefused = false;

    const uint8_t kind = msg->GetU8();
    if (msg->GetError() || kind == 0) {
        m_core->m_runFlags |= kRtspRecordRead;
        return;
    }
    auto profile = std::make_unique<CRTSPProfile>();
    if (!profile->Read(msg)) {
        DebugTraceError("CSurfRTSP %u: stream profile cut short\n", GetId());
        m_core->m_runFlags |= kRtspRecordRead;
        return;
    }
    m_profile = std::move(profile);
    if (kind == 2 || kind == 3) {
        for (uint8_t& floor : m_core->m_cropFloor)
            floor = msg->GetU8();
    }
    if (kind == 3) {
        auto* stream = new CTURNStream;
        if (!stream->SetFromMessage(msg)) {
            DebugTraceError("CSurfRTSP %u: relayed stream description cut short\n", GetId());
            stream->Release();
        } else if (m_turnStream == nullptr) {
            m_turnStream = stream;
        } else if (m_turnStream->IsSameStream(*stream)) {
            stream->Release();
        } else {
            m_turnStream->Release();
            m_turnStream = stream;
        }
    }
    if (m_turnStream == nullptr && (m_style & kRtspStyleRelayedPath))
        StartStunThread();
    if (m_style & kRtspStylePortMode)
        BindPortModeSocket();
    m_core->m_runFlags |= kRtspRecordRead;
    // Every record re-checks: a camera on a page that is shown without an
    // animation would otherwise never start.
    UpdateVisibility();
}

void CSurfRTSP::BindPortModeSocket()
{
    const int port = kRtspPortModeBase + int8_t(m_style >> 24);
    // A thread left playing on the old record still reads the socket, and
    // holds its port: one bound there already stays (it is what a new one
    // would be), and the next thread takes it over once that one has ended.
    if (m_relaySocket.use_count() > 1 && GetRelayPort() == port)
        return;
    m_relaySocket.reset();
    const platform::Socket socket = platform::OpenUdp();
    if (socket == platform::kNoSocket)
        return;
    platform::SockAddrV4 any;
    any.family = platform::kFamilyIPv4;
    any.port = platform::HostToNet16(uint16_t(port));
    if (!platform::Bind(socket, any)) {
        DebugTraceError("CSurfRTSP %u: port %d is taken\n", GetId(), port);
        platform::Close(socket);
        return;
    }
    m_relaySocket = std::make_shared<CRtspPathSocket>(socket);
}

int CSurfRTSP::GetRelayPort() const
{
    platform::SockAddrV4 a;
    if (!m_relaySocket || !platform::GetLocalAddress(m_relaySocket->Get(), &a))
        return 0;
    return platform::NetToHost16(a.port);
}

// ---- playback start and stop ----------------------------------------------------

void CSurfRTSP::TakeStunResult()
{
    if (m_core->m_pathSpent && !m_playbackThread->IsRunning()) {
        m_core->m_pathSpent = false;
        m_relaySocket.reset();
        m_localEndpoint = RelayPathPair{};
        m_sourceAddress = RelayPathPair{};
    }
    platform::Socket socket = platform::kNoSocket;
    if (!m_stun->Take(&socket, &m_localEndpoint))
        return;
    if (socket != platform::kNoSocket)
        m_relaySocket = std::make_shared<CRtspPathSocket>(socket);
}

void CSurfRTSP::SetStyle(uint32_t style)
{
    CSurf::SetStyle(style);
    m_core->m_playbackStyle.store(GetStyle());
}

void CSurfRTSP::UpdateVisibility()
{
    TakeStunResult();
    CRtspViewCore& core = *m_core;
    if (core.m_playbackStyle.load() & kRtspStyleDecoderFailed)
        m_style |= kRtspStyleDecoderFailed;
    CSurfRoot* root = GetSurfRoot();
    const int layout = root != nullptr ? root->GetLayoutIndex() : 0;
    const bool visible = IsVisible(layout);
    if (visible && (core.m_runFlags.load() & kRtspEnabled)) {
        DebugTrace("We're visible and enabled\n");
        // A thread that has left its loop (a stop it saw just before) ends
        // without a look at the run bit: the view goes on with a new one.
        if (!core.Resume() && m_playbackThread->IsRunning()) {
            LeaveSessionToItsThread();
            m_core->Resume();
        }
        if (!m_playbackThread->IsRunning() && m_profile && !m_core->m_urlRefused.load()) {
            const bool needsPath = m_turnStream == nullptr && (m_style & (kRtspStyleRelayedPath | kRtspStylePortMode));
            if (!needsPath || (!IsZero(m_sourceAddress) && m_relaySocket))
                StartPlayback();
        }
    } else {
        DebugTrace("Not starting video state = %d IsVisible() returns %d\n", int(core.m_runFlags.load()),
                   visible ? 1 : 0);
        core.StopSession(kRtspRun);
    }
    CSurf::UpdateVisibility();
}

void CSurfRTSP::StartPlayback()
{
    // What the thread plays, and over which path: its own copies, which it
    // may keep after the view has gone.
    CRtspViewCore& core = *m_core;
    core.m_parentId = m_pParent != nullptr ? m_pParent->GetId() : 0;
    core.m_profile = std::make_unique<CRTSPProfile>(*m_profile);
    if (core.m_turnStream != nullptr)
        core.m_turnStream->Release();
    core.m_turnStream = m_turnStream;
    if (core.m_turnStream != nullptr)
        core.m_turnStream->AddRef();
    core.m_relaySocket = m_relaySocket;
    core.m_sourceAddress = m_sourceAddress;
    core.m_localEndpoint = m_localEndpoint;
    core.m_threadEnd = std::make_shared<CRtspThreadEnd>();
    // A view made again with the id of a discarded one whose thread may
    // still end its session follows that thread as its own next one would.
    std::shared_ptr<CRtspThreadEnd> before = SwapLatestEnd(m_id, core.m_threadEnd);
    if (!core.m_busyUntil)
        core.m_busyUntil = std::move(before);
    CRtspViewCore::StartPlaybackThread(m_core, m_playbackThread.get());
    m_playbackThread->SetPriority(TQ_PRIORITY_BELOW_NORMAL);
}

void CSurfRTSP::LeaveSessionToItsThread()
{
    if (!m_playbackThread->IsRunning()) {
        m_core->StopSession(kRtspRun);
        return;
    }
    // The thread keeps its core and ends its session there (a TEARDOWN
    // when it is in play), off the tree; its handle goes (the thread runs
    // on, detached).
    const uint32_t flags = m_core->CutOff(false);
    m_core = CRtspViewCore::Succeed(*m_core, flags);
    m_playbackThread = std::make_unique<CTQThread>();
    ShareView();
}

void CSurfRTSP::OnDisconnect()
{
    DebugTrace("RTSP: On Disconnect()\n");
    LeaveSessionToItsThread();
    m_core->m_runFlags = 0;
    DebugTrace("RTSP: Thread shutdown OK\n");
    CSurf::OnDisconnect();
}

void CSurfRTSP::OnDetach()
{
    // Only threads take shares, so a count of one is final; the destructor
    // cuts the core off again, which changes nothing more.
    m_core->CutOff(m_core.use_count() == 1);
}

void CSurfRTSP::StartStunThread()
{
    if (m_stunThread.IsRunning())
        return;
    m_core->m_pathSpent = false;
    // The thread names the view's parent in its report; the parent link is
    // the main thread's, so it is read here, before the thread starts.
    CRtspStunPath::Start(m_stun, &m_stunThread, m_pParent != nullptr ? m_pParent->GetId() : 0);
}

void CSurfRTSP::OnStreamInfo(CTQMSG* msg)
{
    const uint32_t kind = msg->GetU32();
    if (msg->GetError() || kind != 2)
        return;
    RelayPathPair source{};
    if (msg->GetBytes(&source, sizeof source) != 1 || msg->GetError())
        return;
    DebugTrace("Got source address information\n");
    m_sourceAddress = source;
    UpdateVisibility();
}

// ---- properties and animations ----------------------------------------------------

void CSurfRTSP::SetRotation(int axis, int degrees)
{
    if (axis == 3) {
        m_rotationDegrees = degrees;
        ShareView();
    } else if (axis >= 0 && axis <= 2)
        CSurf::SetRotation(axis, degrees);
}

int CSurfRTSP::GetRotation(int axis)
{
    if (axis == 3)
        return m_rotationDegrees;
    return axis >= 0 && axis <= 2 ? CSurf::GetRotation(axis) : 0;
}

CSurf* CSurfRTSP::CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
{
    if (typeCode != kSurfTypeVideoText)
        return nullptr;
    auto* text = new CSurfText(this, id, rect0, rect1, typeCode);
    m_infoText = text;
    m_core->m_hasInfoText = true;
    return text;
}

int CSurfRTSP::SetAlphaAndRedraw(int alpha, int noRedraw)
{
    const int result = CSurf::SetAlphaAndRedraw(alpha, noRedraw);
    UpdateVisibility();
    return result;
}

CRenderObject* CSurfRTSP::GetRenderObject()
{
    // The playback thread replaces the object; the old one is released on
    // the main thread, so what this returns there lasts the pass.
    return m_core->GetRenderObject();
}

CRenderObject* CRtspViewCore::GetRenderObject()
{
    std::lock_guard<std::mutex> lock(m_objectLock);
    return m_renderObject;
}

void CSurfRTSP::SetProperty(int property, int value, uint32_t ms)
{
    switch (property) {
    case kRtspPropEnabled:
        if (value != 0) {
            m_core->m_runFlags |= kRtspEnabled;
            if ((m_style & kRtspStyleRelayedPath) && !m_relaySocket && m_turnStream == nullptr)
                StartStunThread();
        } else {
            m_core->StopSession(kRtspEnabled | kRtspRun);
        }
        UpdateVisibility();
        break;
    case kRtspPropMarked:
        if (value != 0)
            AddState(kRtspStateMarked);
        else
            ClearState(kRtspStateMarked);
        break;
    case kRtspPropPicture:
        Animate(kAnimRtspPicture, m_pictureParam, value, ms, 0, SURF_CURVE_LINEAR, 0, 0, 0, nullptr);
        break;
    default:
        CSurf::SetProperty(property, value, ms);
        break;
    }
}

int CSurfRTSP::ZoomFromControl(int value)
{
    const int64_t d = int64_t(value) - 1000;
    return ClampInt64ToInt(d * d / 9000 + 1000);
}

int CSurfRTSP::ControlFromZoom() const
{
    return IntegerSqrt(int64_t(9000) * (m_zoom[0] - 1000)) + 1000;
}

bool CSurfRTSP::ApplyView()
{
    m_zoom[0] = std::max(m_zoom[0], 1000);
    const int d = (1000 - 1000000 / m_zoom[0]) / 2;
    m_viewX = std::clamp(m_viewX, 500 - d, 500 + d);
    m_viewY = std::clamp(m_viewY, 500 - d, 500 + d);
    ShareView();
    std::lock_guard<std::mutex> lock(m_core->m_objectLock);
    if (m_core->m_renderObject == nullptr)
        return false;
    m_core->m_renderObject->SetView(m_zoom[0], m_viewX, m_viewY);
    return true;
}

void CSurfRTSP::ShareView()
{
    m_core->m_zoom = std::max(m_zoom[0], 1000);
    m_core->m_viewX = m_viewX;
    m_core->m_viewY = m_viewY;
    m_core->m_rotationDegrees = m_rotationDegrees;
}

void CSurfRTSP::SetZoom(int scale, int x, int y, int offsetX, int offsetY, int layout)
{
    CSurf::SetZoom(scale, x, y, offsetX, offsetY, layout);
    m_viewX = x;
    m_viewY = y;
    ShareView();
    std::lock_guard<std::mutex> lock(m_core->m_objectLock);
    if (m_core->m_renderObject != nullptr)
        m_core->m_renderObject->SetView(m_zoom[0], x, y);
}

void CSurfRTSP::ApplyAnimation(CSurfAnimation* animation)
{
    CSurf::ApplyAnimation(animation);
    const int v = animation->GetCurrent();
    switch (animation->GetKind()) {
    case SURF_ANIM_ALPHA:
        UpdateVisibility();
        break;
    case kAnimRtspPicture:
        m_pictureParam = v;
        Invalidate();
        break;
    case kAnimRtspZoom:
    case kAnimRtspViewX:
    case kAnimRtspViewY:
        if (animation->GetKind() == kAnimRtspZoom)
            m_zoom[0] = ZoomFromControl(v);
        else if (animation->GetKind() == kAnimRtspViewX)
            m_viewX = v;
        else
            m_viewY = v;
        if (ApplyView())
            Invalidate();
        break;
    case kAnimRtspRotation: {
        m_rotationDegrees = v;
        ShareView();
        std::lock_guard<std::mutex> lock(m_core->m_objectLock);
        if (m_core->m_renderObject != nullptr)
            m_core->m_renderObject->SetRotation(v);
        break;
    }
    default:
        break;
    }
}

void CSurfRTSP::OnDataMessage(CTQMSG* msg)
{
    const uint32_t kind = msg->GetU32();
    if (msg->GetError())
        return;
    if (kind == '#') {
        const uint32_t ms = msg->GetU32();
        const int control = int(msg->GetU32());
        const int x = int(msg->GetU32());
        const int y = int(msg->GetU32());
        if (msg->GetError())
            return;
        if (ms == 0) {
            m_zoom[0] = ZoomFromControl(control);
            m_viewX = x;
            m_viewY = y;
            ApplyView();
            Invalidate();
            return;
        }
        const int currentControl = ControlFromZoom();
        if (control != currentControl)
            Animate(kAnimRtspZoom, currentControl, control, ms, 0, SURF_CURVE_LINEAR, 0, 0, 0, nullptr);
        if (x != m_viewX)
            Animate(kAnimRtspViewX, m_viewX, x, ms, 0, SURF_CURVE_LINEAR, 0, 0, 0, nullptr);
        if (y != m_viewY)
            Animate(kAnimRtspViewY, m_viewY, y, ms, 0, SURF_CURVE_LINEAR, 0, 0, 0, nullptr);
    } else if (kind == '$') {
        const uint32_t axis = msg->GetU32();
        const int a = int(msg->GetU32());
        const int b = int(msg->GetU32());
        if (msg->GetError())
            return;
        CSurfRoot* root = GetSurfRoot();
        const int layout = root != nullptr ? root->GetLayoutIndex() : 0;
        if (axis == 0) {
            for (int k : {kAnimRtspZoom, kAnimRtspViewX, kAnimRtspViewY})
                StopAnimation(k, 2);
        } else if (axis <= 3) {
            const int k = kAnimRtspZoom + int(axis) - 1;
            const int from = axis == 1 ? ControlFromZoom() : axis == 2 ? m_viewX : m_viewY;
            StartJog(layout, k, from, a, b, 100);
        }
    } else if (kind == '&') {
        m_metaData->Update(msg);
        Invalidate();
    }
}

// ---- render object owner ------------------------------------------------------------

void CSurfRTSP::ReleaseRenderObject()
{
    m_core->ReleaseRenderObject(m_core->GetRenderObject());
}

void CSurfRTSP::ReleaseRenderObject(CRenderObject* object)
{
    m_core->ReleaseRenderObject(object);
}

void CSurfRTSP::SetRenderObject(CRenderObject* object)
{
    m_core->SetRenderObject(object);
}

CRenderObject* CSurfRTSP::AllocRenderObjectYUV()
{
    return m_core->AllocRenderObjectYUV();
}

void CSurfRTSP::OnFrame(const YUVFrame* frame)
{
    if (frame == nullptr)
        return;
    YUVFrame copy = *frame;
    m_core->OnPicture(&copy);
}

void CSurfRTSP::OnPicture(YUVFrame* frame)
{
    m_core->OnPicture(frame);
}

void CRtspViewCore::ReleaseRenderObject(CRenderObject* object)
{
    if (object == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_objectLock);
        if (object == m_renderObject)
            m_renderObject = nullptr;
    }
    bool queued = false;
    WithRoot([&](CSurfRoot* root) {
        root->ReleaseRenderObjectLater(object);
        queued = true;
    });
    if (!queued)
        object->Release();
}

void CRtspViewCore::SetRenderObject(CRenderObject* object)
{
    std::lock_guard<std::mutex> lock(m_objectLock);
    m_renderObject = object;
}

CRenderObject* CRtspViewCore::AllocRenderObjectYUV()
{
    CRenderObject* old;
    CRenderObject* made;
    {
        std::lock_guard<std::mutex> lock(m_objectLock);
        old = m_renderObject;
        made = m_renderObject = new CYUVDIB(0);
        made->SetRotation(m_rotationDegrees.load());
        made->SetView(m_zoom.load(), m_viewX.load(), m_viewY.load());
    }
    if (old != nullptr) {
        bool queued = false;
        WithRoot([&](CSurfRoot* root) {
            root->ReleaseRenderObjectLater(old);
            queued = true;
        });
        if (!queued)
            old->Release();
    }
    return made;
}

// ---- pictures and reports ----------------------------------------------------------------

void CRtspViewCore::WaitForShownPicture()
{
    // A view that is not being drawn (hidden, or the window's frames
    // stalled) must not hold up its stream: it keeps the newest picture.
    if (!(m_runFlags.load() & kRtspUploadPending) || GetTickDelta(m_lastUploadTick.load()) > kRtspDrawnRecentlyMs)
        return;
    auto shown = [this] {
        const uint32_t flags = m_runFlags.load();
        return !(flags & kRtspUploadPending) || !(flags & kRtspRun);
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRtspShowWaitMs);
    std::unique_lock<std::mutex> lock(m_shownLock);
    if (m_session == nullptr) {
        m_shown.wait_until(lock, until, shown);
        return;
    }
    // The socket holds only a few hundred packets: what comes while the
    // picture waits is read into the session's queue. The draw still ends
    // the wait at once.
    while (!shown()) {
        lock.unlock();
        const bool wait = m_session->ReadWhileWaiting();
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        if (!wait || now >= until)
            return;
        m_shown.wait_until(lock, std::min(until, now + std::chrono::milliseconds(kRtspReadWhileWaitingMs)), shown);
    }
}

void CRtspViewCore::OnPicture(YUVFrame* frame)
{
    WaitForShownPicture();
    frame->cropLeft = std::max<int32_t>(frame->cropLeft, m_cropFloor[0]);
    frame->cropRight = std::max<int32_t>(frame->cropRight, m_cropFloor[1]);
    frame->cropTop = std::max<int32_t>(frame->cropTop, m_cropFloor[2]);
    frame->cropBottom = std::max<int32_t>(frame->cropBottom, m_cropFloor[3]);
    {
        std::lock_guard<std::mutex> lock(m_objectLock);
        if (m_renderObject == nullptr)
            return;
        m_renderObject->SetFrame(frame);
    }
    m_runFlags |= kRtspUploadPending;
    RequestPictureRedraw();
    ReportActive(true);
    UpdateInfoText();
    ReportSize(frame->width - frame->cropLeft - frame->cropRight, frame->height - frame->cropTop - frame->cropBottom);
}

void CRtspViewCore::RequestRedraw()
{
    // The root's state is atomic; the surf's own words belong to the main
    // thread, so the playback thread asks for a redraw of the whole root.
    WithRoot([](CSurfRoot* root) {
        if (CSurf* top = root->GetRootSurf())
            top->AddState(SURF_STATE_REDRAW);
        root->Wake();
    });
}

void CRtspViewCore::RequestPictureRedraw()
{
    // A floor plan's video map draws the picture too, somewhere else on the
    // page: only a whole frame shows it there.
    if (m_videoTarget.load() != nullptr)
        RequestRedraw();
    else
        WithRoot([this](CSurfRoot* root) { root->RequestPictureRedraw(m_id); });
}

void CRtspViewCore::ReportActive(bool active, bool fromRecord)
{
    if (active)
        m_pictureMarks.fetch_add(1);
    // The bit changes with its report, under the root link: a view that
    // takes the bit over from a core it cut off knows what was reported.
    UnderRootLink([&](CSurfRoot* root) {
        const uint32_t before = active ? m_runFlags.fetch_or(kRtspActive) : m_runFlags.fetch_and(~kRtspActive);
        if (root == nullptr || ((before & kRtspActive) != 0) == active || !(before & kRtspEnabled))
            return;
        CTQMSG msg(0, kMsgRtspState, 0, 1);
        msg.PutU32(m_parentId.load());
        msg.PutU32(m_id);
        msg.PutU32(active ? 1 : 0);
        root->SendToControllerPaced(uint64_t(kMsgRtspState) << 32 | m_id, &msg, fromRecord);
    });
}

int CRtspViewCore::RotationCode() const
{
    const uint32_t style = m_playbackStyle.load();
    if (style & kRtspStyleRotate90)
        return 3;
    if (style & kRtspStyleRotate180)
        return 2;
    if (style & kRtspStyleRotate270)
        return 4;
    return m_vp8Rotation.load();
}

void CRtspViewCore::ReportSize(int width, int height)
{
    const int code = RotationCode();
    if (code == 3 || code == 4)
        std::swap(width, height);
    // As ReportActive: the size changes with its report.
    UnderRootLink([&](CSurfRoot* root) {
        if (m_reportedWidth.exchange(width) == width && m_reportedHeight.exchange(height) == height)
            return;
        m_reportedHeight = height;
        if (root == nullptr)
            return;
        CTQMSG msg(0, kMsgRtspVideoSize, 0, 1);
        msg.PutU32(m_parentId.load());
        msg.PutU32(m_id);
        msg.PutU32(uint32_t(width));
        msg.PutU32(uint32_t(height));
        // A stream whose pictures change size from one to the next (Motion
        // JPEG may) would send one a picture: the newest size goes, at most
        // once a second for the view.
        root->SendToControllerPaced(uint64_t(kMsgRtspVideoSize) << 32 | m_id, &msg, false);
    });
}

void CRtspViewCore::CountBytes(int bytes)
{
    uint32_t kbit = 0;
    uint32_t fps = 0;
    {
        std::lock_guard<std::mutex> lock(m_statsLock);
        if (m_hasInfoText.load())
            m_stats[m_statsIndex].bytes += uint32_t(bytes);
        m_windowBytes += uint64_t(bytes);
        const uint32_t ms = GetTickDelta(m_windowStart);
        if (ms <= kRtspWindowMs)
            return;
        m_kbitRate = int(m_windowBytes * 8 / ms);
        m_windowBytes = 0;
        m_windowStart = TQGetTickCount();
        kbit = uint32_t(m_kbitRate);
        fps = uint32_t(m_frameRate);
    }
    CTQMSG msg(0, kMsgRtspStats, 0, 1);
    msg.PutU32(m_parentId.load());
    msg.PutU32(m_id);
    msg.PutU32(kbit);
    msg.PutU32(fps);
    SendReport(&msg);
}

void CRtspViewCore::UpdateInfoText()
{
    if (!m_hasInfoText.load())
        return;
    char text[160];
    {
        std::lock_guard<std::mutex> lock(m_statsLock);
        const uint32_t now = TQGetTickCount();
        m_stats[m_statsIndex].tick = now;
        m_statsIndex = (m_statsIndex + 1) % kRtspStatsEntries;
        const uint32_t elapsed = now - m_stats[m_statsIndex].tick;
        uint64_t bytes = 0;
        for (const StatsEntry& e : m_stats)
            bytes += e.bytes;
        // Until the ring has gone round once the oldest tick is 0: the
        // rates wait for a full ring rather than show nonsense.
        const bool full = m_stats[m_statsIndex].tick != 0 && elapsed > 0;
        const double seconds = elapsed / 1000.0;
        const double fps = full ? kRtspStatsEntries / seconds : 0.0;
        const double kbps = full ? double(bytes) * 8.0 / seconds / 1000.0 : 0.0;
        std::snprintf(text, sizeof text, "%s %dx%d FPS %.1f BR %.0f kbps", m_codecName.c_str(), m_reportedWidth.load(),
                      m_reportedHeight.load(), fps, kbps);
        m_stats[m_statsIndex].bytes = 0;
    }
    SetInfoText(text);
}

void CRtspViewCore::SetInfoText(const std::string& text)
{
    if (!m_hasInfoText.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_infoLock);
        if (m_info == text)
            return;
        m_info = text;
        m_infoDirty = true;
    }
    RequestRedraw();
}

std::string CSurfRTSP::GetInfoString() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoLock);
    return m_core->m_info;
}

std::string CSurfRTSP::GetCodecName() const
{
    std::lock_guard<std::mutex> lock(m_core->m_statsLock);
    return m_core->m_codecName;
}

uint32_t CSurfRTSP::GetRunFlags() const
{
    return m_core->m_runFlags.load();
}

CRenderDelegate* CSurfRTSP::GetVideoTarget() const
{
    return m_core->m_videoTarget.load();
}

// ---- drawing ------------------------------------------------------------------------------

int CSurfRTSP::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    // A frame that keeps the rest of the page takes the view out and draws
    // it over the copy; a view it cannot take draws in place, measured.
    CSurfPageCache* cache = ds->pageCache;
    if (cache == nullptr)
        return CSurf::Draw(alpha, clip, parentMatrix, ds);
    if (cache->TakeLive(this, alpha, clip, parentMatrix, ds))
        return 1;
    const int drawn = CSurf::Draw(alpha, clip, parentMatrix, ds);
    cache->EndLiveArea();
    return drawn;
}

int CSurfRTSP::GetPaintArea(int layout, CDXYRect* area)
{
    *area = GetClientRect(layout == 1 ? 1 : 0);
    return SURF_PAINT_AREA;
}

void CSurfRTSP::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    CRtspViewCore& core = *m_core;
    const int rotation = core.RotationCode();
    {
        std::lock_guard<std::mutex> lock(core.m_infoLock);
        if (core.m_infoDirty && m_infoText != nullptr) {
            core.m_infoDirty = false;
            m_infoText->SetText(CTQString(core.m_info.c_str()));
        }
    }
    const CDXYRect client = GetClientRect(l);
    UpdateMatrix(matrix, ds);
    CDrawOptions options;
    options.alpha = std::clamp(alpha, 0, 255);
    options.picture = m_pictureParam;
    std::lock_guard<std::mutex> lock(core.m_objectLock);
    UploadNewestFrame();
    bool drew = false;
    if (core.m_renderObject != nullptr)
        drew =
            core.m_renderObject->DrawCropped(CTQRect(0, 0, client.dx, client.dy), rotation, ds, m_model, &options) != 0;
    if (drew && m_placeholder != nullptr) {
        if (CSurfRoot* root = GetSurfRoot())
            root->ReleaseRenderObjectLater(m_placeholder);
        else
            m_placeholder->Release();
        m_placeholder = nullptr;
    }
    if (!drew && m_placeholder != nullptr) {
        m_placeholder->DrawCropped(CTQRect(0, 0, client.dx, client.dy), rotation, ds, m_model, &options);
        return;
    }
    // An upright picture at full alpha, drawn without a matrix of the
    // view's own, fills the view: the page under it need not be copied.
    if (drew && ds->pageCache != nullptr && options.alpha == 255 && (rotation == 0 || rotation == 2) &&
        m_rotationDegrees % 360 == 0 && matrix != m_model)
        ds->pageCache->NoteOpaque(CDXYRect(ds->offsetX, ds->offsetY, client.dx, client.dy));
    m_metaData->Draw(clip, m_model, ds, client.dx, client.dy);
}

void CSurfRTSP::UploadNewestFrame()
{
    CRtspViewCore& core = *m_core;
    if (core.m_h264)
        core.m_h264->OnDraw();
    if (core.m_renderObject == nullptr || !(core.m_runFlags.fetch_and(~kRtspUploadPending) & kRtspUploadPending))
        return;
    core.m_renderObject->UpdateGL();
    core.m_lastUploadTick = TQGetTickCount();
    {
        // Taken once, so that a playback thread that just found the
        // picture pending is already waiting when told.
        std::lock_guard<std::mutex> shown(core.m_shownLock);
    }
    core.m_shown.notify_all();
    std::lock_guard<std::mutex> stats(core.m_statsLock);
    ++core.m_frames;
    const uint32_t ms = GetTickDelta(core.m_frameWindowStart);
    if (ms > kRtspWindowMs) {
        core.m_frameRate = int(uint64_t(core.m_frames) * 100000 / ms);
        core.m_frames = 0;
        core.m_frameWindowStart = TQGetTickCount();
    }
}

// ---- a floor plan's video map ------------------------------------------------------------

void CSurfRTSP::SetRenderSink(CRenderDelegate* target)
{
    m_core->m_videoTarget = target;
}

void CSurfRTSP::DetachRenderSink()
{
    m_core->m_videoTarget = nullptr;
}

bool CSurfRTSP::PrepareFrame()
{
    std::lock_guard<std::mutex> lock(m_core->m_objectLock);
    UploadNewestFrame();
    return m_core->m_renderObject != nullptr;
}

bool CSurfRTSP::DrawPicture(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, int vertexCount)
{
    std::lock_guard<std::mutex> lock(m_core->m_objectLock);
    CRenderObject* object = m_core->m_renderObject;
    return object != nullptr && object->Draw(state, matrix, alpha, buffer, vertexCount) != 0;
}
