/*
 * Holds a list of plan points and draws it as a closed outline and a triangulated fill, in one
 * colour or textured with a picture. The first visible draw builds the vertices at that draw's
 * heights; later draws reuse the GL buffers until reading, moving or a GL reset drops them. Both
 * classes share the points, the fill buffer, the triangle count and the failure flag that Cut
 * sets, and they differ in BuildGeometry and Draw. Hit testing ignores the buffers and projects
 * the points anew.
 */
#include "tq_cfgdata/planlayout_poly.h"

#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "point blocks are copied as they lie in the blob");

namespace {

// Failed checks of the textured fill, as the controller knows them.
constexpr int kLineUAboveOne = 837;
constexpr int kLineVAboveOne = 838;

} // namespace

bool ParsePlanResourceKey(const CTQString& text, uint8_t* key)
{
    if (text.GetLength() < 2 * kPlanResourceKeyBytes)
        return false;
    // units is used throughout the loop, so the copy it is taken from has to live as long.
    CTQString copy(text);
    const char16_t* units = copy.GetWide();
    for (int i = 0; i < kPlanResourceKeyBytes; ++i) {
        // A unit beyond ASCII is no hex digit; ParseHex stops there.
        const char pair[2] = {units[2 * i] < 0x80 ? char(units[2 * i]) : '?',
                              units[2 * i + 1] < 0x80 ? char(units[2 * i + 1]) : '?'};
        // The pair "1F" gives 31. Characters after the 32nd are not looked at.
        key[i] = uint8_t(ParseHex(pair, 2));
    }
    return true;
}

// ---- polygon --------------------------------------------------------------------------

CPlanLayoutPolygon::CPlanLayoutPolygon() : CPlanLayoutEntity(kPlanKindPolygon)
{}

CPlanLayoutPolygon::~CPlanLayoutPolygon() = default;

bool CPlanLayoutPolygon::ReadPolygonFields(CTQFile& file, int version, int flag)
{
    points.clear();
    return ReadCommonFields(file, version, flag) && ReadPlanPairs(file, &points);
}

bool CPlanLayoutPolygon::WritePolygonFields(CTQFile& file, int version, int flag) const
{
    return WriteCommonFields(file, version, flag) && WritePlanPairs(file, points);
}

bool CPlanLayoutPolygon::ReadFields(CTQFile& file, int version, int flag)
{
    ResetGL();
    // New points may be cuttable where the old ones were not, so the fill gets another try.
    m_fillFailed = false;
    return ReadPolygonFields(file, version, flag);
}

bool CPlanLayoutPolygon::WriteFields(CTQFile& file, int version, int flag) const
{
    return WritePolygonFields(file, version, flag);
}

CDXYRect CPlanLayoutPolygon::GetBounds(const CPlanRotation& rotation) const
{
    return PlanRotatedBounds(rotation, points.data(), int(points.size()));
}

CDXYRect CPlanLayoutPolygon::GetExtent() const
{
    return PlanPointBounds(points.data(), int(points.size()));
}

void CPlanLayoutPolygon::Offset(int dx, int dy)
{
    // The points are public, but editing them directly refreshes neither the buffers nor the
    // failure flag; a move has to do both, as here.
    for (CPlanPoint& p : points)
        MovePlanPoint(p, dx, dy);
    // The cached geometry sits at the old place.
    outlineBuffer.Release();
    fillBuffer.Release();
    triangleCount = 0;
    m_fillFailed = false;
}

// m_fillFailed is kept on purpose of its meaning: whether the points can be cut does not depend on
// the GL state.
void CPlanLayoutPolygon::ResetGL()
{
    outlineBuffer.Forget();
    fillBuffer.Forget();
    triangleCount = 0;
}

std::vector<float> CPlanLayoutPolygon::MakeOutlineVertices(float z) const
{
    std::vector<float> v;
    if (points.empty())
        return v;
    // Four points give five vertices, 15 floats; Draw relies on this when it passes points.size()
    // + 1.
    v.reserve((points.size() + 1) * 3);
    for (const CPlanPoint& p : points)
        v.insert(v.end(), {float(p.x), float(p.y), z});
    v.insert(v.end(), {float(points[0].x), float(points[0].y), z});
    return v;
}

