// Helpers around the draw state of one pass over the surf tree.
//
// The main loop zeroes one CSurfDrawState (the record lives with the shader
// programs, which read its tint) per frame and hands it down the tree by
// pointer; each surf changes it around its own drawing and restores it
// before it returns (offsets, dim, tint, depth).
//
// Threads: one pass, one thread (the main thread, GL context current).
#pragma once

#include <algorithm>
#include <cstdint>

#include "tq_graphics/opengl/drawstate.h"

// Weight of layout 1 in a transition, thousandths: 0 = all layout 0, 1000 =
// all layout 1.
inline int SurfLayoutWeight(const CSurfDrawState* ds)
{
    return ds->transitionMode == 1 ? 1000 - ds->transitionProgress : ds->transitionProgress;
}

// alpha x num / den in 64 bits, held to 0..255: alphas, dims and weights
// arrive from the controller as 32-bit values, and a product of two of them
// must never overflow (nor a fade make a surf more than opaque).
inline int SurfScaleAlpha(int alpha, int64_t num, int64_t den)
{
    return den > 0 ? int(std::clamp<int64_t>(int64_t(alpha) * num / den, 0, 255)) : 0;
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

// Whether a CSurf::Draw is in progress (main thread): draws held back to be
// made as one are made, at the latest, when the outermost returns.
bool SurfTreeDrawing();
