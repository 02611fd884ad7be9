// CGLDIB: the program's texture object. A GL texture made from a software
// image (CTQDibDC) or adopted from an existing texture name, with the
// image's used size and the fraction of the texture it covers (the far
// texture coordinate that vertex builders use).
//
// Textures are never rounded to powers of two: the image's row length (a
// multiple of 32 pixels) is the texture width, so a 100 x 50 image makes a
// 128 x 50 texture with u extent 0.78125. Pixel bytes go to GL unchanged
// (byte 0 of a pixel is red). An image larger than GL_MAX_TEXTURE_SIZE in
// either direction gets no texture (name 0, traced) and draws as nothing.
//
// CGLDIBMem is the same record without a texture, holding pixel memory.
//
// Lifetime: one reference at construction; holders that share it add one
// (++m_refCount) and give theirs back with Release(); the last Release
// deletes the object.
//
// Threads: construction and the last Release on the main thread with the
// GL context current. Should the last reference go on a thread without the
// context, the texture name is handed to the GL release queues instead of
// being deleted there.
#pragma once

#include "platform/gfx/gl.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CTQDibDC;

// The driver's limit (GL_MAX_TEXTURE_SIZE) of the current context; larger
// images cannot become one texture. 0 without a context.
int GLMaxTextureSize();

class CGLDIB {
public:
    enum : int {
        kFlagAlpha = 1,       // the source image has a meaningful alpha channel
        kFlagNearest = 2,     // nearest-neighbour filtering
        kFlagRGB = 0x20,      // uploaded without alpha
        kFlagNotOwned = 0x80, // the texture name is not deleted with the object
    };

    // Uploads the image. flags: kFlagNearest and kFlagRGB are taken;
    // kFlagAlpha is added when the image is a CAlphaDIB. The image is not
    // kept.
    CGLDIB(CTQDibDC* dib, int flags);
    // Adopts a texture name (owned from now on) of textureWidth x
    // textureHeight of which width x height is used.
    CGLDIB(GLuint texture, int width, int height, int textureWidth, int textureHeight);

    // One reference less; the last one deletes the object.
    void Release();
    virtual void* GetMemory() const { return nullptr; }

    int m_flags = 0;
    int m_width = 0, m_height = 0; // used size of the image
    int m_textureWidth = 0, m_textureHeight = 0;
    GLuint m_texture = 0; // 0 when none was made
    std::atomic<int> m_refCount{1};
    float m_uExtent = 1.0f, m_vExtent = 1.0f;
    int m_textOffset = 0; // font servers: vertical offset of the text

protected:
    virtual ~CGLDIB();
    CGLDIB(const CGLDIB&) = delete;
    CGLDIB& operator=(const CGLDIB&) = delete;
};

class CGLDIBMem : public CGLDIB {
public:
    // No texture (name kGLNoName, kFlagNotOwned); the memory is owned.
    CGLDIBMem(int width, int height, int textureWidth, int textureHeight, std::unique_ptr<uint8_t[]> memory);
    void* GetMemory() const override { return m_memory.get(); }

protected:
    ~CGLDIBMem() override;

private:
    std::unique_ptr<uint8_t[]> m_memory;
};
