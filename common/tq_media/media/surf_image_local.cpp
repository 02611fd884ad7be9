/*
 * Decodes the pictures of an image surf and draws them: items arrive through the shell, in chunks,
 * through SetImage or over a relayed stream, and the result lands in one render object. HandleData
 * is the common path for items; it hands the bytes to a decoder by mode, and PictureShown then
 * notes the visible size and marks an upload as pending. The GL update itself waits for the next
 * PrepareFrame or DrawContent. The data entry points take the render lock before they touch
 * decoders or the render object. Streams given up go to a separate thread, because detaching one
 * may wait for a delivery that wants that same lock.
 */
#include "tq_media/media/surf_image_local.h"

#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqstring.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/graphic_encoder.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/rescache.h"
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/jpeg/jpegscanner.h"
#include "tq_media/jpeg/png_picture.h"
#include "tq_media/jpeg/turbojpeg.h"
#include "tq_media/media/video_metadata.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Records a relayed stream of the surf carries.
constexpr uint16_t kMsgSurfProperty = 20120;
constexpr uint16_t kMsgSurfData = 20125;
constexpr uint16_t kMsgFileSaveData = 20135;

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Attempts at a YUV JPEG while the decoder asks for a new one.
constexpr int kJpegAttempts = 5;

CSurf* CreateImageLocal(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfImageLocal(parent, id, rect0, rect1, typeCode);
}

// Null while there is no root surf; callers pass the result straight to CTQLock.
CTQCritical* RenderLock()
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr ? &root->GetRenderLock() : nullptr;
}

// kModeH265 does not count here: UpdateInfoText tests for it separately, and ReportSize sends no
// report for it.
bool IsH264Mode(int mode)
{
    return mode == kModeH264 || mode == kModeH264Full || mode == kModeH264Half || mode == kModeH264Quarter;
}

bool IsJpegMode(int mode)
{
    return mode == kModeJPEG || mode == kModeJPEGRotated;
}

// The resource cache's kind for the data of a mode (0: not stored).
int CacheKind(int mode)
{
    switch (mode) {
    case kModeGIF:
        return kResourceGIF;
    case kModeJPEG:
    case kModeJPEGRotated:
        return kResourceJPEG;
    case kModePNG:
        return kResourcePNG;
    // Video modes end here too, so HandleData never stores their data.
    default:
        return 0;
    }
}

// Other modes give an empty name; after a clear item the info text therefore starts with
// "FMT:-SW".
const char* FormatName(int mode)
{
    if (mode == kModeGIF)
        return "GIF";
    if (IsJpegMode(mode))
        return "JPEG";
    if (mode == kModePNG)
        return "PNG";
    if (IsH264Mode(mode))
        return "H.264";
    if (mode == kModeH265)
        return "H.265";
    return "";
}

// Streams given up by surfs, detached and released on a thread of their
// own: a delivery in progress may be waiting for the render lock that the
// thread giving the stream up holds.
class CStreamReleaser {
public:
    // Built at the first use and destroyed at program exit, where the destructor still works off
    // the queue.
    static CStreamReleaser& Get()
    {
        static CStreamReleaser releaser;
        return releaser;
    }
    ~CStreamReleaser()
    {
        {
            // Set under the lock, so the worker cannot miss the flag between testing its condition
            // and going to sleep.
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        // Run returns once the queue is empty, so this join waits until every queued stream has
        // been detached.
        if (m_thread.joinable())
            m_thread.join();
    }
    // Takes over the caller's share in the link, which keeps the receiver alive until Detach has
    // returned. DropTURNStream calls this with the render lock held, so nothing here may wait for
    // a delivery.
    void Add(CTURNStream* stream, std::shared_ptr<CTURNStreamReceiver> link)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.emplace_back(stream, std::move(link));
        // Counted apart from the queue, because the worker takes an entry out before it detaches
        // the stream; WaitIdle must still see that one as unfinished.
        ++m_pending;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        m_changed.notify_all();
    }
    // Returns false when streams are still pending after ms milliseconds. A caller that holds the
    // render lock may use up the whole time, since a delivery in progress can need that lock
    // before Detach returns.
    bool WaitIdle(int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_pending == 0; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            // The condition is tested before sleeping, so an Add that came before this thread
            // first got the lock is not lost.
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and nothing left
            // Moves the entry out, so this thread holds the link while the queue slot goes away.
            auto [stream, link] = std::move(m_queue.front());
            m_queue.pop_front();
            // Detach may block for long. With the lock still held, Add would block as well, and
            // with it a thread holding the render lock that the delivery is waiting for.
            lock.unlock();
            // Waits for a delivery in progress, then for the stream's thread.
            stream->Detach(link.get());
            // The receiver may go now and not earlier: until Detach returned, the stream could
            // still be calling it.
            link.reset();
            lock.lock();
            --m_pending;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock; // guards the queue and the count
    // Serves both the worker (new entry or stop) and WaitIdle (count back at zero), which is why
    // notify_all is used throughout.
    std::condition_variable m_changed;
    std::deque<std::pair<CTURNStream*, std::shared_ptr<CTURNStreamReceiver>>> m_queue;
    int m_pending = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// Null when there is no graphic store; callers check for that before loading or saving.
CResourceManager* ResourceCache()
{
    CGraphicStore* store = GetGraphicStore();
    return store != nullptr ? store->GetResourceManager() : nullptr;
}

} // namespace

// What a surf's relayed stream delivers to. The surf sets and clears its
// pointer under the render lock, and a delivery reads it under that lock.
std::atomic<int> g_streamDeliveries{0};

class CImageLocalStreamLink : public CTURNStreamReceiver {
public:
    // Null once the surf has dropped the stream; a message that arrives after that is ignored.
    CSurfImageLocal* surf = nullptr;

