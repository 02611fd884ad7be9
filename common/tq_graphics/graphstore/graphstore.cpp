/*
 * Keeps the program's images, drawing primitives and built-in pictures, and changes them as
 * messages arrive. An image message is decoded first and then handed to Publish, which swaps it
 * for the images of the same id; pictures can also come from the resource cache, by key. The image
 * table is guarded by m_lock, and images leave it only under the host's render lock, which is
 * taken before m_lock; primitives have a recursive lock of their own. Decoding runs outside
 * m_lock, so code that decodes first checks the table again before it stores.
 */
#include "tq_graphics/graphstore/graphstore.h"

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/ecf.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/graphstore/resources.h"
#include "tq_graphics/jpegdecode.h"
#include "tq_graphics/pngdecode.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// store as it was built before SetGraphicStore.
std::atomic<CGraphicStore*> g_pGraphicStore{nullptr};

// An image of more than 125 % of its built-in box (on its larger side) is
// scaled down to the box.
constexpr int64_t kBuiltinScaleLimit = 125;

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A picture file's kind by its signature. Data that carries one and does
// not decode is damaged, whatever the primitives loaded now (an ECF2
// resource decodes only while its primitive is stored).
enum class PictureKind { None, Png, Gif, Jpeg };

// The size is tested before each comparison, so short data is never read past its end; it simply
// gives None. "GIF8" is the part that the GIF87a and GIF89a headers share.
PictureKind PictureKindOf(const uint8_t* data, size_t size)
{
    if (size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0)
        return PictureKind::Png;
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0)
        return PictureKind::Gif;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        return PictureKind::Jpeg;
    return PictureKind::None;
}

// The host's render lock (none without a host or lock).
CTQCritical* RenderLockOf(CGraphicStoreHost* host)
{
    return host != nullptr ? host->GetRenderLock() : nullptr;
}

void TraceFull()
{
    DebugTraceError("*********************\n");
    DebugTraceError("GraphicStore is FULL!\n");
    DebugTraceError("*********************\n");
}

// A data size from a message: 1..the bytes left. The record limit caps
// what is left, so no size passes 1,000,000 bytes.
bool SizeFits(const CTQMSG& msg, int32_t size, const char* what)
{
    // A size of 0 or less is refused without a trace; only a size too large is logged.
    if (size <= 0)
        return false;
    if (size > msg.GetRemaining() || size > kTQMsgMaxDataLength) {
        DebugTraceError("graphstore: %s of %d bytes, %d left in %u\n", what, size, msg.GetRemaining(), msg.GetCode());
        return false;
    }
    return true;
}

} // namespace

CGraphicStore* GetGraphicStore()
{
    return g_pGraphicStore.load(std::memory_order_acquire);
}

void SetGraphicStore(CGraphicStore* store)
{
    g_pGraphicStore.store(store, std::memory_order_release);
}

CGraphicStore::CGraphicStore()
{
    // The store's own queues become the program's, and the former ones are kept for the destructor
    // to put back.
    m_previousQueues = SetGLReleaseQueues(&m_glQueues);
}

// Takes no lock and releases the images directly instead of through the host, so no other thread
// may be using the store by now.
CGraphicStore::~CGraphicStore()
{
    // Cleared only if it is this store, so that destroying one store does not unhook another that
    // was set since.
    if (GetGraphicStore() == this)
        SetGraphicStore(nullptr);
    for (int i = 0; i < m_imageCount; ++i)
        m_images[i]->Release();
    m_imageCount = 0;
    for (CDIBDC32*& builtin : m_builtins) {
        if (builtin != nullptr)
            builtin->Release();
        builtin = nullptr;
    }
    for (int i = 0; i < m_primitiveCount; ++i)
        delete m_primitives[i];
    m_primitiveCount = 0;
    // Names still queued go with the context; the queues must not outlive
    // the store as the program's.
    if (&GetGLReleaseQueues() == &m_glQueues)
        SetGLReleaseQueues(m_previousQueues);
}

// ---- messages --------------------------------------------------------------------

void CGraphicStore::OnMessage(CTQMSG& msg)
{
    // The handlers read from the start of the message, wherever an earlier reader left the
    // position.
    msg.Rewind();
    switch (msg.GetCode()) {
    case kAddImage:
        AddImage(msg, false);
        break;
    case kAddCachedImage:
        AddImage(msg, true);
        break;
    case kLoadImage:
        AddImageFromCache(msg);
        break;
    case kDeleteImage:
        DeleteImage(msg);
        break;
    case kClearImages:
        ClearImages();
        break;
    case kAddPrimitive:
        AddPrimitive(msg);
        break;
    case kDeletePrimitive:
        DeletePrimitive(msg);
        break;
    case kClearPrimitives:
        ClearPrimitives();
        break;
    case kCacheResource:
        CacheResource(msg);
        break;
    default:
        break;
    }
}

