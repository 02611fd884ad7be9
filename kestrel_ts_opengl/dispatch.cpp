// CMainWnd: the controller's UI messages. OnMessage queues them or hands
// them on; HandleControllerMessage looks each code up in the dispatch table
// (dispatch.h) and calls its handler, which changes the tree or the shell's
// state. The dispatcher never draws: it changes the tree under the render
// lock and the main loop draws.
//
// Reading: items repeat (first word read as signed 16 bits) + 1 times; a
// loop over items stops at the first failed read (the record's error flag),
// and every count or length is checked against the bytes that are left
// before it is used. A surf that is not found ends the message, or skips
// its item where the item's length is fixed; where an item's length depends
// on the surf's class it cannot be skipped, so the message ends there too.
#include "kestrel_ts_opengl/dispatch.h"

#include <vector>

#include "kestrel_ts_opengl/dispatch_audio_in.h"
#include "kestrel_ts_opengl/dispatch_dialogs.h"
#include "kestrel_ts_opengl/dispatch_files.h"
#include "kestrel_ts_opengl/dispatch_fonts.h"
#include "kestrel_ts_opengl/dispatch_images.h"
#include "kestrel_ts_opengl/dispatch_relaystreams.h"
#include "kestrel_ts_opengl/dispatch_sound.h"
#include "kestrel_ts_opengl/dispatch_streams.h"
#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/dispatch_textentry.h"
#include "kestrel_ts_opengl/dispatch_voice.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_property.h"