    void ProcessTURNMessage(CTQMSG* msg) override
    {
        // Counted before any lock or check, so ignored messages are included in
        // CountImageLocalStreamDeliveries.
        ++g_streamDeliveries;
        if (msg->GetCode() == kMsgFileSaveData) {
            {
                // Held just for this test and let go before the dispatch below, which does not use
                // the surf pointer.
                CTQLock hold(RenderLock());
                if (surf == nullptr)
                    return;
            }
            // The shell's dispatcher takes the locks it needs itself.
            DebugTrace("ProcessTURNMessage() begin\n");
            if (CSurfRoot* root = GetSurfRoot())
                root->DispatchControllerMessage(msg);
            DebugTrace("ProcessTURNMessage() end\n");
            return;
        }
        // Held over the whole call: DropTURNStream runs under the same lock, so the pointer cannot
        // be cleared while the surf is handling a message.
        CTQLock hold(RenderLock());
        if (surf != nullptr)
            surf->ProcessTURNMessage(msg);
    }
};

int CountImageLocalStreamDeliveries()
{
    return g_streamDeliveries.load();
}

bool WaitForImageLocalStreamReleases(int ms)
{
    return CStreamReleaser::Get().WaitIdle(ms);
}

void RegisterSurfImageLocalTypes()
{
    // One factory serves both codes; the type code decides in InitFromMessage whether a stream
    // description is read.
    for (int code : {kSurfTypeImageLocal, kSurfTypeImageLocalRelayed})
        RegisterSurfType(code, CreateImageLocal);
}

CSurfImageLocal::CSurfImageLocal(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode), m_lastFrameTick(TQGetTickCount())
{
    if (parent != nullptr) {
        // The target is told this surf's id, and the destructor compares that id to see whether
        // the target still shows this surf.
        m_videoTarget = parent->QueryAncestor(this);
        if (m_videoTarget != nullptr)
            m_videoTarget->SetSource(id);
    }
}

CSurfImageLocal::~CSurfImageLocal()
{
    // Decoders are deleted here, on the thread that deletes the surf, with
    // no sink left to call.
    if (m_h264)
        m_h264->SetSink(nullptr);
    if (m_jpeg)
        m_jpeg->SetSink(nullptr);
    ReleaseRenderObject();
    // The link reads its surf pointer under this lock, so it must be held while DropTURNStream
    // clears the pointer.
    CTQLock hold(RenderLock());
    DropTURNStream();
    // Another surf may have taken the target over meanwhile.
    if (m_videoTarget != nullptr && m_videoTarget->GetSourceId() == m_id)
        m_videoTarget->SetSource(0);
}

void CSurfImageLocal::SetRenderSink(CRenderDelegate* target)
{
    m_videoTarget = target;
}

// Forgets the target without calling it, so the destructor leaves it alone afterwards.
void CSurfImageLocal::DetachRenderSink()
{
    m_videoTarget = nullptr;
}

// True means there is an object to draw, whether or not anything had to be uploaded.
bool CSurfImageLocal::PrepareFrame()
{
    if (m_renderObject == nullptr)
        return false;
    // The flag is read and cleared in one step, so a picture that arrives during UpdateGL sets it
    // again and gets its own update. DrawContent tests the same flag; whichever comes first does
    // the upload.
    if (m_uploadPending.exchange(false))
        m_renderObject->UpdateGL();
    return true;
}

bool CSurfImageLocal::DrawPicture(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                                  int vertexCount)
{
    return m_renderObject != nullptr && m_renderObject->Draw(state, matrix, alpha, buffer, vertexCount) != 0;
}

// The render lock must be held. The pointer in the link is cleared first, so a delivery already
// waiting for the lock finds null when it gets in; closing and handing over to the releaser
// follow.
void CSurfImageLocal::DropTURNStream()
{
    if (m_turnStream == nullptr)
        return;
    m_streamLink->surf = nullptr;
    m_turnStream->Close();
    CStreamReleaser::Get().Add(m_turnStream, std::move(m_streamLink));
    m_turnStream = nullptr;
    m_streamLink.reset();
}

// The link calls this with the render lock held, so data goes to HandleData directly instead of
// through OnControllerData, which takes the lock itself.
void CSurfImageLocal::ProcessTURNMessage(CTQMSG* msg)
{
    const uint16_t code = msg->GetCode();
    if (code == kMsgSurfProperty) {
        const uint32_t id = msg->GetU32();
        const uint32_t property = msg->GetU32();
        const uint32_t value = msg->GetU32();
        const uint32_t ms = msg->GetU32();
        // One error test after the four reads covers them all; a record that is cut short or meant
        // for another surf changes nothing.
        if (!msg->GetError() && id == m_id)
            SetProperty(static_cast<int>(property), static_cast<int>(value), ms);
    } else if (code == kMsgSurfData) {
        // Data from the relayed stream: JPEG sizes are reported from now on.
        m_style |= kImageLocalYUVJpeg;
        const uint32_t id = msg->GetU32();
        const uint32_t flags = msg->GetU32();
        if (msg->GetError() || id != m_id)
            return;
        // The rectangles precede the picture data in the record, so they are read here, but they
        // are applied only after HandleData has run.
        CDXYRect r0;
        CDXYRect r1;
        if (flags & 0x10000)
            r0 = msg->GetRect();
        if (flags & 0x20000)
            r1 = msg->GetRect();
        if (msg->GetError())
            return;
        HandleData(flags, msg, 3);
        // Bit 0x10000 carries the rectangle of layout 0, bit 0x20000 that of layout 1; either may
        // be absent.
        if (flags & 0x10000) {
            SetScaleRect(0, 0, 1000, 1000);
            SetLayoutRect(0, r0, 0);
        }
        if (flags & 0x20000) {
            SetScaleRect(0, 0, 1000, 1000);
            SetLayoutRect(1, r1, 0);
        }
    }
}

// Gives the code that DrawCropped takes: 3 for 90 degrees, 2 for 180, 4 for 270, 0 for none. If
// several bits are set, 90 wins over 180, and 180 over 270. ReportSize relies on 3 and 4 being the
// quarter turns.
int CSurfImageLocal::RotationFromStyle() const
{
    if (m_style & kImageLocalRotate90)
        return 3;
    if (m_style & kImageLocalRotate180)
        return 2;
    if (m_style & kImageLocalRotate270)
        return 4;
    return 0;
}

// Fields are read in the order of the record: the stream description (relayed type only), the
// placeholder's id, the option byte, then what the options announce.
void CSurfImageLocal::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    if (m_typeCode == kSurfTypeImageLocalRelayed) {
        // The relayed stream's description (port, key, host); the stream
        // itself is not opened here.
        CTURNStream* description = new CTURNStream;
        CTQLock hold(RenderLock());
        // Taken before the read, which moves the position, so the trace can tell how much there
        // was.
        const int available = msg->GetRemaining();
        if (!description->SetFromMessage(msg)) {
            DebugTraceError("CSurfImageLocal %u: relayed stream description cut short (%d bytes)\n", GetId(),
                            available);
            description->Release(); // never started: nothing to wait for
        } else if (m_turnStream != nullptr && m_turnStream->IsSameStream(*description)) {
            description->Release(); // the same stream: the open one stays
        } else {
            DropTURNStream();
            m_turnStream = description;
            // Each stream gets a link of its own: a late delivery from the old stream finds null
            // in the old link and never reaches the surf through the new one.
            m_streamLink = std::make_shared<CImageLocalStreamLink>();
            // Must precede Start, or the first deliveries would find no surf and be dropped.
            m_streamLink->surf = this;
            m_turnStream->Start(m_streamLink.get(), 0);
        }
    }
    m_rotationCode = RotationFromStyle();
    // The surf whose picture DrawPlaceholder borrows while this one has nothing to draw; 0 means
    // none.
    m_placeholderId = msg->GetU32();
    const uint8_t options = msg->GetU8();
    if ((options & 0x0F) == 1) {
        // Two blocks of an older external-image set-up, read past.
        msg->GetBytes(nullptr, 4);
        msg->GetBytes(nullptr, 2);
    }
    if (options & 0x10) {
        // One rectangle for each layout; GetViewRect takes a rectangle of zero width and height as
        // the whole picture.
        m_viewRect[0] = msg->GetRect();
        m_viewRect[1] = msg->GetRect();
    }
}