// Only a snapshot, as the lock is gone on return. It spares the decoding when there is no room;
// Publish makes the check that counts.
bool CGraphicStore::IsFull()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_imageCount >= kMaxImages;
}

void CGraphicStore::AddImage(CTQMSG& msg, bool cached)
{
    // A full table refuses the message before its id is read, so an image already stored under
    // that id stays.
    if (IsFull()) {
        TraceFull();
        return;
    }
    const uint32_t id = msg.GetU32();
    const uint32_t flags = msg.GetU32();
    if (msg.GetError())
        return;
    int32_t x = 0, y = 0;
    // The flags decide the layout: x and y are in the message only with this bit, and without it
    // the format follows at once.
    if (flags & kImageFlagPosition) {
        x = msg.GetS32();
        y = msg.GetS32();
    }
    const uint32_t format = msg.GetU32();
    uint8_t key[kResourceKeyBytes] = {};
    if (cached)
        msg.GetBytes(key, kResourceKeyBytes);
    const int32_t size = msg.GetS32();
    // The old image of the id goes whatever becomes of the new one.
    if (msg.GetError() || !SizeFits(msg, size, "image")) {
        Publish(nullptr, id);
        return;
    }
    // Points into the message itself, so the bytes are usable only while the message lives.
    const uint8_t* data = msg.GetReadPointer();
    CDIBDC32* image = DecodeImage(format, data, static_cast<size_t>(size));
    if (image == nullptr) {
        DebugTraceError("Load PNG failed: AddGraphcStore\n");
        Publish(nullptr, id);
        return;
    }
    // Saved only after a successful decode, so data that does not decode is not cached by this
    // path. It happens before Publish, so the picture is cached even if the table then turns out
    // full.
    if (cached && m_resources != nullptr)
        m_resources->SaveResource(key, format == kImageFormatGIF ? kResourceGIF : kResourcePNG, data, size);
    // The image is completed before Publish, because from then on other threads can find it in the
    // table.
    image->SetId(id);
    image->SetFlags(flags);
    image->SetPosition(x, y);
    if (flags & kImageFlagHitMask)
        image->BuildHitMask();
    // On false the table did not take the image, and the reference is still ours to release.
    if (!Publish(image, id)) {
        TraceFull();
        image->Release();
    }
}

void CGraphicStore::AddImageFromCache(CTQMSG& msg)
{
    if (IsFull())
        return;
    const uint32_t id = msg.GetU32();
    const uint32_t flags = msg.GetU32();
    if (msg.GetError())
        return;
    int32_t x = 0, y = 0;
    if (flags & kImageFlagPosition) {
        x = msg.GetS32();
        y = msg.GetS32();
    }
    msg.GetU32(); // sent, not used
    uint8_t key[kResourceKeyBytes] = {};
    msg.GetBytes(key, kResourceKeyBytes);
    CResourceData resource;
    // The tests run left to right, so the cache is asked only for a key that was read whole. As in
    // AddImage, a failure still removes the old image of the id.
    if (msg.GetError() || m_resources == nullptr || !m_resources->LoadResource(key, &resource)) {
        // The cache traces and deletes a bad file itself.
        Publish(nullptr, id);
        return;
    }
    CDIBDC32* image = DecodeCached(key, resource);
    if (image == nullptr) {
        DebugTraceError("Load PNG failed: AddGraphicStoreLoad\n");
        Publish(nullptr, id);
        return;
    }
    image->SetId(id);
    image->SetFlags(flags);
    image->SetPosition(x, y);
    if (!Publish(image, id))
        image->Release();
}

void CGraphicStore::DeleteImage(CTQMSG& msg)
{
    const uint32_t id = msg.GetU32();
    if (msg.GetError())
        return;
    DebugTrace("DeleteGraphicStore (0x%08X)\n", id);
    Publish(nullptr, id);
}

