/*
 * Turns pixels handed over by other threads into a GL texture and draws it as a textured quad. A
 * setter parks one picture under the lock, UpdateGL takes it out, uploads it and deletes it, and
 * DrawCropped then draws from the texture alone. The quad lives in a vertex buffer that is kept
 * between draws and built again when the rectangle, crop, orientation or view has changed.
 * Building it runs in a fixed order: crop, zoom, placement on the rectangle, rotation of the
 * texture coordinates. UpdateGL has to run before the draws, which answer 0 while there is no
 * texture.
 */
#include "tq_graphics/opengl/render_object.h"

#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders_image.h"

#include <algorithm>
#include <cstdint>

namespace {

// Crop values are thousandths of the visible picture.
constexpr int64_t kPerMille = 1000;

// Works in 64 bits so that the products with a frame size in GetCropRect cannot overflow: -50
// gives 0, 1200 gives 1000.
int64_t ClampPerMille(int64_t v)
{
    return std::clamp<int64_t>(v, 0, kPerMille);
}

} // namespace

// ---- CRenderObject -------------------------------------------------------------

int CRenderObject::AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int CRenderObject::Release()
{
    // fetch_sub returns the count before the decrement, hence the extra -1. Acquire-release
    // ordering makes what other threads wrote before dropping their references visible to the
    // thread that deletes.
    const int count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count < 1)
        delete this;
    // Returns the local copy, because the object and its counter may already be gone here.
    return count;
}

GLuint CRenderObject::GetTexture()
{
    return kGLNoName;
}

void CRenderObject::SetDIB(CTQDibDC* dib)
{
    delete dib;
}

void CRenderObject::SetRGBBuf(CRGBBuf* buffer)
{
    delete buffer;
}

void CRenderObject::SetFrame(const YUVFrame* frame)
{}

int CRenderObject::GetFrameState()
{
    return 0;
}

void CRenderObject::UpdateGL()
{}

void CRenderObject::GetSize(int* width, int* height)
{
    if (width != nullptr)
        *width = 0;
    if (height != nullptr)
        *height = 0;
}

int CRenderObject::Draw(const CSurfDrawState* ds, const float* matrix, int alpha, GLuint buffer, int count)
{
    return 0;
}

int CRenderObject::DrawCropped(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
                               const CDrawOptions* options)
{
    return 0;
}

void CRenderObject::ReleaseGL()
{}

int CRenderObject::IsSize(int width, int height)
{
    return 1;
}

int CRenderObject::GetBuffer()
{
    return 0;
}

void CRenderObject::NextBuffer()
{}

// The rotation is read at the time of the call and a stored centre is not turned later, so
// SetRotation has to come first for a quarter turn to count. At 90 degrees the centre (200, 300)
// is stored as (300, 800).
void CRenderObject::SetView(int zoom, int x, int y)
{
    int cx = x;
    int cy = y;
    if (m_rotation == 90) {
        // The picture lies on its side: the centre turns with it.
        cx = y;
        cy = 1000 - x;
    }
    // An unchanged view leaves m_dirty alone, so repeating the same call does not make the next
    // draw rebuild its quad.
    if (zoom != m_zoom || cx != m_viewX || cy != m_viewY) {
        m_zoom = zoom;
        m_viewX = cx;
        m_viewY = cy;
        m_dirty = 1;
    }
}

void CRenderObject::SetRotation(int degrees)
{
    if (degrees != m_rotation) {
        m_rotation = degrees;
        m_dirty = 1;
    }
}

int CRenderObject::GetRotation()
{
    return m_rotation;
}

