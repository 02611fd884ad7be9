// CTextAtlas: the texts of an atlas root's subtree as one texture.
//
// The drawing of the surf tree (surf_tree_draw.cpp) decides when to
// rebuild: it measures the texts, draws them in software through the font
// server's DrawTextToDib into one premultiplied image and hands that image
// to SetImage; Draw then shows it as one textured rectangle with one draw
// call until a text or the layout changes. The atlas holds the texture, the
// rectangle's vertex buffer and the rebuild mark. The start-up installs
// Create as the surf framework's atlas factory.
//
// Threads: SetImage, Draw and the destructor on the main thread with the
// GL context current (they make and delete GL objects); Invalidate from any
// thread that changes a text under the render lock.
#pragma once

#include "tq_surf/surf_text_atlas.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CGLDIB;
class CVBO;

class CTextAtlas : public CSurfTextAtlas {
public:
    // The factory for SetSurfTextAtlasFactory.
    static CSurfTextAtlas* Create();

    CTextAtlas();
    ~CTextAtlas() override;

    void Invalidate() override;
    bool IsDirty() const override;
    int GetLayout() const override { return m_layout; }
    void SetBuilt(int layout) override;
    void SetOrigin(int x, int y) override;
    // A new texture from the image; the vertex buffer goes only when the
    // image's size changed.
    void SetImage(CAlphaDIB* image) override;
    // The texture over (x, y, width, height) in the owner's coordinates,
    // premultiplied (GL_ONE, GL_ONE_MINUS_SRC_ALPHA). Nothing without one.
    void Draw(CSurfDrawState* ds, const float* matrix, int alpha) override;
    bool GetArea(CDXYRect* area) const override;

    const CGLDIB* GetTexture() const { return m_texture; }
    const CVBO* GetVertexBuffer() const { return m_vbo.get(); }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

private:
    enum : uint32_t { kDirty = 1 };

    std::atomic<uint32_t> m_flags{kDirty};
    int m_x = 0;
    int m_y = 0;
    CGLDIB* m_texture = nullptr; // one reference, ours
    std::unique_ptr<CVBO> m_vbo;
    int m_width = 0; // of the image the texture was made from
    int m_height = 0;
    int m_layout = 2; // 2: not built yet (layouts are 0 and 1)
};
