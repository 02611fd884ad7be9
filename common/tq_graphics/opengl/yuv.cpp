/*
 * Copies decoded planar YUV frames, uploads them as three textures and draws them with a colour
 * conversion chosen per frame. MakeYUVConversion turns a matrix and range code into shader
 * coefficients, and CYUVBuffer provides planes for a decoder to fill. In CYUVDIB, SetFrame checks
 * and copies a frame under m_lock and raises m_newFrame; UpdateGL uploads that copy and lowers the
 * flag. Draw and DrawCropped use only what UpdateGL left in the textures, so they return 0 until
 * an upload has happened.
 */
#include "tq_graphics/opengl/yuv.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/opengl/shaders_image.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Spare rows below each plane of a decoder's buffer.
constexpr int kSpareRows = 32;

// Copies `rows` rows of `width` bytes from a strided plane into a tight one.
void CopyPlane(uint8_t* dst, const uint8_t* src, int stride, int width, int rows)
{
    // Without padding the plane is one block. Otherwise only `width` bytes of each row are read,
    // so neither the padding nor anything after the last row's pixels is touched.
    if (stride == width) {
        std::memcpy(dst, src, static_cast<size_t>(width) * static_cast<size_t>(rows));
        return;
    }
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * width, src + static_cast<size_t>(r) * stride,
                    static_cast<size_t>(width));
}

// The lower bound also rules out zero and negative strides, since the callers pass a width of at
// least 1; CopyPlane relies on that when it multiplies strides as size_t.
bool StrideFits(int32_t stride, int width)
{
    return stride >= width && stride <= kYUVMaxStride;
}

// Luma weights of red and blue (green's is what remains) of each matrix.
struct LumaWeights {
    double kr;
    double kb;
};
// Indexed directly by YUVMatrix, so the rows must stay in the order of that enumeration.
constexpr LumaWeights kWeights[] = {
    {0.299, 0.114},   // unknown (not read: resolved by size first)
    {0.299, 0.114},   // BT.601
    {0.2126, 0.0722}, // BT.709
    {0.2627, 0.0593}, // BT.2020
    {0.212, 0.087},   // SMPTE 240M
    {0.30, 0.11},     // FCC
};

} // namespace

YUVConversion MakeYUVConversion(int matrix, int range, int width, int height)
{
    // Resolves the code to 1..5 before it indexes kWeights. 1280x720 gives BT.709 by its width,
    // 720x576 gives BT.601, and 720x577 gives BT.709 by its height.
    if (matrix <= kYUVMatrixUnknown || matrix > kYUVMatrixFCC)
        matrix = (width >= 1280 || height > 576) ? kYUVMatrixBT709 : kYUVMatrixBT601;
    const LumaWeights w = kWeights[matrix];
    const double kg = 1.0 - w.kr - w.kb;
    // Limited range puts black at 16 and white at 235, the colour
    // differences at 128 +- 112: stretched to the full 0..255 here.
    const bool full = range == kYUVRangeFull;
    // Limited luma spans 235 - 16 = 219 steps and chroma 2 x 112 = 224, so sample 235 becomes (235
    // - 16) / 255 x 255 / 219 = 1.0.
    const double ys = full ? 1.0 : 255.0 / 219.0;
    const double cs = full ? 1.0 : 255.0 / 224.0;
    // R = Y + 2 (1 - Kr) Cr; B = Y + 2 (1 - Kb) Cb; G from Y = Kr R + Kg G + Kb B.
    const double rv = 2.0 * (1.0 - w.kr);
    const double bu = 2.0 * (1.0 - w.kb);
    // Solving Y = Kr R + Kg G + Kb B for G gives each chroma term a negative share. For BT.601: bu
    // = 1.772, so gu = -1.772 x 0.114 / 0.587 = -0.344, and gv = -1.402 x 0.299 / 0.587 = -0.714.
    const double gu = -bu * w.kb / kg;
    const double gv = -rv * w.kr / kg;
    YUVConversion c{};
    // Column-major: column 0 multiplies Y, column 1 Cb, column 2 Cr.
    const double m[9] = {ys, ys, ys, 0.0, gu * cs, bu * cs, rv * cs, gv * cs, 0.0};
    for (int i = 0; i < 9; ++i)
        c.matrix[i] = static_cast<float>(m[i]);
    c.offset[0] = full ? 0.0f : 16.0f / 255.0f;
    // Neutral chroma is sample 128 in both ranges, so only the luma offset depends on the range.
    c.offset[1] = c.offset[2] = 128.0f / 255.0f;
    return c;
}

