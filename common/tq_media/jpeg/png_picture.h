// PNG pictures pushed by the controller, decoded from memory into the RGB
// render object that shows them.
//
// Grey and RGB pictures come out opaque; grey-alpha and RGBA ones keep
// their alpha, premultiplied. A palette picture with a transparency chunk
// comes out opaque (its colours as the palette gives them), as the
// controller's pictures have always been shown. 16-bit samples keep their
// high byte; sides are limited to 1..kPngMaxSide.
//
// Threads: any thread (the render object takes the bitmap under its lock).
#pragma once

#include <cstddef>
#include <cstdint>

class CRGBDIB;

// The picture in target (or in a new CRGBDIB with one reference, when
// target is null), which is returned; null on failure, target untouched.
CRGBDIB* DecodePNG(const uint8_t* data, size_t length, CRGBDIB* target);