CSurf* CSurfImageLocal::CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
{
    if (typeCode != kSurfTypeVideoText)
        return CSurf::CreateChild(typeCode, id, rect0, rect1);
    auto* text = new CSurfText(this, id, rect0, rect1, typeCode);
    // Having this child is what turns the statistics on: HandleData calls UpdateInfoText only when
    // the pointer is set.
    m_infoText = text;
    return text;
}

// ---- chunked pictures --------------------------------------------------

void CSurfImageLocal::OnImageData(CTQMSG* msg)
{
    const uint32_t offset = msg->GetU32();
    const uint32_t length = msg->GetU32();
    const uint32_t total = msg->GetU32();
    if (msg->GetError())
        return;
    CTQLock hold(RenderLock());
    // Drops a rotation left by an earlier item; one set in the style comes back at the next
    // DrawContent.
    m_rotationCode = 0;
    // Tested before the buffer is sized, because the total comes from the record and decides how
    // much memory is taken.
    if (total == 0 || total > kImageLocalMaxImageBytes) {
        DebugTraceError("CSurfImageLocal %u: picture of %u bytes refused (at most %u)\n", GetId(), total,
                        kImageLocalMaxImageBytes);
        m_imageBuffer.clear();
        m_imageTotal = 0;
        return;
    }
    if (m_imageTotal != total || m_imageBuffer.size() != total) {
        // A new total restarts the assembly.
        m_imageBuffer.assign(total, 0);
        m_imageTotal = total;
    }
    // The chunk must lie inside the picture and inside the record.
    if (static_cast<uint64_t>(offset) + length > total || static_cast<int64_t>(length) > msg->GetRemaining()) {
        DebugTraceError("CSurfImageLocal %u: chunk %u+%u outside %u (%d bytes in the record)\n", GetId(), offset,
                        length, total, msg->GetRemaining());
        return;
    }
    // The check above adds in 64 bits, so offset 4294967295 with length 2 makes 4294967297 and is
    // refused instead of wrapping to 1. The copy therefore stays inside both the buffer and the
    // record.
    std::memcpy(m_imageBuffer.data() + offset, msg->GetReadPointer(), length);
    // Moves past the chunk, so that a key following it can be read below.
    msg->GetBytes(nullptr, static_cast<int>(length));
    if (static_cast<uint64_t>(offset) + length < total)
        return;

    // The format is told from the bytes, not from the message; whatever lacks the PNG signature
    // goes to the JPEG decoder.
    const bool png = total >= sizeof kPngSignature && std::memcmp(m_imageBuffer.data(), kPngSignature, 8) == 0;
    bool shown;
    if (png) {
        CRenderObject* object = RGBObject();
        shown = object != nullptr &&
                DecodePNG(m_imageBuffer.data(), m_imageBuffer.size(), static_cast<CRGBDIB*>(object)) != nullptr;
        if (shown) {
            int w = 0;
            int h = 0;
            object->GetSize(&w, &h);
            PictureShown(w, h);
        }
    } else {
        shown = ShowJpeg(m_imageBuffer.data(), m_imageBuffer.size());
    }
    // Records with this code carry a key after the chunk. Only the record that completes the
    // picture gets this far, so its key is the one used.
    if (msg->GetCode() == 20165) {
        uint8_t key[kResourceKeyBytes];
        if (msg->GetBytes(key, kResourceKeyBytes) == 1 && !msg->GetError()) {
            if (CResourceManager* cache = ResourceCache())
                cache->SaveResource(key, kResourceJPEG, m_imageBuffer.data(), static_cast<int>(total));
        }
    }
    // An empty buffer also makes the next picture start afresh, even if its total is the same as
    // this one's.
    m_imageBuffer.clear();
    m_imageBuffer.shrink_to_fit();
    m_imageTotal = 0;
    if (shown)
        Invalidate();
}

// ---- data items ----------------------------------------------------------

void CSurfImageLocal::OnControllerData(uint32_t flags, CTQMSG* msg)
{
    CTQLock hold(RenderLock());
    // The source number, 3 for a kept value of 1 and otherwise 2, is passed on to the video
    // decoder's Decode and Shutdown.
    HandleData(flags, msg, msg->GetKeptValue() == 1 ? 3 : 2);
}

