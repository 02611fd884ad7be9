// The part of a render object that the programs draw with: its current
// texture and the share of that texture the picture covers. Render objects
// (RGB images, video frames) derive from it and own the texture; decoding
// and uploading are theirs.
//
// Threads: the programs call these on the main thread while drawing.
#pragma once

#include "platform/gfx/gl.h"

class CRenderObject {
public:
    CRenderObject() = default;
    virtual ~CRenderObject() = default;
    CRenderObject(const CRenderObject&) = delete;
    CRenderObject& operator=(const CRenderObject&) = delete;

    // The GL texture of the current picture; kGLNoName while there is none.
    virtual GLuint GetTexture() = 0;
    // Share of the texture's width (s) and height (t) that holds the picture.
    float GetSExtent() const { return m_sExtent; }
    float GetTExtent() const { return m_tExtent; }

protected:
    float m_sExtent = 1.0f;
    float m_tExtent = 1.0f;
};
