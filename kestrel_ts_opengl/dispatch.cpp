// CMainWnd: the controller's UI messages. OnMessage queues them or hands
// them on; HandleControllerMessage reads each code and changes the tree or
// the shell's state. The dispatcher never draws: it changes the tree under
// the render lock and the main loop draws.
//
// Reading: items repeat (first word read as signed 16 bits) + 1 times; a
// loop over items stops at the first failed read (the record's error flag),
// and every count or length is checked against the bytes that are left
// before it is used. A surf that is not found ends the message, or skips
// its item where the item's length is fixed; where an item's length depends
// on the surf's class it cannot be skipped, so the message ends there too.
#include "kestrel_ts_opengl/mainwnd.h"

#include "kestrel_ts_opengl/dispatch_images.h"
#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "tq_graphics/thin_client/surf/surf_property.h"
#include "tq_util/tqreport.h"
#include "tq_util/tqtime.h"
#include "tq_util/tqtrace.h"

namespace {

// Bytes of one relay-server table in RTSP_STUN_DATA sub-code 8.
constexpr int kRelayTableBytes = 2184;

uint32_t MessageThreadProc(void* param)
{
    ThreadStartHook();
    return static_cast<CMainWnd*>(param)->MessageThreadLoop();
}

} // namespace

// ---- entry and queue -------------------------------------------------------

void CMainWnd::OnMessage(CTQMSG* msg)
{
    if (msg == nullptr)
        return;
    uint16_t code = msg->GetCode();
    msg->Rewind();
    if (code == TQMSG_UI_QUEUE_MODE) {
        m_queueMode = msg->GetU32();
        msg->Rewind();
    }

    // A newer 20120 or 20125 for a surf replaces an older one still queued.
    if (code == TQMSG_UI_SURF_PROPERTY || code == TQMSG_UI_SURF_DATA) {
        uint32_t id = msg->GetU32();
        CSurfLock lock(&m_procLock);
        int kept = 0;
        for (int i = 0; i < m_messageCount; ++i) {
            CTQMSG* q = m_messageQueue[i];
            if (q->GetCode() == code) {
                q->Rewind();
                uint32_t queuedId = q->GetU32();
                q->Rewind();
                if (queuedId == id) {
                    if (code == TQMSG_UI_SURF_DATA) {
                        CTQMSG ack(0, TQMSG_UI_SURF_ACK, 0, 1);
                        ack.PutU32(queuedId);
                        SendToController(&ack);
                    }
                    delete q;
                    continue;
                }
            }
            m_messageQueue[kept++] = q;
        }
        for (int i = kept; i < m_messageCount; ++i)
            m_messageQueue[i] = nullptr;
        m_messageCount = kept;
        msg->Rewind();
    }

    if (m_queueMode.load() == 1) {
        CSurfLock lock(&m_procLock);
        if (m_messageCount < kMessageQueueMax) {
            CTQMSG* copy = msg->CloneExtended(8);
            if (copy != nullptr) {
                copy->SetStreamFlag(msg->GetStreamFlag());
                m_messageQueue[m_messageCount++] = copy;
                if (!m_messageThreadActive) {
                    m_messageThreadActive = true;
                    m_messageThread.Start(MessageThreadProc, this, kWorkerStackBytes, "UIMessages");
                }
                m_queueEvent.Set();
                return;
            }
        }
    }
    HandleControllerMessage(msg);
}

uint32_t CMainWnd::MessageThreadLoop()
{
    for (;;) {
        m_procLock.Lock();
        if (m_messageCount > 0) {
            CTQMSG* msg = m_messageQueue[0];
            for (int i = 1; i < m_messageCount; ++i)
                m_messageQueue[i - 1] = m_messageQueue[i];
            m_messageQueue[--m_messageCount] = nullptr;
            m_procLock.Unlock();
            HandleControllerMessage(msg);
            delete msg;
            continue;
        }
        m_queueEvent.Reset();
        if (!(m_runFlags.load() & RUN_WORKER)) {
            m_messageThreadActive = false;
            m_procLock.Unlock();
            return 0;
        }
        m_procLock.Unlock();
        if (!m_queueEvent.Wait(kMessageThreadIdleMs)) {
            // Ends only when nothing came meanwhile; OnMessage decides
            // under the same lock whether to start a new thread.
            CSurfLock lock(&m_procLock);
            if (m_messageCount == 0) {
                m_messageThreadActive = false;
                return 0;
            }
        }
    }
}

