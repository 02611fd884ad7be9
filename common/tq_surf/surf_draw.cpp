/*
 * Turns pointer input on a pad into anti-aliased strokes, shows them through a GL texture and
 * reports a stroke's points when it ends. A press makes or keeps the bitmap and starts a stroke,
 * moves append points and draw segments, and the release sends the points and forgets them while
 * the pixels stay. Input and clearing change the bitmap and set m_uploadPending; the GL work waits
 * for DrawContent. The points are kept beside the pixels so that a clear in mid-stroke can draw
 * the stroke again.
 */
#include "tq_surf/surf_draw.h"

#include <algorithm>
#include <cstdlib>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"

namespace {

constexpr int kClearProperty = 0x10000;
// Distances of a plotted pixel from the line are in thousandths of a pixel;
// the alpha falls from 255 on the line to 0 at 1.5 pixels.
constexpr int kFadeDistance = 1500;

CSurf* CreateDraw(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfDraw(parent, id, rect0, rect1);
}

int RoundUp4(int side)
{
    // 5 becomes 8 and 8 stays 8. The cap is itself a multiple of 4, so 8190 gives 8192 and the
    // result never passes it.
    if (side <= 0)
        return 0;
    // Held at the cap before rounding: a side near 2^31 has no room for 3.
    return (std::min(CAlphaMAP::kMaxSide, side) + 3) & ~3;
}

// +1 or -1; a step along an axis that does not move goes forward.
int Direction(int v)
{
    return v < 0 ? -1 : 1;
}

// v held within [lo, hi]; lo wins when the range is empty (a margin wider
// than half the bitmap), and Plot drops whatever then lands outside.
int Hold(int v, int lo, int hi)
{
    return std::max(lo, std::min(v, hi));
}

// Pushes the surf's root rectangle on the clip stack and returns what is
// left of it, in the surf's own coordinates.
CDXYRect PushVisible(CSurf* surf, int layout, CClipStack* clip)
{
    CDXYRect root = surf->GetRootRect(layout);
    // The entry stays on the stack for the child tests that follow, so a caller must pop it on
    // every path out, also when the point is outside.
    clip->Push(root);
    CDXYRect visible = clip->GetTop();
    visible.x = ClampInt64ToInt(int64_t(visible.x) - root.x);
    visible.y = ClampInt64ToInt(int64_t(visible.y) - root.y);
    return visible;
}

} // namespace

uint32_t CreateClampedTexture(uint32_t format, int width, int height, const void* pixels)
{
    if (width < 1 || height < 1)
        return kGLNoName;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (width > maxSide || height > maxSide)
        return kGLNoName;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0)
        return kGLNoName;
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are tightly packed; the default alignment of 4 would skip bytes after a row whose
    // length is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, GLenum(format), GL_UNSIGNED_BYTE, pixels);
    // There is one level and no mipmaps, so the default minifying filter, which expects them,
    // would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return name;
}

void RegisterSurfDrawTypes()
{
    RegisterSurfType(kSurfTypeDraw, CreateDraw);
}

// ---- CAlphaMAP ----------------------------------------------------------------

CAlphaMAP::CAlphaMAP(int width, int height)
    : m_width(RoundUp4(width)), m_height(RoundUp4(height)), m_bits(size_t(m_width) * size_t(m_height), 0)
{}

void CAlphaMAP::Clear()
{
    std::fill(m_bits.begin(), m_bits.end(), 0);
}

uint8_t* CAlphaMAP::PixelPtr(int x, int y)
{
    if (x < 0 || x >= m_width) {
        ReportAssert("surf_draw", 57, 1);
        return nullptr;
    }
    if (y < 0 || y >= m_height) {
        ReportAssert("surf_draw", 58, 1);
        return nullptr;
    }
    return &m_bits[size_t(y) * size_t(m_width) + size_t(x)];
}

uint8_t CAlphaMAP::GetAlpha(int x, int y) const
{
    if (x < 0 || x >= m_width || y < 0 || y >= m_height)
        return 0;
    return m_bits[size_t(y) * size_t(m_width) + size_t(x)];
}