// The render lock must be held. The low 16 bits of flags are the mode, the rest are options. Apart
// from metadata and drawings, an item is a length, that many bytes and, with
// kImageDataStoreInCache, a key after them.
void CSurfImageLocal::HandleData(uint32_t flags, CTQMSG* msg, int source)
{
    const int mode = static_cast<int>(flags & 0xFFFF);
    if (mode == kModeMetaData) {
        // Boxes over the picture (their labels are made with the first).
        if (!m_metaData)
            m_metaData = std::make_unique<CVideoMetaData>();
        if (!m_metaData->Update(msg)) {
            DebugTraceError("CSurfImageLocal %u: metadata item cut short\n", GetId());
            // Skips the rest of the record, since the position after a failed Update is no use for
            // reading on.
            msg->GetBytes(nullptr, msg->GetRemaining());
            return;
        }
        // With the bare mode the boxes go over the picture already shown. Any option bit makes
        // metadata the mode itself, and SetEncoderMode then releases the picture.
        if (flags != kModeMetaData)
            SetEncoderMode(mode);
        Invalidate();
        return;
    }
    if (m_pCacheRoot != nullptr)
        m_pCacheRoot->AddState(SURF_STATE_CACHE_DIRTY);

    if (mode == kModeDrawing) {
        // The rest of the record is the drawing, loaded at the next draw.
        SetEncoderMode(mode);
        // A copy, because the message belongs to the caller and the drawing is loaded only in
        // DrawContent. A second drawing that arrives before then replaces the first.
        m_heldDrawing.reset(msg->CloneFromPosition());
        msg->GetBytes(nullptr, msg->GetRemaining());
        Invalidate();
        return;
    }

    const uint32_t length = msg->GetU32();
    // Compared in 64 bits: a length of 4294967295 stays that large and is refused, where a 32-bit
    // signed value would be -1 and pass.
    if (msg->GetError() || static_cast<int64_t>(length) > msg->GetRemaining()) {
        DebugTraceError("CSurfImageLocal %u: data of %u bytes, %d in the record\n", GetId(), length,
                        msg->GetRemaining());
        msg->GetBytes(nullptr, msg->GetRemaining());
        return;
    }
    // Taken before the position moves on; the bytes stay in the message, which must outlive the
    // decoding.
    const uint8_t* data = msg->GetReadPointer();
    size_t size = length;
    msg->GetBytes(nullptr, static_cast<int>(length));

    // Declared out here because data may point into it until the end of the method.
    CResourceData loaded;
    if (flags & kImageDataFromCache) {
        CResourceManager* cache = ResourceCache();
        // With this flag the bytes are a key and not a picture, so there must be enough of them
        // before the cache reads it.
        if (size < kResourceKeyBytes || cache == nullptr || !cache->LoadResource(data, &loaded)) {
            DebugTrace("CSurfImageLocal %u: no cached resource for the key\n", GetId());
            return;
        }
        data = loaded.GetData();
        size = static_cast<size_t>(loaded.GetSize());
    }

    bool shown = false;
    // Clear and flush leave the encoder mode as it is, so the stream can go on in the same mode.
    if (mode == kModeClear) {
        Clear(source);
    } else if (mode == kModeFlush) {
        if (m_h264)
            m_h264->Flush();
    } else {
        // Comes before the decoding: on a change of mode it releases the render object, which
        // would otherwise throw away the new picture.
        SetEncoderMode(mode);
        shown = DecodeByMode(mode, data, size, source);
    }

    if (flags & kImageDataStoreInCache) {
        uint8_t key[kResourceKeyBytes];
        // Read even if nothing gets stored, so the position ends up behind the key.
        const bool keyRead = msg->GetBytes(key, kResourceKeyBytes) == 1 && !msg->GetError();
        CResourceManager* cache = ResourceCache();
        // Stores only data that gave a picture, has a cache kind and did not come from the cache
        // in the first place.
        if (shown && keyRead && cache != nullptr && CacheKind(mode) != 0 && !(flags & kImageDataFromCache))
            cache->SaveResource(key, CacheKind(mode), data, static_cast<int>(size));
    }
    Invalidate();
    if (m_infoText != nullptr)
        UpdateInfoText(mode, msg->GetTotalSize());
    if (shown)
        ReportSize(mode);
}

// A new mode releases the render object but keeps the decoders; ShowVideo checks for itself
// whether its decoder still fits.
void CSurfImageLocal::SetEncoderMode(int mode)
{
    if (mode != m_encoderMode) {
        DebugTrace("SetEncoderMode old = %d new = %d\n", m_encoderMode, mode);
        m_encoderMode = mode;
        ReleaseRenderObject();
    }
    // DrawContent prefers a vector drawing to any picture, so a drawing left in place would hide
    // what the new mode shows.
    if (mode != kModeDrawing)
        m_vectorDrawing.reset();
}

// Drops the picture and both decoders; the next item creates what it needs. The size last reported
// is kept, so a new picture of the same size sends no second report.
void CSurfImageLocal::Clear(int source)
{
    DebugTrace("Internal ENCODE_CLEAR\n");
    ReleaseRenderObject();
    m_jpeg.reset();
    if (m_h264) {
        m_h264->Shutdown(source);
        m_h264.reset();
    }
    m_lastJpegWidth = m_lastJpegHeight = 0;
}

// True means there is a new picture to draw; HandleData stores the data and reports the size on
// the strength of it.
bool CSurfImageLocal::DecodeByMode(int mode, const uint8_t* data, size_t length, int source)
{
    switch (mode) {
    case kModeGIF:
        return ShowRGB(GIFToDIB(data, length, 1));
    case kModeJPEG:
    case kModeJPEGRotated: {
        const bool shown = ShowJpeg(data, length);
        if (shown) {
            // A rotation in the style wins over the one in the mode: kModeJPEGRotated alone gives
            // 2, but with the 90 degree style bit it gives 3. A failed decode leaves the code
            // alone, since the earlier picture may still be showing.
            const int fromStyle = RotationFromStyle();
            m_rotationCode = fromStyle != 0 ? fromStyle : mode == kModeJPEGRotated ? 2 : 0;
        }
        return shown;
    }
    case kModePNG: {
        CRenderObject* object = RGBObject();
        if (object == nullptr || DecodePNG(data, length, static_cast<CRGBDIB*>(object)) == nullptr)
            return false;
        int w = 0;
        int h = 0;
        object->GetSize(&w, &h);
        PictureShown(w, h);
        return true;
    }
    case kModeH264:
    case kModeH264Full:
    case kModeH264Half:
    case kModeH264Quarter:
    case kModeH265:
        return ShowVideo(mode, data, length, source);
    default:
        return false; // 3, 4, 6 and unknown modes decode nothing
    }
}

