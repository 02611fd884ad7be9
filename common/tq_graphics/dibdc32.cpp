/*
 * Turns picture data from the controller into reference-counted images and answers size, bounds
 * and hit questions about them. LoadECF1 decodes pixels directly, while LoadECF2 looks up a
 * primitive and has Render compose a fresh image from its shape maps; both premultiply the result
 * and pass it to NewStoredImage, which takes ownership. A stored image holds its pixels in m_dib
 * until GetGLDIB trades them for m_texture. CreateScaled, ComputeOpaqueBounds and BuildHitMask
 * read m_dib, so they have to run before that trade, but the bounds and spans they leave behind
 * outlast it. A primitive needs Load and then ReadShading before Render gives its intended look.
 */
#include "tq_graphics/dibdc32.h"

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/ecf.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/shadedib.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

using tqbytes::GetLE32;

// A pixel counts as visible for the opaque bounds when the top four bits of
// its alpha are not all 0 (alpha 16 or more): faint anti-aliasing fringes do
// not widen the bounds that layout uses.
bool Visible(uint32_t pixel)
{
    // Alpha 15 (0x0F) gives a zero top nibble and is ignored; alpha 16 (0x10) is the first that
    // counts.
    return (pixel & 0xF0000000u) != 0;
}

} // namespace

// --- CDIBDC32 ---

CDIBDC32::CDIBDC32(CTQDibDC* dib) : m_dib(dib)
{
    // The sizes are copied because the DIB is deleted once the texture exists. Width is the
    // requested one, without the stride padding, while height is the buffer height, which the row
    // scans below also use.
    if (m_dib != nullptr) {
        m_width = m_dib->GetWidth();
        m_height = m_dib->GetDY();
    }
    m_opaqueBounds = CTQRect(0, 0, m_width, m_height);
}

CDIBDC32::~CDIBDC32()
{
    // Other holders of the texture keep it alive through its own count.
    if (m_texture != nullptr)
        m_texture->Release();
    // After GetGLDIB has run m_dib is null, and without a hit mask m_spans is null; deleting
    // either is then a no-op.
    delete m_dib;
    delete[] m_spans;
}

int CDIBDC32::AddRef()
{
    return ++m_refCount;
}

int CDIBDC32::Release()
{
    // The count goes into a local because the member no longer exists after "delete this".
    int count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

CGLDIB* CDIBDC32::GetGLDIB()
{
    if (m_texture == nullptr && m_dib != nullptr) {
        // The texture must be built before the DIB is deleted, and it may not keep a pointer to
        // the DIB, which is gone two lines later.
        m_texture = new CGLDIB(m_dib, 0);
        delete m_dib;
        m_dib = nullptr;
    }
    return m_texture;
}

CDIBDC32* CDIBDC32::CreateScaled(int size)
{
    // Only shrinking is done: the request is refused when both sides already fit. A 400 x 100
    // image with size 50 becomes 50 x 12, since 100 * 50 / 400 truncates to 12.
    if (m_dib == nullptr || size < 1 || (size >= m_width && size >= m_height))
        return nullptr;
    int64_t newWidth;
    int64_t newHeight;
    if (m_width > m_height) {
        newWidth = size;
        newHeight = static_cast<int64_t>(m_height) * size / m_width;
    } else {
        newHeight = size;
        newWidth = static_cast<int64_t>(m_width) * size / m_height;
    }
    // A very long, thin image would round its short side to nothing; keep
    // one pixel of it.
    newWidth = std::max<int64_t>(newWidth, 1);
    // For example, 1000 x 2 with size 100 gives a height of 2 * 100 / 1000 = 0, raised here to 1.
    newHeight = std::max<int64_t>(newHeight, 1);

    CTQDibDC* scaled = m_dib->CreateResampled(static_cast<int>(newWidth), static_cast<int>(newHeight), 0);
    // A null result from the resampling needs no check here, because NewStoredImage passes null
    // through. It also deletes the scaled DIB if the wrapper cannot be allocated.
    CDIBDC32* variant = NewStoredImage(scaled);
    if (variant == nullptr)
        return nullptr;
    variant->m_id = m_id;
    variant->m_sizeVariant = size;
    return variant;
}

void CDIBDC32::ComputeOpaqueBounds()
{
    if (m_dib == nullptr || !m_dib->IsValid())
        return;
    // Limits the scan to real columns, so padding pixels at the end of a row cannot widen the
    // bounds.
    const int width = std::min(m_width, m_dib->GetStride());
    const int height = m_dib->GetDY();
    const uint32_t* bits = m_dib->GetBits();
    const size_t stride = static_cast<size_t>(m_dib->GetStride());
    auto columnVisible = [&](int x) {
        for (int y = 0; y < height; ++y)
            if (Visible(bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]))
                return true;
        return false;
    };
    auto rowVisible = [&](int y) {
        const uint32_t* row = bits + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x)
            if (Visible(row[x]))
                return true;
        return false;
    };

    // Each edge is searched from its own side inwards and stops at the first visible column or
    // row. The starting values survive only when no pixel is visible.
    int right = width;
    for (int x = width - 1; x >= 0; --x)
        if (columnVisible(x)) {
            right = x;
            break;
        }
    int left = 0;
    for (int x = 0; x < width; ++x)
        if (columnVisible(x)) {
            left = x;
            break;
        }
    int bottom = height;
    for (int y = height - 1; y >= 0; --y)
        if (rowVisible(y)) {
            bottom = y;
            break;
        }
    int top = 0;
    for (int y = 0; y < height; ++y)
        if (rowVisible(y)) {
            top = y;
            break;
        }
    // The edges found are inclusive, hence the + 1: visible columns 3 to 10 give a width of 8.
    m_opaqueBounds = CTQRect(left, top, right - left + 1, bottom - top + 1);
}