namespace {

// Flags of a 20125 item: a new rectangle of the layout precedes the class's
// data, and the surf takes it once the data are read.
constexpr uint32_t kSurfDataRect0 = 0x10000;
constexpr uint32_t kSurfDataRect1 = 0x20000;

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
        auto sameSurf = [code, id](CTQMSG& queued) {
            if (queued.GetCode() != code)
                return false;
            queued.Rewind();
            uint32_t queuedId = queued.GetU32();
            queued.Rewind();
            return queuedId == id;
        };
        CTQLock lock(m_procLock);
        while (std::unique_ptr<CTQMSG> older = m_messageQueue.TakeFirst(sameSurf)) {
            if (code == TQMSG_UI_SURF_DATA)
                AckSurfData(id);
        }
        msg->Rewind();
    }

    if (m_queueMode.load() == 1) {
        CTQLock lock(m_procLock);
        // A full queue: the record is dispatched at once on this thread.
        if (!m_messageQueue.IsFull()) {
            std::unique_ptr<CTQMSG> copy(msg->CloneExtended(8));
            if (copy) {
                copy->SetStreamFlag(msg->GetStreamFlag());
                m_messageQueue.Push(std::move(copy));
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
        std::unique_ptr<CTQMSG> msg;
        {
            CTQLock lock(m_procLock);
            msg = m_messageQueue.Pop();
            if (!msg) {
                m_queueEvent.Reset();
                if (!(m_runFlags.load() & RUN_WORKER)) {
                    m_messageThreadActive = false;
                    return 0;
                }
            }
        }
        if (msg) {
            HandleControllerMessage(msg.get());
            // What the record left for the worker (a sound, a state to
            // resend, a voice set-up) is not kept waiting for the next
            // record on the link.
            WakeWorker();
            continue;
        }
        if (!m_queueEvent.Wait(kMessageThreadIdleMs)) {
            // Ends only when nothing came meanwhile; OnMessage decides
            // under the same lock whether to start a new thread.
            CTQLock lock(m_procLock);
            if (m_messageQueue.IsEmpty()) {
                m_messageThreadActive = false;
                return 0;
            }
        }
    }
}

int CMainWnd::GetQueuedMessageCount()
{
    CTQLock lock(m_procLock);
    return static_cast<int>(m_messageQueue.Count());
}

void CMainWnd::DeleteQueuedMessages()
{
    CTQLock lock(m_procLock);
    m_messageQueue.Clear();
}

// ---- the operations of the handlers ------------------------------------------

CSurf* CDispatchTarget::FindTreeSurf(uint32_t id)
{
    return GetRootSurf()->FindSurf(id);
}

void CMainWnd::AckSurfData(uint32_t surfId)
{
    CTQMSG ack(0, TQMSG_UI_SURF_ACK, 0, 1);
    ack.PutU32(surfId);
    SendToController(&ack);
}

void CMainWnd::ResetCursor()
{
    if (m_pCursor != nullptr)
        m_pCursor->Reset();
}

void CMainWnd::SetCursorLook(int alpha, int fillAlpha, uint32_t fillColor, uint32_t borderColor)
{
    if (m_pCursor != nullptr)
        m_pCursor->SetLook(alpha, fillAlpha, fillColor, borderColor);
}

void CMainWnd::ParkCursor()
{
    if (m_pCursor == nullptr)
        return;
    CTQLock lock(m_renderLock);
    m_pCursor->MoveToSurf(m_layoutIndex, GetId(), 0, 0);
}

// ---- the shell's handlers --------------------------------------------------------

// The handlers of the codes the shell and the surf framework own.
struct CShellDispatch {
    static void SurfTree(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SurfRemove(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SurfDiscard(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SurfProperty(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SurfData(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SurfImageData(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SurfEvent(CDispatchTarget& w, CTQMSG* msg, int items);
    static void ScrollTo(CDispatchTarget& w, CTQMSG* msg, int items);
    static void ControlPosition(CDispatchTarget& w, CTQMSG* msg, int items);
    static void Cursor(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SessionTag(CDispatchTarget& w, CTQMSG* msg, int items);
    static void Ping(CDispatchTarget& w, CTQMSG* msg, int items);
    static void ResendState(CDispatchTarget& w, CTQMSG* msg, int items);
    static void RunProgram(CDispatchTarget& w, CTQMSG* msg, int items);
    static void QueryEcho(CDispatchTarget& w, CTQMSG* msg, int items);
    static void SetVolume(CDispatchTarget& w, CTQMSG* msg, int items);
    static void Font(CDispatchTarget& w, CTQMSG* msg, int items);
    static void StreamData(CDispatchTarget& w, CTQMSG* msg, int items);
};

namespace {

// ---- the table ---------------------------------------------------------------------

#define KCODE(code) code, #code

using S = CShellDispatch;
using F = CFontDispatch;

constexpr DispatchEntry kDispatchTable[] = {
    // The surf tree.
    {KCODE(TQMSG_UI_SURF_TREE_INSERT), MsgOwner::Surf, &S::SurfTree},
    {KCODE(TQMSG_UI_SURF_TREE_APPEND), MsgOwner::Surf, &S::SurfTree},
    {KCODE(TQMSG_UI_SURF_REMOVE), MsgOwner::Surf, &S::SurfRemove},
    {KCODE(TQMSG_UI_SURF_DISCARD_CHILDREN), MsgOwner::Surf, &S::SurfDiscard},
    {KCODE(TQMSG_UI_SURF_REINIT), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_RECT0), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_RECT1), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_SORT), MsgOwner::Surf, &S::SurfProperty},

    // Properties, data and animation.
    {KCODE(TQMSG_UI_SURF_PROPERTY), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_ANIMATE), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_ANIMATE_ASYNC), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_INVALIDATE), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_CUSTOM), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_ROTATION), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_JOG), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_FINISH_TRACKING), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_SCALE), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_SCALE_ANIMATE), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_PROPERTY_RECT), MsgOwner::Surf, &S::SurfProperty},
    {KCODE(TQMSG_UI_SURF_DATA), MsgOwner::Surf, &S::SurfData},
    {KCODE(TQMSG_UI_SURF_IMAGE_DATA), MsgOwner::Surf, &S::SurfImageData},
    {KCODE(TQMSG_UI_SURF_IMAGE_DATA2), MsgOwner::Surf, &S::SurfImageData},
    {KCODE(TQMSG_UI_SURF_SCROLL_TO), MsgOwner::Surf, &S::ScrollTo},
    {KCODE(TQMSG_UI_SURF_CONTROL_POSITION), MsgOwner::Surf, &S::ControlPosition},
    {KCODE(SURF_MSG_EVENT), MsgOwner::Surf, &S::SurfEvent},

    // The highlight cursor.
    {KCODE(TQMSG_UI_CURSOR_TO_SURF), MsgOwner::Shell, &S::Cursor},
    {KCODE(TQMSG_UI_CURSOR_RESET), MsgOwner::Shell, &S::Cursor},
    {KCODE(TQMSG_UI_CURSOR_LOOK), MsgOwner::Shell, &S::Cursor},

    // Text and the on-screen text entry.
    {KCODE(TQMSG_UI_MEASURE_TEXT), MsgOwner::Fonts, &F::HandleMeasureText},
    {KCODE(TQMSG_UI_TEXT_ENTRY_OPEN), MsgOwner::Text, &HandleTextEntryOpen},
    {KCODE(TQMSG_UI_TEXT_ENTRY_FOR_SURF), MsgOwner::Text, &HandleTextEntryForSurf},
    {KCODE(TQMSG_UI_TEXT_ENTRY_CLOSE), MsgOwner::Text, &HandleTextEntryClose},
    {KCODE(TQMSG_UI_TEXT_ENTRY_DATA), MsgOwner::Text, &HandleTextEntryData},

    // The image store.
    {KCODE(TQMSG_GRAPHIC_ADD), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_GRAPHIC_DELETE), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_GRAPHIC_CLEAR), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_GRAPHIC_LOAD), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_GRAPHIC_ADD_CACHED), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_PRIMITIVE_ADD), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_PRIMITIVE_DELETE), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_PRIMITIVE_CLEAR), MsgOwner::Images, &HandleImageStoreMessage},
    {KCODE(TQMSG_CACHE_RESOURCE), MsgOwner::Images, &HandleImageStoreMessage},

    // Fonts. 20156 also carries the volumes and the window title: the shell
    // takes them and hands the rest to the font part.
    {KCODE(TQMSG_FONT), MsgOwner::Fonts, &S::Font},
    {KCODE(TQMSG_FONT_BUNDLE), MsgOwner::Fonts, &F::HandleFontBundleChunk},
    {KCODE(TQMSG_FILE_CHUNK), MsgOwner::Fonts, &F::HandleFontFileChunk},

    // The click sound and the sound slots.
    {KCODE(AUDIO_CLICK_SOUND), MsgOwner::Sound, &CSoundDispatch::ClickSound},
    {KCODE(TQMSG_UI_CLICK_SOUND), MsgOwner::Sound, &CSoundDispatch::PlayClick},
    {KCODE(AUDIO_SOUND_SLOT), MsgOwner::Sound, &CSoundDispatch::SlotSound},
    {KCODE(AUDIO_SOUND_SLOT_CACHED), MsgOwner::Sound, &CSoundDispatch::SlotSound},
    {KCODE(AUDIO_SOUND_SLOT_LOAD), MsgOwner::Sound, &CSoundDispatch::SlotLoad},
    {KCODE(AUDIO_SOUND_SLOT_PLAY), MsgOwner::Sound, &CSoundDispatch::SlotPlay},
    {KCODE(AUDIO_SOUND_SLOT_STOP), MsgOwner::Sound, &CSoundDispatch::SlotStop},

    // The audio output and the controller's audio.
    {KCODE(TQMSG_UI_SET_VOLUME), MsgOwner::Shell, &S::SetVolume},
    {KCODE(AUDIO_CLIP), MsgOwner::Audio, &CSoundDispatch::Clip},
    {KCODE(AUDIO_CLIP_REMOVE), MsgOwner::Audio, &CSoundDispatch::ClipRemove},
    {KCODE(AUDIO_OUTPUT_FORMAT), MsgOwner::Audio, &CSoundDispatch::OutputFormat},
    {KCODE(AUDIO_OUTPUT_STOP), MsgOwner::Audio, &CSoundDispatch::OutputStop},
    {KCODE(AUDIO_OUT_STREAM_OPEN), MsgOwner::Audio, &CSoundDispatch::StreamOpen},
    {KCODE(AUDIO_OUT_STREAM_OPEN_SOUND), MsgOwner::Audio, &CSoundDispatch::StreamOpen},
    {KCODE(AUDIO_OUT_STREAM_PCM), MsgOwner::Audio, &CSoundDispatch::StreamPCM},
    {KCODE(AUDIO_OUT_STREAM_ULAW), MsgOwner::Audio, &CSoundDispatch::StreamPCM},
    {KCODE(AUDIO_OUT_STREAM_DATA), MsgOwner::Audio, &CSoundDispatch::StreamData},
    {KCODE(AUDIO_OUT_STREAM_SOUND_ON), MsgOwner::Audio, &CSoundDispatch::StreamSoundOn},
    {KCODE(AUDIO_OUT_STREAM_CLOSE), MsgOwner::Audio, &CSoundDispatch::StreamClose},
    {KCODE(AUDIO_PCM_OPEN), MsgOwner::Audio, &CSoundDispatch::PCMOpen},
    {KCODE(AUDIO_PCM_CLOSE), MsgOwner::Audio, &CSoundDispatch::PCMClose},
    {KCODE(RTSP_AUDIO_COMMAND), MsgOwner::Audio, &HandleControllerAudioCommand},
    {KCODE(RTSP_AUDIO_COMMAND2), MsgOwner::Audio, &HandleControllerAudioCommand},

    // File exchange.
    {KCODE(TQMSG_UI_FILE_SAVE), MsgOwner::Files, &HandleFileSave},
    {KCODE(TQMSG_UI_FILE_SAVE_DATA), MsgOwner::Files, &HandleFileSaveData},
    {KCODE(TQMSG_UI_FILE_SAVE_CANCEL), MsgOwner::Files, &HandleFileSaveCancel},
    {KCODE(TQMSG_UI_FILE_OPEN), MsgOwner::Files, &HandleFileOpen},

    // Streams, relays, voice and the camera.
    {KCODE(RTSP_STUN_DATA), MsgOwner::Media, &S::StreamData},
    {KCODE(RTSP_ECHO_CANCEL_MODE), MsgOwner::Media, &HandleEchoCancelMode},
    {KCODE(TQMSG_TURN_STREAM_START), MsgOwner::RelayStreams, &HandleTurnStreamMessage},
    {KCODE(TQMSG_TURN_STREAM_STOP), MsgOwner::RelayStreams, &HandleTurnStreamMessage},
    {KCODE(VOICE_PROCESSOR_CONFIG), MsgOwner::Voice, &HandleVoiceProcessorConfig},
    {KCODE(TQMSG_UI_CAMERA_PREVIEW), MsgOwner::Camera, &HandleCameraPreview},

    // Session and shell.
    {KCODE(TQMSG_UI_SESSION_TAG), MsgOwner::Shell, &S::SessionTag},
    {KCODE(TQMSG_UI_PING), MsgOwner::Shell, &S::Ping},
    {KCODE(TQMSG_UI_RESEND_STATE), MsgOwner::Shell, &S::ResendState},
    {KCODE(TQMSG_UI_RUN_PROGRAM), MsgOwner::Shell, &S::RunProgram},
    {KCODE(TQMSG_QUERY_ECHO), MsgOwner::Shell, &S::QueryEcho},
    {KCODE(TQMSG_REMOTE_ACCESS_ERROR), MsgOwner::Dialogs, &HandleRemoteAccessError},
};

