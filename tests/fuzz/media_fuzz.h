// The entry functions of the media fuzz programs: the image surf's chunked
// picture and data-item readers, and the decoders' input path (libavcodec,
// libjpeg-turbo and libpng fed through our code). The fuzz programs call
// them on generated inputs; the corpus replay test calls them on every
// committed corpus file under the sanitizers of the test build.
#pragma once

#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/jpeg/jpegscanner.h"
#include "tq_media/jpeg/png_picture.h"
#include "tq_media/jpeg/turbojpeg.h"
#include "tq_media/media/surf_image_local.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace media_fuzz {

// Reads every sample of a described frame, so that planes smaller than
// the record says show up under the address sanitizer.
inline uint32_t TouchFrame(const YUVFrame& f)
{
    uint32_t sum = 0;
    if (f.y == nullptr)
        return 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            sum += f.y[y * f.yStride + x];
    for (int y = 0; y < YUVChromaHeight(f.height); ++y)
        for (int x = 0; x < YUVChromaWidth(f.width); ++x)
            sum += f.u[y * f.uStride + x] + f.v[y * f.vStride + x];
    return sum;
}

// An owner whose render object keeps nothing.
class NullOwner : public CRenderObjectOwner {
public:
    ~NullOwner() override
    {
        if (m_object != nullptr)
            m_object->Release();
    }
    CRenderObject* GetRenderObject() override { return m_object; }
    void ReleaseRenderObject(CRenderObject* object) override
    {
        if (object == m_object)
            m_object = nullptr;
        object->Release();
    }
    void SetRenderObject(CRenderObject* object) override { m_object = object; }
    CRenderObject* AllocRenderObjectYUV() override
    {
        if (m_object != nullptr)
            m_object->Release();
        m_object = new CRenderObject;
        return m_object;
    }
    int GetOwnerKind() override { return 2; }

private:
    CRenderObject* m_object = nullptr;
};

// The first byte picks the path, the rest is its input: 0 / 1 H.264 / H.265
// cut into NAL units at every 00 00 01 and fed one by one, 2 H.264 at half
// size as one unit, 3 JPEG to RGB towards a target of the next two bytes
// x 16, 4 JPEG to YUV with an owner, 5 the JPEG size scanner, 6 PNG.
inline void VideoDecode(const uint8_t* data, size_t size)
{
    // libavcodec's own messages about broken streams would cost more than
    // the decoding.
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size < 1)
        return;
    const int path = data[0] % 7;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    switch (path) {
    case 0:
    case 1: {
        CH264Decoder decoder(nullptr, 0, path == 0 ? kProfileCodecH264 : kProfileCodecH265, 1);
        size_t start = 0;
        for (size_t i = 0; i + 3 <= n; ++i) {
            if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && i > start) {
                YUVFrame frame{};
                if (decoder.Decode(in + start, i - start, &frame, 0, nullptr, 0) == kDecodeFrame)
                    TouchFrame(frame);
                start = i;
            }
        }
        YUVFrame frame{};
        if (decoder.Decode(in + start, n - start, &frame, 0, nullptr, 0) == kDecodeFrame)
            TouchFrame(frame);
        break;
    }
    case 2: {
        CH264Decoder decoder(nullptr, 0, kProfileCodecH264, 2);
        YUVFrame frame{};
        if (decoder.Decode(in, n, &frame, 0, nullptr, 0) == kDecodeFrame)
            TouchFrame(frame);
        break;
    }
    case 3: {
        if (n < 2)
            return;
        CTurboJPEGDecoder decoder(0);
        std::unique_ptr<CRGBBuf> picture(decoder.DecodePacket(in + 2, n - 2, in[0] * 16, in[1] * 16));
        break;
    }
    case 4: {
        CTurboJPEGDecoder decoder(1);
        NullOwner owner;
        YUVFrame frame{};
        if (decoder.Decode(in, n, &frame, 1, &owner, 0) == kDecodeWritten)
            TouchFrame(frame);
        break;
    }
    case 5: {
        int w = 0;
        int h = 0;
        ReadJPEGSize(in, n, &w, &h);
        break;
    }
    default: {
        CRGBDIB* object = DecodePNG(in, n, nullptr);
        if (object != nullptr)
            object->Release();
        break;
    }
    }
}

// A run of messages to one image surf. Each: u8 kind, u16 length (little
// endian), that many bytes. Kind % 4: 0 a 20140 chunk, 1 a 20165 chunk
// (the bytes are the message data), 2 a data item (u32 flags, then the
// item), 3 SetImage.
inline void ImageLocal(const uint8_t* data, size_t size)
{
    CTestRoot root;
    auto* surf = new CSurfImageLocal(&root, 9, CTQRect(0, 0, 64, 48), CTQRect(0, 0, 64, 48), 3);
    root.AppendChild(surf);
    size_t at = 0;
    while (at + 3 <= size) {
        const int kind = data[at] % 4;
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const uint8_t* body = data + at + 3;
        at += 3 + length;
        if (kind == 3) {
            surf->SetImage(body, length);
            continue;
        }
        size_t skip = 0;
        uint32_t flags = 0;
        if (kind == 2) {
            if (length < 4)
                continue;
            flags = static_cast<uint32_t>(body[0] | body[1] << 8 | body[2] << 16) | static_cast<uint32_t>(body[3])
                                                                                        << 24;
            // The large stored sizes of the cache flag need a cache; keep
            // the mode bits and the flags the surf reads by itself.
            flags &= 0x10FFFF;
            skip = 4;
        }
        CTQMSG msg(0, kind == 0 ? 20140 : kind == 1 ? 20165 : 20125, 0, 0);
        msg.PutBytes(body + skip, static_cast<int>(length - skip));
        msg.Rewind();
        if (kind == 2)
            surf->OnControllerData(flags, &msg);
        else
            surf->OnImageData(&msg);
    }
    root.DeleteChildren();
    root.ProcessGarbage();
}

} // namespace media_fuzz
