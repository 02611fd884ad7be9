// The few draws the tree drawing makes itself, through the shader programs
// and vertex buffers of the graphics library: the cached texture of a
// render-to-texture surf and the stencil shapes. Kept apart from the tree
// walk so that the walk reads as the order of steps it is.
//
// Threads: main thread, GL context current.
#pragma once

#include <cstdint>

class CVBO;
class CRoundRectVBO;
struct CSurfDrawState;

// The cached texture as a w x h quad, upside down (a framebuffer texture
// starts at the bottom row); the quad is made on first use.
void SurfDrawCacheQuad(CSurfDrawState* ds, const float* matrix, int alpha, CVBO** quad, int w, int h, uint32_t texture);
// Stencil shapes: a filled rectangle, or a rounded one (built into *shape).
void SurfDrawStencilRect(CSurfDrawState* ds, const float* matrix, int w, int h);
void SurfDrawStencilShape(CSurfDrawState* ds, const float* matrix, CRoundRectVBO** shape, int w, int h, int radius);
void SurfDeleteCacheQuad(CVBO* quad);
void SurfDeleteRoundRect(CRoundRectVBO* shape);