void CAlphaMAP::RoundCorners(int radius)
{
    const int w = m_width, h = m_height;
    // A corner larger than half the shorter side would write past the
    // other corner, or outside the map.
    const int c = std::clamp(radius, 0, std::min(w, h) / 2);
    auto put = [this](int x, int y, uint8_t v) { m_bits[size_t(y) * size_t(m_width) + size_t(x)] = v; };
    for (int i = 0; i < c; ++i) {
        for (int j = 0; j < c; ++j) {
            // Distance from the corner's centre in sixteenths of a pixel. The last 16 units before
            // the radius form the soft edge: with c = 4 a distance of 57 leaves 64 - 57 = 7, so
            // the alpha is 7 * 255 / 16 = 111; 64 or more gives 0, 48 or less 255.
            int d = ISqrt((16 * i) * (16 * i) + (16 * (c - j)) * (16 * (c - j)));
            uint8_t v;
            if (d >= 16 * c)
                v = 0;
            else if (16 * c - d < 16)
                v = uint8_t((16 * c - d) * 255 / 16);
            else
                v = 255;
            put(j, c - i - 1, v);
            put(w - 1 - j, c - i - 1, v);
            put(j, h - c + i, v);
            put(w - 1 - j, h - c + i, v);
        }
    }
    // Columns 0 and w - 1 are skipped and keep what they held, so the map has to be clear
    // beforehand. The corners' outermost columns come out 0 as well, their distance being at least
    // 16 * c.
    for (int y = c; y < h - c; ++y) {
        for (int x = 1; x < w - 1; ++x)
            put(x, y, 255);
    }
    for (int y = 0; y < h; ++y) {
        if (y >= c && y < h - c)
            continue;
        for (int x = c; x < w - c; ++x)
            put(x, y, 255);
    }
}

// ---- CSurfDraw ----------------------------------------------------------------

CSurfDraw::CSurfDraw(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeDraw)
{}

CSurfDraw::~CSurfDraw()
{
    ReleaseTexture();
    delete m_pBitmap;
    m_pBitmap = nullptr;
}

void CSurfDraw::ReleaseTexture()
{
    // Deleting a texture needs a current GL context, which a destructor cannot count on, so the
    // name goes to the release queue.
    GetGLReleaseQueues().ReleaseTexture(m_texture);
    m_texture = kGLNoName;
    // Texture and quad are made and dropped together: DrawContent uses m_pQuad without a check
    // once m_texture is set.
    delete m_pQuad;
    m_pQuad = nullptr;
}

void CSurfDraw::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_penColor = msg->GetColor();
    m_edgeMargin = msg->GetU8();
}

// ---- Strokes ------------------------------------------------------------------

void CSurfDraw::Plot(int x, int y, int distance)
{
    // A narrow margin lets the side pixels of a line fall off the bitmap.
    if (x < 0 || y < 0 || x >= m_pBitmap->GetWidth() || y >= m_pBitmap->GetHeight())
        return;
    // Distance 0 gives 255, 750 gives 255 - 127 = 128, 1000 gives 85, and 1500 or more gives 0.
    int alpha = std::clamp(255 - distance * 255 / kFadeDistance, 0, 255);
    uint8_t* p = m_pBitmap->PixelPtr(x, y);
    // Keeps the larger alpha: segments share end points and strokes cross, and a faint side pixel
    // must not dim a strong one. Drawing the same segment twice changes nothing.
    if (*p < alpha)
        *p = uint8_t(alpha);
}

void CSurfDraw::DrawSegment(int x0, int y0, int x1, int y1)
{
    if (!m_pBitmap)
        return;
    const int w = m_pBitmap->GetWidth(), h = m_pBitmap->GetHeight();
    const int e = m_edgeMargin;
    // Both ends move by -1 and are then held inside the margin: with margin 3 on a 200-wide bitmap
    // x lies within 3 to 197.
    x0 = Hold(x0 - 1, e, w - e);
    x1 = Hold(x1 - 1, e, w - e);
    y0 = Hold(y0 - 1, e, h - e);
    y1 = Hold(y1 - 1, e, h - e);

    const int dx = x1 - x0, dy = y1 - y0;
    int m, l, mainX, mainY, sideX, sideY;
    if (std::abs(dy) < std::abs(dx)) {
        m = std::abs(dx);
        l = std::abs(dy);
        mainX = Direction(dx);
        mainY = 0;
        sideX = 0;
        sideY = Direction(dy);
    } else {
        // A press has dx = dy = 0 and lands here. The floor of 1 keeps the divisor below from
        // being 0 and makes the loop run twice: the dot is two rows high, alpha 255 in the middle
        // column and 85 on either side.
        m = std::max(std::abs(dy), 1);
        l = std::abs(dx);
        mainX = 0;
        mainY = Direction(dy);
        sideX = Direction(dx);
        sideY = 0;
    }
    // Sides are at most kMaxSide, so the squares stay well inside int.
    const int k = 100000 / (2 * ISqrt(m * m + l * l));
    int px = x0, py = y0;
    int u = 2 * l - m;
    int t = 0;
    for (int i = 0; i <= m; ++i) {
        Plot(px, py, t * k / 100);
        Plot(px + sideX, py + sideY, (2 * m * k - t * k) / 100);
        Plot(px - sideX, py - sideY, (2 * m * k + t * k) / 100);
        // u decides when the line steps sideways. t must be read from u before u moves on, because
        // it belongs to the next pixel. For dx 4 and dy 2, u runs 0, -4, 0, -4, 0 and y runs 0, 1,
        // 1, 2, 2 over the five pixels.
        if (u < 0) {
            t = u + m;
            u += 2 * l;
        } else {
            t = u - m;
            u += 2 * l - 2 * m;
            px += sideX;
            py += sideY;
        }
        px += mainX;
        py += mainY;
    }
    m_uploadPending = true;
}