#undef KCODE

constexpr size_t kDispatchCount = sizeof(kDispatchTable) / sizeof(kDispatchTable[0]);
static_assert(kDispatchCount < 0xFFFF, "the code index holds table positions in 16 bits");

constexpr const char* kOwnerNames[] = {
    "shell", "surf",   "images", "fonts", "text",          "scroll", "media",   "sound",
    "audio", "camera", "files",  "voice", "relay streams", "plan",   "dialogs",
};
static_assert(sizeof(kOwnerNames) / sizeof(kOwnerNames[0]) == size_t(MsgOwner::Dialogs) + 1, "one name per owner");

// Traces a record, or the part of it, whose owner is not built yet.
void TraceDropped(CTQMSG* msg, MsgOwner owner, const char* what)
{
    const DispatchEntry* entry = FindDispatchEntry(msg->GetCode());
    DebugTrace("dispatch: %s (%u, %d bytes)%s dropped: %s not built\n", entry ? entry->name : "?", msg->GetCode(),
               msg->GetLength(), what, GetOwnerName(owner));
}

} // namespace

const char* GetOwnerName(MsgOwner owner)
{
    size_t i = static_cast<size_t>(owner);
    return i < sizeof(kOwnerNames) / sizeof(kOwnerNames[0]) ? kOwnerNames[i] : "?";
}