// Every fill goes through here, so one failed cut stops further attempts until ReadFields or
// Offset clears the flag. The flag is mutable because the vertex makers are const.
bool CPlanLayoutPolygon::Cut(CTesselation* tess) const
{
    if (m_fillFailed)
        return false;
    if (!tess->Triangulate(points.data(), int(points.size()), 0)) {
        m_fillFailed = true;
        return false;
    }
    return true;
}

bool CPlanLayoutPolygon::MakeFillVertices(float z, std::vector<float>* out) const
{
    out->clear();
    CTesselation tess;
    if (!Cut(&tess))
        return false;
    // Three corners of three floats make 9 per triangle, the divisor BuildGeometry uses to get the
    // count back.
    out->reserve(size_t(tess.GetCount()) * 9);
    for (int i = 0; i < tess.GetCount(); ++i)
        for (const CPlanPoint& p : tess.GetTriangles()[i].p)
            out->insert(out->end(), {float(p.x), float(p.y), z});
    return true;
}

void CPlanLayoutPolygon::BuildGeometry(int baseZ, int height)
{
    const float z = FlatHeight(baseZ, height);
    // Outline and fill are checked apart, so a fill that fails does not make the outline be
    // uploaded again.
    if (!outlineBuffer.IsBuilt())
        outlineBuffer.Upload(MakeOutlineVertices(z));
    if (!fillBuffer.IsBuilt() && !m_fillFailed) {
        std::vector<float> fill;
        // The count is set only after a successful upload; at 0, Draw skips the fill.
        if (MakeFillVertices(z, &fill) && fillBuffer.Upload(fill))
            triangleCount = int(fill.size() / 9);
    }
}

void CPlanLayoutPolygon::Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (points.empty() || g_pShaderFill == nullptr)
        return;
    const int lineA = LineAlpha(drawAlpha);
    const int fillA = FillAlpha(drawAlpha);
    if (lineA <= 0 && fillA <= 0)
        return;
    BuildGeometry(baseZ, height);
    // The guard lives to the end of the method and so covers both the outline and the fill.
    CPlanDepthWritesOff depth(group == kPlanGroupNoDepth);
    if (lineA > 0 && outlineBuffer.IsBuilt()) {
        glLineWidth(kPlanOutlineWidth);
        // The stride of 12 bytes is one vertex of three floats.
        g_pShaderFill->Draw(ctx.state, ctx.view.matrix, lineA, int(LineColour()), outlineBuffer.Get(), GL_LINE_STRIP,
                            int(points.size()) + 1, 12, 0, BlendKind());
    }
    if (fillA > 0 && triangleCount > 0)
        g_pShaderFill->Draw(ctx.state, ctx.view.matrix, fillA, int(FillColour()), fillBuffer.Get(), GL_TRIANGLES,
                            3 * triangleCount, 12, 0, BlendKind());
}

bool CPlanLayoutPolygon::HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height)
{
    if (points.size() <= 2)
        return false;
    const float z = HitHeight(baseZ, height);
    std::vector<CPlanPoint> screen(points.size());
    // One point that cannot be projected makes the whole polygon miss, since the screen shape
    // would be incomplete.
    for (size_t i = 0; i < points.size(); ++i)
        if (!ProjectToScreen(view, float(points[i].x), float(points[i].y), z, &screen[i].x, &screen[i].y))
            return false;
    // The bounding box turns most distant points away before the edges are walked.
    const CDXYRect box = PlanPointBounds(screen.data(), int(screen.size()));
    if (!box.Contains(x, y))
        return false;
    return PointInPolygon(screen.data(), int(screen.size()), x, y);
}

// ---- image polygon ------------------------------------------------------------------------

CPlanLayoutPolygonImage::CPlanLayoutPolygonImage()
{
    // The base constructor has already set the plain polygon's kind; this replaces it.
    kind = kPlanKindPolygonImage;
}

CPlanLayoutPolygonImage::~CPlanLayoutPolygonImage()
{
    DropImage();
}

void CPlanLayoutPolygonImage::DropImage()
{
    if (image != nullptr)
        image->Release();
    image = nullptr;
}