void CSurfDraw::AppendPoint(int layout, int x, int y)
{
    const CTQRect& r = m_rect[layout];
    // The layout may have changed since the press, to any size.
    auto hold = [](int v, int side) { return int(std::clamp<int64_t>(v, 0, std::max<int64_t>(int64_t(side) - 1, 0))); };
    Point p{hold(x, r.dx), hold(y, r.dy)};
    m_points.push_back(p);
}

void CSurfDraw::SendStroke(int layout)
{
    const CTQRect& r = m_rect[layout];
    CTQMSG msg(0, SURF_MSG_DRAW_STROKE);
    msg.PutU32(m_pParent ? m_pParent->GetId() : 0);
    msg.PutU32(m_id);
    // At the limit of 249997 points the record is 12 + 4 * 249997 = 1000000 bytes, exactly full;
    // OnPointerMove keeps the stroke from growing past that.
    msg.PutU32(uint32_t(m_points.size()));
    // The layout may have lost its width or height since the press: such a
    // side is sent as 1, the start of the range.
    auto scale = [](int v, int side) { return uint16_t(side > 0 ? int64_t(v) * 2000 / side + 1 : 1); };
    // x = 50 on a 100-wide pad is sent as 50 * 2000 / 100 + 1 = 1001.
    for (const Point& p : m_points) {
        msg.PutU16(scale(p.x, r.dx));
        msg.PutU16(scale(p.y, r.dy));
    }
    SendSurfReport(&msg);
}

// ---- Input --------------------------------------------------------------------

int CSurfDraw::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    if (m_alpha < 1)
        return kSurfNotHandled;
    const int l = LayoutIndex(layout);
    if (!PushVisible(this, l, clip).Contains(x, y)) {
        clip->Pop();
        return kSurfNotHandled;
    }
    // Children come first, from the last to the first, each in its own coordinates; one that takes
    // the press keeps a stroke from starting here.
    for (CSurf* c = m_pLastChild; c; c = c->GetPrevSibling()) {
        CDXYRect cr = c->GetRect(l);
        int result =
            c->OnPointerDown(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons, clip);
        if (result != kSurfNotHandled) {
            clip->Pop();
            return result;
        }
    }
    clip->Pop();

    // The bitmap keeps the drawing as long as the pad keeps its size. Its
    // sides are the layout's rounded up to multiples of 4, so that is the
    // size compared; earlier strokes survive on pads of any size.
    const CTQRect& r = m_rect[l];
    // A pad of 101 x 50 has a 104 x 52 bitmap, so comparing the raw sides would drop the drawing
    // at each press.
    if (m_pBitmap && (m_pBitmap->GetWidth() != RoundUp4(r.dx) || m_pBitmap->GetHeight() != RoundUp4(r.dy))) {
        delete m_pBitmap;
        m_pBitmap = nullptr;
    }
    if (!m_pBitmap) {
        m_pBitmap = new CAlphaMAP(r.dx, r.dy);
        m_uploadPending = true;
    }
    m_points.clear();
    AppendPoint(l, x, y);
    DrawSegment(m_points[0].x, m_points[0].y, m_points[0].x, m_points[0].y);
    AddState(SURF_STATE_PRESSED);
    Invalidate();
    return 1;
}

int CSurfDraw::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = LayoutIndex(layout);
    for (CSurf* c = m_pFirstChild; c; c = c->GetNextSibling()) {
        CDXYRect cr = c->GetRect(l);
        int result =
            c->OnPointerMove(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons);
        if (result != kSurfNotHandled)
            return result;
    }
    // The report goes out ahead of the test below, so positions are still reported after the
    // stroke has reached its point limit.
    const bool pressed = (GetState() & SURF_STATE_PRESSED) != 0;
    if ((m_style & SURF_STYLE_POINTER_REPORTS) && pressed)
        SendPointerReport(1, x, y, nullptr);
    if (!pressed || !m_pBitmap || m_points.size() >= size_t(kMaxStrokePoints))
        return kSurfNotHandled;
    AppendPoint(l, x, y);
    size_t n = m_points.size();
    if (n >= 2) {
        DrawSegment(m_points[n - 2].x, m_points[n - 2].y, m_points[n - 1].x, m_points[n - 1].y);
        Invalidate();
    }
    return kSurfNotHandled;
}