const DispatchEntry* FindDispatchEntry(uint16_t code)
{
    // Built once: the table position + 1 of every code, 0 for codes without
    // an entry. Records arrive by the thousand; a look-up is one load.
    static const std::vector<uint16_t> index = [] {
        std::vector<uint16_t> slots(0x10000, 0);
        for (size_t i = 0; i < kDispatchCount; ++i) {
            uint16_t& slot = slots[kDispatchTable[i].code];
            if (slot == 0)
                slot = static_cast<uint16_t>(i + 1);
        }
        return slots;
    }();
    uint16_t slot = index[code];
    return slot != 0 ? &kDispatchTable[slot - 1] : nullptr;
}

const DispatchEntry* GetDispatchTable(size_t* count)
{
    if (count != nullptr)
        *count = kDispatchCount;
    return kDispatchTable;
}

// ---- the dispatcher ----------------------------------------------------------

void CMainWnd::HandleControllerMessage(CTQMSG* msg)
{
    if (msg == nullptr)
        return;
    msg->Rewind();
    const DispatchEntry* entry = FindDispatchEntry(msg->GetCode());
    if (entry == nullptr)
        return;
    if (entry->handler == nullptr) {
        TraceDropped(msg, entry->owner, "");
        return;
    }
    entry->handler(*this, msg, static_cast<int16_t>(msg->GetFirstWord()) + 1);
}