// ---- CYUVBuffer ------------------------------------------------------------------

CYUVBuffer::CYUVBuffer()
{
    m_frame.spare2 = -1;
}

CYUVBuffer::~CYUVBuffer() = default;

// Replaces all three planes together: on success every pointer, stride and size in m_frame matches
// the new buffers, and on failure they are all null or zero. The crop, matrix and range fields are
// left as they were.
bool CYUVBuffer::Allocate(int width, int height)
{
    // The same size keeps the planes, their contents and their addresses; any other size
    // invalidates pointers taken earlier from Frame(), Y(), U() or V().
    if (width == m_frame.width && height == m_frame.height && m_y)
        return true;
    // The old planes go before the new size is checked, so a refused size cannot leave m_frame
    // describing the previous buffer.
    m_y.reset();
    m_u.reset();
    m_v.reset();
    m_yBytes = m_chromaBytes = 0;
    m_frame.y = m_frame.u = m_frame.v = nullptr;
    m_frame.width = m_frame.height = 0;
    m_frame.yStride = m_frame.uStride = m_frame.vStride = 0;
    if (width < 1 || width > kYUVMaxStride || height < 1 || height > kYUVMaxStride) {
        DebugTraceError("CYUVBuffer: %dx%d refused\n", width, height);
        return false;
    }
    // Chroma rows hold (width + 1) / 2 samples, so that an odd width keeps
    // its last column.
    const int cw = YUVChromaWidth(width);
    const size_t yBytes = static_cast<size_t>(width) * static_cast<size_t>(height + kSpareRows);
    // The spare rows are added before halving: 1080 rows give 1112 luma rows and 556 chroma rows.
    const size_t chromaBytes = static_cast<size_t>(cw) * static_cast<size_t>(YUVChromaHeight(height + kSpareRows));
    m_y.reset(new (std::nothrow) uint8_t[yBytes]);
    m_u.reset(new (std::nothrow) uint8_t[chromaBytes]);
    m_v.reset(new (std::nothrow) uint8_t[chromaBytes]);
    // One failed plane releases the other two; m_frame was already cleared above, so it never
    // points at a partial set.
    if (!m_y || !m_u || !m_v) {
        m_y.reset();
        m_u.reset();
        m_v.reset();
        return false;
    }
    m_yBytes = yBytes;
    m_chromaBytes = chromaBytes;
    m_frame.y = m_y.get();
    m_frame.u = m_u.get();
    m_frame.v = m_v.get();
    m_frame.yStride = width;
    m_frame.uStride = cw;
    m_frame.vStride = cw;
    m_frame.width = width;
    m_frame.height = height;
    return true;
}

// ---- CYUVDIB ---------------------------------------------------------------------

CYUVDIB::CYUVDIB(int mode)
{
    (void)mode;
}

CYUVDIB::~CYUVDIB()
{
    DropTexture(m_yTexture);
    DropTexture(m_uTexture);
    DropTexture(m_vTexture);
    DropBuffer(m_vbo);
}

