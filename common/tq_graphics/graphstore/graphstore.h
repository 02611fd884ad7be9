// CGraphicStore: the viewer's one image store.
//
// The controller fills it with images that surfs then draw by a 32-bit id
// the controller chose: pages, buttons, icons and backgrounds name their
// pictures by id and look them up here while drawing. Besides those images
// (kept in arrival order, each with the size variants made from it) the
// store holds the shading primitives from which ECF2 images are rendered,
// the program's 32 built-in images, and the GL release queues through which
// every owner of a texture or buffer gives it back to the main thread.
//
// Messages (all little-endian; x, y are present only with flags bit 0x1):
//   20110 add      u32 id, u32 flags, x, y, u32 format, u32 size, data
//   20167 add+keep u32 id, u32 flags, x, y, u32 format, 16-byte key,
//                  u32 size, data (also written to the resource cache)
//   20166 load     u32 id, u32 flags, x, y, u32 (not used), 16-byte key
//   20111 delete   u32 id
//   20112 clear
//   20173 add primitive  u32 id, u32 flags, x, y, u32 format (10), u32 size,
//                  data padded to 4, shading parameters
//   20174 delete primitive  u32 id
//   20175 clear primitives
//   20186 keep     u32 kind, u32, u32, u32 size, 16-byte key, data
// Image formats: 1 GIF, 10 ECF1, 11 ECF2 (a stored primitive rendered),
// anything else PNG. A resource from the cache is decoded by what its bytes
// are (PNG, GIF, JPEG signatures, else ECF), not by the kind in its file.
//
// Limits: 512 images (size variants included), 512 primitives, 32 built-in
// images. A full table refuses the new entry. Every data size is checked
// against the bytes left in the message (which holds at most 1,000,000
// bytes) before anything is decoded or allocated.
//
// Threads and locks:
// - OnMessage runs on whichever thread dispatches controller messages (the
//   worker, the message thread in queue mode, a relayed stream's thread);
//   images are decoded there, outside every lock, and no GL call is made.
// - m_lock guards the image table and the built-ins, and is held only to
//   read or change them. A new image is published under the host's render
//   lock and m_lock together (render lock first), so the main thread, which
//   draws under the render lock, sees an id's old image or its new one.
// - m_primitiveLock guards the primitive table; an ECF2 image is rendered
//   under it, since rendering changes the primitive's shapes.
// - Images leave the table under the render lock and go to the host's
//   deferred release, so an image the main thread is drawing is never
//   deleted under it.
// - GetItem and GetResourceItem return an image without a reference: the
//   caller holds the render lock while it uses it, or takes its own
//   reference (CDIBDC32::AddRef) under that lock. A size variant is made
//   under the render lock (the source's pixels turn into a texture when the
//   main thread first draws it).
// - LoadBuiltin and ReleaseAll run on the main thread.
#pragma once

#include "tq_core/os/tqthread.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/rescache.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

class CTQMSG;

// Image formats of 20110 and 20167.
enum : uint32_t {
    kImageFormatGIF = 1,
    kImageFormatECF1 = 10,
    kImageFormatECF2 = 11,
};

// Image flag bits the store reads.
enum : uint32_t {
    kImageFlagPosition = 0x1, // x and y follow in the message
    kImageFlagHitMask = 0x4,  // build the per-row hit mask when added
};

// The id of images found by resource key alone.
constexpr uint32_t kResourceImageId = 0xFFFFFFFFu;

// What the store needs of the program around it: the render lock, the
// deferred release of images on the main thread, and telling the surfs
// that images went. The shell provides it (through the surf root).
class CGraphicStoreHost {
public:
    virtual ~CGraphicStoreHost() = default;
    // The lock the main thread draws under (recursive); null: none.
    virtual CTQCritical* GetRenderLock() = 0;
    // Drops the store's reference on an image, on the main thread once no
    // draw can be using it. Called with the render lock held.
    virtual void ReleaseImageLater(CDIBDC32* image) = 0;
    // Images went or were replaced: surfs drop the images they hold and
    // fetch them again. Called with the render lock held.
    virtual void OnGraphicsChanged() = 0;
};

class CGraphicStore : public CPrimitiveTable {
public:
    // The store's message codes.
    static constexpr uint16_t kAddImage = 20110;
    static constexpr uint16_t kDeleteImage = 20111;
    static constexpr uint16_t kClearImages = 20112;
    static constexpr uint16_t kLoadImage = 20166;
    static constexpr uint16_t kAddCachedImage = 20167;
    static constexpr uint16_t kAddPrimitive = 20173;
    static constexpr uint16_t kDeletePrimitive = 20174;
    static constexpr uint16_t kClearPrimitives = 20175;
    static constexpr uint16_t kCacheResource = 20186;

    static constexpr int kMaxImages = 512;
    static constexpr int kMaxPrimitives = 512;
    static constexpr int kMaxBuiltins = 32;

    // Empty tables. The store's GL release queues become the program's
    // (SetGLReleaseQueues) until it is deleted.
    CGraphicStore();
    // Releases every image and built-in, deletes every primitive; deletes
    // no GL name itself.
    ~CGraphicStore() override;
    CGraphicStore(const CGraphicStore&) = delete;
    CGraphicStore& operator=(const CGraphicStore&) = delete;

