/*
 * Shows one store image per layout through a choice of textured shaders, and connects the image
 * store to the surf root. Records, properties and graphics notices change fields and set state
 * bits; DrawContent acts on those bits, fetches the image, works out its source and target
 * rectangles and picks the shader by type code, style and saturation. The held image carries a
 * reference, so it is released before another replaces it. The host's broadcast reaches the root
 * surf through OnGraphicsChanged, either at once or, in a burst, as work owed on the render lock.
 */
#include "tq_surf/surf_image_store.h"

#include <algorithm>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

// Record flag: one image id serves both layouts.
constexpr uint32_t kRecordOneId = 0x2;
// Scaled variants are asked for in steps of 16 pixels, so that small
// layout differences share one variant.
constexpr int64_t kVariantStep = 16;

CSurf* CreateImageStore(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfImageStore(parent, id, rect0, rect1, typeCode);
}

} // namespace

void RegisterSurfImageStoreTypes()
{
    for (int code : {kSurfTypeImage, kSurfTypeImageCornerColours, kSurfTypeImageTinted})
        RegisterSurfType(code, CreateImageStore);
}

CSurfImageStore::CSurfImageStore(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{
    m_style = 0;
}

CSurfImageStore::~CSurfImageStore()
{
    ReleaseImage();
    delete m_pColourBuffer;
    delete m_pMirrorBuffer;
}

int CSurfImageStore::GetPaintArea(int layout, CDXYRect* area)
{
    *area = GetClientRect(LayoutIndex(layout));
    return SURF_PAINT_AREA;
}

void CSurfImageStore::ReleaseImage()
{
    // Clearing the pointer makes repeated calls harmless: InitFromMessage releases the image and
    // then calls OnGraphicsChanged, which releases again.
    if (m_pImage != nullptr) {
        m_pImage->Release();
        m_pImage = nullptr;
    }
}

// Changes the ids only. No state bit is set and nothing is invalidated, so an image already held
// stays in use until something else causes a reload.
void CSurfImageStore::SetImageId(uint32_t id)
{
    m_imageIds[0] = id;
    m_imageIds[1] = id;
}

void CSurfImageStore::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    const uint32_t id0 = msg->GetU32();
    uint32_t id1 = id0;
    // With the flag set the record carries no second id, and reading one would consume the bytes
    // of the colours that follow.
    if (!(flags & kRecordOneId))
        id1 = msg->GetU32();
    // Corner colours use slots 0 to 3 and the tinted pair slots 4 and 5. DrawContent relies on
    // this split.
    if (m_typeCode == kSurfTypeImageCornerColours) {
        for (int i = 0; i < 4; ++i)
            m_colours[i] = msg->GetColor();
    } else if (m_typeCode == kSurfTypeImageTinted) {
        m_colours[4] = msg->GetColor();
        m_colours[5] = msg->GetColor();
    }
    ReleaseImage();
    // The comparison has to come before the new ids are stored below. The image itself is fetched
    // again even when the ids are equal, because OnGraphicsChanged sets the reload bit.
    if (id0 != m_imageIds[0] || id1 != m_imageIds[1])
        AddState(SURF_IMAGE_STATE_IDS_CHANGED);
    m_imageIds[0] = id0;
    m_imageIds[1] = id1;
    OnGraphicsChanged();
}

void CSurfImageStore::OnGraphicsChanged()
{
    ReleaseImage();
    AddState(SURF_IMAGE_STATE_RELOAD | SURF_STATE_REDRAW);
    Invalidate();
    // The notice stops here: surfs inside an image surf keep the images
    // they hold until they are re-initialised themselves.
}