void CDIBDC32::BuildHitMask()
{
    if (m_dib == nullptr || !m_dib->IsValid())
        return;
    // The old mask is dropped and the count zeroed before the allocation, so if new throws, the
    // image is left in the consistent "no mask" state that HitTest accepts.
    delete[] m_spans;
    m_spans = nullptr;
    m_spanCount = 0;

    const int width = std::min(m_width, m_dib->GetStride());
    const int height = m_dib->GetDY();
    m_spans = new Span[static_cast<size_t>(height)];
    m_spanCount = height;
    const uint32_t* bits = m_dib->GetBits();
    const size_t stride = static_cast<size_t>(m_dib->GetStride());
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = bits + static_cast<size_t>(y) * stride;
        Span span = {static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_width)};
        // Any nonzero alpha counts here, unlike the threshold of 16 used for the bounds, so faint
        // edge pixels can still be hit. Only the outermost pixels are kept: opaque pixels at
        // columns 2 and 7 give the span 2 to 7, and a transparent gap at column 5 hits too.
        for (int x = 0; x < width; ++x)
            if ((row[x] & 0xFF000000u) != 0) {
                span.first = static_cast<uint32_t>(x);
                break;
            }
        // Runs only when the first scan found a pixel, so this backward scan is certain to find
        // one as well, at worst the same pixel.
        if (span.first != static_cast<uint32_t>(m_width))
            for (int x = width - 1; x >= 0; --x)
                if ((row[x] & 0xFF000000u) != 0) {
                    span.last = static_cast<uint32_t>(x);
                    break;
                }
        m_spans[y] = span;
    }
}

bool CDIBDC32::HitTest(int x, int row) const
{
    if (m_spanCount == 0)
        return true;
    if (row < 0 || row >= m_spanCount)
        return false;
    const uint32_t ux = static_cast<uint32_t>(x);
    return m_spans[row].first <= ux && ux <= m_spans[row].last;
}

void CDIBDC32::SetKey(const uint8_t* key)
{
    // A null key resets the stored one to zeros; otherwise the caller must supply at least
    // kKeyBytes readable bytes.
    if (key == nullptr)
        std::memset(m_key, 0, sizeof(m_key));
    else
        std::memcpy(m_key, key, sizeof(m_key));
}

CDIBDC32* NewStoredImage(CTQDibDC* dib)
{
    if (dib == nullptr)
        return nullptr;
    // The nothrow form turns a failed allocation into null, so the DIB can be deleted here.
    // Ownership therefore passes in every case, and callers must not touch the DIB after the call.
    CDIBDC32* image = new (std::nothrow) CDIBDC32(dib);
    if (image == nullptr)
        delete dib;
    return image;
}