// A null frame is ignored without being counted. The checks read only the descriptor and the
// counters are atomic, so a refused frame never waits for m_lock.
void CYUVDIB::SetFrame(const YUVFrame* frame)
{
    if (frame == nullptr)
        return;
    const int width = frame->width;
    const int height = frame->height;
    if (width < 1 || width > kYUVMaxWidth) {
        ReportAssert("yuv", 91, 1);
        ++m_framesRefused;
        return;
    }
    if (height < 1 || height > kYUVMaxHeight) {
        ReportAssert("yuv", 92, 1);
        ++m_framesRefused;
        return;
    }
    const int cw = YUVChromaWidth(width);
    const int ch = YUVChromaHeight(height);
    if (frame->y == nullptr || frame->u == nullptr || frame->v == nullptr || !StrideFits(frame->yStride, width) ||
        !StrideFits(frame->uStride, cw) || !StrideFits(frame->vStride, cw)) {
        DebugTraceError("yuv: %dx%d frame with strides %d/%d/%d refused\n", width, height, frame->yStride,
                        frame->uStride, frame->vStride);
        ++m_framesRefused;
        return;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    // Planes are reallocated only when the size changes, so a steady stream copies into the same
    // memory.
    if (width != m_width || height != m_height || !m_y) {
        m_y.reset(new (std::nothrow) uint8_t[static_cast<size_t>(width) * static_cast<size_t>(height)]);
        m_u.reset(new (std::nothrow) uint8_t[static_cast<size_t>(cw) * static_cast<size_t>(ch)]);
        m_v.reset(new (std::nothrow) uint8_t[static_cast<size_t>(cw) * static_cast<size_t>(ch)]);
        if (!m_y || !m_u || !m_v) {
            DebugTraceError("yuv: no memory for a %dx%d frame\n", width, height);
            m_y.reset();
            m_u.reset();
            m_v.reset();
            // A zero size makes UpdateGL return early, so the textures keep the last uploaded
            // picture, and the next frame allocates again.
            m_width = m_height = 0;
            m_newFrame = false;
            ++m_framesRefused;
            return;
        }
        m_width = width;
        m_height = height;
    }
    // Each plane with its own stride, into tight rows.
    CopyPlane(m_y.get(), frame->y, frame->yStride, width, height);
    CopyPlane(m_u.get(), frame->u, frame->uStride, cw, ch);
    CopyPlane(m_v.get(), frame->v, frame->vStride, cw, ch);
    // Clamps each inset to its own side: for a 1920-wide frame, -4 becomes 0 and 5000 becomes
    // 1920.
    auto inset = [](int32_t v, int size) { return v < 0 ? 0 : v > size ? size : static_cast<int>(v); };
    m_insets.left = inset(frame->cropLeft, width);
    m_insets.right = inset(frame->cropRight, width);
    m_insets.top = inset(frame->cropTop, height);
    m_insets.bottom = inset(frame->cropBottom, height);
    m_matrix = frame->matrix;
    m_range = frame->range;
    // Two frames arriving between uploads leave only the second to be shown, though both count as
    // taken.
    m_newFrame = true;
    ++m_framesTaken;
}

// Reports the size of the latest copied frame, which can be ahead of the texture size until
// UpdateGL runs.
void CYUVDIB::GetSize(int* width, int* height)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (width != nullptr)
        *width = m_width;
    if (height != nullptr)
        *height = m_height;
}

// Refreshing in place needs the size the texture was created with; UpdateGL ensures this by
// dropping all three textures when the frame size changes. If no name can be generated, `texture`
// keeps its value.
void CYUVDIB::UploadPlane(GLuint& texture, bool create, int width, int height, const uint8_t* pixels)
{
    if (create) {
        GLuint name = 0;
        glGenTextures(1, &name);
        if (name == 0) {
            DebugTraceError("yuv: no texture for a %dx%d plane\n", width, height);
            return;
        }
        texture = name;
        glBindTexture(GL_TEXTURE_2D, texture);
        // GL's default minifying filter expects mipmaps, which are not made here, so it has to be
        // set. Clamping keeps bilinear sampling at an edge from blending in the opposite edge.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
    } else {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
    }
}

void CYUVDIB::UpdateGL()
{
    // Held through the uploads because GL reads straight from the planes that SetFrame overwrites
    // or replaces.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_width == 0 || m_height == 0 || !m_newFrame)
        return;
    // The texture size starts at 1x1, so a first frame of 1x1 skips this block; its textures are
    // still created, because their names are kGLNoName.
    if (m_width != m_texWidth || m_height != m_texHeight) {
        DropTexture(m_yTexture);
        DropTexture(m_uTexture);
        DropTexture(m_vTexture);
        m_texWidth = m_width;
        m_texHeight = m_height;
        m_lumaFilter = GL_LINEAR; // a new texture starts bilinear
        // The quad's texture coordinates follow the size.
        m_dirty = 1;
    }
    const int cw = YUVChromaWidth(m_width);
    const int ch = YUVChromaHeight(m_height);
    glActiveTexture(GL_TEXTURE0);
    // Tight rows of any width: a 1366-wide frame has 683-byte chroma rows.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    UploadPlane(m_uTexture, m_uTexture == kGLNoName, cw, ch, m_u.get());
    UploadPlane(m_vTexture, m_vTexture == kGLNoName, cw, ch, m_v.get());
    UploadPlane(m_yTexture, m_yTexture == kGLNoName, m_width, m_height, m_y.get());
    // Back to GL's default alignment, so that other uploads are not affected.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Computed at upload rather than in SetFrame, so the draws, which take no lock for it, always
    // pair the textures with their own frame's colours.
    m_conversion = MakeYUVConversion(m_matrix, m_range, m_width, m_height);
    m_newFrame = false;
}

