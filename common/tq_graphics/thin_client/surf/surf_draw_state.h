// The draw state of one pass over the surf tree.
//
// The main loop zeroes one CSurfDrawState per frame and hands it down the
// tree by pointer; each surf changes it around its own drawing and restores
// it before it returns (offsets, dim, tint, depth). The shader programs read
// its tint, so a draw operation can tint whatever it draws without every
// widget passing the colour on.
//
// Threads: one pass, one thread (the main thread, GL context current).
#pragma once

#include <cstdint>

struct CSurfDrawState {
    // Translation gathered from ancestors drawn without a model matrix of
    // their own.
    int offsetX = 0;
    int offsetY = 0;
    // Nesting of content drawing (one level per surf whose content and
    // children are being drawn).
    int depth = 0;
    // Active stencil clips: 0 or 1, only the outermost one applies.
    int stencilDepth = 0;
    // Layout index drawn, 0 or 1.
    int layout = 0;
    // 0: no layout transition. 1: from layout 1 toward layout 0; any other
    // value: from layout 0 toward layout 1.
    int transitionMode = 0;
    // Thousandths of the transition, 0-1000.
    int transitionProgress = 0;
    // x1, x2, y1, y2 of the last stencil rectangle written in this pass.
    int stencilCache[4] = {};
    // Largest dim of the ancestors, 0-255.
    int dim = 0;
    // Not 0: Draw leaves the clip stack alone.
    int noClip = 0;
    // 0xSSBBGGRR: strength in the top byte (0 = none), colour below.
    uint32_t tint = 0;
};

// Weight of layout 1 in a transition, thousandths: 0 = all layout 0, 1000 =
// all layout 1.
inline int SurfLayoutWeight(const CSurfDrawState* ds)
{
    return ds->transitionMode == 1 ? 1000 - ds->transitionProgress : ds->transitionProgress;
}

// The colour 0x00BBGGRR after a tint 0xSSBBGGRR: each channel moves from
// its own value toward the tint channel scaled by the colour's grey level,
// by strength / 255. A strength of 0 returns the colour unchanged; the
// result has no alpha byte.
uint32_t TintColor(uint32_t tint, uint32_t colour);

// Forgets the last stencil write, so that the next stencil clip is written
// whatever the stencil buffer held: for a new GL context or draw target
// whose stencil buffer holds something else.
void ResetSurfStencilCache();
