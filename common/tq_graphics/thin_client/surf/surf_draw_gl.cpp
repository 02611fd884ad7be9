#include "tq_graphics/thin_client/surf/surf_draw_gl.h"

// Placeholders until the shader programs and vertex buffers are merged.
void SurfDrawCacheQuad(CSurfDrawState*, const float*, int, CVBO**, int, int, uint32_t) {}
void SurfDrawStencilRect(CSurfDrawState*, const float*, int, int) {}
void SurfDrawStencilShape(CSurfDrawState*, const float*, CRoundRectVBO**, int, int, int) {}
void SurfDeleteCacheQuad(CVBO*) {}
void SurfDeleteRoundRect(CRoundRectVBO*) {}
