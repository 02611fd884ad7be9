#include "tq_graphics/pngdecode.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// libpng allocates a chunk's buffer from the chunk's length field before
// it reads the chunk, so a few bytes could ask for 2 GiB. No buffer libpng
// needs is larger than the data (chunks) or a few rows (at most
// kPngMaxSide x 8 bytes each) plus this headroom, which also leaves room for
// the ancillary chunks it decompresses (text, colour profiles); a larger
// request fails the decode as out of memory.
constexpr size_t kPngAllocHeadroom = size_t(1) << 20;

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Everything one decode allocates. libpng leaves the decoding frame by a
// long jump on any error, so what must be freed lives here and is freed by
// the caller whichever way the decode ended.
struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngSource source{};
    CAlphaDIB* dib = nullptr;
    uint8_t* temp = nullptr;
    png_bytep* rows = nullptr;
    bool hasAlpha = false;
};

// libpng asks for exact byte counts; data that runs out is an error, never
// a partly filled request.
void ReadFromMemory(png_structp png, png_bytep out, size_t n)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > source->size - source->pos) {
        png_error(png, "data ended early");
    }
    std::memcpy(out, source->data + source->pos, n);
    source->pos += n;
}

png_voidp AllocateForPng(png_structp png, png_alloc_size_t n)
{
    const auto* limit = static_cast<const size_t*>(png_get_mem_ptr(png));
    if (limit != nullptr && n > *limit) {
        DebugTraceError("PNG: %zu bytes asked for, at most %zu\n", size_t(n), *limit);
        return nullptr;
    }
    return std::malloc(n);
}

void FreeForPng(png_structp, png_voidp p)
{
    std::free(p);
}

// libpng would print to standard error; route both to the traces.
void OnPngError(png_structp png, png_const_charp message)
{
    DebugTraceError("PNG: %s\n", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp message)
{
    DebugTrace("PNG warning: %s\n", message);
}

// Opaque rows (1, 2 or 3 bytes a pixel after the transforms) to red, green,
// blue, 255. Two bytes are grey and alpha; the alpha is not kept.
void ExpandOpaqueRow(const uint8_t* src, uint32_t* dst, int width, int channels)
{
    switch (channels) {
    case 1:
    case 2:
        for (int x = 0; x < width; x++, src += channels) {
            uint32_t v = src[0];
            dst[x] = 0xFF000000u | v << 16 | v << 8 | v;
        }
        break;
    case 3:
        for (int x = 0; x < width; x++, src += 3) {
            dst[x] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
        }
        break;
    default: // 4: the first three samples
        for (int x = 0; x < width; x++, src += 4) {
            dst[x] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
        }
        break;
    }
}

// Runs the libpng calls. No object with a destructor may live in this frame.
bool RunPng(PngJob* job)
{
    png_structp png = job->png;
    png_infop info = job->info;
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, &job->source, ReadFromMemory);
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_set_gray_to_rgb(png);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (width < 1 || width > png_uint_32(kPngMaxSide) || height < 1 || height > png_uint_32(kPngMaxSide)) {
        DebugTraceError("PNG: %u x %u outside 1..%d\n", unsigned(width), unsigned(height), kPngMaxSide);
        return false;
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand(png);
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_expand(png);
    }
    // The pixels hold 8 bits a channel; 16-bit samples keep their high byte.
    if (depth == 16) {
        png_set_strip_16(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    int channels = png_get_channels(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    if (png_get_bit_depth(png, info) != 8 || channels < 1 || channels > 4 ||
        rowBytes != size_t(width) * size_t(channels)) {
        DebugTraceError("PNG: %d channels of %d bits, %zu bytes a row for width %u\n", channels,
                        png_get_bit_depth(png, info), rowBytes, unsigned(width));
        ReportAssert("pngdecode", 120, 1);
        return false;
    }
    // Alpha comes from the colour type, or from a palette's transparency
    // chunk (the palette then expands to four channels).
    job->hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || (colourType == PNG_COLOR_TYPE_PALETTE && channels == 4);

    job->dib = new (std::nothrow) CAlphaDIB(int(width), int(height));
    if (job->dib == nullptr || !job->dib->IsValid()) {
        return false;
    }
    job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (job->rows == nullptr) {
        return false;
    }
    uint32_t* bits = job->dib->GetBits();
    size_t stride = size_t(job->dib->GetStride());
    if (job->hasAlpha) {
        // Straight into the image rows: four bytes a pixel fit the stride.
        if (channels != 4 || rowBytes > stride * 4) {
            ReportAssert("pngdecode", 140, 1);
            return false;
        }
        for (png_uint_32 y = 0; y < height; y++) {
            job->rows[y] = reinterpret_cast<png_bytep>(bits + y * stride);
        }
        png_read_image(png, job->rows);
        return true;
    }

    job->temp = static_cast<uint8_t*>(std::malloc(rowBytes * height));
    if (job->temp == nullptr) {
        DebugTraceError("PNG: cannot allocate %zu bytes\n", rowBytes * height);
        return false;
    }
    for (png_uint_32 y = 0; y < height; y++) {
        job->rows[y] = job->temp + y * rowBytes;
    }
    png_read_image(png, job->rows);
    for (png_uint_32 y = 0; y < height; y++) {
        ExpandOpaqueRow(job->rows[y], bits + y * stride, int(width), channels);
    }
    return true;
}

} // namespace

CAlphaDIB* PNGToDIB(const uint8_t* data, size_t size, int options)
{
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        return nullptr;
    }
    PngJob job;
    size_t allocLimit = size + kPngAllocHeadroom;
    job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning, &allocLimit,
                                       AllocateForPng, FreeForPng);
    if (job.png == nullptr) {
        return nullptr;
    }
    job.info = png_create_info_struct(job.png);
    if (job.info == nullptr) {
        png_destroy_read_struct(&job.png, nullptr, nullptr);
        return nullptr;
    }
    job.source = PngSource{data, size, 8};

    bool ok = RunPng(&job);

    png_destroy_read_struct(&job.png, &job.info, nullptr);
    std::free(job.rows);
    std::free(job.temp);
    if (!ok) {
        delete job.dib;
        return nullptr;
    }
    if (job.hasAlpha && (options & kPngStraightAlpha) == 0) {
        job.dib->PremultiplyAlpha();
    }
    return job.dib;
}

CDIBDC32* LoadPNG(const uint8_t* data, size_t size)
{
    return NewStoredImage(PNGToDIB(data, size, 0));
}
