// Stored images and primitives.
//
// CDIBDC32 is the image the image store keeps for every picture the
// controller sends. It starts as a software DIB made by a decoder on the
// message thread and becomes a GL texture the first time the main thread
// draws it (GetGLDIB); the DIB is freed then, so size variants, opaque
// bounds and hit masks must be made before the image is first drawn.
//
// CDIBPrimitive is an entry of the store's primitive table: two ECF shape
// maps with shading parameters, from which the controller asks for images
// in several colours and heights (ECF2) without sending pixels again.
//
// Threads: an image is built on the message thread and handed to the store;
// afterwards references are taken and dropped on the main thread and under
// the render lock (the count is a plain int, the store's initial reference
// included). GetGLDIB and the final Release run on the main thread with the
// GL context current, since they make and delete the texture. Primitives
// are used only on the thread that handles the image-store messages.
#pragma once

#include "tq_core/util/tqrect.h"

#include <cstddef>
#include <cstdint>

class CAlphaDIB;
class CGLDIB;
class CShadeDIB;
class CTQDibDC;
class CTQMSG;

class CDIBDC32 {
public:
    static constexpr int kKeyBytes = 16;

    // One row's opaque span, inclusive. A row without opaque pixels holds
    // first = last = width.
    struct Span {
        uint32_t first;
        uint32_t last;
    };

    // Takes ownership of the DIB (which may be null: the image then has no
    // pixels and no size). Id, flags, position and size variant 0; one
    // reference; opaque bounds the whole image; key zero; no hit mask.
    explicit CDIBDC32(CTQDibDC* dib);
    virtual ~CDIBDC32();
    CDIBDC32(const CDIBDC32&) = delete;
    CDIBDC32& operator=(const CDIBDC32&) = delete;

    int AddRef();
    // Drops a reference; the last one deletes the image (and its texture:
    // main thread only once the image has been drawn).
    int Release();
    int GetRefCount() const { return m_refCount; }

    // The texture, made from the DIB on the first call, after which the DIB
    // is deleted. Null when neither exists. Main thread, context current.
    CGLDIB* GetGLDIB();
    // The pixels until the texture exists; null afterwards.
    CTQDibDC* GetDIB() const { return m_dib; }

    // A new image whose longer side is `size`, resampled from the DIB, with
    // this image's id and size variant `size` (flags and position 0). Null
    // when the image already fits in size x size or its DIB is gone.
    CDIBDC32* CreateScaled(int size);
    void SetSizeVariant(int size) { m_sizeVariant = size; }
    bool IsSizeVariant(int size) const { return m_sizeVariant == size; }
    int GetSizeVariant() const { return m_sizeVariant; }

    // Bounds of the pixels whose alpha is at least 16; nothing happens once
    // the DIB is gone. A fully transparent image keeps the defaults of the
    // scan, (0, 0, width + 1, height + 1).
    void ComputeOpaqueBounds();
    const CTQRect& GetOpaqueBounds() const { return m_opaqueBounds; }
    // Per-row spans of the pixels whose alpha is not 0; nothing happens once
    // the DIB is gone.
    void BuildHitMask();
    // True without a hit mask; otherwise true when the row exists and x
    // lies within its span (x compared unsigned: a negative x never hits).
    bool HitTest(int x, int row) const;
    int GetSpanCount() const { return m_spanCount; }
    const Span* GetSpans() const { return m_spans; }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

    uint32_t GetId() const { return m_id; }
    void SetId(uint32_t id) { m_id = id; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    int32_t GetX() const { return m_x; }
    int32_t GetY() const { return m_y; }
    void SetPosition(int32_t x, int32_t y)
    {
        m_x = x;
        m_y = y;
    }
    const uint8_t* GetKey() const { return m_key; }
    void SetKey(const uint8_t* key);

private:
    CTQDibDC* m_dib = nullptr;
    CGLDIB* m_texture = nullptr;
    int m_sizeVariant = 0;
    uint32_t m_id = 0;
    uint32_t m_flags = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int m_refCount = 1;
    int m_width = 0;
    int m_height = 0;
    CTQRect m_opaqueBounds;
    uint8_t m_key[kKeyBytes] = {};
    Span* m_spans = nullptr;
    int m_spanCount = 0;
};

// The decoders' last step: a new stored image that owns `dib`, with one
// reference held by the caller. Null for a null DIB, and when the image
// cannot be allocated (the DIB is deleted then).
CDIBDC32* NewStoredImage(CTQDibDC* dib);

class CDIBPrimitive {
public:
    // The four u32 ahead of the shapes in the primitive data.
    static constexpr size_t kDataHeaderBytes = 16;
    enum : uint32_t {
        kShadeFlat = 0x10, // flat shading instead of the colour ramp
    };

