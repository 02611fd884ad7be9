// CSurfImageStore: a surf that shows one image of the image store by the
// id the controller gave it, one id per layout. It can crop the image to
// its opaque part, keep its aspect ratio, ask the store for a variant
// scaled to the surf's size, desaturate it, tint it with four corner
// colours or map it onto two colours. The launcher's icons derive from it.
//
// Type codes and the record part each reads after the common surf record
// (f = the record's flag nibble; colours are three bytes r, g, b):
//   2   u32 image id of layout 0, then (unless f has 0x2) u32 id of layout 1
//   42  as 2, then four corner colours (top-left, bottom-left, top-right,
//       bottom-right) for style 0x200000
//   68  as 2, then two colours the image's red maps between
//
// The image is fetched at the first draw after creation, a layout change,
// a re-initialisation or a graphics change (images went from the store),
// and held with a reference until the next of these.
//
// CSurfGraphicStoreHost connects the store to the surf root: the root's
// render lock, its deferred image release and its graphics-changed
// broadcast.
//
// Threads: drawing on the main thread under the render lock; record
// reading, properties and data messages on the thread that dispatches
// controller messages, which holds the render lock. The held image's
// reference changes only under the render lock.
#pragma once

#include <cstdint>

#include "tq_graphics/graphstore/graphstore.h"
#include "tq_surf/surf.h"

class CDIBDC32;
class CTextureColorVBO;

// Style bits of the image surf.
enum : uint32_t {
    SURF_IMAGE_KEEP_ASPECT = 0x20000,
    SURF_IMAGE_SCALED_VARIANT = 0x100000,
    SURF_IMAGE_CORNER_COLOURS = 0x200000,
    SURF_IMAGE_OPAQUE_CROP = 0x400000,
};

// State bits of the image surf.
constexpr uint32_t SURF_IMAGE_STATE_IDS_CHANGED = 0x800; // the colour buffer is rebuilt
constexpr uint32_t SURF_IMAGE_STATE_RELOAD = 0x800000;   // fetch the image again

// The saturation property (20120) and its animation kind.
constexpr int kPropSaturation = 0x80000;
constexpr int kAnimSaturation = 28;
// Data kind (20185) that carries four corner colours.
constexpr uint32_t kImageDataCornerColours = 10;

class CSurfImageStore : public CSurf {
public:
    CSurfImageStore(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfImageStore() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // Inside the client rectangle (a mirror's reflection of it is drawn
    // under the reflection, which counts as anywhere).
    int GetPaintArea(int layout, CDXYRect* area) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    // Drops the held image and marks it for fetching again.
    void OnGraphicsChanged() override;
    void OnDataMessage(CTQMSG* msg) override;

    // Both layouts show `id` from the next reload on.
    void SetImageId(uint32_t id);

    uint32_t GetImageId(int layout) const { return m_imageIds[layout == 1 ? 1 : 0]; }
    int GetSaturation() const { return m_saturation; }
    uint32_t GetColour(int i) const { return i >= 0 && i < 6 ? m_colours[i] : 0; }
    CDIBDC32* GetHeldImage() const { return m_pImage; }

    // The size the store is asked for: 0, or with SURF_IMAGE_SCALED_VARIANT
    // the largest side of both layout rectangles rounded up to a multiple
    // of 16 (at most kMaxDibSide).
    int GetVariantSize() const;
    // Where the image lands and which part of it shows, for a picture of
    // imageWidth x imageHeight with opaque bounds `opaque`, in a client
    // rectangle `client` (the styles decide).
    void GetDrawRects(int imageWidth, int imageHeight, const CTQRect& opaque, const CTQRect& client, CTQRect* source,
                      CTQRect* target) const;

protected:
    // Layouts 0 and 1.
    uint32_t m_imageIds[2] = {0, 0};

private:
    void ReleaseImage();

    CDIBDC32* m_pImage = nullptr;
    CTextureColorVBO* m_pColourBuffer = nullptr;
    CTextureColorVBO* m_pMirrorBuffer = nullptr;
    int m_saturation = 255;
    uint32_t m_colours[6] = {};
    int m_lastLayout = -1;
};

// Registers the image surf's type codes (2, 42, 68) with the factory.
void RegisterSurfImageStoreTypes();

// The store's host on the surf root (GetSurfRoot): the root's render lock,
// its deferred release of images (CSurfRoot::AddToGarbage), and
// OnGraphicsChanged on the root surf followed by a redraw. Without a root:
// no lock, images released at once.
//
// The broadcast walks the whole tree; a burst of image records (a page's
// pictures replaced one by one) would walk it once a record. While the
// dispatching thread says the records come in a burst (BurstScope), the
// broadcast is left owed under the render lock instead (CTQCritical::Owe):
// once for the whole burst, run by the next other thread that takes the
// lock - the main thread before it draws or routes input - so no surf
// draws an image that went, and by then every image of the burst is in.
class CSurfGraphicStoreHost : public CGraphicStoreHost {
public:
    CTQCritical* GetRenderLock() override;
    void ReleaseImageLater(CDIBDC32* image) override;
    void OnGraphicsChanged() override;

    // On the calling thread while it lives: the records it dispatches are
    // part of a burst (`burst`), and their broadcasts may be owed.
    class BurstScope {
    public:
        explicit BurstScope(bool burst);
        ~BurstScope();
        BurstScope(const BurstScope&) = delete;
        BurstScope& operator=(const BurstScope&) = delete;

    private:
        bool m_previous;
    };

private:
    class Broadcast : public CTQOwedWork {
    public:
        void Settle() override;
    };
    Broadcast m_broadcast;
};