// ---- the surf tree -------------------------------------------------------------

void CShellDispatch::SurfTree(CDispatchTarget& w, CTQMSG* msg, int)
{
    AddSurfTrees(w.GetRootSurf(), msg, msg->GetCode() == TQMSG_UI_SURF_TREE_INSERT ? 1 : 0);
}

void CShellDispatch::SurfRemove(CDispatchTarget& w, CTQMSG* msg, int items)
{
    CTQLock render = w.LockRender();
    CTQLock animation(w.GetAnimationLock());
    for (int i = 0; i < items; ++i) {
        uint32_t parentId = msg->GetU32();
        uint32_t childId = msg->GetU32();
        if (msg->GetError())
            break;
        CSurf* parent = w.FindTreeSurf(parentId);
        if (parent == nullptr) {
            DebugTraceError("ERROR: Cannot find parent surf 0x%08X\n", parentId);
            continue;
        }
        CSurf* child = parent->RemoveChildById(childId);
        if (child == nullptr)
            DebugTraceError("ERROR: Cannot find child surf 0x%08X\n", childId);
        w.AddToGarbage(child);
    }
    w.OnTreeChanged();
}

void CShellDispatch::SurfDiscard(CDispatchTarget& w, CTQMSG* msg, int items)
{
    CTQLock render = w.LockRender();
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        if (msg->GetError())
            break;
        CSurf* s = w.FindTreeSurf(id);
        if (s == nullptr)
            break;
        s->DiscardChildren();
    }
}