void CSurfImageStore::SetProperty(int property, int value, uint32_t ms)
{
    if (property != kPropSaturation) {
        CSurf::SetProperty(property, value, ms);
        return;
    }
    // The target is clamped to 0..255 and approached from the current saturation over `ms`;
    // ApplyAnimation stores the values on the way.
    Animate(kAnimSaturation, m_saturation, std::clamp(value, 0, 255), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
}

void CSurfImageStore::ApplyAnimation(CSurfAnimation* animation)
{
    if (animation->GetKind() != kAnimSaturation) {
        CSurf::ApplyAnimation(animation);
        return;
    }
    m_saturation = std::clamp(animation->GetCurrent(), 0, 255);
    if (m_pCacheRoot != nullptr)
        m_pCacheRoot->AddState(SURF_STATE_CACHE_DIRTY);
    Invalidate();
}

void CSurfImageStore::OnDataMessage(CTQMSG* msg)
{
    const uint32_t kind = msg->GetU32();
    if (msg->GetError())
        return;
    if (kind == kImageDataCornerColours) {
        // Reading into a local array keeps the old colours when the message is too short. No
        // rebuild bit is needed, since the corner-colour path of DrawContent passes the stored
        // colours to Build on each draw.
        uint32_t colours[4];
        for (uint32_t& c : colours)
            c = msg->GetColor();
        if (!msg->GetError())
            std::copy(colours, colours + 4, m_colours);
    }
    Invalidate();
}

int CSurfImageStore::GetVariantSize() const
{
    if (!(m_style & SURF_IMAGE_SCALED_VARIANT))
        return 0;
    int64_t size = 0;
    // Both layouts count, so switching between them asks for the same variant size.
    for (const CTQRect& r : m_rect)
        size = std::max<int64_t>({size, r.dx, r.dy});
    // Rounds up to the next step: 100 becomes (100 + 15) / 16 * 16 = 112, while 96 stays 96. The
    // 64-bit type keeps the addition from overflowing for huge sides.
    size = (size + kVariantStep - 1) / kVariantStep * kVariantStep;
    return static_cast<int>(std::clamp<int64_t>(size, 0, kMaxDibSide));
}

void CSurfImageStore::GetDrawRects(int imageWidth, int imageHeight, const CTQRect& opaque, const CTQRect& client,
                                   CTQRect* source, CTQRect* target) const
{
    *source = CTQRect(0, 0, imageWidth, imageHeight);
    // The crop is clamped to the image: with a width of 64, bounds starting at x 10 and 100 wide
    // give a source 54 wide. Bounds outside the image give an empty source, which DrawContent does
    // not draw.
    if (m_style & SURF_IMAGE_OPAQUE_CROP) {
        // Bounds of a fully transparent image reach one past each edge.
        const int64_t x = std::clamp<int64_t>(opaque.x, 0, imageWidth);
        const int64_t y = std::clamp<int64_t>(opaque.y, 0, imageHeight);
        *source = CTQRect(static_cast<int>(x), static_cast<int>(y),
                          static_cast<int>(std::clamp<int64_t>(opaque.dx, 0, imageWidth - x)),
                          static_cast<int>(std::clamp<int64_t>(opaque.dy, 0, imageHeight - y)));
    }
    *target = client;
    // The ratio is that of the cropped source, not of the whole image. An empty source has no
    // ratio and keeps the full client rectangle.
    if ((m_style & SURF_IMAGE_KEEP_ASPECT) && source->dx > 0 && source->dy > 0)
        *target = client.FitAspect(source->dx, source->dy);
}

void CSurfImageStore::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    // m_lastLayout starts at -1, which matches neither layout, so the first draw loads the image.
    if (l != m_lastLayout) {
        AddState(SURF_IMAGE_STATE_RELOAD);
        m_lastLayout = l;
    }
    if (GetState() & SURF_IMAGE_STATE_RELOAD) {
        delete m_pColourBuffer;
        m_pColourBuffer = nullptr;
        ReleaseImage();
        if (CGraphicStore* store = GetGraphicStore()) {
            m_pImage = store->GetItem(m_imageIds[l], GetVariantSize());
            // The pointer is kept across frames, so the surf takes its own reference; ReleaseImage
            // gives it back.
            if (m_pImage != nullptr)
                m_pImage->AddRef();
        }
        // Cleared even when the store returned nothing. Later draws then stop at the null check
        // instead of asking the store each frame, until a new notice or layout change sets the bit
        // again.
        ClearState(SURF_IMAGE_STATE_RELOAD);
    }
    if (m_pImage == nullptr)
        return;
    const CTQRect opaque = m_pImage->GetOpaqueBounds();
    CGLDIB* texture = m_pImage->GetGLDIB();
    if (texture == nullptr || texture->m_texture == 0 || texture->m_texture == kGLNoName)
        return;
    // Tested only once a usable texture exists, so the bit survives draws that returned early.
    if (GetState() & SURF_IMAGE_STATE_IDS_CHANGED) {
        delete m_pColourBuffer;
        m_pColourBuffer = nullptr;
        ClearState(SURF_IMAGE_STATE_IDS_CHANGED);
    }

    CTQRect source, target;
    GetDrawRects(texture->m_width, texture->m_height, opaque, GetClientRect(l), &source, &target);
    if (target.dx < 1 || target.dy < 1 || source.dx < 1 || source.dy < 1)
        return;
    // Coordinates are fractions of the texture's size, which is kept apart from the image's size:
    // a source from 0 to 48 in a texture 64 wide runs from 0 to 0.75. The fallback of 1 avoids a
    // division by zero.
    const float tw = static_cast<float>(texture->m_textureWidth > 0 ? texture->m_textureWidth : 1);
    const float th = static_cast<float>(texture->m_textureHeight > 0 ? texture->m_textureHeight : 1);
    CSubImageRecord record;
    record.outWidth = target.dx;
    record.outHeight = target.dy;
    record.p2 = static_cast<float>(source.x) / tw;
    record.p3 = static_cast<float>(source.y) / th;
    record.p0 = static_cast<float>(static_cast<int64_t>(source.x) + source.dx) / tw;
    record.p1 = static_cast<float>(static_cast<int64_t>(source.y) + source.dy) / th;

    const GLuint name = texture->m_texture;
    // The type code is tested first, so a tinted image ignores both the corner-colour style and
    // the saturation.
    if (m_typeCode == kSurfTypeImageTinted) {
        UpdateMatrixAt(matrix, ds, target.x, target.y);
        if (g_pShaderTextureColors != nullptr)
            g_pShaderTextureColors->DrawSubImage(ds, m_model, alpha, static_cast<int>(m_colours[5]),
                                                 static_cast<int>(m_colours[4]), &record, name, GL_ONE,
                                                 GL_ONE_MINUS_SRC_ALPHA, GL_TRIANGLE_STRIP, 4);
    } else if (m_style & SURF_IMAGE_CORNER_COLOURS) {
        // Build takes the target with its offset, so the matrix is not moved to the target as in
        // the other two branches. Alpha also goes into the buffer, as this Draw call has no alpha
        // argument.
        UpdateMatrix(matrix, ds);
        if (m_pColourBuffer == nullptr)
            m_pColourBuffer = new CTextureColorVBO();
        m_pColourBuffer->Build(target, static_cast<int>(m_colours[0]), static_cast<int>(m_colours[1]),
                               static_cast<int>(m_colours[2]), static_cast<int>(m_colours[3]), alpha, texture, &source);
        if (g_pShaderTextureColors != nullptr)
            g_pShaderTextureColors->Draw(ds, m_model, m_pColourBuffer->m_buffer, name, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                         GL_TRIANGLE_STRIP, 4);
    } else {
        UpdateMatrixAt(matrix, ds, target.x, target.y);
        // Full saturation needs no colour change and takes the plain texture shader; lower values
        // go to the desaturating one.
        if (m_saturation >= 255) {
            if (g_pShaderTexture != nullptr)
                g_pShaderTexture->DrawSubImage(ds, m_model, alpha, &record, name, GL_TRIANGLE_STRIP, 4, GL_ONE,
                                               GL_ONE_MINUS_SRC_ALPHA);
        } else if (g_pShaderColorSat != nullptr) {
            g_pShaderColorSat->Draw(ds, m_model, alpha, m_saturation, &record, name, GL_TRIANGLE_STRIP, 4, GL_ONE,
                                    GL_ONE_MINUS_SRC_ALPHA);
        }
    }

    // The reflection a mirror surf asks its children for: four-colour
    // images only, their colours at the reflection's strength.
    const int reflection = clip != nullptr ? clip->GetReflectionAlpha() : 0;
    // The two strengths multiply as fractions of 255: alpha 128 with reflection 100 gives 12800 /
    // 255 = 50. Faint products round down to 0 and are skipped.
    const int mirrorAlpha = static_cast<int>(static_cast<int64_t>(alpha) * reflection / 255);
    if (reflection > 0 && mirrorAlpha > 0 && m_pColourBuffer != nullptr && g_pShaderTextureColors != nullptr) {
        // Turns the reflection line from root coordinates into this surf's own. The flip has to
        // follow the upright draw, which needs the matrix unflipped.
        const int64_t localY = static_cast<int64_t>(clip->GetReflectionY()) - GetRootY(l, 0);
        FlipMatrixY(ClampInt64ToInt(localY));
        // The mirror has its own buffer because alpha is part of the built data; sharing one would
        // mean rebuilding it twice a frame whenever the two alphas differ.
        if (m_pMirrorBuffer == nullptr)
            m_pMirrorBuffer = new CTextureColorVBO();
        m_pMirrorBuffer->Build(target, static_cast<int>(m_colours[0]), static_cast<int>(m_colours[1]),
                               static_cast<int>(m_colours[2]), static_cast<int>(m_colours[3]), mirrorAlpha, texture,
                               &source);
        g_pShaderTextureColors->Draw(ds, m_model, m_pMirrorBuffer->m_buffer, name, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                     GL_TRIANGLE_STRIP, 4);
    }
}

