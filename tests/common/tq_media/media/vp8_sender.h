// A VP8 stream of the viewer's own format (vp8_assembler.h), encoded with
// libvpx, for the camera view's tests.
#pragma once

#include "tq_media/rtsp/vp8_assembler.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace media_test {

using Bytes = std::vector<uint8_t>;

// Frames of a flat colour, numbered and cut into chunks as the viewer's
// own sender does.
class Vp8Sender {
public:
    Vp8Sender(int width, int height) : m_width(width), m_height(height)
    {
        // The default settings must be filled in before the fields below replace some of them. If
        // the encoder does not start, m_ok stays false and Frame returns no packets.
        vpx_codec_enc_cfg_t cfg;
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
        cfg.g_w = unsigned(width);
        cfg.g_h = unsigned(height);
        // One tick is 1/25 s. Frame passes a duration of 1 and moves m_pts on by 1, so each
        // picture stands for 40 ms in the rate control.
        cfg.g_timebase = {1, 25};
        cfg.rc_target_bitrate = 300;
        m_ok = vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
        vpx_img_alloc(&m_image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1);
    }
    ~Vp8Sender()
    {
        // The image is allocated whether or not the encoder started, so it is freed without asking
        // m_ok.
        vpx_img_free(&m_image);
        if (m_ok)
            vpx_codec_destroy(&m_codec);
    }
    // The packets of one frame of a flat colour, rotation flags in flags:
    // chunks of kVpxMaxChunkBytes, or `chunks` of about the same size.
    std::vector<Bytes> Frame(uint8_t luma, int flags, int chunks = 0)
    {
        // Whole strides are filled, padding included. Chroma at 128 is neutral, so the picture is
        // a grey of `luma`; its rows round up, so a height of 5 has 3 of them.
        std::memset(m_image.planes[0], luma, size_t(m_image.stride[0]) * unsigned(m_height));
        std::memset(m_image.planes[1], 128, size_t(m_image.stride[1]) * unsigned((m_height + 1) / 2));
        std::memset(m_image.planes[2], 128, size_t(m_image.stride[2]) * unsigned((m_height + 1) / 2));
        std::vector<Bytes> packets;
        if (!m_ok || vpx_codec_encode(&m_codec, &m_image, m_pts++, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
            return packets;
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&m_codec, &iter)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT)
                continue;
            const auto* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
            const size_t size = pkt->data.frame.sz;
            // Rounded up so that no extra packet is needed: 1000 bytes in 3 chunks gives 334, 334
            // and 332. A very small frame can give fewer packets than asked, and the minimum of 1
            // keeps the loop's step from being zero.
            const size_t chunkBytes = chunks > 0 ? std::max<size_t>(1, (size + size_t(chunks) - 1) / size_t(chunks))
                                                 : size_t(kVpxMaxChunkBytes);
            for (size_t offset = 0; offset < size; offset += chunkBytes) {
                const size_t n = std::min(chunkBytes, size - offset);
                // The 12-byte RTP header: version 2, payload type 110, the sequence number high
                // byte first, and a timestamp of 0.
                Bytes p = {0x80, 110, uint8_t(m_seq >> 8), uint8_t(m_seq), 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
                ++m_seq;
                const uint8_t last = offset + n == size ? 1 : 0;
                // The 12-byte descriptor, low byte first unlike the header: frame number, chunk
                // length, offset in the frame, then the flags, where bit 0 marks the last chunk.
                const Bytes d = {uint8_t(m_frame),
                                 uint8_t(m_frame >> 8),
                                 uint8_t(n),
                                 uint8_t(n >> 8),
                                 uint8_t(offset),
                                 uint8_t(offset >> 8),
                                 uint8_t(offset >> 16),
                                 uint8_t(offset >> 24),
                                 uint8_t(last | flags),
                                 0,
                                 0,
                                 0};
                p.insert(p.end(), d.begin(), d.end());
                p.insert(p.end(), data + offset, data + offset + n);
                packets.push_back(std::move(p));
            }
        }
        // The frame number moves once per encoded picture, while m_seq moves once per packet.
        ++m_frame;
        return packets;
    }

private:
    vpx_codec_ctx_t m_codec{};
    vpx_image_t m_image{};
    bool m_ok = false;
    int m_width;
    int m_height;
    int64_t m_pts = 0;
    uint16_t m_seq = 0;
    uint16_t m_frame = 0;
};

} // namespace media_test
