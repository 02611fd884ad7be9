// What the drawing of the surf tree needs of a text atlas.
//
// An atlas root (a surf of type 0 with style 0x100000) draws the texts of
// its subtree from one texture: its draw measures the texts
// (CSurf::MeasureTextBounds), draws them in software into one image
// (CSurf::RenderTextToDib), hands the image to the atlas and then draws the
// atlas as one textured rectangle, rebuilding only when a text or the
// layout changed. The texture side lives with the font code, which installs
// a factory for its atlas class here; without one no atlas is made and the
// text surfs draw themselves.
//
// Threads: SetImage and Draw run on the main thread with the GL context
// current; Invalidate may be called from any thread that changes a text
// under the render lock.
#pragma once

#include <cstdint>

#include "tq_core/util/tqrect.h"

class CAlphaDIB;
struct CSurfDrawState;

// Extent of the texts of a subtree, in the atlas root's coordinates.
struct CSurfTextBounds {
    int found = 0; // not 0 once a text box was added
    int x1 = 0;
    int x2 = 0;
    int y1 = 0;
    int y2 = 0;
};

class CSurfTextAtlas {
public:
    virtual ~CSurfTextAtlas() = default;

    // Marks the atlas for rebuild.
    virtual void Invalidate() = 0;
    virtual bool IsDirty() const = 0;
    // Layout index the texture was built for; 2 before the first build.
    virtual int GetLayout() const = 0;
    // Clears the rebuild mark and stores the layout it was built for.
    virtual void SetBuilt(int layout) = 0;
    // Where the image's top-left corner is drawn, in the owner's
    // coordinates.
    virtual void SetOrigin(int x, int y) = 0;
    // Takes the image's pixels (premultiplied RGBA) as the new texture; the
    // caller keeps the image.
    virtual void SetImage(CAlphaDIB* image) = 0;
    // Draws the texture (nothing without one).
    virtual void Draw(CSurfDrawState* ds, const float* matrix, int alpha) = 0;
    // Where Draw draws, in the owner's coordinates (empty without a
    // texture); false when the atlas does not say.
    virtual bool GetArea(CDXYRect* area) const { return false; }
};

using SurfTextAtlasFactory = CSurfTextAtlas* (*)();

// Installs the factory that CSurf::AttachTextAtlas calls (null: none);
// returns the previous one. Set at start-up, before the first page.
SurfTextAtlasFactory SetSurfTextAtlasFactory(SurfTextAtlasFactory factory);
