// The draw-state record of one pass over the surf tree: a plain record that
// the surf drawing hands down by pointer, each surf changing and restoring
// its fields. It lives beside the programs because CShaderTexture::Draw
// reads its tint; every other draw operation only passes it on.
#pragma once

#include <cstdint>

class CSurfPageCache;
class CSurfDamage;
class CFrameBudget;

struct CSurfDrawState {
    int32_t offsetX = 0; // translation from ancestors drawn without a matrix
    int32_t offsetY = 0;
    int32_t depth = 0;              // nesting depth of content drawing
    int32_t stencilDepth = 0;       // active stencil clips (0 or 1)
    int32_t layout = 0;             // layout index being drawn (0 or 1)
    int32_t transitionMode = 0;     // 0 none; 1 toward layout 0; else toward layout 1
    int32_t transitionProgress = 0; // thousandths
    int32_t stencilCache[4] = {};   // x1, x2, y1, y2 of the last stencil rectangle
    int32_t dim = 0;                // 0-255, the largest dim of the ancestors
    int32_t noClip = 0;             // not 0: the clip stack is not used
    uint32_t tint = 0;              // colour 0x00BBGGRR, strength in bits 24-31 (0 = none)
    // The frame's page cache, told what is drawn where (null: none).
    CSurfPageCache* pageCache = nullptr;
    // When the frame gives way to a thread waiting for the tree (null:
    // never); every surf not begun by then is left out.
    CFrameBudget* budget = nullptr;
    // The frame's damage, told what each surf draws where and asked which
    // surfs to leave out (null: none).
    CSurfDamage* damage = nullptr;
};