int CMainWnd::GetQueuedMessageCount()
{
    CSurfLock lock(&m_procLock);
    return m_messageCount;
}

void CMainWnd::DeleteQueuedMessages()
{
    CSurfLock lock(&m_procLock);
    for (int i = 0; i < m_messageCount; ++i) {
        delete m_messageQueue[i];
        m_messageQueue[i] = nullptr;
    }
    m_messageCount = 0;
}

// ---- the dispatcher ----------------------------------------------------------

void CMainWnd::DropMessage(CTQMSG* msg, const char* owner)
{
    DebugTrace("dispatch: %u (%d bytes) dropped: %s not built\n", msg->GetCode(), msg->GetLength(), owner);
}

void CMainWnd::HandleControllerMessage(CTQMSG* msg)
{
    if (msg == nullptr)
        return;
    msg->Rewind();
    int items = static_cast<int16_t>(msg->GetFirstWord()) + 1;

    uint16_t code = msg->GetCode();
    if (IsSurfPropertyMessage(code)) {
        // Items start at the first word + 1 (read as signed 16 bits, so
        // 0xFFFF is none); the one-item codes read one whatever it says.
        bool oneItem = code == TQMSG_UI_SURF_ANIMATE || code == TQMSG_UI_SURF_ANIMATE_ASYNC ||
                       code == TQMSG_UI_SURF_INVALIDATE || code == TQMSG_UI_SURF_SORT;
        if (!oneItem && items <= 0)
            return;
        int handled = HandleSurfPropertyMessage(this, msg);
        if ((code == TQMSG_UI_SURF_ANIMATE || code == TQMSG_UI_SURF_ANIMATE_ASYNC) && handled == 1)
            ClearPressLock();
        if (code == TQMSG_UI_SURF_ANIMATE && handled == 1) {
            CSurfLock lock(&m_renderLock);
            UpdateVisibility();
        }
        return;
    }

    switch (code) {
    // ---- surf tree --------------------------------------------------------
    case TQMSG_UI_SURF_TREE_INSERT:
    case TQMSG_UI_SURF_TREE_APPEND:
        HandleSurfTree(msg, items, code == TQMSG_UI_SURF_TREE_INSERT ? 1 : 0);
        break;
    case TQMSG_UI_SURF_REMOVE:
        HandleSurfRemove(msg, items);
        break;
    case TQMSG_UI_SURF_DISCARD_CHILDREN:
        HandleSurfDiscard(msg, items);
        break;

    // ---- properties, data and animation ------------------------------------
    case TQMSG_UI_SURF_DATA:
        HandleSurfData(msg, items);
        break;
    case TQMSG_UI_SURF_IMAGE_DATA:
    case TQMSG_UI_SURF_IMAGE_DATA2: {
        uint32_t id = msg->GetU32();
        if (msg->GetError())
            break;
        CSurf* s;
        {
            CSurfLock lock(&m_renderLock);
            s = FindSurf(id);
        }
        if (s != nullptr)
            s->OnImageData(msg);
        break;
    }
    case TQMSG_UI_SURF_SCROLL_TO:
        HandleScrollTo(msg, items);
        break;
    case TQMSG_UI_SURF_CONTROL_POSITION:
        HandleControlPosition(msg, items);
        break;
    case TQMSG_UI_CURSOR_TO_SURF:
    case TQMSG_UI_CURSOR_RESET:
    case TQMSG_UI_CURSOR_LOOK:
        HandleCursor(msg, items);
        break;
    case SURF_MSG_EVENT:
        for (int i = 0; i < items; ++i) {
            uint32_t id = msg->GetU32();
            if (msg->GetError())
                break;
            CSurfLock lock(&m_renderLock);
            CSurf* s = FindSurf(id);
            if (s == nullptr)
                break;
            s->OnDataMessage(msg);
        }
        break;
    // ---- text ------------------------------------------------------------------
    case TQMSG_UI_MEASURE_TEXT:
        HandleMeasureText(msg);
        break;

    // ---- session and shell ----------------------------------------------------
    case TQMSG_UI_SESSION_TAG: {
        uint32_t tag = msg->GetU32();
        if (!msg->GetError())
            m_sessionTag = tag;
        break;
    }
    case TQMSG_UI_PING: {
        uint32_t a = msg->GetU32();
        uint32_t b = msg->GetU32();
        CTQMSG reply(0, TQMSG_UI_PING, 0, 1);
        reply.PutU32(a);
        reply.PutU32(b);
        SendToController(&reply);
        break;
    }
    case TQMSG_UI_RESEND_STATE:
        m_runFlags.fetch_or(RUN_SEND_UI_STATE);
        break;
    case TQMSG_UI_RUN_PROGRAM:
        HandleRunProgram(msg);
        break;
    case TQMSG_QUERY_ECHO: {
        uint32_t value = msg->GetU32();
        if (msg->GetError())
            break;
        CTQMSG reply(0, TQMSG_QUERY_ECHO_REPLY, 0, 1);
        reply.PutU32(value);
        reply.PutU32(0);
        SendToController(&reply);
        break;
    }
    case TQMSG_UI_SET_VOLUME: {
        uint32_t volume = msg->GetU32();
        uint32_t ignored = msg->GetU32();
        if (!msg->GetError())
            SetVolume(static_cast<int>(ignored), static_cast<int>(volume));
        break;
    }
    case TQMSG_UI_CAMERA_PREVIEW: {
        uint32_t width = msg->GetU32();
        uint32_t margin = msg->GetU32();
        if (!msg->GetError()) {
            m_previewWidth = static_cast<int>(width);
            m_previewMargin = static_cast<int>(margin);
        }
        break;
    }
    case TQMSG_FONT: {
        uint32_t uiVolume = msg->GetU32();
        uint32_t soundVolume = msg->GetU32();
        CTQString title = msg->GetStringValue();
        if (msg->GetError())
            break;
        m_uiVolume = static_cast<int>(uiVolume);
        m_soundVolume = static_cast<int>(soundVolume);
        SetWindowTitle(title);
        DropMessage(msg, "the font part: font servers");
        break;
    }
    case RTSP_STUN_DATA: {
        uint32_t id = msg->GetU32();
        if (msg->GetError())
            break;
        if (id != 0) {
            CSurfLock lock(&m_renderLock);
            if (CSurf* s = FindSurf(id))
                s->OnStreamInfo(msg);
            break;
        }
        uint32_t sub = msg->GetU32();
        if (msg->GetError())
            break;
        if (sub == 8 && msg->GetRemaining() < kRelayTableBytes) {
            DebugTraceError("dispatch: relay table of %d bytes, expected %d\n", msg->GetRemaining(), kRelayTableBytes);
            break;
        }
        DropMessage(msg, sub == 8 ? "relay server table" : "stream side");
        break;
    }
    case TQMSG_REMOTE_ACCESS_ERROR:
        HandleRemoteAccessError(msg);
        break;

    // ---- handled by subsystems that are not built yet -------------------------
    case 20110:
    case 20111:
    case 20112:
    case 20166:
    case 20167:
    case 20173:
    case 20174:
    case 20175:
    case 20186:
        HandleImageStoreMessage(this, msg);
        break;
    case 8301:
    case 20123:
        DropMessage(msg, "font servers");
        break;
    case 20132:
    case 21203:
    case 20133:
    case 21133:
        DropMessage(msg, "on-screen text entry");
        break;
    case 20128:
    case 21211:
    case 20159:
    case 20164:
    case 20163:
    case 20160:
    case 20187:
    case 20171:
    case 20199:
    case 20129:
    case 20130:
    case 5067:
    case 5511:
    case 6004:
    case 6006:
    case 5013:
    case 5014:
    case 5071:
    case 20141:
    case 20142:
        DropMessage(msg, "audio output");
        break;
    case 20134:
    case 20135:
    case 21128:
    case 21205:
        DropMessage(msg, "file exchange");
        break;
    case 20158:
    case 21225:
    case 20162:
    case 20229:
        DropMessage(msg, "media and voice");
        break;
    case 21222:
    case 21223:
        DropMessage(msg, "relayed streams");
        break;
    default:
        break;
    }
}