CFrameInsets CRenderObject::GetCropRect(const CFrameInsets& insets, int width, int height, const CDrawOptions* options)
{
    // Without a usable crop the frame's own insets go back unchanged, not clamped to the frame.
    if (options == nullptr || options->cropLeft >= options->cropRight || options->cropTop >= options->cropBottom ||
        width <= 0 || height <= 0)
        return insets;
    const int64_t w = width;
    const int64_t h = height;
    // Insets that together exceed the frame leave a visible size of 0 rather than a negative one.
    const int64_t visibleW = std::max<int64_t>(0, w - insets.left - insets.right);
    const int64_t visibleH = std::max<int64_t>(0, h - insets.top - insets.bottom);
    CFrameInsets out;
    out.left =
        static_cast<int>(std::clamp<int64_t>(insets.left + visibleW * ClampPerMille(options->cropLeft) / 1000, 0, w));
    // The right inset is measured from the right edge, while the crop value counts from the left
    // of the visible part. With width 1936, insets of 8 on both sides and a crop of 250 to 750,
    // 1920 pixels are visible: left is 8 + 480 = 488 and right is 1936 - 8 - 1440 = 488.
    out.right = static_cast<int>(
        std::clamp<int64_t>(w - insets.left - visibleW * ClampPerMille(options->cropRight) / 1000, 0, w));
    out.top =
        static_cast<int>(std::clamp<int64_t>(insets.top + visibleH * ClampPerMille(options->cropTop) / 1000, 0, h));
    out.bottom = static_cast<int>(
        std::clamp<int64_t>(h - insets.top - visibleH * ClampPerMille(options->cropBottom) / 1000, 0, h));
    return out;
}

void CRenderObject::ApplyZoom(int zoom, int viewX, int viewY, float& s0, float& t0, float& s1, float& t1)
{
    // The default zoom of 0 ends here too, so an object whose view was never set shows its full
    // window.
    if (zoom <= 1000)
        return;
    float ds = s1 - s0;
    float dt = t1 - t0;
    // The centre is taken before ds and dt shrink, since it is a share of the unzoomed window.
    // Zoom 2000 about 500 turns 0..1 into 0.25..0.75. The result is not clamped: a centre of 0
    // gives -0.25..0.25.
    const float cs = static_cast<float>(viewX) * ds / 1000.0f + s0;
    const float ct = static_cast<float>(viewY) * dt / 1000.0f + t0;
    ds *= 1000.0f / static_cast<float>(zoom);
    dt *= 1000.0f / static_cast<float>(zoom);
    s0 = cs - ds / 2.0f;
    s1 = cs + ds / 2.0f;
    t0 = ct - dt / 2.0f;
    t1 = ct + dt / 2.0f;
}

void CRenderObject::RotationCornerOrder(int quarter, int order[4])
{
    // Entry i names the corner whose texture coordinates vertex i takes over. For 90 degrees
    // vertex 0 takes those of corner 1; applying that row twice gives the row for 180, three times
    // the row for 270.
    static const int kOrders[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {3, 2, 1, 0}, {2, 0, 3, 1}};
    int index = 0;
    if (quarter == 90)
        index = 1;
    else if (quarter == 180)
        index = 2;
    else if (quarter == 270)
        index = 3;
    for (int i = 0; i < 4; ++i)
        order[i] = kOrders[index][i];
}

void CRenderObject::RotateTexCoords(CQuadVertex quad[4], int degrees)
{
    // The second modulo brings negative angles into 0..359: -90 becomes 270.
    const int rotation = ((degrees % 360) + 360) % 360;
    if (rotation == 0)
        return;
    // Integer division finds the quarter turn at or below the angle, and t is the share of the way
    // to the next one. For 135 degrees base is 90, the next is 180 and t is 0.5; above 270 the
    // next wraps round to 0.
    const int base = rotation / 90 * 90;
    int p[4];
    int q[4];
    RotationCornerOrder(base, p);
    RotationCornerOrder((base + 90) % 360, q);
    const float t = static_cast<float>(rotation - base) / 90.0f;
    CQuadVertex corners[4];
    // The loop overwrites the quad while later vertices still need the old corners, so it reads
    // from a copy.
    std::copy(quad, quad + 4, corners);
    for (int i = 0; i < 4; ++i) {
        quad[i].s = (1.0f - t) * corners[p[i]].s + t * corners[q[i]].s;
        quad[i].t = (1.0f - t) * corners[p[i]].t + t * corners[q[i]].t;
    }
}