// --- CDIBPrimitive ---

CDIBPrimitive::~CDIBPrimitive()
{
    delete m_shapeA;
    delete m_shapeB;
}

CShadeDIB* CDIBPrimitive::LoadShape(const uint8_t* data, size_t size)
{
    int width = 0;
    int height = 0;
    if (!ReadECFHeader(data, size, width, height))
        return nullptr;
    CShadeDIB* shape = new CShadeDIB(width, height, 0);
    // The shape takes its size from its own ECF header, not from the primitive's width and height.
    // A partly decoded shape is deleted, never returned.
    if (!shape->IsValid() || !DecodeECF(shape->GetBits(), shape->GetStride(), data, size)) {
        delete shape;
        return nullptr;
    }
    return shape;
}

bool CDIBPrimitive::Load(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < kDataHeaderBytes) {
        DebugTraceError("LoadPrimitive: %zu bytes, the header needs %zu\n", size, kDataHeaderBytes);
        return false;
    }
    // Lengths are widened to 64 bits to match the remaining size they are compared with.
    const uint64_t lengthA = GetLE32(data);
    const uint64_t lengthB = GetLE32(data + 4);
    const uint32_t width = GetLE32(data + 8);
    const uint32_t height = GetLE32(data + 12);
    // A primitive is loaded once; anything from an earlier load goes.
    delete m_shapeA;
    delete m_shapeB;
    m_shapeA = nullptr;
    m_shapeB = nullptr;
    const uint64_t remaining = size - kDataHeaderBytes;
    // The order of the tests matters: the subtraction is evaluated only once lengthA is known to
    // fit, so it cannot wrap. With 100 bytes remaining, lengths 60 and 50 fail because 50 > 40.
    // Surplus bytes after shape B are accepted.
    if (lengthA > remaining || lengthB > remaining - lengthA) {
        DebugTraceError("LoadPrimitive: shapes of %llu and %llu bytes, %llu remain\n",
                        static_cast<unsigned long long>(lengthA), static_cast<unsigned long long>(lengthB),
                        static_cast<unsigned long long>(remaining));
        return false;
    }
    // A default height of 0 is let through; such a primitive renders only when Render is given an
    // explicit height.
    if (width < 1 || width > static_cast<uint32_t>(kMaxDibSide) || height > static_cast<uint32_t>(kMaxDibSide)) {
        DebugTraceError("LoadPrimitive: size %u x %u outside 1..%d\n", width, height, kMaxDibSide);
        return false;
    }
    m_width = static_cast<int>(width);
    m_defaultHeight = static_cast<int>(height);

    const uint8_t* shapes = data + kDataHeaderBytes;
    // A length of 0 means the shape is absent, which is valid for either one; Render copes with a
    // null shape.
    if (lengthA > 0) {
        m_shapeA = LoadShape(shapes, static_cast<size_t>(lengthA));
        if (m_shapeA == nullptr)
            return false;
    }
    if (lengthB > 0) {
        m_shapeB = LoadShape(shapes + lengthA, static_cast<size_t>(lengthB));
        if (m_shapeB == nullptr)
            return false;
    }
    return true;
}

void CDIBPrimitive::ReadShading(CTQMSG& msg)
{
    // The reads consume the message in sequence, so their order is the wire layout and must not
    // change. The origins are signed: 0xFFFF becomes -1.
    m_originX = static_cast<int16_t>(msg.GetU16());
    m_originY = static_cast<int16_t>(msg.GetU16());
    m_spare = static_cast<uint16_t>(msg.GetS16());
    m_shadingFlags = msg.GetU32();
    for (uint16_t& g : m_gloss)
        g = static_cast<uint16_t>(msg.GetS16());
    msg.GetS16(); // sent by the controller, not used
}