// Gives the RGB object, reusing the one in place and replacing a YUV one. Callers cast the result
// to CRGBDIB, which is valid because m_renderObjectIsRGB is set only for an object made here.
CRenderObject* CSurfImageLocal::RGBObject()
{
    if (m_renderObject != nullptr && !m_renderObjectIsRGB)
        ReleaseRenderObject();
    if (m_renderObject == nullptr) {
        m_renderObject = new CRGBDIB;
        m_renderObjectIsRGB = true;
    }
    return m_renderObject;
}

bool CSurfImageLocal::ShowRGB(CTQDibDC* dib)
{
    // A GIF that could not be decoded arrives as null; the picture in place stays.
    if (dib == nullptr)
        return false;
    // The size is read before SetDIB; the DIB is not touched after it has been handed over.
    const int w = dib->GetWidth();
    const int h = dib->GetHeight();
    CRenderObject* object = RGBObject();
    object->SetDIB(dib);
    PictureShown(w, h);
    return true;
}

// Takes the visible size, without cropped edges, which the aspect fit and ReportSize use. It has
// to follow any change of render object, because releasing one clears the pending flag.
void CSurfImageLocal::PictureShown(int width, int height)
{
    m_pictureWidth = width;
    m_pictureHeight = height;
    m_uploadPending = true;
}

// Works in one of two ways, depending on the mode the decoder was created with: RGB into a buffer,
// or YUV into the render object with this surf as the sink. An existing decoder keeps its mode
// even if the style bit changes later.
bool CSurfImageLocal::ShowJpeg(const uint8_t* data, size_t length)
{
    if (length < kImageLocalMinJpegBytes)
        return false;
    if (!m_jpeg)
        m_jpeg = std::make_unique<CTurboJPEGDecoder>((m_style & kImageLocalYUVJpeg) != 0 ? 1 : 0);
    if (m_jpeg->GetMode() == kDecoderModeRGB) {
        int targetWidth = 0;
        int targetHeight = 0;
        // Both style bits are needed to pass the surf's size in the current layout to the decoder;
        // otherwise the target stays 0 x 0.
        if ((m_style & (kImageLocalTargetWidth | kImageLocalAspectFit)) ==
            (kImageLocalTargetWidth | kImageLocalAspectFit)) {
            CSurfRoot* root = GetSurfRoot();
            const CDXYRect r = GetRect(root != nullptr ? root->GetLayoutIndex() : 0);
            targetWidth = r.dx;
            targetHeight = r.dy;
        }
        CRGBBuf* buffer = m_jpeg->DecodePacket(data, length, targetWidth, targetHeight);
        if (buffer == nullptr)
            return false;
        const int w = buffer->GetWidth();
        const int h = buffer->GetHeight();
        RGBObject()->SetRGBBuf(buffer);
        PictureShown(w, h);
        return true;
    }

    // Each change of size or decoder uses up one attempt, so the loop ends even if the decoder
    // keeps asking for a new one.
    for (int attempt = 0; attempt < kJpegAttempts; ++attempt) {
        int w = 0;
        int h = 0;
        if (!ReadJPEGSize(data, length, &w, &h))
            return false;
        if (m_lastJpegWidth != 0 && (w != m_lastJpegWidth || h != m_lastJpegHeight)) {
            DebugTrace("Detected JPEG size change %dx%d->%dx%d\n", m_lastJpegWidth, m_lastJpegHeight, w, h);
            // After 640x480, a 1280x720 picture spends this attempt on forgetting the old size and
            // is decoded in the next.
            m_lastJpegWidth = m_lastJpegHeight = 0;
            continue;
        }
        // The sink calls of the YUV decoder work on the render object, so an RGB one left by a PNG
        // or GIF must go first.
        if (m_renderObjectIsRGB)
            ReleaseRenderObject();
        YUVFrame frame{};
        const int result = m_jpeg->Decode(data, length, &frame, 1, this, 0);
        if (result == kDecodeFrame || result == kDecodeWritten) {
            // Only kDecodeFrame leaves planes to hand over; for kDecodeWritten the record is used
            // just for its size and crop.
            if (result == kDecodeFrame && m_renderObject != nullptr)
                m_renderObject->SetFrame(&frame);
            m_lastJpegWidth = w;
            m_lastJpegHeight = h;
            PictureShown(frame.width - frame.cropLeft - frame.cropRight,
                         frame.height - frame.cropTop - frame.cropBottom);
            return true;
        }
        if (result != kDecodeSizeChanged && result != kDecodeUnusable)
            return false;
        DebugTrace("WARN: Image Size Changed, creating new decoder\n");
        // Both results replace the decoder, but only a changed size tries the same data again;
        // after kDecodeUnusable the new decoder is there for the next picture.
        m_jpeg = std::make_unique<CTurboJPEGDecoder>(1);
        if (result == kDecodeUnusable)
            return false;
    }
    return false;
}