void CMainWnd::HandleSurfTree(CTQMSG* msg, int items, int linkFirst)
{
    int64_t start = TQGetPerfCounter();
    for (int i = 0; i < items; ++i) {
        CSurfLock lock(&m_renderLock);
        uint32_t parentId = msg->GetU32();
        if (msg->GetError())
            return;
        CSurf* parent = FindSurf(parentId);
        // A missing parent, or a record that cannot be read to its end,
        // ends the message; what was linked stays, unmarked.
        if (parent == nullptr) {
            DebugTraceError("ERROR: Cannot find parent surf 0x%08X (item %d)\n", parentId, i);
            return;
        }
        if (!parent->AddSubSurfaces(msg, linkFirst, 1))
            return;
    }
    int64_t ms = (TQGetPerfCounter() - start) * 1000 / GetPerfFrequency();
    if (ms > 10)
        DebugTrace("AddSubSurfaces %d\n", static_cast<int>(ms));
    m_treeChangeTick = TQGetTickCount();
    SetRootBits(SURF_STATE_TREE_CHANGED);
}

void CMainWnd::HandleSurfRemove(CTQMSG* msg, int items)
{
    CSurfLock render(&m_renderLock);
    CSurfLock animation(&m_animating.GetLock());
    for (int i = 0; i < items; ++i) {
        uint32_t parentId = msg->GetU32();
        uint32_t childId = msg->GetU32();
        if (msg->GetError())
            break;
        CSurf* parent = FindSurf(parentId);
        if (parent == nullptr) {
            DebugTraceError("ERROR: Cannot find parent surf 0x%08X\n", parentId);
            continue;
        }
        CSurf* child = parent->RemoveChildById(childId);
        if (child == nullptr)
            DebugTraceError("ERROR: Cannot find child surf 0x%08X\n", childId);
        AddToGarbage(child);
    }
    m_treeChangeTick = TQGetTickCount();
    SetRootBits(SURF_STATE_TREE_CHANGED);
}

