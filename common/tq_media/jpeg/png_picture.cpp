#include "tq_media/jpeg/png_picture.h"

#include "tq_graphics/dibdc.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/pngdecode.h"

#include <new>

namespace {

// PNG colour type 3 (palette), read from the header chunk, which the
// signature check of the decode has already found at its place.
bool IsPalettePicture(const uint8_t* data, size_t length)
{
    constexpr size_t kColourTypeOffset = 8 + 4 + 4 + 4 + 4 + 1; // signature, length, "IHDR", sides, depth
    return length > kColourTypeOffset && data[12] == 'I' && data[13] == 'H' && data[14] == 'D' && data[15] == 'R' &&
           data[kColourTypeOffset] == 3;
}

} // namespace

CRGBDIB* DecodePNG(const uint8_t* data, size_t length, CRGBDIB* target)
{
    const bool palette = IsPalettePicture(data, length);
    CAlphaDIB* dib = PNGToDIB(data, length, palette ? kPngStraightAlpha : 0);
    if (dib == nullptr)
        return nullptr;
    if (palette) {
        // The transparency chunk's alpha is dropped: the colour stays.
        uint32_t* bits = dib->GetBits();
        const size_t count = static_cast<size_t>(dib->GetStride()) * static_cast<size_t>(dib->GetHeight());
        for (size_t i = 0; i < count; ++i)
            bits[i] |= 0xFF000000u;
        dib->SetAlphaFlags(0);
    }
    CRGBDIB* object = target;
    if (object == nullptr) {
        object = new (std::nothrow) CRGBDIB;
        if (object == nullptr) {
            delete dib;
            return nullptr;
        }
    }
    object->SetDIB(dib);
    return object;
}