bool CSurfImageLocal::ShowVideo(int mode, const uint8_t* data, size_t length, int source)
{
    const int codec = mode == kModeH265 ? kProfileCodecH265 : kProfileCodecH264;
    // The reduction applies to H.264 modes; H.265 and full size use 1.
    const int factor = mode == kModeH264Half ? 2 : mode == kModeH264Quarter ? 4 : 1;
    // A decoder made for another codec or reduction would go on decoding
    // the new mode's data its own way: it is replaced.
    if (m_h264 && (m_h264->GetCodec() != codec || (codec == kProfileCodecH264 && m_h264->GetFactor() != factor))) {
        m_h264->Shutdown(source);
        m_h264.reset();
    }
    if (!m_h264)
        m_h264 = std::make_unique<CH264Decoder>(nullptr, 0, codec, factor);
    YUVFrame frame{};
    const int result = m_h264->Decode(data, length, &frame, 1, this, source);
    if (result != kDecodeFrame)
        return false; // 1 counts as nothing; no decoder here fails for good
    if (m_maxFrameRate > 0) {
        // Pictures closer together than the limit are decoded, not shown.
        const uint32_t now = TQGetTickCount();
        // A limit of 25 gives 1000 / 25 = 40 ms, so a picture 30 ms after the last one shown is
        // left out. It had to be decoded all the same, because later pictures may refer to it. The
        // first picture passes whatever the clock says.
        if (m_frameShown && GetTickDelta(m_lastFrameTick) < static_cast<uint32_t>(1000 / m_maxFrameRate))
            return false;
        // Moves on only for pictures that are shown, so the interval runs from one shown picture
        // to the next.
        m_lastFrameTick = now;
        m_frameShown = true;
    }
    const int visibleWidth = frame.width - frame.cropLeft - frame.cropRight;
    const int visibleHeight = frame.height - frame.cropTop - frame.cropBottom;
    // Compares the full coded size, not the visible one: a 1920x1088 frame with 8 lines cropped at
    // the bottom needs planes of 1088 lines though 1080 are seen.
    if (m_renderObject != nullptr && (m_renderObjectIsRGB || m_renderObject->IsSize(frame.width, frame.height) == 0)) {
        DebugTrace("H.264 Size has changed, new size = %d x %d\n", frame.width, frame.height);
        ReleaseRenderObject();
    }
    if (m_renderObject == nullptr)
        AllocRenderObjectYUV();
    m_renderObject->SetFrame(&frame);
    PictureShown(visibleWidth, visibleHeight);
    return true;
}

void CSurfImageLocal::ReportSize(int mode)
{
    // JPEG sizes are reported only with the YUV style bit, which ProcessTURNMessage sets for data
    // from the relayed stream.
    const bool wanted = IsH264Mode(mode) || (IsJpegMode(mode) && (m_style & kImageLocalYUVJpeg) != 0);
    if (!wanted || m_renderObject == nullptr)
        return;
    int w = m_pictureWidth;
    int h = m_pictureHeight;
    // A quarter turn swaps the sides, so 640x480 is reported as 480x640.
    if (m_rotationCode == 3 || m_rotationCode == 4)
        std::swap(w, h);
    // Sends a report only when the size differs from the last one sent, not for every picture.
    if (w == m_reportedWidth && h == m_reportedHeight)
        return;
    m_reportedWidth = w;
    m_reportedHeight = h;
    CTQMSG report(0, kMsgVideoSize, 0, 1);
    report.PutU32(m_pParent != nullptr ? m_pParent->GetId() : 0);
    report.PutU32(GetId());
    report.PutU32(static_cast<uint32_t>(w));
    report.PutU32(static_cast<uint32_t>(h));
    SendSurfReport(&report);
}

// The caller makes sure that m_infoText is set. Every item that gets this far counts, shown or
// not, so the rates describe what arrives and not what is drawn.
void CSurfImageLocal::UpdateInfoText(int mode, int bytes)
{
    const uint32_t now = TQGetTickCount();
    // Overwrites the oldest entry once the ring is full.
    m_stats[m_statsIndex] = {now, static_cast<uint32_t>(bytes)};
    m_statsIndex = (m_statsIndex + 1) % kImageLocalStatsEntries;
    // Rates over the ring: entries since the oldest one filled.
    uint32_t oldest = now;
    uint64_t total = 0;
    int count = 0;
    for (const StatsEntry& e : m_stats) {
        // A tick of 0 marks an entry not filled yet.
        if (e.tick == 0)
            continue;
        // The signed difference survives the wrap of the 32-bit tick: 4294967290 against 5 gives
        // -11 and so counts as older.
        if (static_cast<int32_t>(e.tick - oldest) < 0)
            oldest = e.tick;
        total += e.bytes;
        ++count;
    }
    const uint32_t span = now - oldest;
    // Entries are one more than the gaps between them: 5 items over 160 ms are 4 gaps, which makes
    // 25.0 per second. A single entry, or a span of 0, gives 0 instead of a division by zero.
    const double fps = span > 0 && count > 1 ? (count - 1) * 1000.0 / span : 0.0;
    // Bits per millisecond are the same as kilobits per second: 20000 bytes over 160 ms make 1000
    // kbps.
    const double kbps = span > 0 ? static_cast<double>(total) * 8.0 / span : 0.0;
    const bool accelerated = (IsH264Mode(mode) || mode == kModeH265) ? m_h264 && m_h264->IsAccelerated()
                             : IsJpegMode(mode)                      ? m_jpeg && m_jpeg->IsAccelerated()
                                                                     : false;
    int w = 0;
    int h = 0;
    if (m_renderObject != nullptr)
        m_renderObject->GetSize(&w, &h);
    char text[160];
    std::snprintf(text, sizeof text, "FMT:%s%s %dx%d FPS %.1f BR %.0f kbps", FormatName(mode),
                  accelerated ? "-HW" : "-SW", w, h, fps, kbps);
    m_infoText->SetText(CTQString(text));
}

// ---- SetImage --------------------------------------------------------------

void CSurfImageLocal::SetImage(const uint8_t* data, size_t length)
{
    CTQLock hold(RenderLock());
    if (GetState() & kImageLocalStateNoSetImage)
        return;
    if (ShowJpeg(data, length))
        Invalidate();
}

// ---- render object ----------------------------------------------------------

CRenderObject* CSurfImageLocal::GetRenderObject()
{
    return m_renderObject;
}

void CSurfImageLocal::ReleaseRenderObject()
{
    if (m_renderObject != nullptr)
        ReleaseRenderObject(m_renderObject);
}