void CGraphicStore::ClearImages()
{
    DebugTrace("ClearGraphicStore\n");
    // The render lock is taken before m_lock, as everywhere in this file; the opposite order on
    // another thread could deadlock.
    CTQLock render(RenderLockOf(m_host));
    CDIBDC32* taken[kMaxImages];
    int count;
    {
        // The inner lock covers only the move of pointers into the local array. The images are
        // released after it is dropped, so the host is not called with m_lock held.
        std::lock_guard<std::mutex> lock(m_lock);
        count = TakeImages(0, true, taken);
    }
    ReleaseTaken(taken, count);
    // Told while the render lock is held, so no draw runs between the
    // images going and the surfs letting go of theirs.
    if (m_host != nullptr)
        m_host->OnGraphicsChanged();
}

void CGraphicStore::CacheResource(CTQMSG& msg)
{
    const uint32_t kind = msg.GetU32();
    msg.GetU32(); // sent, not used
    msg.GetU32();
    const int32_t size = msg.GetS32();
    uint8_t key[kResourceKeyBytes] = {};
    msg.GetBytes(key, kResourceKeyBytes);
    if (msg.GetError() || !SizeFits(msg, size, "resource"))
        return;
    if (m_resources == nullptr) {
        DebugTraceError("graphstore: no resource cache for a %d-byte resource\n", size);
        return;
    }
    // Nothing is decoded here; the bytes are stored as they came and looked at when DecodeCached
    // reads them back.
    m_resources->SaveResource(key, CacheKindOf20186(kind), msg.GetReadPointer(), size);
}

// A kind other than 2 or 5 is not refused but stored as unknown. That does not hinder later use,
// as DecodeResource goes by the signature in the data.
int CGraphicStore::CacheKindOf20186(uint32_t kind)
{
    if (kind == 2)
        return kResourceJPEG;
    if (kind == 5)
        return kResourcePNG;
    return kResourceUnknown;
}

// ---- primitives ------------------------------------------------------------------

void CGraphicStore::AddPrimitive(CTQMSG& msg)
{
    const uint32_t id = msg.GetU32();
    const uint32_t flags = msg.GetU32();
    if (msg.GetError())
        return;
    // The old primitive goes first, so if anything below fails the id is left with none.
    RemovePrimitives(id);
    DebugTrace("AddPrimitiveStore(0x%08X)\n", id);
    uint32_t x = 0, y = 0;
    if (flags & kImageFlagPosition) {
        x = msg.GetU32();
        y = msg.GetU32();
    }
    const uint32_t format = msg.GetU32();
    const int32_t size = msg.GetS32();
    if (msg.GetError())
        return;
    if (format != kImageFormatECF1)
        ReportAssert("graphstore", 106, 1);
    if (!SizeFits(msg, size, "primitive")) {
        DebugTraceError("Load ECF1 failed\n");
        return;
    }
    CDIBPrimitive* primitive = new CDIBPrimitive();
    if (!primitive->Load(msg.GetReadPointer(), static_cast<size_t>(size))) {
        DebugTraceError("Error in LoadPrimitive\n");
        DebugTraceError("Load ECF1 failed\n");
        delete primitive;
        return;
    }
    // Load worked from the read pointer and did not move the position. This steps over the data,
    // so that ReadShading starts at the parameters behind it.
    msg.GetBytes(nullptr, size); // the data and its padding to 4
    primitive->ReadShading(msg);
    if (msg.GetError()) {
        DebugTraceError("AddPrimitiveStore(0x%08X): shading parameters cut short\n", id);
        delete primitive;
        return;
    }
    primitive->SetId(id);
    primitive->SetFlags(flags);
    primitive->SetPosition(x, y);
    // Loading is done without the lock, which is held only to append. Until the append the
    // primitive belongs to this function, so each early return deletes it.
    std::lock_guard<std::recursive_mutex> lock(m_primitiveLock);
    if (m_primitiveCount >= kMaxPrimitives) {
        DebugTraceError("AddPrimitiveStore(0x%08X): the primitive store is full (%d)\n", id, kMaxPrimitives);
        delete primitive;
        return;
    }
    m_primitives[m_primitiveCount++] = primitive;
}

void CGraphicStore::DeletePrimitive(CTQMSG& msg)
{
    const uint32_t id = msg.GetU32();
    if (msg.GetError())
        return;
    DebugTrace("DeletePrimitiveStore(0x%08X)\n", id);
    RemovePrimitives(id);
}