// Derives the texel-to-pixel map from the quad and checks that it has unit steps and a
// whole-number offset. A false result costs only speed, since DrawCropped then samples bilinearly.
bool CYUVDIB::MapsTexelsToPixels(const CQuadVertex quad[4], const float* matrix, const GLint viewport[4], int texWidth,
                                 int texHeight)
{
    if (matrix == nullptr || texWidth < 1 || texHeight < 1 || viewport[2] < 1 || viewport[3] < 1)
        return false;
    // No perspective, and z does not reach x or y (the quad lies at z 0).
    if (matrix[3] != 0.0f || matrix[7] != 0.0f || matrix[15] != 1.0f)
        return false;
    // Each corner in window pixels and in texels.
    double px[4], py[4], tx[4], ty[4];
    for (int i = 0; i < 4; ++i) {
        const double x = quad[i].x;
        const double y = quad[i].y;
        px[i] = (matrix[0] * x + matrix[4] * y + matrix[12] + 1.0) * 0.5 * viewport[2] + viewport[0];
        py[i] = (matrix[1] * x + matrix[5] * y + matrix[13] + 1.0) * 0.5 * viewport[3] + viewport[1];
        tx[i] = double(quad[i].s) * texWidth;
        ty[i] = double(quad[i].t) * texHeight;
    }
    // The affine map texel -> pixel from corners 0, 1 and 2 (corner 3
    // must agree): pixel = A * texel + b.
    const double du1 = tx[1] - tx[0], dv1 = ty[1] - ty[0];
    const double du2 = tx[2] - tx[0], dv2 = ty[2] - ty[0];
    // Cramer's rule on two quad edges. Texel edges (640, 0) and (0, 360) give det = 230400; pixel
    // edges (640, 0) and (0, -360) then give a = 1, d = -1 and b = c = 0, an upright mirror that
    // passes. At double size a = 2, which fails.
    const double det = du1 * dv2 - du2 * dv1;
    if (std::fabs(det) < 1.0)
        return false; // under a texel each way: nothing to gain
    const double a = ((px[1] - px[0]) * dv2 - (px[2] - px[0]) * dv1) / det;
    const double b = ((px[2] - px[0]) * du1 - (px[1] - px[0]) * du2) / det;
    const double c = ((py[1] - py[0]) * dv2 - (py[2] - py[0]) * dv1) / det;
    const double d = ((py[2] - py[0]) * du1 - (py[1] - py[0]) * du2) / det;
    constexpr double kSlack = 1e-3; // float matrices of page-sized numbers
    auto near = [](double v, double want) { return std::fabs(v - want) < kSlack; };
    auto unit = [&](double v) { return near(v, 1.0) || near(v, -1.0); };
    const bool straight = unit(a) && near(b, 0.0) && near(c, 0.0) && unit(d);
    const bool turned = near(a, 0.0) && unit(b) && unit(c) && near(d, 0.0);
    if (!straight && !turned)
        return false;
    // Corner 3 on the same map, and texel centres on pixel centres: with
    // unit steps that holds when the map's offset is a whole number.
    const double ex = px[0] - (a * tx[0] + b * ty[0]);
    const double ey = py[0] - (c * tx[0] + d * ty[0]);
    if (!near(a * tx[3] + b * ty[3] + ex, px[3]) || !near(c * tx[3] + d * ty[3] + ey, py[3]))
        return false;
    return near(ex, std::round(ex)) && near(ey, std::round(ey));
}

void CYUVDIB::SetLumaFilter(GLint filter)
{
    // m_lumaFilter must mirror the real texture state for this shortcut to hold, which is why
    // UpdateGL and ReleaseGL set it back to GL_LINEAR when the texture goes.
    if (filter == m_lumaFilter || m_yTexture == kGLNoName)
        return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_yTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    m_lumaFilter = filter;
}

int CYUVDIB::Draw(const CSurfDrawState* ds, const float* matrix, int alpha, GLuint buffer, int count)
{
    if (m_yTexture == kGLNoName || g_pShaderYUV422 == nullptr)
        return 0;
    // The caller's triangles may lie anywhere on the texture.
    SetLumaFilter(GL_LINEAR);
    g_pShaderYUV422->DrawThreePlane(ds, matrix, alpha, buffer, m_yTexture, m_uTexture, m_vTexture, GL_TRIANGLES, count,
                                    &m_conversion);
    return 1;
}