void CSurfImageLocal::ReleaseRenderObject(CRenderObject* object)
{
    if (object == nullptr)
        return;
    // The surf forgets the object before giving it up, so no later draw or upload can reach it
    // through the member.
    if (object == m_renderObject) {
        m_renderObject = nullptr;
        m_renderObjectIsRGB = false;
        m_uploadPending = false;
    }
    // The main thread may be drawing it: it goes on the main thread.
    if (CSurfRoot* root = GetSurfRoot())
        root->ReleaseRenderObjectLater(object);
    else
        object->Release();
}

void CSurfImageLocal::SetRenderObject(CRenderObject* object)
{
    m_renderObject = object;
    // Counts as not RGB, so the next RGB picture replaces it instead of casting it to CRGBDIB.
    m_renderObjectIsRGB = false;
}

// Releases the old object first, which also clears the pending upload; callers must call
// PictureShown after this, not before.
CRenderObject* CSurfImageLocal::AllocRenderObjectYUV()
{
    DebugTrace("AllocRenderObjectYUV\n");
    ReleaseRenderObject();
    // No external images on this platform: KHRINIT clears the descriptor.
    CKHRDescriptor descriptor;
    KHRINIT(&descriptor);
    m_renderObject = new CYUVDIB(0);
    m_renderObjectIsRGB = false;
    return m_renderObject;
}

// The decoder's callback for a picture. It takes no lock itself, and without a render object the
// picture is dropped.
void CSurfImageLocal::OnFrame(const YUVFrame* frame)
{
    if (m_renderObject == nullptr || frame == nullptr)
        return;
    m_renderObject->SetFrame(frame);
    PictureShown(frame->width - frame->cropLeft - frame->cropRight, frame->height - frame->cropTop - frame->cropBottom);
}

// ---- geometry and properties ---------------------------------------------------

CDXYRect CSurfImageLocal::GetViewRect(int layout) const
{
    const CTQRect& r = m_viewRect[layout == 1 ? 1 : 0];
    if (r.dx == 0 && r.dy == 0)
        return CDXYRect(0, 0, 1000, 1000);
    return CDXYRect(r);
}

// Gives the area the picture takes inside width x height and the extra scale about its centre.
// Without the aspect style, or before the first picture, that is the whole area at scale 1.
void CSurfImageLocal::GetPictureArea(int width, int height, CTQRect* area, float* scale) const
{
    *area = CTQRect(0, 0, width, height);
    *scale = 1.0f;
    if (!(m_style & kImageLocalAspectFit) || m_pictureWidth <= 0 || m_pictureHeight <= 0)
        return;
    // A 640x480 picture in 800x450 becomes 600x450, centred at x = (800 - 600) / 2 = 100.
    const CDXYRect fitted = CTQRect(0, 0, width, height).FitAspect(m_pictureWidth, m_pictureHeight);
    *area = CTQRect((width - fitted.dx) / 2, (height - fitted.dy) / 2, fitted.dx, fitted.dy);
    if (m_fillAmount > 0 && fitted.dx > 0) {
        // The scale moves from 1 at fill 0 to full width at fill 1000. With width 800 and a fitted
        // width of 600, grow is 1333; fill 500 then gives 0.5 + 0.6665 = 1.1665, and fill 1000
        // gives 1.333.
        const int64_t grow = static_cast<int64_t>(width) * 1000 / fitted.dx;
        *scale =
            static_cast<float>(1000 - m_fillAmount) / 1000.0f + static_cast<float>(grow * m_fillAmount) / 1000000.0f;
    }
}

// Shrinks the rectangle to the picture's proportions under the aspect style; the extra scale from
// the fill amount is not included.
CDXYRect CSurfImageLocal::GetRootRect(int layout)
{
    CDXYRect base = CSurf::GetRootRect(layout);
    if (!(m_style & kImageLocalAspectFit) || m_renderObject == nullptr || m_pictureWidth <= 0 || m_pictureHeight <= 0)
        return base;
    return base.FitAspect(m_pictureWidth, m_pictureHeight);
}

void CSurfImageLocal::SetZoom(int scale, int x, int y, int offsetX, int offsetY, int layout)
{
    CSurf::SetZoom(scale, x, y, offsetX, offsetY, layout);
    m_viewX = x;
    m_viewY = y;
    if (m_renderObject != nullptr)
        m_renderObject->SetView(m_zoom[0], x, y);
}

void CSurfImageLocal::SetPropertyRect(int kind, int layout, const CTQRect& rect, uint32_t ms)
{
    if (kind != kImageLocalViewRectKind) {
        CSurf::SetPropertyRect(kind, layout, rect, ms);
        return;
    }
    const int l = LayoutIndex(layout);
    // An empty rectangle asks for the whole picture, the same reading as in GetViewRect.
    const CTQRect target = rect.dx == 0 && rect.dy == 0 ? CTQRect(0, 0, 1000, 1000) : rect;
    if (ms > 0) {
        // Starts from GetViewRect and not from the member, so an unset rectangle animates from the
        // full view instead of from zero size. The steps come back through ApplyAnimation.
        AnimateRect(l, kAnimImageLocalViewRect, GetViewRect(l), target, 0, ms, 0, SURF_CURVE_DECELERATE, 0);
        return;
    }
    m_viewRect[l] = target;
    Invalidate();
}

CDXYRect CSurfImageLocal::GetPropertyRect(int kind, int layout)
{
    if (kind == kAnimImageLocalViewRect)
        return GetViewRect(LayoutIndex(layout));
    return CSurf::GetPropertyRect(kind, layout);
}

void CSurfImageLocal::SetProperty(int property, int value, uint32_t ms)
{
    switch (property) {
    case kImageLocalPropFill:
        // The amount is not set here: it changes in ApplyAnimation as the animation delivers its
        // values.
        Animate(kAnimImageLocalFill, m_fillAmount, std::clamp(value, 0, 1000), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0,
                nullptr);
        break;
    case kImageLocalPropNoSetImage:
        if (value != 0)
            AddState(kImageLocalStateNoSetImage);
        else
            ClearState(kImageLocalStateNoSetImage);
        break;
    case kImageLocalPropSoftwareOnly:
        if (value != 0)
            m_style |= kImageLocalSoftwareOnly;
        else
            m_style &= ~kImageLocalSoftwareOnly;
        break;
    case kImageLocalPropMaxFrameRate:
        // 0 turns the limit off. The upper bound keeps the interval 1000 / m_maxFrameRate in
        // ShowVideo at 1 ms or more.
        m_maxFrameRate = std::clamp(value, 0, 1000);
        break;
    default:
        CSurf::SetProperty(property, value, ms);
        break;
    }
}