    // Set once before messages arrive (null: no lock, images released at
    // once, nobody told).
    void SetHost(CGraphicStoreHost* host) { m_host = host; }
    // The resource cache the main window owns (null: nothing is cached).
    void SetResourceManager(CResourceManager* resources) { m_resources = resources; }
    CResourceManager* GetResourceManager() const { return m_resources; }

    // One message of the codes above; other codes are ignored.
    void OnMessage(CTQMSG& msg);

    // The image of an id. size 0: the image as sent; otherwise a variant
    // whose longer side is `size`, made and kept on first use (the image
    // itself when it is small enough, has become a texture, or the table is
    // full). Null (traced unless the id is 0) for an unknown id.
    CDIBDC32* GetItem(uint32_t id, int size = 0);
    // The image of a cached resource: one already stored under the key, or
    // the cache file decoded and stored with id kResourceImageId. Null when
    // there is none or the table is full.
    CDIBDC32* GetResourceItem(const uint8_t* key);
    // Built-in image 0..31, or null (an index outside is reported).
    CDIBDC32* GetBuiltin(int index);
    // Decodes the program's PNG resource `resourceId` into built-in slot
    // `index`; with both box sides above 0, an image more than 125 % of the
    // box on its larger side is scaled down to fit it. The slot stays as it
    // is when anything fails. Main thread.
    bool LoadBuiltin(int index, int resourceId, int boxWidth, int boxHeight);
    // Hands every stored image to the deferred release (at once without a
    // host). Primitives and built-ins stay. Main thread, at GL release.
    void ReleaseAll();

    // The GL release queues.
    void ReleaseTexture(GLuint texture) { m_glQueues.ReleaseTexture(texture); }
    void ReleaseBuffer(GLuint buffer) { m_glQueues.ReleaseBuffer(buffer); }
    void FlushDeletes() { m_glQueues.FlushDeletes(); }
    CGLReleaseQueues& GetGLQueues() { return m_glQueues; }

    // CPrimitiveTable: the first primitive with that id, or null. The
    // caller holds the primitive lock while it uses the result.
    CDIBPrimitive* FindPrimitive(uint32_t id) override;
    std::recursive_mutex& GetPrimitiveLock() { return m_primitiveLock; }

    // Decodes image data of a 20110 / 20167 format, outside every lock
    // (ECF2 takes the primitive lock). Opaque bounds are computed for GIF
    // and PNG. Null when it does not decode.
    CDIBDC32* DecodeImage(uint32_t format, const uint8_t* data, size_t size);
    // Decodes cached data by its signature: PNG, "GIF8", FF D8 (JPEG), else
    // ECF2 (20 bytes naming a stored primitive) or ECF1.
    CDIBDC32* DecodeResource(const uint8_t* data, size_t size);

    // ---- what tests look at ------------------------------------------------
    int GetImageCount();
    // The image at a table position (arrival order), or null.
    CDIBDC32* GetImageAt(int index);
    int GetPrimitiveCount();

    // The kind a 20186 message's kind is filed under in the cache.
    static int CacheKindOf20186(uint32_t kind);

private:
    // The cached resource under `key`, decoded; a picture file that does
    // not decode is damaged and leaves the cache, so that the next hello
    // no longer announces it and the controller sends it again.
    CDIBDC32* DecodeCached(const uint8_t* key, const CResourceData& resource);
    // Each handler reads its message from the current position.
    void AddImage(CTQMSG& msg, bool cached);
    void AddImageFromCache(CTQMSG& msg);
    void DeleteImage(CTQMSG& msg);
    void ClearImages();
    void AddPrimitive(CTQMSG& msg);
    void DeletePrimitive(CTQMSG& msg);
    void ClearPrimitives();
    void CacheResource(CTQMSG& msg);

    // Deletes every primitive of the id, keeping the order of the rest.
    void RemovePrimitives(uint32_t id);
    bool IsFull();
    // Under the render lock: takes every image of `id` out of the table,
    // then appends `image` (when not null and there is room). Taken images
    // go to the deferred release, and the surfs are told when any went.
    // false when the table was full (the image is not stored; the caller
    // still owns it).
    bool Publish(CDIBDC32* image, uint32_t id);
    // Takes every image of `id` (all when `all`) out of the table into out;
    // m_lock held. Returns how many.
    int TakeImages(uint32_t id, bool all, CDIBDC32** out);
    // Hands taken images to the host's deferred release (or releases them).
    void ReleaseTaken(CDIBDC32** images, int count);

    CGraphicStoreHost* m_host = nullptr;
    CResourceManager* m_resources = nullptr;

    std::mutex m_lock; // guards m_images, m_imageCount and m_builtins
    CDIBDC32* m_images[kMaxImages] = {};
    int m_imageCount = 0;
    CDIBDC32* m_builtins[kMaxBuiltins] = {};

    std::recursive_mutex m_primitiveLock; // guards m_primitives and their use
    CDIBPrimitive* m_primitives[kMaxPrimitives] = {};
    int m_primitiveCount = 0;

    CGLReleaseQueues m_glQueues;
    CGLReleaseQueues* m_previousQueues = nullptr;
};

// The program's store: set by start-up before the first message, cleared
// before it is deleted. Null before and after.
CGraphicStore* GetGraphicStore();
void SetGraphicStore(CGraphicStore* store);
