// Render objects: the GL side of a video or picture surf.
//
// Decoders and picture loaders hand a render object pixels on their own
// threads (SetDIB, SetRGBBuf, SetFrame); the main thread uploads them into
// textures at the next draw (UpdateGL) and draws them, either over a vertex
// buffer of the caller's (Draw) or as the object's own quad, cropped, zoomed
// into, mirrored or turned (DrawCropped).
//
// CRenderObject is the reference-counted base with the view state that all
// render objects share (zoom window, rotation) and the share of the texture
// the picture covers, which the programs read (GetSExtent, GetTExtent).
// CRGBDIB shows RGB pictures (a CTQDibDC or a CRGBBuf) as one texture; the
// YUV frame object is CYUVDIB (yuv.h).
//
// Lifetime: one reference at construction. The owner (an image or video
// surf, a decoder) keeps it and gives it back through the root's deferred
// render-object release, so that the final Release - and the deletion of
// the GL names - happens on the main thread. A destructor that does run
// without the GL context hands its names to the GL release queues.
//
// Threads: SetDIB, SetRGBBuf and SetFrame from any thread (each object
// guards its pending pixels with a lock of its own); UpdateGL, the draws,
// ReleaseGL and the destructor on the main thread with the context current.
// SetView and SetRotation on the owner's thread under the owner's lock.
#pragma once

#include "platform/gfx/gl.h"
#include "tq_core/util/tqrect.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CRGBBuf;
class CTQDibDC;
struct CSurfDrawState;
struct YUVFrame;

// What the caller of DrawCropped asks for: eight 32-bit fields, filled by
// the owner. Crops are thousandths of the visible picture and are used
// only when left < right and top < bottom.
struct CDrawOptions {
    int32_t alpha = 255;    // 0-255
    int32_t picture = 0;    // passed only to the two-plane YUV program
    int32_t colourMode = 0; // 1: the picture in one colour (fading to it)
    uint32_t colour = 0;    // 0x00BBGGRR
    int32_t cropLeft = 0;
    int32_t cropTop = 0;
    int32_t cropRight = 0;
    int32_t cropBottom = 0;
};

// Orientation codes of DrawCropped. 1 repeats the previous call's; 0 and
// every code an object does not know draw upright.
enum : int {
    kOrientUpright = 0,
    kOrientSame = 1,
    kOrientHalfTurn = 2,
    kOrientCode3 = 3,
    kOrientCode4 = 4,
    kOrientCode5 = 5,
};

// One vertex of an object's own quad: position, then texture coordinates.
struct CQuadVertex {
    float x, y, z, s, t;
};
static_assert(sizeof(CQuadVertex) == 20, "the programs read 20-byte P3T2 vertices");

// Pixel insets of the visible part of a frame from each edge.
struct CFrameInsets {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const CFrameInsets&) const = default;
};

class CRenderObject {
public:
    CRenderObject() = default;
    virtual ~CRenderObject() = default;
    CRenderObject(const CRenderObject&) = delete;
    CRenderObject& operator=(const CRenderObject&) = delete;

    int AddRef();
    // Drops a reference; the last one deletes the object (main thread).
    int Release();
    int GetRefCount() const { return m_refCount.load(); }

    // The GL texture of the current picture; kGLNoName while there is none.
    virtual GLuint GetTexture();
    // Pending pixels; ownership passes. The base deletes them.
    virtual void SetDIB(CTQDibDC* dib);
    virtual void SetRGBBuf(CRGBBuf* buffer);
    // Copies a decoded frame (YUV objects); the base ignores it.
    virtual void SetFrame(const YUVFrame* frame);
    virtual int GetFrameState();
    // Uploads pending pixels (main thread, context current).
    virtual void UpdateGL();
    // The picture's size in pixels (0 x 0 before the first picture).
    virtual void GetSize(int* width, int* height);
    // The picture over the caller's P3T2 buffer as triangles; 0 without a
    // texture.
    virtual int Draw(const CSurfDrawState* ds, const float* matrix, int alpha, GLuint buffer, int count);
    // The picture as the object's own quad over rect; 1 when drawn, 0 when
    // there is no texture yet.
    virtual int DrawCropped(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
                            const CDrawOptions* options);
    // Forgets the GL names without deleting them (the context is gone).
    virtual void ReleaseGL();
    // Hooks of external-image objects, which this platform never makes.
    virtual int IsSize(int width, int height);
    virtual int GetBuffer();
    virtual void NextBuffer();

    // Zoom in thousandths (above 1000 zooms in) about a centre in
    // thousandths of the visible picture. Sets dirty when anything changed.
    virtual void SetView(int zoom, int x, int y);
    virtual void SetRotation(int degrees);
    virtual int GetRotation();

