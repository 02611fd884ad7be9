#include "tq_media/h264/h264_decoder.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/media/picture_layout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

CH264Decoder::CH264Decoder(const uint8_t* parameterSets, size_t parameterSetsLength, int codec, int factor,
                           bool accessUnits)
    : m_factor(factor == 2 || factor == 4 ? factor : 1), m_codec(codec)
{
    // Our codec kinds are the stream profile's; libavcodec names codecs by
    // its own enumeration.
    const AVCodecID id = codec == kProfileCodecH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    if (codec == kProfileCodecH265)
        m_factor = 1;
    m_avCodec = avcodec_find_decoder(id);
    if (m_avCodec == nullptr) {
        DebugTraceError("Error Codec not found\n");
        return;
    }
    if (codec == kProfileCodecH265 && !accessUnits) {
        m_parser = av_parser_init(id);
        m_packet = av_packet_alloc();
    }
    DebugTrace("Codec found OK\n");
    m_context = avcodec_alloc_context3(m_avCodec);
    m_picture = av_frame_alloc();
    const bool parsed = codec == kProfileCodecH265 && !accessUnits;
    if (m_context == nullptr || m_picture == nullptr || (parsed && (m_parser == nullptr || m_packet == nullptr))) {
        avcodec_free_context(&m_context);
        ReportAssert("h264_decoder", 170, 1);
        return;
    }
    // Without whole access units a packet may be one slice of a picture:
    // without this flag the decoder takes each packet for a whole picture
    // and shows every slice as a broken frame of its own.
    if (!accessUnits)
        m_context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (parameterSets != nullptr && parameterSetsLength > 0 &&
        parameterSetsLength < static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the
        // end of the extra data: they must be there and zero.
        m_context->extradata = static_cast<uint8_t*>(av_mallocz(parameterSetsLength + AV_INPUT_BUFFER_PADDING_SIZE));
        if (m_context->extradata != nullptr) {
            std::memcpy(m_context->extradata, parameterSets, parameterSetsLength);
            m_context->extradata_size = static_cast<int>(parameterSetsLength);
        }
    }
    if (avcodec_open2(m_context, m_avCodec, nullptr) < 0) {
        avcodec_free_context(&m_context);
        ReportAssert("h264_decoder", 170, 1);
    }
}

CH264Decoder::~CH264Decoder()
{
    avcodec_free_context(&m_context);
    av_frame_free(&m_picture);
    if (m_parser != nullptr)
        av_parser_close(m_parser);
    av_packet_free(&m_packet);
}

bool CH264Decoder::TakeInput(const uint8_t* data, size_t length)
{
    if (m_context == nullptr || data == nullptr || length == 0 ||
        length > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return false;
    // The decoder and the parser read past the end of their input in wide
    // words: the bytes go into a buffer of ours with a zeroed tail.
    m_input.resize(length + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_input.data(), data, length);
    std::memset(m_input.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

int CH264Decoder::DecodeAccessUnit(const uint8_t* data, size_t length, uint32_t timestamp,
                                   const PictureCallback& onPicture)
{
    if (m_parser != nullptr || !TakeInput(data, length))
        return kDecodeNone;
    return SendAndReceive(m_input.data(), length, int64_t(timestamp), onPicture) ? kDecodeFrame : kDecodeNone;
}

int CH264Decoder::Decode(const uint8_t* data, size_t length, YUVFrame* frame, int flag, CRenderObjectOwner* owner,
                         int source)
{
    if (frame == nullptr || !TakeInput(data, length))
        return kDecodeNone;
    // A later picture of the same call replaces an earlier one.
    const PictureCallback keep = [frame](YUVFrame* picture, int64_t) { *frame = *picture; };

    if (m_parser == nullptr)
        return SendAndReceive(m_input.data(), length, kNoTimestamp, keep) ? kDecodeFrame : kDecodeNone;

    bool got = false;
    const uint8_t* in = m_input.data();
    int left = static_cast<int>(length);
    while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used =
            av_parser_parse2(m_parser, m_context, &out, &outSize, in, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) {
            DebugTraceError("Error while parsing\n");
            return kDecodeNone;
        }
        in += used;
        left -= used;
        // The parser's output buffer carries its own zeroed padding.
        if (outSize > 0 && SendAndReceive(out, static_cast<size_t>(outSize), kNoTimestamp, keep))
            got = true;
        if (used == 0 && outSize == 0)
            break; // no progress: never spin on input the parser refuses
    }
    return got ? kDecodeFrame : kDecodeNone;
}

bool CH264Decoder::SendAndReceive(const uint8_t* data, size_t length, int64_t timestamp,
                                  const PictureCallback& onPicture)
{
    AVPacket packet{};
    packet.data = const_cast<uint8_t*>(data);
    packet.size = static_cast<int>(length);
    // The decoder carries a packet's pts to the picture coded in it,
    // through any reordering.
    packet.pts = timestamp == kNoTimestamp ? AV_NOPTS_VALUE : timestamp;
    packet.dts = AV_NOPTS_VALUE;
    bool got = false;
    // Pictures until the decoder wants more input (EAGAIN).
    auto receive = [&] {
        while (avcodec_receive_frame(m_context, m_picture) == 0) {
            YUVFrame frame{};
            if (!DescribeFrame(&frame))
                continue;
            got = true;
            const int64_t pts = m_picture->pts;
            onPicture(&frame, pts == AV_NOPTS_VALUE || pts < 0 || pts > int64_t(UINT32_MAX) ? kNoTimestamp : pts);
        }
    };
    int sent = avcodec_send_packet(m_context, &packet);
    if (sent == AVERROR(EAGAIN)) {
        // Output still waiting: take it, then the packet goes in.
        receive();
        sent = avcodec_send_packet(m_context, &packet);
    }
    if (sent < 0) {
        char text[256];
        av_strerror(sent, text, sizeof text);
        DebugTraceError("Error: %s\n", text);
        return got;
    }
    receive();
    return got;
}

bool CH264Decoder::DescribeFrame(YUVFrame* frame)
{
    return m_converter.Describe(m_picture, m_factor, frame);
}