void CRenderObject::ApplyRotation(CQuadVertex quad[4])
{
    // Storing the reduced angle lets the test for 90 in SetView match after a draw with 450 or
    // -270.
    m_rotation = ((m_rotation % 360) + 360) % 360;
    RotateTexCoords(quad, m_rotation);
}

void CRenderObject::PlaceQuad(CQuadVertex quad[4], const CTQRect& rect, int orientation, float s0, float t0, float s1,
                              float t1)
{
    // Edges in float: the rectangle comes from layout and may be anywhere.
    const float x0 = static_cast<float>(rect.x);
    const float y0 = static_cast<float>(rect.y);
    // The sum is taken in 64 bits, since x + dx can overflow an int for a rectangle far out.
    const float x1 = static_cast<float>(static_cast<int64_t>(rect.x) + rect.dx);
    const float y1 = static_cast<float>(static_cast<int64_t>(rect.y) + rect.dy);
    // Corner positions per orientation, in the order q0..q3: 0 is (x0, y0),
    // 1 (x0, y1), 2 (x1, y0), 3 (x1, y1).
    static const int kPlaces[6][4] = {
        {0, 1, 2, 3}, // upright
        {0, 1, 2, 3}, // (1 is resolved by the caller)
        {3, 2, 1, 0}, // a half turn
        {2, 0, 3, 1}, // 3
        {1, 3, 0, 2}, // 4
        {2, 3, 0, 1}, // 5
    };
    const float xs[4] = {x0, x0, x1, x1};
    const float ys[4] = {y0, y1, y0, y1};
    const int code = orientation >= 0 && orientation <= 5 ? orientation : 0;
    const float ss[4] = {s0, s0, s1, s1};
    const float ts[4] = {t0, t1, t0, t1};
    // Vertex i keeps its image corner and only its position moves. With orientation 2, vertex 0
    // still carries (s0, t0) but lands on (x1, y1); code 5 swaps left and right. The vertex order
    // suits a four-vertex triangle strip.
    for (int i = 0; i < 4; ++i) {
        const int corner = kPlaces[code][i];
        quad[i] = {xs[corner], ys[corner], 0.0f, ss[i], ts[i]};
    }
}

GLuint CRenderObject::MakeQuadBuffer(const CQuadVertex quad[4])
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (buffer == 0)
        return kGLNoName;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(CQuadVertex) * 4), quad, GL_STATIC_DRAW);
    // Unbinds the buffer so that later GL calls do not act on it by accident.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

void CRenderObject::DropTexture(GLuint& texture)
{
    if (texture == kGLNoName)
        return;
    if (GfxIsContextCurrent())
        glDeleteTextures(1, &texture);
    else
        GetGLReleaseQueues().ReleaseTexture(texture);
    texture = kGLNoName;
}

void CRenderObject::DropBuffer(GLuint& buffer)
{
    // There is no test for kGLNoName here: the destructor of an object that was never drawn passes
    // that name on to the queue as well.
    GetGLReleaseQueues().ReleaseBuffer(buffer);
    buffer = kGLNoName;
}

int KHRINIT(CKHRDescriptor* descriptor)
{
    if (descriptor != nullptr)
        *descriptor = CKHRDescriptor{};
    return 0;
}

// ---- CRGBDIB ---------------------------------------------------------------------

CRGBDIB::CRGBDIB() = default;

CRGBDIB::~CRGBDIB()
{
    DropTexture(m_texture);
    DropBuffer(m_vbo);
    // Pictures that were set but never uploaded still belong to the object; at most one of the two
    // pointers is set.
    delete m_pendingBuf;
    delete m_pendingDib;
}

GLuint CRGBDIB::GetTexture()
{
    return m_texture;
}

void CRGBDIB::SetDIB(CTQDibDC* dib)
{
    // Each setter clears both pending pointers, so UpdateGL finds at most one picture. The caller
    // must not touch the picture after the call, as UpdateGL or a later setter deletes it. Null
    // only cancels what is pending: the size and the texture on show stay.
    std::lock_guard<std::mutex> lock(m_lock);
    delete m_pendingBuf;
    m_pendingBuf = nullptr;
    delete m_pendingDib;
    m_pendingDib = dib;
    if (dib != nullptr) {
        m_width = dib->GetWidth();
        m_height = dib->GetDY();
    }
}

