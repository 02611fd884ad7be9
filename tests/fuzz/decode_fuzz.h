// The entry functions of the decoder, ECF and resource-cache fuzz programs.
// The fuzz programs call them on generated inputs; the corpus replay test
// (tests/corpus/corpus_replay_test.cpp) calls them on every committed
// corpus file, under the sanitizers of the test build.
#pragma once

#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqfile.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/ecf.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/jpegdecode.h"
#include "tq_graphics/pngdecode.h"
#include "tq_graphics/rescache.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace decodefuzz {

// Reads every pixel of the buffer, so that a buffer smaller than its sizes
// say shows up under the address sanitizer.
inline uint32_t TouchPixels(const CTQDibDC* dib)
{
    uint32_t sum = 0;
    if (dib != nullptr && dib->IsValid()) {
        for (int y = 0; y < dib->GetDY(); y++) {
            const uint32_t* row = dib->GetBits() + ptrdiff_t(y) * dib->GetStride();
            for (int x = 0; x < dib->GetStride(); x++) {
                sum += row[x];
            }
        }
    }
    return sum;
}

// A GIF file, or (when the data does not start with "GI") a bare LZW code
// stream: 4 bytes of parameters, then the codes.
inline void Gif(const uint8_t* data, size_t size)
{
    if (size >= 2 && data[0] == 'G' && data[1] == 'I') {
        std::unique_ptr<CTQDibDC> withAlpha(GIFToDIB(data, size, 1));
        TouchPixels(withAlpha.get());
        std::unique_ptr<CTQDibDC> plain(GIFToDIB(data, size, 0));
        TouchPixels(plain.get());
        return;
    }
    if (size < 4) {
        return;
    }
    int minCodeSize = 1 + data[0] % 9; // 1..9: the refused sizes too
    int width = 1 + data[1];
    int height = 1 + data[2];
    int stride = (width + 3) / 4 * 4;
    std::vector<uint8_t> out(size_t(stride) * size_t(height));
    DecodeGIFLZW(data + 4, size - 4, out.data(), minCodeSize, stride, width, height, (data[3] & 1) != 0);
}

// The chunks' check sums are set right first: random changes would nearly
// all fail them, and the decoder code behind the check would never run.
inline void Png(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> png(data, data + size);
    for (size_t pos = 8; pos + 12 <= png.size();) {
        uint32_t length =
            uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        if (length > png.size() - pos - 12) {
            break;
        }
        uint32_t crc = uint32_t(crc32(0, &png[pos + 4], uInt(length + 4)));
        png[pos + 8 + length] = uint8_t(crc >> 24);
        png[pos + 9 + length] = uint8_t(crc >> 16);
        png[pos + 10 + length] = uint8_t(crc >> 8);
        png[pos + 11 + length] = uint8_t(crc);
        pos += 12 + length;
    }
    std::unique_ptr<CAlphaDIB> dib(PNGToDIB(png.data(), png.size(), 0));
    TouchPixels(dib.get());
}

inline void Jpeg(const uint8_t* data, size_t size)
{
    std::unique_ptr<CTQDibDC> dib(JPEGToDIB(data, size));
    TouchPixels(dib.get());
}

// One primitive, found by any id.
class OnePrimitive : public CPrimitiveTable {
public:
    explicit OnePrimitive(CDIBPrimitive* p) : m_p(p) {}
    CDIBPrimitive* FindPrimitive(uint32_t) override { return m_p; }

private:
    CDIBPrimitive* m_p;
};

// Input: u8 selector, then
//   even: an ECF1 image as the image store receives it;
//   odd:  message 20173's parts: u32 n, n bytes of primitive data (two ECF
//         shapes and their sizes), u16 m, m bytes of shading parameters,
//         then the 20 bytes of an ECF2 image rendered from the primitive.
// Renders larger than a megapixel are skipped: they are valid and only slow
// the search down.
inline void Ecf(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    uint8_t selector = data[0];
    ++data;
    --size;
    if ((selector & 1) == 0) {
        CDIBDC32* image = LoadECF1(data, size);
        if (image != nullptr) {
            TouchPixels(image->GetDIB());
            image->Release();
        }
        return;
    }
    if (size < 4)
        return;
    size_t n = std::min<size_t>(size - 4, uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                              uint32_t(data[3]) << 24);
    const uint8_t* primitiveData = data + 4;
    size_t pos = 4 + n;
    CDIBPrimitive primitive;
    if (!primitive.Load(primitiveData, n))
        return;
    size_t m = 0;
    if (size - pos >= 2) {
        m = std::min<size_t>(size - pos - 2, size_t(data[pos] | data[pos + 1] << 8));
        pos += 2;
    }
    // The shading parameters as the message's data, in an exact-sized
    // buffer so that a read past them shows.
    std::vector<uint8_t> record(kTQMsgHeaderBytes + m);
    uint32_t length = uint32_t(m);
    const uint16_t code = 20173;
    std::memcpy(record.data() + 2, &code, 2);
    std::memcpy(record.data() + 4, &length, 4);
    if (m > 0)
        std::memcpy(record.data() + kTQMsgHeaderBytes, data + pos, m);
    pos += m;
    CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
    primitive.ReadShading(msg);
    if (size - pos < kECF2DataBytes)
        return;
    int64_t height = int32_t(uint32_t(data[pos + 16]) | uint32_t(data[pos + 17]) << 8 | uint32_t(data[pos + 18]) << 16 |
                             uint32_t(data[pos + 19]) << 24);
    if (height <= 0)
        height = primitive.GetDefaultHeight();
    if (int64_t(primitive.GetWidth()) * height > (int64_t(1) << 20))
        return;
    OnePrimitive table(&primitive);
    CDIBDC32* image = LoadECF2(data + pos, kECF2DataBytes, table);
    if (image != nullptr) {
        TouchPixels(image->GetDIB());
        image->Release();
    }
}

// A resource file's contents; the first bytes also serve as a file name
// (one UTF-16 unit per byte pair).
inline void ResourceFile(const uint8_t* data, size_t size)
{
    CMemoryFile file(int64_t(size) + 1, 1024);
    if (size > 0) {
        file.Write(data, size);
    }
    CResourceData record;
    if (CResourceManager::ReadResourceFile(file, &record) && record.GetSize() > 0) {
        volatile uint8_t last = record.GetData()[record.GetSize() - 1];
        (void)last;
    }

    char16_t name[48] = {};
    for (size_t i = 0; i + 1 < size && i / 2 < 47; i += 2) {
        name[i / 2] = char16_t(data[i] | data[i + 1] << 8);
    }
    uint8_t key[kResourceKeyBytes];
    CResourceManager::ParseResourceName(name, key);
}

} // namespace decodefuzz
