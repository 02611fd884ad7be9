// Video frames: planar YUV 4:2:0 (a full-size Y plane, U and V planes of
// half the width and half the height, rounded up) and the render object
// that shows them.
//
// YUVFrame describes one decoded frame in the decoder's memory. A decoder
// hands it to the frame's render object (CRenderObject::SetFrame), which
// copies the planes before the call returns, so the decoder may reuse its
// buffers at once. CYUVBuffer is a frame buffer a decoder can own, with 32
// spare rows under each plane.
//
// CYUVDIB keeps the latest frame as three tight planes (rows exactly as
// wide as the picture), uploads them into three single-channel textures of
// the picture's own size and draws them with the three-plane YUV program,
// which converts to RGB on the GPU. Orientation codes 0, 2, 3, 4 and 5.
// The textures are made once per frame size and refreshed in place. The Y
// plane is sampled GL_NEAREST while its quad lays texel centres exactly on
// pixel centres (drawn at its own size, no zoom or turn): bilinear
// filtering would return the same values there, and a software GL spends
// a good part of a frame's draw filtering. The chroma planes, magnified
// twice there, stay bilinear.
//
// Colours: the planes are YCbCr. Each frame carries the matrix and range
// its decoder reported; the object keeps the conversion of the frame it
// uploaded and hands it to the program at every draw, so the colours
// follow the stream picture by picture (see MakeYUVConversion).
//
// Limits: a frame is 1..kYUVMaxWidth x 1..kYUVMaxHeight pixels, and every
// stride lies between its plane's width and kYUVMaxStride; a frame outside
// them is reported and dropped, and the previous frame stays on screen.
//
// Threads: SetFrame on the decoder's thread; UpdateGL, the draws and the
// destructor on the main thread with the GL context current. m_lock guards
// the copies and the frame's size and insets, so a frame that arrives
// while the main thread uploads waits for the upload (and the other way
// round); it is held for one plane copy or one upload, never across a draw.
#pragma once

#include "tq_graphics/opengl/render_object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Frame sizes a YUV object accepts.
constexpr int kYUVMaxWidth = 4096;
constexpr int kYUVMaxHeight = 2500;
// The widest row a decoder lays out (the program's image cap).
constexpr int kYUVMaxStride = 8192;

// The YCbCr matrix of a picture, as its decoder reports it.
enum YUVMatrix : int32_t {
    kYUVMatrixUnknown = 0, // nothing signalled: chosen by the picture's size
    kYUVMatrixBT601 = 1,   // also JPEG / JFIF and VP8
    kYUVMatrixBT709 = 2,
    kYUVMatrixBT2020 = 3, // the non-constant-luminance form
    kYUVMatrixSMPTE240M = 4,
    kYUVMatrixFCC = 5,
};

// The sample range of a picture.
enum YUVRange : int32_t {
    kYUVRangeUnknown = 0, // nothing signalled: limited
    kYUVRangeLimited = 1, // Y 16-235, Cb and Cr 16-240
    kYUVRangeFull = 2,    // 0-255 (JPEG / JFIF)
};

// What the shader applies to a texel: rgb = matrix * (ycbcr - offset),
// samples in 0..1; the matrix in GL's column-major order.
struct YUVConversion {
    float matrix[9];
    float offset[3];
};

// The conversion of a width x height picture with the given description.
// An unknown matrix is BT.601 for standard definition and BT.709 above it
// (1280 or more wide, or more than 576 lines), as players choose; an unknown
// range is limited. Values outside the enumerations count as unknown.
YUVConversion MakeYUVConversion(int matrix, int range, int width, int height);

// The decoded-frame descriptor.
struct YUVFrame {
    int32_t cropLeft = 0; // pixels outside the picture, from each edge
    int32_t cropRight = 0;
    int32_t cropTop = 0;
    int32_t cropBottom = 0;
    const uint8_t* y = nullptr; // first row of each plane
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t spare[3] = {}; // decoders' own
    int32_t yStride = 0;   // bytes per row of each plane
    int32_t uStride = 0;
    int32_t vStride = 0;
    int32_t width = 0; // frame size in pixels
    int32_t height = 0;
    int32_t spare2 = 0;                 // decoders' own (-1 in a fresh CYUVBuffer)
    int32_t matrix = kYUVMatrixUnknown; // YUVMatrix
    int32_t range = kYUVRangeUnknown;   // YUVRange
};

// Width and height of the chroma planes of a width x height frame.
inline int YUVChromaWidth(int width)
{
    return (width + 1) / 2;
}
inline int YUVChromaHeight(int height)
{
    return (height + 1) / 2;
}

// A frame buffer with its own planes.
class CYUVBuffer {
public:
    CYUVBuffer();
    virtual ~CYUVBuffer();
    CYUVBuffer(const CYUVBuffer&) = delete;
    CYUVBuffer& operator=(const CYUVBuffer&) = delete;