// ---- the store's host on the surf root -------------------------------------------

CTQCritical* CSurfGraphicStoreHost::GetRenderLock()
{
    return GetRootRenderLock();
}

void CSurfGraphicStoreHost::ReleaseImageLater(CDIBDC32* image)
{
    if (image == nullptr)
        return;
    if (CSurfRoot* root = GetSurfRoot())
        root->AddToGarbage(image);
    else
        image->Release();
}

namespace {

// Whether the calling thread dispatches a burst (CSurfGraphicStoreHost::BurstScope).
thread_local bool t_inBurst = false;

} // namespace

CSurfGraphicStoreHost::BurstScope::BurstScope(bool burst) : m_previous(t_inBurst)
{
    // Scopes nest: an inner scope with `burst` false makes broadcasts immediate while it lives,
    // and its destructor restores the outer setting. The flag is per thread, so other threads are
    // unaffected.
    t_inBurst = burst;
}

CSurfGraphicStoreHost::BurstScope::~BurstScope()
{
    t_inBurst = m_previous;
}

void CSurfGraphicStoreHost::Broadcast::Settle()
{
    // The root is looked up when the work runs, not when it was owed, since it may have gone in
    // between.
    CSurf* root = GetRootSurf();
    if (root == nullptr)
        return;
    root->OnGraphicsChanged();
    root->AddState(SURF_STATE_REDRAW);
}

void CSurfGraphicStoreHost::OnGraphicsChanged()
{
    // Work is owed only by a thread that holds the lock. Without a lock, or when the caller does
    // not hold it, the broadcast runs directly below.
    CTQCritical* lock = GetRootRenderLock();
    if (lock != nullptr && lock->IsHeldByCaller()) {
        // Outside a burst at once, with a broadcast a burst left owed: the
        // tree is walked once.
        lock->Owe(&m_broadcast);
        if (!t_inBurst)
            lock->SettleOwed();
        return;
    }
    m_broadcast.Settle();
}