// Deletes every primitive with the id and closes the gaps in one pass, keeping the order. With ids
// 7, 9, 7 and id 7, the 9 moves to slot 0, slots 1 and 2 become null and the count is 1.
void CGraphicStore::RemovePrimitives(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_primitiveLock);
    int kept = 0;
    for (int i = 0; i < m_primitiveCount; ++i) {
        if (m_primitives[i]->GetId() == id)
            delete m_primitives[i];
        else
            m_primitives[kept++] = m_primitives[i];
    }
    for (int i = kept; i < m_primitiveCount; ++i)
        m_primitives[i] = nullptr;
    m_primitiveCount = kept;
}

void CGraphicStore::ClearPrimitives()
{
    DebugTrace("ClearPrimitiveStore\n");
    std::lock_guard<std::recursive_mutex> lock(m_primitiveLock);
    for (int i = 0; i < m_primitiveCount; ++i) {
        delete m_primitives[i];
        m_primitives[i] = nullptr;
    }
    m_primitiveCount = 0;
}

// The store keeps ownership, and the lock ends with the return. RemovePrimitives or
// ClearPrimitives may then delete the object, so a caller must hold m_primitiveLock for as long as
// it uses the pointer.
CDIBPrimitive* CGraphicStore::FindPrimitive(uint32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_primitiveLock);
    for (int i = 0; i < m_primitiveCount; ++i)
        if (m_primitives[i]->GetId() == id)
            return m_primitives[i];
    return nullptr;
}

int CGraphicStore::GetPrimitiveCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_primitiveLock);
    return m_primitiveCount;
}

// ---- decoding --------------------------------------------------------------------

CDIBDC32* CGraphicStore::DecodeImage(uint32_t format, const uint8_t* data, size_t size)
{
    CDIBDC32* image = nullptr;
    switch (format) {
    case kImageFormatGIF:
        image = LoadGIF(data, size);
        if (image != nullptr)
            image->ComputeOpaqueBounds();
        break;
    case kImageFormatECF1:
        image = LoadECF1(data, size);
        break;
    case kImageFormatECF2: {
        // Held for the whole decode so that the primitive cannot be deleted while it is in use.
        // The mutex is recursive, so FindPrimitive can lock it again on this thread.
        std::lock_guard<std::recursive_mutex> lock(m_primitiveLock);
        image = LoadECF2(data, size, *this);
        break;
    }
    // Any format not named above is tried as a PNG.
    default:
        image = LoadPNG(data, size);
        if (image != nullptr)
            image->ComputeOpaqueBounds();
        break;
    }
    return image;
}

// The format is found from the data alone, as a cached resource comes without the format word of a
// message. Returns null for empty data or a failed decode.
CDIBDC32* CGraphicStore::DecodeResource(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;
    CDIBDC32* image = nullptr;
    const PictureKind kind = PictureKindOf(data, size);
    if (kind == PictureKind::Png) {
        image = LoadPNG(data, size);
    } else if (kind == PictureKind::Gif) {
        image = LoadGIF(data, size);
    } else if (kind == PictureKind::Jpeg) {
        image = LoadJPEG(data, size);
    } else {
        // ECF: an ECF2 record is exactly five words naming a primitive;
        // anything else is a raster.
        if (size == kECF2DataBytes) {
            std::lock_guard<std::recursive_mutex> lock(m_primitiveLock);
            image = LoadECF2(data, size, *this);
        }
        // A raster may happen to have the size of an ECF2 record, so a failed ECF2 decode still
        // gets a try as ECF1.
        if (image == nullptr)
            image = LoadECF1(data, size);
        return image;
    }
    if (image != nullptr)
        image->ComputeOpaqueBounds();
    return image;
}

// A file is discarded only if it carries a picture signature and yet fails. Other data is kept,
// since it may decode once its primitive has arrived. m_resources must not be null here; both
// callers have just loaded the resource from it.
CDIBDC32* CGraphicStore::DecodeCached(const uint8_t* key, const CResourceData& resource)
{
    const size_t size = static_cast<size_t>(resource.GetSize());
    CDIBDC32* image = DecodeResource(resource.GetData(), size);
    if (image == nullptr && PictureKindOf(resource.GetData(), size) != PictureKind::None)
        m_resources->DiscardResource(key);
    return image;
}

// ---- the image table -------------------------------------------------------------

int CGraphicStore::TakeImages(uint32_t id, bool all, CDIBDC32** out)
{
    int taken = 0;
    int kept = 0;
    for (int i = 0; i < m_imageCount; ++i) {
        if (all || m_images[i]->GetId() == id)
            out[taken++] = m_images[i];
        else
            m_images[kept++] = m_images[i];
    }
    for (int i = kept; i < m_imageCount; ++i)
        m_images[i] = nullptr;
    m_imageCount = kept;
    return taken;
}