bool CPlanLayoutPolygonImage::ReadFields(CTQFile& file, int version, int flag)
{
    ResetGL();
    m_fillFailed = false;
    resourceKey = CTQString(TQSTR_ANSI);
    return ReadPolygonFields(file, version, flag) && ReadPlanString(file, &resourceKey);
}

bool CPlanLayoutPolygonImage::WriteFields(CTQFile& file, int version, int flag) const
{
    return WritePolygonFields(file, version, flag) && file.WriteString(resourceKey);
}

void CPlanLayoutPolygonImage::ResolveResources()
{
    // The reference held so far is given back before the pointer is overwritten, and a text that
    // gives no key leaves image null.
    DropImage();
    uint8_t key[kPlanResourceKeyBytes];
    if (m_host != nullptr && ParsePlanResourceKey(resourceKey, key))
        image = m_host->GetResourceImage(key);
}

bool CPlanLayoutPolygonImage::MakeTexturedVertices(float z, float uExtent, float vExtent, std::vector<float>* out) const
{
    out->clear();
    CTesselation tess;
    if (!Cut(&tess))
        return false;
    const CDXYRect e = GetExtent();
    // A polygon without width or height would divide by zero below; 1 stands in for the missing
    // side.
    const double w = e.dx > 0 ? e.dx : 1;
    const double h = e.dy > 0 ? e.dy : 1;
    out->reserve(size_t(tess.GetCount()) * 15);
    for (int i = 0; i < tess.GetCount(); ++i) {
        for (const CPlanPoint& p : tess.GetTriangles()[i].p) {
            // With left 100, width 200 and uExtent 0.5, a point at x 200 gets u = 100 x 0.5 / 200
            // = 0.25.
            const float u = float((double(p.x) - e.x) * uExtent / w);
            const float v = float((double(p.y) - e.y) * vExtent / h);
            // A coordinate above 1 is reported, not corrected: the vertex is added with the value
            // as computed.
            if (u > 1.0f)
                ReportAssert("planlayout_poly", kLineUAboveOne, 1);
            if (v > 1.0f)
                ReportAssert("planlayout_poly", kLineVAboveOne, 1);
            out->insert(out->end(), {float(p.x), float(p.y), z, u, v});
        }
    }
    return true;
}

void CPlanLayoutPolygonImage::BuildGeometry(int baseZ, int height)
{
    // A missing picture is not recorded as a failure, so a later draw can still build the fill
    // once there is one.
    if (fillBuffer.IsBuilt() || m_fillFailed || image == nullptr)
        return;
    CGLDIB* texture = image->GetGLDIB();
    if (texture == nullptr)
        return;
    std::vector<float> fill;
    if (MakeTexturedVertices(FlatHeight(baseZ, height), texture->m_uExtent, texture->m_vExtent, &fill) &&
        fillBuffer.Upload(fill))
        triangleCount = int(fill.size() / 15);
}

void CPlanLayoutPolygonImage::Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (points.empty() || image == nullptr || g_pShaderTexture == nullptr)
        return;
    CGLDIB* texture = image->GetGLDIB();
    if (texture == nullptr)
        return;
    const int fillA = FillAlpha(drawAlpha);
    // A visible line alone still builds the fill geometry, but nothing is drawn for it: this kind
    // has no outline.
    if (LineAlpha(drawAlpha) <= 0 && fillA <= 0)
        return;
    BuildGeometry(baseZ, height);
    if (fillA <= 0 || triangleCount <= 0)
        return;
    // A texture with an alpha channel blends by its source alpha; one without uses
    // kBlendConstantAlpha for both factors.
    const bool hasAlpha = (texture->m_flags & CGLDIB::kFlagAlpha) != 0;
    g_pShaderTexture->Draw(ctx.state, ctx.view.matrix, fillA, fillBuffer.Get(), texture->m_texture, GL_TRIANGLES,
                           3 * triangleCount, hasAlpha ? GL_SRC_ALPHA : kBlendConstantAlpha,
                           hasAlpha ? GL_ONE_MINUS_SRC_ALPHA : kBlendConstantAlpha);
}