    CDIBPrimitive() = default;
    virtual ~CDIBPrimitive();
    CDIBPrimitive(const CDIBPrimitive&) = delete;
    CDIBPrimitive& operator=(const CDIBPrimitive&) = delete;

    // Reads the primitive data of message 20173 (little-endian):
    //   u32 length A, u32 length B, u32 width, u32 default height,
    //   length A bytes of ECF shape A, length B bytes of ECF shape B.
    // False when the parts do not fit the size, a side is out of range or
    // a shape does not decode; the primitive is then unusable.
    bool Load(const uint8_t* data, size_t size);
    // The shading parameters that follow the data in message 20173.
    void ReadShading(CTQMSG& msg);
    // A new image of (width, height), or of the default height when height
    // is 0 or less: shape B copied, shape A shaded and glossed over it.
    // Null when the size is out of range. The caller owns the result.
    CAlphaDIB* Render(uint32_t startColour, uint32_t endColour, int alpha, int height);

    int GetWidth() const { return m_width; }
    int GetDefaultHeight() const { return m_defaultHeight; }
    const CShadeDIB* GetShapeA() const { return m_shapeA; }
    const CShadeDIB* GetShapeB() const { return m_shapeB; }
    int16_t GetOriginX() const { return m_originX; }
    int16_t GetOriginY() const { return m_originY; }
    uint16_t GetSpareValue() const { return m_spare; }
    uint32_t GetShadingFlags() const { return m_shadingFlags; }
    const uint16_t* GetGloss() const { return m_gloss; }

    uint32_t GetId() const { return m_id; }
    void SetId(uint32_t id) { m_id = id; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetX() const { return m_x; }
    uint32_t GetY() const { return m_y; }
    void SetPosition(uint32_t x, uint32_t y)
    {
        m_x = x;
        m_y = y;
    }

private:
    // Decodes one ECF shape; null when it does not decode.
    static CShadeDIB* LoadShape(const uint8_t* data, size_t size);

    int m_width = 0;
    int m_defaultHeight = 0;
    CShadeDIB* m_shapeA = nullptr;
    CShadeDIB* m_shapeB = nullptr;
    int16_t m_originX = 0;
    int16_t m_originY = 0;
    uint16_t m_spare = 0;
    uint32_t m_shadingFlags = 0;
    uint16_t m_gloss[4] = {};
    uint32_t m_id = 0;
    uint32_t m_flags = 0;
    uint32_t m_x = 0;
    uint32_t m_y = 0;
};

// The part of the image store's primitive table that the ECF2 loader
// needs. The store owns the table and implements this.
class CPrimitiveTable {
public:
    virtual ~CPrimitiveTable() = default;
    // The first primitive in table order with that id, or null.
    virtual CDIBPrimitive* FindPrimitive(uint32_t id) = 0;
};

// The image store's ECF1 loader: a premultiplied CAlphaDIB of the ECF
// header's size wrapped in a new stored image; null (traced "Error in
// LoadECF1") when the data does not decode.
CDIBDC32* LoadECF1(const uint8_t* data, size_t size);

// Size of the ECF2 image data: five little-endian u32 (primitive id, start
// colour, end colour, alpha, height).
constexpr size_t kECF2DataBytes = 20;

// The image store's ECF2 loader: renders the named primitive, premultiplies
// it and wraps it in a new stored image. Null (traced "Error in LoadECF2:1"
// for an unknown id, ":2" when nothing renders) otherwise.
CDIBDC32* LoadECF2(const uint8_t* data, size_t size, CPrimitiveTable& table);