// A host gets each image to release later, in place of the direct Release. Call it without m_lock
// but still under the render lock.
void CGraphicStore::ReleaseTaken(CDIBDC32** images, int count)
{
    for (int i = 0; i < count; ++i) {
        if (m_host != nullptr)
            m_host->ReleaseImageLater(images[i]);
        else
            images[i]->Release();
    }
}

// Replaces all images of an id, size variants included, in one step; a null image only removes
// them. False means that the table was full and the image still belongs to the caller.
bool CGraphicStore::Publish(CDIBDC32* image, uint32_t id)
{
    CTQLock render(RenderLockOf(m_host));
    CDIBDC32* taken[kMaxImages];
    int count;
    bool stored = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        count = TakeImages(id, false, taken);
        // Checked after the old images are out, so a replacement fits into a table that was full a
        // moment ago.
        if (image != nullptr && m_imageCount < kMaxImages) {
            m_images[m_imageCount++] = image;
            stored = true;
        }
    }
    ReleaseTaken(taken, count);
    // Surfs showing an image that went fetch the id again: the new image,
    // or nothing.
    if (count > 0 && m_host != nullptr)
        m_host->OnGraphicsChanged();
    return stored || image == nullptr;
}

// Size 0 or less asks for the first image of the id. A larger size asks for a variant of that
// size, which is made and stored on first use. The image stays the table's; no reference is added
// for the caller.
CDIBDC32* CGraphicStore::GetItem(uint32_t id, int size)
{
    if (size < 0)
        size = 0;
    CDIBDC32* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < m_imageCount; ++i) {
            if (m_images[i]->GetId() != id)
                continue;
            if (size == 0)
                return m_images[i];
            if (m_images[i]->IsSizeVariant(size))
                return m_images[i];
            // Remembers the first image of the id as the source for scaling, while the search goes
            // on for a ready variant.
            if (found == nullptr)
                found = m_images[i];
        }
    }
    if (found == nullptr) {
        // Id 0 gives null without a trace.
        if (id != 0)
            DebugTraceError("Error no item ID (0x%08X)\n", id);
        return nullptr;
    }
    // The source's pixels turn into a texture only under the render lock,
    // and images leave the table only under it: hold it while the variant
    // is made from them.
    CTQLock render(RenderLockOf(m_host));
    {
        // Another caller may have made it, or the source gone, meanwhile.
        std::lock_guard<std::mutex> lock(m_lock);
        // The pointer from the first search may be stale by now, so it is dropped and the search
        // made again under both locks.
        found = nullptr;
        for (int i = 0; i < m_imageCount; ++i) {
            if (m_images[i]->GetId() != id)
                continue;
            if (m_images[i]->IsSizeVariant(size))
                return m_images[i];
            if (found == nullptr)
                found = m_images[i];
        }
        if (found == nullptr)
            return nullptr;
        // Without a free slot the variant could not be stored, so the caller gets the unscaled
        // image.
        if (m_imageCount >= kMaxImages)
            return found;
    }
    CDIBDC32* variant = found->CreateScaled(size);
    if (variant == nullptr)
        return found;
    variant->ComputeOpaqueBounds();
    std::lock_guard<std::mutex> lock(m_lock);
    // m_lock was free during the scaling, so the room is checked once more before the append.
    if (m_imageCount >= kMaxImages) {
        variant->Release();
        return found;
    }
    m_images[m_imageCount++] = variant;
    return variant;
}

CDIBDC32* CGraphicStore::GetResourceItem(const uint8_t* key)
{
    if (key == nullptr)
        return nullptr;
    // Both uses run with m_lock held, which the loop over the table needs.
    auto findKey = [this, key]() -> CDIBDC32* {
        for (int i = 0; i < m_imageCount; ++i)
            if (std::memcmp(m_images[i]->GetKey(), key, kResourceKeyBytes) == 0)
                return m_images[i];
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (CDIBDC32* image = findKey())
            return image;
        // Without room the image could not be kept, so the cache is not read at all.
        if (m_imageCount >= kMaxImages)
            return nullptr;
    }
    CResourceData resource;
    if (m_resources == nullptr || !m_resources->LoadResource(key, &resource))
        return nullptr;
    CDIBDC32* image = DecodeCached(key, resource);
    if (image == nullptr)
        return nullptr;
    // Images loaded by key all get this one id, so the key is what tells them apart, and it must
    // be set before the image enters the table.
    image->SetId(kResourceImageId);
    image->SetKey(key);
    CTQLock render(RenderLockOf(m_host));
    std::lock_guard<std::mutex> lock(m_lock);
    // No lock was held while loading and decoding. If another thread stored the same key first,
    // its image is used and this copy released, so a key is not stored twice.
    if (CDIBDC32* earlier = findKey()) {
        // Loaded by another thread meanwhile.
        image->Release();
        return earlier;
    }
    if (m_imageCount >= kMaxImages) {
        image->Release();
        return nullptr;
    }
    m_images[m_imageCount++] = image;
    return image;
}