    // Planes for width x height with 32 spare rows: Y width x (height + 32)
    // bytes, U and V of the chroma width ((width + 1) / 2) x (height + 33) / 2
    // each; strides width and the chroma width. Nothing when the size is
    // unchanged. false (and no planes) for a side outside 1..kYUVMaxStride
    // or a failed allocation.
    bool Allocate(int width, int height);

    YUVFrame& Frame() { return m_frame; }
    const YUVFrame& Frame() const { return m_frame; }
    uint8_t* Y() const { return m_y.get(); }
    uint8_t* U() const { return m_u.get(); }
    uint8_t* V() const { return m_v.get(); }
    size_t YBytes() const { return m_yBytes; }
    size_t ChromaBytes() const { return m_chromaBytes; }

private:
    YUVFrame m_frame;
    std::unique_ptr<uint8_t[]> m_y;
    std::unique_ptr<uint8_t[]> m_u;
    std::unique_ptr<uint8_t[]> m_v;
    size_t m_yBytes = 0;
    size_t m_chromaBytes = 0;
};

class CYUVDIB : public CRenderObject {
public:
    // mode 0: three planes (the only mode any creator asks for).
    explicit CYUVDIB(int mode = 0);
    ~CYUVDIB() override;

    GLuint GetTexture() override { return m_yTexture; }
    // Decoder thread: copies the frame (see the limits above).
    void SetFrame(const YUVFrame* frame) override;
    // Uploads a frame that arrived since the last upload.
    void UpdateGL() override;
    // The frame's size (0 x 0 before the first frame).
    void GetSize(int* width, int* height) override;
    int Draw(const CSurfDrawState* ds, const float* matrix, int alpha, GLuint buffer, int count) override;
    int DrawCropped(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
                    const CDrawOptions* options) override;
    void ReleaseGL() override;

    // Seen by tests: the textures, their size, the quad and its insets.
    GLuint GetUTexture() const { return m_uTexture; }
    GLuint GetVTexture() const { return m_vTexture; }
    int GetTextureWidth() const { return m_texWidth; }
    int GetTextureHeight() const { return m_texHeight; }
    GLuint GetVertexBuffer() const { return m_vbo; }
    const CQuadVertex* GetQuad() const { return m_quad; }
    CFrameInsets GetLastInsets() const { return m_lastInsets; }
    // Frames taken and frames refused since construction.
    int GetFramesTaken() const { return m_framesTaken.load(); }
    int GetFramesRefused() const { return m_framesRefused.load(); }
    // The Y texture's sampling filter now (GL_LINEAR or GL_NEAREST).
    GLint GetLumaFilter() const { return m_lumaFilter; }
    // The conversion the draws apply: that of the frame last uploaded.
    const YUVConversion& GetConversion() const { return m_conversion; }

    // True when the quad, placed by matrix (column-major, no perspective)
    // into viewport (x, y, width, height in pixels), maps a texture of
    // texWidth x texHeight one texel to one pixel with texel centres on
    // pixel centres, mirrored or turned by quarter turns at most.
    static bool MapsTexelsToPixels(const CQuadVertex quad[4], const float* matrix, const GLint viewport[4],
                                   int texWidth, int texHeight);

private:
    // Makes or refreshes one single-channel texture of width x height.
    static void UploadPlane(GLuint& texture, bool create, int width, int height, const uint8_t* pixels);

    std::mutex m_lock; // guards the copies, the frame fields and m_newFrame
    std::unique_ptr<uint8_t[]> m_y;
    std::unique_ptr<uint8_t[]> m_u;
    std::unique_ptr<uint8_t[]> m_v;
    int m_width = 0; // the frame's size
    int m_height = 0;
    CFrameInsets m_insets;            // the frame's own crop
    int m_matrix = kYUVMatrixUnknown; // the frame's colour description
    int m_range = kYUVRangeUnknown;
    bool m_newFrame = false;
    std::atomic<int> m_framesTaken{0};
    std::atomic<int> m_framesRefused{0};

    // Main thread only.
    GLuint m_yTexture = kGLNoName;
    GLuint m_uTexture = kGLNoName;
    GLuint m_vTexture = kGLNoName;
    int m_texWidth = 1; // the textures' (and the picture's) size
    int m_texHeight = 1;
    GLuint m_vbo = kGLNoName;
    CTQRect m_lastRect;
    int m_lastOrientation = kOrientUpright;
    CFrameInsets m_lastInsets;
    CQuadVertex m_quad[4] = {};
    GLint m_lumaFilter = GL_LINEAR; // the Y texture's filter
    YUVConversion m_conversion = MakeYUVConversion(kYUVMatrixUnknown, kYUVRangeUnknown, 1, 1);

    // Sets the Y texture's filter when it differs (texture bound on unit 0).
    void SetLumaFilter(GLint filter);
};
