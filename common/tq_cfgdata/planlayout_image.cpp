/*
 * Keeps a picture as two corner points and a resource text, and turns them into a four-vertex
 * textured strip the first time they are drawn. ReadFields stores only the text; ResolveResources
 * then gets the picture through m_host, and Draw does nothing until that has given one. The
 * vertices stay cached in quadBuffer, so code that changes a corner has to release the buffer, as
 * Offset does.
 */
#include "tq_cfgdata/planlayout_image.h"

#include "tq_cfgdata/planlayout_poly.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/opengl/shaders_image.h"

#include <algorithm>

CPlanLayoutImage::CPlanLayoutImage() : CPlanLayoutEntity(kPlanKindImage)
{}

CPlanLayoutImage::~CPlanLayoutImage()
{
    DropImage();
}

void CPlanLayoutImage::DropImage()
{
    if (image != nullptr)
        image->Release();
    image = nullptr;
}

bool CPlanLayoutImage::ReadFields(CTQFile& file, int version, int flag)
{
    quadBuffer.Release();
    resourceKey = CTQString(TQSTR_ANSI);
    return ReadCommonFields(file, version, flag) && file.ReadValue(&x1) && file.ReadValue(&y1) && file.ReadValue(&x2) &&
           file.ReadValue(&y2) && ReadPlanString(file, &resourceKey);
}

bool CPlanLayoutImage::WriteFields(CTQFile& file, int version, int flag) const
{
    return WriteCommonFields(file, version, flag) && file.WriteValue(x1) && file.WriteValue(y1) &&
           file.WriteValue(x2) && file.WriteValue(y2) && file.WriteString(resourceKey);
}

void CPlanLayoutImage::ResolveResources()
{
    // Dropping first gives back the old reference on a repeated call and leaves image null when
    // the text does not parse.
    DropImage();
    uint8_t key[kPlanResourceKeyBytes];
    if (m_host != nullptr && ParsePlanResourceKey(resourceKey, key))
        image = m_host->LoadResourcePicture(key);
}

CDXYRect CPlanLayoutImage::GetExtent() const
{
    const CPlanPoint corners[2] = {{x1, y1}, {x2, y2}};
    return PlanPointBounds(corners, 2);
}

void CPlanLayoutImage::Offset(int dx, int dy)
{
    x1 = ClampInt64ToInt(int64_t(x1) + dx);
    y1 = ClampInt64ToInt(int64_t(y1) + dy);
    x2 = ClampInt64ToInt(int64_t(x2) + dx);
    y2 = ClampInt64ToInt(int64_t(y2) + dy);
    quadBuffer.Release();
}

std::vector<float> CPlanLayoutImage::MakeQuadVertices(int baseZ, int height, float uExtent, float vExtent) const
{
    // An elevation of 255 stands for none: the quad then lies at baseZ itself.
    const float z = elevation != 255 ? float(PlanElevationHeight(baseZ, height, elevation)) : float(baseZ);
    const float ax = float(x1), ay = float(y1), bx = float(x2), by = float(y2);
    // Strip order: the two triangles share the diagonal from (x1, y2) to (x2, y1), so swapping
    // vertices would tear the quad.
    return {ax, ay, z, 0, 0, ax, by, z, 0, vExtent, bx, ay, z, uExtent, 0, bx, by, z, uExtent, vExtent};
}

void CPlanLayoutImage::Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height)
{
    if (image == nullptr || g_pShaderTexture == nullptr)
        return;
    CGLDIB* texture = image->GetGLDIB();
    if (texture == nullptr)
        return;
    // The heights enter only here; later draws reuse the buffer whatever baseZ and height they
    // pass.
    if (!quadBuffer.IsBuilt())
        quadBuffer.Upload(MakeQuadVertices(baseZ, height, texture->m_uExtent, texture->m_vExtent));
    const int a = EntityAlpha(drawAlpha);
    if (!quadBuffer.IsBuilt() || a <= 0)
        return;
    const bool hasAlpha = (texture->m_flags & CGLDIB::kFlagAlpha) != 0;
    g_pShaderTexture->Draw(ctx.state, ctx.view.matrix, a, quadBuffer.Get(), texture->m_texture, GL_TRIANGLE_STRIP, 4,
                           hasAlpha ? GL_SRC_ALPHA : kBlendConstantAlpha,
                           hasAlpha ? GL_ONE_MINUS_SRC_ALPHA : kBlendConstantAlpha);
}