// ---- properties, data and animation ------------------------------------------------

void CShellDispatch::SurfProperty(CDispatchTarget& w, CTQMSG* msg, int items)
{
    // The one-item codes read one item whatever the first word says.
    uint16_t code = msg->GetCode();
    bool oneItem = code == TQMSG_UI_SURF_ANIMATE || code == TQMSG_UI_SURF_ANIMATE_ASYNC ||
                   code == TQMSG_UI_SURF_INVALIDATE || code == TQMSG_UI_SURF_SORT;
    if (!oneItem && items <= 0)
        return;
    int handled = HandleSurfPropertyMessage(w.GetRootSurf(), msg);
    if ((code == TQMSG_UI_SURF_ANIMATE || code == TQMSG_UI_SURF_ANIMATE_ASYNC) && handled == 1)
        w.ClearPressLock();
    if (code == TQMSG_UI_SURF_ANIMATE && handled == 1) {
        CTQLock lock = w.LockRender();
        w.GetRootSurf()->UpdateVisibility();
    }
}

void CShellDispatch::SurfData(CDispatchTarget& w, CTQMSG* msg, int items)
{
    bool relayed = msg->GetStreamFlag() != 0;
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        uint32_t flags = msg->GetU32();
        if (msg->GetError())
            break;
        bool found;
        {
            CTQLock lock = w.LockRender();
            CSurf* s = w.FindTreeSurf(id);
            found = s != nullptr;
            if (found) {
                CDXYRect r0, r1;
                if (flags & kSurfDataRect0)
                    r0 = msg->GetRect();
                if (flags & kSurfDataRect1)
                    r1 = msg->GetRect();
                s->OnControllerData(flags, msg);
                if (flags & kSurfDataRect0) {
                    s->SetScaleRect(0, 0, 1000, 1000);
                    s->SetLayoutRect(0, r0, 0);
                }
                if (flags & kSurfDataRect1) {
                    s->SetScaleRect(0, 0, 1000, 1000);
                    s->SetLayoutRect(1, r1, 0);
                }
            }
        }
        if (!relayed)
            w.AckSurfData(id);
        // The rest of a missing surf's item has the length of its class's
        // data: it cannot be skipped, so the message ends here.
        if (!found)
            break;
    }
}

void CShellDispatch::SurfImageData(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t id = msg->GetU32();
    if (msg->GetError())
        return;
    CSurf* s;
    {
        CTQLock lock = w.LockRender();
        s = w.FindTreeSurf(id);
    }
    if (s != nullptr)
        s->OnImageData(msg);
}

void CShellDispatch::SurfEvent(CDispatchTarget& w, CTQMSG* msg, int items)
{
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        if (msg->GetError())
            break;
        CTQLock lock = w.LockRender();
        CSurf* s = w.FindTreeSurf(id);
        if (s == nullptr)
            break;
        s->OnDataMessage(msg);
    }
}

void CShellDispatch::ScrollTo(CDispatchTarget& w, CTQMSG* msg, int items)
{
    CTQLock lock = w.LockRender();
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        int32_t where = msg->GetS32();
        if (msg->GetError())
            break;
        CSurf* s = w.FindTreeSurf(id);
        if (s == nullptr)
            break;
        s->ScrollTo(0, where);
    }
}

void CShellDispatch::ControlPosition(CDispatchTarget& w, CTQMSG* msg, int items)
{
    CTQLock lock = w.LockRender();
    for (int i = 0; i < items; ++i) {
        uint32_t id = msg->GetU32();
        int32_t mode = msg->GetS32();
        int32_t value = msg->GetS32();
        CDXYRect r = msg->GetRect16();
        if (msg->GetError())
            break;
        CSurf* s = w.FindTreeSurf(id);
        if (s == nullptr)
            break;
        w.ResetCursor();
        s->ControlPosition(w.GetLayoutIndex(), mode, value, r);
    }
}

