// Decode time of a large PNG (with and without alpha) and a large JPEG by
// the viewer's decoders, beside libpng's and libjpeg's own plain decode of
// the same data into a plain buffer, in the same process. The images are
// made at start-up (2048 x 2048, smooth colour with noise, like a photo).
#include "tq_graphics/dibdc.h"
#include "tq_graphics/jpegdecode.h"
#include "tq_graphics/pngdecode.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

// The encoders and PlainPngDecode share this as width and height. PlainPngDecode does not read the
// height from the file, so the two sides must keep using the same value.
constexpr int kSide = 2048;

// Returns tightly packed rows of 3 or 4 bytes a pixel. The seed is fixed and advances once per
// pixel whatever the channel count, so both PNGs and the JPEG start from identical colour values
// on every run.
std::vector<uint8_t> MakePixels(int channels)
{
    std::vector<uint8_t> px(size_t(kSide) * kSide * channels);
    uint32_t seed = 1;
    for (int y = 0; y < kSide; y++) {
        for (int x = 0; x < kSide; x++) {
            seed = seed * 1664525 + 1013904223;
            // The top four bits give 0 to 15, so the noise is -8 to 7, shared by the three colours
            // of a pixel.
            int noise = int(seed >> 28) - 8;
            uint8_t* p = &px[(size_t(y) * kSide + x) * channels];
            // The clamp stops the byte cast from wrapping: at x = 0 with noise -8 the sum is -8,
            // which would become 248, a bright speck on the dark edge.
            p[0] = uint8_t(std::clamp((x * 255) / kSide + noise, 0, 255));
            p[1] = uint8_t(std::clamp((y * 255) / kSide + noise, 0, 255));
            p[2] = uint8_t(std::clamp(((x + y) * 127) / kSide + noise, 0, 255));
            if (channels == 4) {
                // Alpha follows the diagonal: 128 where x equals y, 1 at the bottom left (128 -
                // 127) and 255 at the top right, so nearly all pixels are partly transparent.
                p[3] = uint8_t(std::clamp(128 + (x - y) / 16, 0, 255));
            }
        }
    }
    return px;
}

void AppendPng(png_structp png, png_bytep data, size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A vector has nothing to flush, but the callback must be given: for a null one libpng may fall
// back to its stdio flush, which takes the io pointer for a FILE.
void NoFlush(png_structp)
{}

std::vector<uint8_t> EncodePng(int channels)
{
    std::vector<uint8_t> px = MakePixels(channels);
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back here. Aborting ends the run, so no half-written
    // image can reach a benchmark.
    if (setjmp(png_jmpbuf(png))) {
        std::abort();
    }
    png_set_write_fn(png, &out, AppendPng, NoFlush);
    png_set_IHDR(png, info, kSide, kSide, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSide; y++) {
        png_write_row(png, &px[size_t(y) * kSide * channels]);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> EncodeJpeg()
{
    std::vector<uint8_t> px = MakePixels(3);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard handler prints the message and exits the process on a fatal error, so no setjmp
    // is needed here.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // With a null buffer and size 0, libjpeg allocates and grows the buffer itself; the caller
    // must free it.
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after, or
    // this call would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &px[size_t(cinfo.next_scanline) * kSide * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // mem and memSize are final only after jpeg_finish_compress. Destroying the compressor does
    // not release mem, hence the separate free.
    std::vector<uint8_t> out(mem, mem + memSize);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

// The image is encoded on the first call and kept. The benchmarks fetch it before their loops, so
// encoding is never timed.
const std::vector<uint8_t>& PngRgba()
{
    static const std::vector<uint8_t> data = EncodePng(4);
    return data;
}

const std::vector<uint8_t>& PngRgb()
{
    static const std::vector<uint8_t> data = EncodePng(3);
    return data;
}

const std::vector<uint8_t>& Jpeg()
{
    static const std::vector<uint8_t> data = EncodeJpeg();
    return data;
}

// ---- baselines: the libraries on their own ----

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void ReadMemory(png_structp png, png_bytep out, size_t n)
{
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // pos never exceeds size, so the subtraction cannot wrap. With size 100 and pos 90, a request
    // for 20 fails because only 10 remain; png_error does not return.
    if (n > r->size - r->pos) {
        png_error(png, "short");
    }
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

// libpng reading the rows as they are stored into one buffer.
void PlainPngDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels)
{
    MemoryReader reader{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::abort();
    }
    png_set_read_fn(png, &reader, ReadMemory);
    png_read_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    // Only the first pass allocates; later passes find the size unchanged and reuse the memory.
    pixels.resize(rowBytes * kSide);
    std::vector<png_bytep> rows(kSide);
    for (int y = 0; y < kSide; y++) {
        rows[y] = &pixels[size_t(y) * rowBytes];
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
}

// libjpeg decoding to RGB, two lines a call, into one buffer.
void PlainJpegDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header picks a default output colour space, so the override must come after it and
    // before jpeg_start_decompress.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    size_t rowBytes = size_t(cinfo.output_width) * 3;
    pixels.resize(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[2] = {&pixels[cinfo.output_scanline * rowBytes],
                            &pixels[std::min(cinfo.output_scanline + 1, cinfo.output_height - 1) * rowBytes]};
        // libjpeg may return fewer lines than asked for, so the loop relies on output_scanline,
        // which the library advances.
        jpeg_read_scanlines(&cinfo, rows, std::min<JDIMENSION>(2, cinfo.output_height - cinfo.output_scanline));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

using ImageFile = const std::vector<uint8_t>& (*)();

void BM_PngPlain(benchmark::State& state, ImageFile image)
{
    const std::vector<uint8_t>& file = image();
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        PlainPngDecode(file, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_PngToDIB(benchmark::State& state, ImageFile image)
{
    const std::vector<uint8_t>& file = image();
    for (auto _ : state) {
        // Each pass also times the image's allocation and release, while the plain decode reuses
        // one buffer.
        std::unique_ptr<CAlphaDIB> dib(PNGToDIB(file.data(), file.size(), 0));
        if (!dib) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(dib->GetBits());
    }
}

void BM_JpegPlain(benchmark::State& state)
{
    const std::vector<uint8_t>& file = Jpeg();
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        PlainJpegDecode(file, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_JpegToDIB(benchmark::State& state)
{
    const std::vector<uint8_t>& file = Jpeg();
    for (auto _ : state) {
        std::unique_ptr<CTQDibDC> dib(JPEGToDIB(file.data(), file.size()));
        if (!dib) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(dib->GetBits());
    }
}

BENCHMARK_CAPTURE(BM_PngPlain, rgba, &PngRgba)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngToDIB, rgba, &PngRgba)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngPlain, rgb, &PngRgb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PngToDIB, rgb, &PngRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegToDIB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