void CRGBDIB::SetRGBBuf(CRGBBuf* buffer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    delete m_pendingDib;
    m_pendingDib = nullptr;
    delete m_pendingBuf;
    m_pendingBuf = buffer;
    if (buffer != nullptr) {
        m_width = buffer->GetWidth();
        m_height = buffer->GetHeight();
    }
}

void CRGBDIB::GetSize(int* width, int* height)
{
    // The lock keeps width and height a pair from the same picture.
    std::lock_guard<std::mutex> lock(m_lock);
    if (width != nullptr)
        *width = m_width;
    if (height != nullptr)
        *height = m_height;
}

void CRGBDIB::Upload(int width, int height, GLenum format, int alignment, const void* pixels)
{
    // A texture of another size cannot be refilled by glTexSubImage2D. Dropping it resets
    // m_texture, which leads into the creating branch below.
    if (m_texture != kGLNoName && (width != m_texWidth || height != m_texHeight)) {
        DropTexture(m_texture);
        DropBuffer(m_vbo);
    }
    m_texWidth = width;
    m_texHeight = height;
    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    if (m_texture == kGLNoName) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        if (texture == 0) {
            DebugTraceError("CRGBDIB: no texture for %dx%d\n", width, height);
            // Both ways out restore the GL default of 4, because the alignment is context state
            // that other uploads share.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            return;
        }
        m_texture = texture;
        glBindTexture(GL_TEXTURE_2D, m_texture);
        // The default minifying filter expects mipmaps; with only level 0 loaded the texture would
        // be incomplete without this line.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    } else {
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void CRGBDIB::UpdateGL()
{
    // The lock is held through the upload, so a setter on another thread waits until it is
    // finished.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pendingBuf != nullptr) {
        CRGBBuf* buf = m_pendingBuf;
        m_pendingBuf = nullptr;
        m_flags &= ~kFlagPremultiplied;
        if (buf->GetPixels() != nullptr && buf->GetStride() > 0) {
            // The texture is as wide as the stride, in pixels, and the picture fills only its left
            // part: width 100 with stride 128 gives 0.78125.
            m_sExtent = static_cast<float>(buf->GetWidth()) / static_cast<float>(buf->GetStride());
            m_tExtent = 1.0f;
            GLenum format = GL_RGBA;
            if (buf->GetBytesPerPixel() == 1)
                format = GL_LUMINANCE;
            else if (buf->GetBytesPerPixel() == 3)
                format = GL_RGB;
            // Rows are stride x bytes-per-pixel long; one- and three-byte
            // rows need not be 4-byte aligned.
            Upload(buf->GetStride(), buf->GetHeight(), format, 1, buf->GetPixels());
        }
        delete buf;
    }
    if (m_pendingDib != nullptr) {
        CTQDibDC* dib = m_pendingDib;
        m_pendingDib = nullptr;
        // An invalid picture leaves the current texture on show, but is deleted below all the
        // same.
        if (dib->IsValid()) {
            // A new picture, whatever its size, gets a new texture.
            DropTexture(m_texture);
            DropBuffer(m_vbo);
            m_sExtent = dib->GetStride() > 0 ? static_cast<float>(dib->GetWidth()) / dib->GetStride() : 1.0f;
            m_tExtent = 1.0f;
            if (dib->GetAlphaDIB() != nullptr)
                m_flags |= kFlagPremultiplied;
            else
                m_flags &= ~kFlagPremultiplied;
            Upload(dib->GetStride(), dib->GetDY(), GL_RGBA, 4, dib->GetBits());
        }
        delete dib;
    }
}

int CRGBDIB::Draw(const CSurfDrawState* ds, const float* matrix, int alpha, GLuint buffer, int count)
{
    if (m_texture == kGLNoName || g_pShaderTexture == nullptr)
        return 0;
    g_pShaderTexture->Draw(ds, matrix, alpha, buffer, m_texture, GL_TRIANGLES, count, kBlendConstantAlpha,
                           GL_ONE_MINUS_SRC_ALPHA);
    return 1;
}