// Keeps the quad in a vertex buffer between draws and rebuilds it only when the rectangle,
// orientation, effective insets or m_dirty call for it. Returns 0 if there is no Y texture or the
// buffer cannot be made.
int CYUVDIB::DrawCropped(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
                         const CDrawOptions* options)
{
    if (m_yTexture == kGLNoName)
        return 0;
    if (orientation == kOrientSame)
        orientation = m_lastOrientation;
    if (orientation < kOrientUpright || orientation > kOrientCode5)
        orientation = kOrientUpright;

    CFrameInsets insets;
    {
        // Only the insets are copied under the lock, so the decoder thread is not held up while
        // drawing.
        std::lock_guard<std::mutex> lock(m_lock);
        insets = m_insets;
    }
    // The textures hold the frame whose size they have.
    const CFrameInsets effective = GetCropRect(insets, m_texWidth, m_texHeight, options);

    if (m_vbo != kGLNoName) {
        const bool insetsChanged = !(effective == m_lastInsets);
        if (!rect.IsEqual(m_lastRect) || orientation != m_lastOrientation || insetsChanged || m_dirty) {
            if (insetsChanged)
                DebugTrace("Crop Changed %d %d %d %d\n", effective.left, effective.top, effective.right,
                           effective.bottom);
            DropBuffer(m_vbo);
        }
    }
    // Remembered for the next call's comparison, and as the orientation that kOrientSame then
    // stands for.
    m_lastRect = rect;
    m_lastOrientation = orientation;
    m_lastInsets = effective;

    if (m_vbo == kGLNoName) {
        m_dirty = 0;
        if (m_texWidth <= 0)
            ReportAssert("yuv", 555, 1);
        if (m_texHeight <= 0)
            ReportAssert("yuv", 556, 1);
        const float w = static_cast<float>(m_texWidth > 0 ? m_texWidth : 1);
        const float h = static_cast<float>(m_texHeight > 0 ? m_texHeight : 1);
        // Insets become texture coordinates: a height of 1088 with an effective bottom inset of 8
        // gives t1 = 1080 / 1088 = 0.993.
        float s0 = static_cast<float>(effective.left) / w;
        float s1 = static_cast<float>(m_texWidth - effective.right) / w;
        float t0 = static_cast<float>(effective.top) / h;
        float t1 = static_cast<float>(m_texHeight - effective.bottom) / h;
        // The order matters: zoom acts on the coordinates before PlaceQuad puts them into m_quad,
        // and rotation acts on the placed corners. m_quad stays in memory for MapsTexelsToPixels.
        ApplyZoom(m_zoom, m_viewX, m_viewY, s0, t0, s1, t1);
        PlaceQuad(m_quad, rect, orientation, s0, t0, s1, t1);
        ApplyRotation(m_quad);
        m_vbo = MakeQuadBuffer(m_quad);
        // m_vbo is still kGLNoName here, so the next draw tries again.
        if (m_vbo == kGLNoName)
            return 0;
        DebugTrace("Vtx Buf Created %d %d %dx%d %.3fx%.3f\n", rect.x, rect.y, rect.dx, rect.dy, static_cast<double>(s1),
                   static_cast<double>(t1));
    }
    GLint viewport[4] = {};
    // Checked at every draw, because the matrix or viewport can change while the cached quad stays
    // the same.
    glGetIntegerv(GL_VIEWPORT, viewport);
    SetLumaFilter(MapsTexelsToPixels(m_quad, matrix, viewport, m_texWidth, m_texHeight) ? GL_NEAREST : GL_LINEAR);
    if (g_pShaderYUV422 != nullptr)
        g_pShaderYUV422->DrawThreePlane(ds, matrix, options != nullptr ? options->alpha : 255, m_vbo, m_yTexture,
                                        m_uTexture, m_vTexture, GL_TRIANGLE_STRIP, 4, &m_conversion);
    return 1;
}

// Forgets the GL names without deleting them. Nothing is drawn until another frame arrives and
// UpdateGL creates new textures; the next DrawCropped then rebuilds the quad.
void CYUVDIB::ReleaseGL()
{
    m_yTexture = m_uTexture = m_vTexture = kGLNoName;
    m_vbo = kGLNoName;
    m_lumaFilter = GL_LINEAR;
}
