/*
 * Decodes a built-in PNG into four-byte pixels and hands them to the window layer by move. A
 * missing or undecodable image is only traced, and the looks are then handed over without an icon.
 */
#include "kestrel_ts_opengl/window_dress.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gfx/gl_window.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/graphstore/resources.h"
#include "tq_graphics/pngdecode.h"

namespace {

constexpr int kIconResource = 100;

void AddIcon(GfxWindowLooks* looks)
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!FindPNGResource(kIconResource, &data, &size)) {
        DebugTraceError("window: no icon resource %d\n", kIconResource);
        return;
    }
    // Straight alpha: the window system blends the icon itself.
    std::unique_ptr<CAlphaDIB> dib(PNGToDIB(data, size, kPngStraightAlpha));
    if (dib == nullptr) {
        DebugTraceError("window: the icon resource cannot be decoded\n");
        return;
    }
    const int width = dib->GetWidth();
    const int height = dib->GetHeight();
    // The decoder's rows may be wider than the image; the icon's are not.
    looks->iconRgba.resize(size_t(width) * size_t(height) * 4);
    // Row by row, so padding is left behind: at width 3, row 2 lands at byte 24 and takes 12
    // bytes.
    for (int y = 0; y < height; ++y)
        std::memcpy(&looks->iconRgba[size_t(y) * size_t(width) * 4], dib->GetPixelPtr(0, y), size_t(width) * 4);
    // Reached only once the pixels are in, so an early return leaves size and pixels alike
    // untouched.
    looks->iconWidth = width;
    looks->iconHeight = height;
}

} // namespace

void DressMainWindow()
{
    GfxWindowLooks looks;
    AddIcon(&looks);
    GfxSetWindowLooks(std::move(looks));
}