CAlphaDIB* CDIBPrimitive::Render(uint32_t startColour, uint32_t endColour, int alpha, int height)
{
    const int h = height > 0 ? height : m_defaultHeight;
    if (m_width < 1 || h < 1 || h > kMaxDibSide) {
        DebugTraceError("Render primitive 0x%08X: size %d x %d refused\n", m_id, m_width, h);
        return nullptr;
    }
    // The shapes outlive this call and are reused by later renders, so the height is set every
    // time, with 0 standing for "none requested", rather than leaving an earlier request in place.
    const int shapeHeight = height > 0 ? height : 0;
    if (m_shapeA != nullptr)
        m_shapeA->SetHeight(shapeHeight);
    if (m_shapeB != nullptr)
        m_shapeB->SetHeight(shapeHeight);

    CAlphaDIB* dib = new CAlphaDIB(m_width, h);
    if (!dib->IsValid()) {
        delete dib;
        return nullptr;
    }
    // The DIB is created without kAlphaPremultiplied, so its transparent start is set explicitly.
    // Pixels that no shape covers stay at alpha 0, and a primitive without shapes yields a fully
    // transparent image.
    dib->Clear(0);

    if (m_shapeB != nullptr) {
        // The grey image covers shape A's area; without shape A it is copied
        // at its own size.
        const CShadeDIB* extent = m_shapeA != nullptr ? m_shapeA : m_shapeB;
        // Copied first because the shading and gloss of shape A go on top of it.
        m_shapeB->CopyGreyTo(dib, m_originX, m_originY, 0, 0, extent->GetWidth(), extent->GetDY());
    }
    if (m_shapeA != nullptr) {
        const int mode = static_cast<int>(m_shadingFlags);
        if ((m_shadingFlags & kShadeFlat) != 0)
            m_shapeA->ShadeFlat(dib, m_originX, m_originY, m_spare, 0, mode, alpha, 16);
        else
            m_shapeA->ShadeWithRamp(dib, m_originX, m_originY, m_spare, startColour, endColour, mode, alpha, 16);
        m_shapeA->AddGloss(dib, m_originX, m_originY, m_gloss[0], m_gloss[1], m_gloss[2], m_gloss[3]);
    }
    return dib;
}

// --- ECF1 and ECF2 ---

CDIBDC32* LoadECF1(const uint8_t* data, size_t size)
{
    int width = 0;
    int height = 0;
    if (!ReadECFHeader(data, size, width, height)) {
        DebugTraceError("Error in LoadECF1\n");
        return nullptr;
    }
    CAlphaDIB* dib = new CAlphaDIB(width, height);
    if (!dib->IsValid() || !DecodeECF(dib->GetPixelPtr(0, 0), dib->GetStride(), data, size)) {
        DebugTraceError("Error in LoadECF1\n");
        delete dib;
        return nullptr;
    }
    // Must follow the decoding, which fills in the colours and alpha. The DIB was created with
    // alpha flags 0, so this call really converts the pixels.
    dib->PremultiplyAlpha();
    return NewStoredImage(dib);
}

CDIBDC32* LoadECF2(const uint8_t* data, size_t size, CPrimitiveTable& table)
{
    if (data == nullptr || size < kECF2DataBytes) {
        DebugTraceError("LoadECF2: %zu bytes, expected %zu\n", size, kECF2DataBytes);
        return nullptr;
    }
    const uint32_t id = GetLE32(data);
    const uint32_t start = GetLE32(data + 4);
    const uint32_t end = GetLE32(data + 8);
    const int alpha = static_cast<int>(GetLE32(data + 12));
    // A value with the top bit set turns negative and, like 0, makes Render use the default
    // height; 9000 is refused there as above kMaxDibSide.
    const int height = static_cast<int>(GetLE32(data + 16));

    CDIBPrimitive* primitive = table.FindPrimitive(id);
    if (primitive == nullptr) {
        DebugTraceError("Error in LoadECF2:1\n");
        return nullptr;
    }
    CAlphaDIB* dib = primitive->Render(start, end, alpha, height);
    if (dib == nullptr) {
        DebugTraceError("Error in LoadECF2:2\n");
        return nullptr;
    }
    // Render returned a new image, so premultiplying it leaves the table's primitive ready for the
    // next request with other colours.
    dib->PremultiplyAlpha();
    return NewStoredImage(dib);
}