void CSurfImageLocal::ApplyAnimation(CSurfAnimation* animation)
{
    if (animation->GetKind() == kAnimImageLocalFill) {
        const int fill = std::clamp(animation->GetCurrent(), 0, 1000);
        // Redraws only on a real change, since neighbouring steps can round to the same amount.
        if (fill != m_fillAmount) {
            m_fillAmount = fill;
            Invalidate();
        }
        return;
    }
    if (animation->GetKind() == kAnimImageLocalViewRect) {
        m_viewRect[LayoutIndex(animation->GetLayout())] = animation->GetCurrentRect();
        Invalidate();
        return;
    }
    CSurf::ApplyAnimation(animation);
}

// When there is less width than the surf's own, the height shrinks in proportion: 400x300 with 200
// available gives 150. The product is formed in 64 bits to avoid overflow.
int CSurfImageLocal::GetHeight(int layout, int availableWidth)
{
    const CDXYRect r = GetRect(LayoutIndex(layout));
    if (availableWidth < r.dx && r.dx > 0)
        return static_cast<int>(static_cast<int64_t>(availableWidth) * r.dy / r.dx);
    return CSurf::GetHeight(layout, availableWidth);
}

// ---- drawing ----------------------------------------------------------------

int CSurfImageLocal::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    // Publishes the combined opacity before the base class draws, so whatever that draw reaches
    // sees the new value: 128 with an own alpha of 128 gives 64.
    if (m_style & kImageLocalPanelAlpha)
        g_PanelAlpha = int(int64_t(alpha) * m_alpha / 255);
    return CSurf::Draw(alpha, clip, parentMatrix, ds);
}

// Chooses what to show in a fixed order: a vector drawing, then the picture, and the placeholder
// if there is no picture or it cannot be drawn. Metadata boxes go on top of a picture that was
// drawn.
void CSurfImageLocal::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    // A rotation in the style overrides the stored code; without one, the code set by the last
    // decode stays.
    m_rotationCode = RotationFromStyle() != 0 ? RotationFromStyle() : m_rotationCode;
    if (m_h264)
        m_h264->OnDraw();
    if (m_jpeg)
        m_jpeg->OnDraw();
    const CDXYRect client = GetClientRect(l);

    // A drawing held since HandleData is loaded once, here, and replaces the one before it.
    if (m_heldDrawing) {
        m_vectorDrawing = std::make_unique<CGraphicEncoder>();
        m_vectorDrawing->Load(m_heldDrawing.get());
        m_heldDrawing.reset();
    }
    if (m_vectorDrawing) {
        UpdateMatrix(matrix, ds);
        m_vectorDrawing->Draw(alpha, m_model, ds, m_style, client.dx, client.dy);
        return;
    }
    if (m_renderObject == nullptr) {
        DrawPlaceholder(ds, matrix, alpha);
        return;
    }
    // Must come before the draw below, which would otherwise show the previous contents.
    if (m_uploadPending.exchange(false))
        m_renderObject->UpdateGL();

    CTQRect area;
    float scale = 1.0f;
    GetPictureArea(client.dx, client.dy, &area, &scale);
    UpdateMatrixAt(matrix, ds, area.x, area.y);
    if (scale != 1.0f) {
        // Grows the fitted picture about its centre.
        const float cx = static_cast<float>(area.dx) / 2.0f;
        const float cy = static_cast<float>(area.dy) / 2.0f;
        MatrixTranslate(cx, cy, 0.0f, m_model, m_model);
        MatrixScale(scale, scale, 1.0f, m_model, m_model);
        MatrixTranslate(-cx, -cy, 0.0f, m_model, m_model);
    }
    CDrawOptions options;
    options.alpha = std::clamp(alpha, 0, 255);
    const CDXYRect view = GetViewRect(l);
    // The full view leaves the crop options at their defaults.
    if (!(view.x == 0 && view.y == 0 && view.dx == 1000 && view.dy == 1000)) {
        options.cropLeft = view.x;
        options.cropTop = view.y;
        // The options want edges, not sizes: a view at x = 250 with width 500 has its right edge
        // at 750. The 64-bit sum is clamped so that large values cannot overflow.
        options.cropRight = ClampInt64ToInt(int64_t(view.x) + view.dx);
        options.cropBottom = ClampInt64ToInt(int64_t(view.y) + view.dy);
    }
    if (m_renderObject->DrawCropped(CTQRect(0, 0, area.dx, area.dy), m_rotationCode, ds, m_model, &options) == 0) {
        DrawPlaceholder(ds, matrix, alpha);
        return;
    }
    // Uses the picture's matrix and area, so the boxes follow its position and its extra scale.
    if (m_metaData)
        m_metaData->Draw(clip, m_model, ds, area.dx, area.dy);
}

// Draws another surf's picture over the whole client area, with this surf's rotation and without
// the aspect fit. The object stays the other surf's; it is looked up anew at each draw, so no
// pointer to it is kept.
void CSurfImageLocal::DrawPlaceholder(CSurfDrawState* ds, const float* matrix, int alpha)
{
    CSurfRoot* root = GetSurfRoot();
    if (m_placeholderId == 0 || root == nullptr || root->GetRootSurf() == nullptr)
        return;
    CSurf* other = root->GetRootSurf()->FindSurf(m_placeholderId);
    // A surf that names itself as its placeholder is skipped.
    CRenderObject* object = other != nullptr && other != this ? other->GetRenderObject() : nullptr;
    if (object == nullptr)
        return;
    const CDXYRect client = GetClientRect(ds->layout == 1 ? 1 : 0);
    UpdateMatrix(matrix, ds);
    CDrawOptions options;
    options.alpha = std::clamp(alpha, 0, 255);
    object->DrawCropped(CTQRect(0, 0, client.dx, client.dy), m_rotationCode, ds, m_model, &options);
}