void CMainWnd::HandleSurfDiscard(CTQMSG* msg, int items)
{
    CSurfLock render(&m_renderLock);
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        if (msg->GetError())
            break;
        CSurf* s = FindSurf(id);
        if (s == nullptr)
            break;
        s->DiscardChildren();
    }
}

void CMainWnd::HandleScrollTo(CTQMSG* msg, int items)
{
    CSurfLock lock(&m_renderLock);
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        int32_t where = msg->GetS32();
        if (msg->GetError())
            break;
        CSurf* s = FindSurf(id);
        if (s == nullptr)
            break;
        s->ScrollTo(0, where);
    }
}

void CMainWnd::HandleControlPosition(CTQMSG* msg, int items)
{
    CSurfLock lock(&m_renderLock);
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        int32_t mode = msg->GetS32();
        int32_t value = msg->GetS32();
        CDXYRect r = msg->GetRect16();
        if (msg->GetError())
            break;
        CSurf* s = FindSurf(id);
        if (s == nullptr)
            break;
        if (m_pCursor != nullptr)
            m_pCursor->Reset();
        s->ControlPosition(m_layoutIndex, mode, value, r);
    }
}

void CMainWnd::HandleCursor(CTQMSG* msg, int items)
{
    uint16_t code = msg->GetCode();
    if (code == TQMSG_UI_CURSOR_RESET) {
        uint32_t flag = msg->GetU32();
        if (!msg->GetError() && flag == 0 && m_pCursor != nullptr) {
            CSurfLock lock(&m_renderLock);
            m_pCursor->MoveToSurf(m_layoutIndex, GetId(), 0, 0);
        }
        return;
    }
    CSurfLock lock(&m_renderLock);
    for (int i = 0; i < items; ++i) {
        if (code == TQMSG_UI_CURSOR_TO_SURF) {
            uint32_t id = msg->GetU32();
            int a = msg->GetU8();
            int b = msg->GetU8();
            int c = msg->GetU8();
            int d = msg->GetU8();
            if (msg->GetError())
                break;
            MoveCursorToSurf(id, a, b, c, d, 250);
        } else {
            int a = msg->GetU8();
            int b = msg->GetU8();
            uint32_t fill = msg->GetColor();
            uint32_t border = msg->GetColor();
            if (msg->GetError())
                break;
            if (m_pCursor != nullptr)
                m_pCursor->SetLook(a, b, fill, border);
        }
    }
}