    // Share of the texture's width (s) and height (t) that holds the picture.
    float GetSExtent() const { return m_sExtent; }
    float GetTExtent() const { return m_tExtent; }
    int GetZoom() const { return m_zoom; }
    int GetViewX() const { return m_viewX; }
    int GetViewY() const { return m_viewY; }
    bool IsDirty() const { return m_dirty != 0; }

    // ---- geometry shared by the objects (pure functions, tested alone) ----
    // The insets of a frame's visible part after the options' crop. A crop
    // is used only with options, left < right, top < bottom and a non-empty
    // frame; its values are taken as 0..1000. Worked in 64 bits; every
    // result lies in 0..size.
    static CFrameInsets GetCropRect(const CFrameInsets& insets, int width, int height, const CDrawOptions* options);
    // The zoom window: with zoom above 1000, (s0, t0)-(s1, t1) shrink by
    // 1000 / zoom about the view centre.
    static void ApplyZoom(int zoom, int viewX, int viewY, float& s0, float& t0, float& s1, float& t1);
    // Corner order of a quarter turn (0, 90, 180, 270; anything else: none).
    static void RotationCornerOrder(int quarter, int order[4]);
    // Turns the quad's texture coordinates by degrees (taken modulo 360);
    // between quarter turns each vertex mixes its two neighbouring corners.
    static void RotateTexCoords(CQuadVertex quad[4], int degrees);
    // Places q0..q3 on the rectangle for an orientation (codes 0-5; a code
    // the caller does not know is passed as 0) with the image corners
    // q0 (s0, t0), q1 (s0, t1), q2 (s1, t0), q3 (s1, t1).
    static void PlaceQuad(CQuadVertex quad[4], const CTQRect& rect, int orientation, float s0, float t0, float s1,
                          float t1);

protected:
    // The rotation (stored back modulo 360), then the quad's texture
    // coordinates turned by it.
    void ApplyRotation(CQuadVertex quad[4]);
    // A new GL_STATIC_DRAW buffer of the four vertices; kGLNoName on failure.
    static GLuint MakeQuadBuffer(const CQuadVertex quad[4]);
    // Deletes a texture now when the context is current, else queues it;
    // the name becomes kGLNoName.
    static void DropTexture(GLuint& texture);
    // Queues a buffer for deletion on the main thread; the name becomes
    // kGLNoName.
    static void DropBuffer(GLuint& buffer);

    std::atomic<int> m_refCount{1};
    int m_viewX = 0;
    int m_viewY = 0;
    int m_zoom = 0;
    int m_dirty = 0;
    float m_sExtent = 1.0f;
    float m_tExtent = 1.0f;
    int m_rotation = 0;
};

// The external-image (EGL/KHR) descriptor that the creators of video render
// objects ask about first. This platform has no external images: KHRINIT
// clears the descriptor and answers 0, so the creators always make a
// CYUVDIB.
struct CKHRDescriptor {
    uint32_t words[5];
};
int KHRINIT(CKHRDescriptor* descriptor);

// RGB pictures: a CTQDibDC (whose colour is premultiplied when it is a
// CAlphaDIB) or a CRGBBuf of 1, 3 or 4 bytes a pixel, as one texture.
// Orientations: upright and 2 (a half turn).
class CRGBDIB : public CRenderObject {
public:
    enum : int {
        kFlagPremultiplied = 1, // the texture came from a CAlphaDIB
    };

    CRGBDIB();
    ~CRGBDIB() override;

    GLuint GetTexture() override;
    // Any thread: the newest picture replaces one still pending.
    void SetDIB(CTQDibDC* dib) override;
    void SetRGBBuf(CRGBBuf* buffer) override;
    void UpdateGL() override;
    // The picture's own size (not the padded texture's), pending or shown.
    void GetSize(int* width, int* height) override;
    int Draw(const CSurfDrawState* ds, const float* matrix, int alpha, GLuint buffer, int count) override;
    int DrawCropped(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
                    const CDrawOptions* options) override;
    void ReleaseGL() override;

    int GetTextureWidth() const { return m_texWidth; }
    int GetTextureHeight() const { return m_texHeight; }
    GLuint GetVertexBuffer() const { return m_vbo; }
    int GetFlags() const { return m_flags; }
    const CQuadVertex* GetQuad() const { return m_quad; }

private:
    // Makes the texture when missing (or of another size) and uploads.
    void Upload(int width, int height, GLenum format, int alignment, const void* pixels);

    int m_texWidth = 1;
    int m_texHeight = 1;
    int m_width = 0; // the picture's size
    int m_height = 0;
    GLuint m_texture = kGLNoName;
    GLuint m_vbo = kGLNoName;
    std::mutex m_lock; // guards m_pendingBuf, m_pendingDib and m_width/m_height
    CRGBBuf* m_pendingBuf = nullptr;
    CTQDibDC* m_pendingDib = nullptr;
    CTQRect m_lastRect;
    CTQRect m_lastCrop;
    int m_lastOrientation = kOrientUpright;
    CQuadVertex m_quad[4] = {};
    int m_flags = 0;
};