int CRGBDIB::DrawCropped(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
                         const CDrawOptions* options)
{
    if (m_texture == kGLNoName)
        return 0;
    // Has to come before the next test, which would otherwise turn code 1 into upright. What gets
    // remembered is therefore upright or a half turn.
    if (orientation == kOrientSame)
        orientation = m_lastOrientation;
    if (orientation != kOrientHalfTurn)
        orientation = kOrientUpright;

    CTQRect crop;
    if (options != nullptr) {
        const int64_t left = ClampPerMille(options->cropLeft);
        const int64_t top = ClampPerMille(options->cropTop);
        crop = CTQRect(static_cast<int>(left), static_cast<int>(top),
                       static_cast<int>(ClampPerMille(options->cropRight) - left),
                       static_cast<int>(ClampPerMille(options->cropBottom) - top));
        // A full crop is stored like a draw without options, so switching between the two does not
        // rebuild the quad.
        if (crop.dx == 1000 && crop.dy == 1000)
            crop = CTQRect();
    }

    if (m_vbo != kGLNoName &&
        (!rect.IsEqual(m_lastRect) || !crop.IsEqual(m_lastCrop) || orientation != m_lastOrientation || m_dirty))
        DropBuffer(m_vbo);
    m_lastRect = rect;
    m_lastCrop = crop;
    m_lastOrientation = orientation;

    if (m_vbo == kGLNoName) {
        m_dirty = 0;
        float s0 = 0.0f, t0 = 0.0f, s1 = m_sExtent, t1 = m_tExtent;
        // A crop with left >= right or top >= bottom gives a size of 0 or less and shows the whole
        // picture. A crop of 250 to 750 runs from 250/999 to 749/999 of the extent, and 0 to 1000
        // would reach exactly 0 and 1.
        if (crop.dx > 0 && crop.dy > 0) {
            // Thousandths of the picture, the last one inclusive: 0..999.
            s0 = static_cast<float>(crop.x) * m_sExtent / 999.0f;
            t0 = static_cast<float>(crop.y) * m_tExtent / 999.0f;
            s1 = static_cast<float>(crop.x + crop.dx - 1) * m_sExtent / 999.0f;
            t1 = static_cast<float>(crop.y + crop.dy - 1) * m_tExtent / 999.0f;
        }
        // Zooming after the crop makes the view centre a share of the cropped window. The rotation
        // comes last because it permutes the coordinates PlaceQuad has written.
        ApplyZoom(m_zoom, m_viewX, m_viewY, s0, t0, s1, t1);
        PlaceQuad(m_quad, rect, orientation, s0, t0, s1, t1);
        ApplyRotation(m_quad);
        m_vbo = MakeQuadBuffer(m_quad);
        if (m_vbo == kGLNoName)
            return 0;
    }

    const int alpha = options != nullptr ? options->alpha : 255;
    if (g_pShaderTexture == nullptr)
        return 1;
    // Premultiplied colour already contains its alpha, so its source factor is GL_ONE; multiplying
    // by alpha again would darken soft edges.
    if (options != nullptr && options->colourMode == 1)
        g_pShaderTexture->DrawOverrideColor(ds, matrix, alpha, m_vbo, m_texture, GL_TRIANGLE_STRIP, 4,
                                            static_cast<int>(options->colour));
    else
        g_pShaderTexture->Draw(ds, matrix, alpha, m_vbo, m_texture, GL_TRIANGLE_STRIP, 4,
                               (m_flags & kFlagPremultiplied) != 0 ? GL_ONE : kBlendConstantAlpha,
                               GL_ONE_MINUS_SRC_ALPHA);
    return 1;
}

void CRGBDIB::ReleaseGL()
{
    // The pixels were deleted after their upload, so the draws answer 0 from here on until a new
    // picture is set and uploaded.
    m_texture = kGLNoName;
    m_vbo = kGLNoName;
}