void CMainWnd::HandleSurfData(CTQMSG* msg, int items)
{
    bool relayed = msg->GetStreamFlag() != 0;
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        uint32_t flags = msg->GetU32();
        if (msg->GetError())
            break;
        bool found;
        {
            CSurfLock lock(&m_renderLock);
            CSurf* s = FindSurf(id);
            found = s != nullptr;
            if (found) {
                CDXYRect r0, r1;
                if (flags & 0x10000)
                    r0 = msg->GetRect();
                if (flags & 0x20000)
                    r1 = msg->GetRect();
                s->OnControllerData(flags, msg);
                if (flags & 0x10000) {
                    s->SetScaleRect(0, 0, 1000, 1000);
                    s->SetLayoutRect(0, r0, 0);
                }
                if (flags & 0x20000) {
                    s->SetScaleRect(0, 0, 1000, 1000);
                    s->SetLayoutRect(1, r1, 0);
                }
            }
        }
        if (!relayed) {
            CTQMSG ack(0, TQMSG_UI_SURF_ACK, 0, 1);
            ack.PutU32(id);
            SendToController(&ack);
        }
        // The rest of a missing surf's item has the length of its class's
        // data: it cannot be skipped, so the message ends here.
        if (!found)
            break;
    }
}

void CMainWnd::HandleMeasureText(CTQMSG* msg)
{
    uint32_t a = msg->GetU32();
    uint32_t b = msg->GetU32();
    uint32_t fontSize = msg->GetU32();
    uint32_t count = msg->GetU32();
    if (msg->GetError())
        return;
    // Every text takes at least its 4-byte length word.
    uint32_t fits = static_cast<uint32_t>(msg->GetRemaining()) / 4;
    if (count > fits || count > static_cast<uint32_t>(kMeasureTextMax)) {
        DebugTraceError("dispatch: 20131 asks for %u texts; %u bytes left, limit %d\n", count, msg->GetRemaining(),
                        kMeasureTextMax);
        count = count > fits ? fits : count;
        if (count > static_cast<uint32_t>(kMeasureTextMax))
            count = kMeasureTextMax;
    }
    uint32_t widths[kMeasureTextMax];
    uint32_t n = 0;
    for (; n < count; ++n) {
        CTQString text;
        if (!msg->GetString(text))
            break;
        widths[n] = MeasureTextWidth(fontSize, text);
    }
    CTQMSG reply(0, TQMSG_UI_MEASURE_TEXT, 0, 1);
    reply.PutU32(a);
    reply.PutU32(b);
    reply.PutU32(n);
    for (uint32_t i = 0; i < n; ++i)
        reply.PutU32(widths[i]);
    SendToController(&reply);
}

void CMainWnd::HandleRunProgram(CTQMSG* msg)
{
    CTQString target = msg->GetStringValue();
    if (msg->GetError())
        return;
    RunProgram(target);
}

void CMainWnd::HandleRemoteAccessError(CTQMSG* msg)
{
    uint32_t value = msg->GetU32();
    if (msg->GetError() || value >= 150)
        return;
    DropMessage(msg, "the remote-access dialog: launcher dialogs");
}