int CSurfDraw::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    const int l = LayoutIndex(layout);
    for (CSurf* c = m_pLastChild; c; c = c->GetPrevSibling()) {
        CDXYRect cr = c->GetRect(l);
        int result = c->OnPointerUp(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons);
        if (result != kSurfNotHandled)
            return result;
    }
    // The report reads m_points, so it must go out before they are cleared. Clearing them also
    // means that a later clear of the pad has no stroke to redraw.
    if (GetState() & SURF_STATE_PRESSED)
        SendStroke(l);
    m_points.clear();
    ClearState(SURF_STATE_PRESSED);
    return kSurfNotHandled;
}

int CSurfDraw::OnPointerCancel(int layout, int x, int y)
{
    // A cancelled stroke is therefore still sent to the controller, and its pixels stay on the
    // pad.
    return OnPointerUp(layout, x, y, 0);
}

int CSurfDraw::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    if (m_alpha < 1)
        return 0;
    const int l = LayoutIndex(layout);
    if (!PushVisible(this, l, clip).Contains(x, y)) {
        clip->Pop();
        return 0;
    }
    for (CSurf* c = m_pFirstChild; c; c = c->GetNextSibling()) {
        CDXYRect cr = c->GetRect(l);
        int kind = c->GetCursorKind(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), clip);
        if (kind != 0) {
            clip->Pop();
            return kind;
        }
    }
    clip->Pop();
    if (!(m_style & SURF_STYLE_POINTER_REPORTS))
        return 0;
    return (m_style & SURF_STYLE_CURSOR_KIND2) ? 2 : 1;
}

void CSurfDraw::SetProperty(int property, int value, uint32_t ms)
{
    if (property == kClearProperty && m_pBitmap) {
        m_pBitmap->Clear();
        m_uploadPending = true;
        // The stroke in progress stays on the pad.
        for (size_t i = 0; i < m_points.size(); ++i) {
            // i = 0 pairs the first point with itself, which repeats the dot of the press; each
            // later point joins to the one before.
            const Point& a = m_points[i == 0 ? 0 : i - 1];
            const Point& b = m_points[i];
            DrawSegment(a.x, a.y, b.x, b.y);
        }
        Invalidate();
    }
    CSurf::SetProperty(property, value, ms);
}

// ---- Drawing ------------------------------------------------------------------

void CSurfDraw::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    if (!m_pBitmap)
        return;
    const int bw = m_pBitmap->GetWidth(), bh = m_pBitmap->GetHeight();
    // The partial upload below cannot change a texture's size, so a bitmap of another size needs a
    // new texture.
    if (m_texture != kGLNoName && (m_texSize[0] != bw || m_texSize[1] != bh))
        ReleaseTexture();
    if (m_texture == kGLNoName) {
        m_texSize[0] = bw;
        m_texSize[1] = bh;
        // Sides are 0 or at least 4, so this catches an empty bitmap and keeps the divisors bw - 1
        // and bh - 1 above 0.
        if (bw < 4 || bh < 4)
            return;
        m_texture = CreateClampedTexture(GL_ALPHA, bw, bh, m_pBitmap->GetBits());
        if (m_texture == kGLNoName)
            return;
        // For a pad 101 wide on a 104-wide bitmap u is 100 / 103, about 0.97, which leaves the
        // padding texels out.
        const CTQRect& r = m_rect[ds->layout == 1 ? 1 : 0];
        // The layout's last pixel takes the bitmap's last texel that it
        // covers; a pad capped at the bitmap limit shows its edge beyond.
        float u = std::min(1.0f, float(int64_t(r.dx) - 1) / float(bw - 1));
        float v = std::min(1.0f, float(int64_t(r.dy) - 1) / float(bh - 1));
        m_pQuad = new CVBO();
        m_pQuad->BuildQuad(bw, bh, u, v);
        m_uploadPending = false;
    }
    if (m_uploadPending) {
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, bw, bh, GL_ALPHA, GL_UNSIGNED_BYTE, m_pBitmap->GetBits());
        m_uploadPending = false;
    }
    UpdateMatrix(matrix, ds);
    if (g_pShaderText)
        g_pShaderText->Draw(ds, m_model, alpha, int(m_penColor), m_pQuad->m_buffer, m_texture, GL_ONE,
                            GL_ONE_MINUS_SRC_ALPHA);
}