// ---- the highlight cursor --------------------------------------------------------

void CShellDispatch::Cursor(CDispatchTarget& w, CTQMSG* msg, int items)
{
    uint16_t code = msg->GetCode();
    if (code == TQMSG_UI_CURSOR_RESET) {
        uint32_t flag = msg->GetU32();
        if (!msg->GetError() && flag == 0)
            w.ParkCursor();
        return;
    }
    CTQLock lock = w.LockRender();
    for (int i = 0; i < items; ++i) {
        if (code == TQMSG_UI_CURSOR_TO_SURF) {
            uint32_t id = msg->GetU32();
            int a = msg->GetU8();
            int b = msg->GetU8();
            int c = msg->GetU8();
            int d = msg->GetU8();
            if (msg->GetError())
                break;
            w.MoveCursorToSurf(id, a, b, c, d, 250);
        } else {
            int a = msg->GetU8();
            int b = msg->GetU8();
            uint32_t fill = msg->GetColor();
            uint32_t border = msg->GetColor();
            if (msg->GetError())
                break;
            w.SetCursorLook(a, b, fill, border);
        }
    }
}

// ---- session and shell ------------------------------------------------------------------

void CShellDispatch::SessionTag(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t tag = msg->GetU32();
    if (!msg->GetError())
        w.SetSessionTag(tag);
}

void CShellDispatch::Ping(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t a = msg->GetU32();
    uint32_t b = msg->GetU32();
    CTQMSG reply(0, TQMSG_UI_PING, 0, 1);
    reply.PutU32(a);
    reply.PutU32(b);
    w.SendToController(&reply);
}

void CShellDispatch::ResendState(CDispatchTarget& w, CTQMSG*, int)
{
    w.RequestStateResend();
}

void CShellDispatch::RunProgram(CDispatchTarget& w, CTQMSG* msg, int)
{
    CTQString target = msg->GetStringValue();
    if (!msg->GetError())
        w.RunProgram(target);
}

void CShellDispatch::QueryEcho(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t value = msg->GetU32();
    if (msg->GetError())
        return;
    CTQMSG reply(0, TQMSG_QUERY_ECHO_REPLY, 0, 1);
    reply.PutU32(value);
    reply.PutU32(0);
    w.SendToController(&reply);
}

void CShellDispatch::SetVolume(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t volume = msg->GetU32();
    uint32_t ignored = msg->GetU32();
    if (!msg->GetError())
        w.SetVolume(static_cast<int>(ignored), static_cast<int>(volume));
}

void CShellDispatch::Font(CDispatchTarget& w, CTQMSG* msg, int items)
{
    uint32_t uiVolume = msg->GetU32();
    uint32_t soundVolume = msg->GetU32();
    CTQString title = msg->GetStringValue();
    if (msg->GetError())
        return;
    w.SetVolumes(static_cast<int>(uiVolume), static_cast<int>(soundVolume));
    w.SetWindowTitle(title);
    CFontDispatch::HandleFontChoice(w, msg, items);
}

void CShellDispatch::StreamData(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t id = msg->GetU32();
    if (msg->GetError())
        return;
    if (id != 0) {
        CTQLock lock = w.LockRender();
        if (CSurf* s = w.FindTreeSurf(id))
            s->OnStreamInfo(msg);
        return;
    }
    uint32_t sub = msg->GetU32();
    if (msg->GetError())
        return;
    if (sub == kStreamDataRelayTable)
        HandleRelayServerTable(w, msg);
    else if (sub == kStreamDataAudio)
        HandleControllerAudioPeer(w, msg);
    else
        HandleStreamServerData(msg, sub);
}