int CGraphicStore::GetImageCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_imageCount;
}

// An index outside the table gives null. Removals close the gaps, so an index may name another
// image after one.
CDIBDC32* CGraphicStore::GetImageAt(int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return index >= 0 && index < m_imageCount ? m_images[index] : nullptr;
}

// Empties the table as ClearImages does, but without telling the host through OnGraphicsChanged.
void CGraphicStore::ReleaseAll()
{
    DebugTrace("Release All\n");
    CTQLock render(RenderLockOf(m_host));
    CDIBDC32* taken[kMaxImages];
    int count;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        count = TakeImages(0, true, taken);
    }
    ReleaseTaken(taken, count);
}

// ---- built-in images -------------------------------------------------------------

CDIBDC32* CGraphicStore::GetBuiltin(int index)
{
    if (index < 0 || index >= kMaxBuiltins) {
        ReportAssert("graphstore", 1122, 1);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    return m_builtins[index];
}

// Each failure returns before the slot is touched, so a picture loaded earlier stays until its
// replacement is ready. A box side of 0 or less turns scaling off.
bool CGraphicStore::LoadBuiltin(int index, int resourceId, int boxWidth, int boxHeight)
{
    if (index < 0 || index >= kMaxBuiltins)
        return false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!FindPNGResource(resourceId, &data, &size)) {
        DebugTraceError("graphstore: no PNG resource %d for built-in image %d\n", resourceId, index);
        return false;
    }
    CTQDibDC* dib = PNGToDIB(data, size, 0);
    if (dib == nullptr)
        return false;
    if (boxWidth > 0 && boxHeight > 0) {
        const int64_t width = dib->GetWidth();
        const int64_t height = dib->GetDY();
        // Whole percents, rounded down: a height of 251 in a box of 200 gives 125 and stays as it
        // is, while 252 gives 126 and is scaled.
        const int64_t heightPercent = height * 100 / boxHeight;
        const int64_t widthPercent = width * 100 / boxWidth;
        const bool heightLarger = heightPercent >= widthPercent;
        const int64_t larger = heightLarger ? heightPercent : widthPercent;
        if (larger > kBuiltinScaleLimit) {
            // The side that overshoots most takes the box size and the other follows in
            // proportion, so both fit. An image of 300 x 100 in a box of 100 x 100 has 300 and 100
            // percent and becomes 100 x 33. The divisor cannot be 0, as its percentage is above
            // the limit.
            int64_t newWidth, newHeight;
            if (heightLarger) {
                newWidth = static_cast<int64_t>(boxHeight) * width / height;
                newHeight = boxHeight;
            } else {
                newHeight = static_cast<int64_t>(boxWidth) * height / width;
                newWidth = boxWidth;
            }
            // A very thin image can round to 0: 1 x 1000 in a box of 100 x 100 gives a width of
            // 100 * 1 / 1000 = 0, raised to 1 here.
            newWidth = std::clamp<int64_t>(newWidth, 1, kMaxDibSide);
            newHeight = std::clamp<int64_t>(newHeight, 1, kMaxDibSide);
            CTQDibDC* scaled = dib->CreateResampled(static_cast<int>(newWidth), static_cast<int>(newHeight), 0);
            // The original is finished with whether or not the resampling worked, so it is deleted
            // before the result is checked.
            delete dib;
            dib = scaled;
            if (dib == nullptr)
                return false;
        }
    }
    CDIBDC32* image = NewStoredImage(dib);
    if (image == nullptr)
        return false;
    image->SetId(static_cast<uint32_t>(index));
    CDIBDC32* old;
    {
        // Only the pointer swap needs the lock; the old image is released after it.
        std::lock_guard<std::mutex> lock(m_lock);
        old = m_builtins[index];
        m_builtins[index] = image;
    }
    if (old != nullptr)
        old->Release();
    return true;
}
