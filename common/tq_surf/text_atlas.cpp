#include "tq_surf/text_atlas.h"

#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_image.h"

CSurfTextAtlas* CTextAtlas::Create()
{
    return new CTextAtlas();
}

CTextAtlas::CTextAtlas() = default;

CTextAtlas::~CTextAtlas()
{
    if (m_texture != nullptr)
        m_texture->Release();
}

void CTextAtlas::Invalidate()
{
    m_flags.fetch_or(kDirty);
}

bool CTextAtlas::IsDirty() const
{
    return (m_flags.load() & kDirty) != 0;
}

void CTextAtlas::SetBuilt(int layout)
{
    m_flags.fetch_and(~uint32_t(kDirty));
    m_layout = layout;
}

void CTextAtlas::SetOrigin(int x, int y)
{
    if (x != m_x || y != m_y)
        m_vbo.reset();
    m_x = x;
    m_y = y;
}

void CTextAtlas::SetImage(CAlphaDIB* image)
{
    if (image == nullptr)
        return;
    if (image->GetWidth() != m_width || image->GetDY() != m_height)
        m_vbo.reset();
    if (m_texture != nullptr)
        m_texture->Release();
    m_texture = new CGLDIB(image, 0);
    m_width = image->GetWidth();
    m_height = image->GetDY();
}

void CTextAtlas::Draw(CSurfDrawState* ds, const float* matrix, int alpha)
{
    if (m_texture == nullptr || m_texture->m_texture == 0 || g_pShaderTexture == nullptr)
        return;
    if (!m_vbo) {
        m_vbo = std::make_unique<CVBO>();
        m_vbo->SetTexturedRect(m_x, m_y, m_width, m_height, m_texture, 0, nullptr);
    }
    g_pShaderTexture->Draw(ds, matrix, alpha, m_vbo->m_buffer, m_texture->m_texture, GL_TRIANGLE_STRIP, 4, GL_ONE,
                           GL_ONE_MINUS_SRC_ALPHA);
}

bool CTextAtlas::GetArea(CDXYRect* area) const
{
    if (m_texture == nullptr || m_texture->m_texture == 0)
        *area = CDXYRect(0, 0, 0, 0);
    else
        *area = CDXYRect(m_x, m_y, m_width, m_height);
    return true;
}
