// H.264 and H.265 elementary streams (Annex B: each NAL unit behind a
// 00 00 01 start code) decoded in software with libavcodec.
//
// Input comes in one of two ways. Whole access units (the camera view,
// which gathers them with CAccessUnitAssembler) go to the decoder as they
// are, each a whole picture, which comes out at once. Otherwise (the image
// surf's data items, which may be single NAL units) H.264 input goes to
// the decoder as it comes, with the decoder told that a packet may hold
// part of a picture (a picture is output once its last slice has arrived),
// and H.265 input goes through libavcodec's parser, which gathers NAL
// units into access units: a picture comes out when the unit after it
// starts (the next access unit, or a parameter set, access unit delimiter
// or end-of-sequence unit).
//
// Output is YUV 4:2:0 (Decode answers kDecodeFrame with the record filled,
// or kDecodeNone; DecodeAccessUnit hands every picture to its caller with
// the timestamp of the access unit it came in), through CPictureConverter: an 8-bit 4:2:0 picture at
// factor 1 is described in place in the decoder's frame; a reduction
// (factor 2 or 4: every second or fourth sample of every second or fourth
// row) and other 8-bit chroma layouts (4:2:2, 4:4:4, grey) are written
// into a buffer of ours; pictures of more than 8 bits a sample are
// converted by libswscale.
//
// Threads: one thread at a time (Decode and the destructor).
#pragma once

#include "tq_media/media/picture_layout.h"
#include "tq_media/media/video_decoder.h"
#include "tq_media/rtsp/rtsp_profile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

class CH264Decoder : public CVideoDecoder {
public:
    // parameterSets: the stream profile's parameter-set block (SPS and PPS
    // as Annex B units) or null / empty; it becomes the codec's extra data.
    // codec: the stream profile's kind, kProfileCodecH264 or kProfileCodecH265. factor: 1, 2 or 4 (0 means
    // 1; H.265 is always decoded at 1). accessUnits: every Decode call
    // hands over one whole access unit.
    CH264Decoder(const uint8_t* parameterSets, size_t parameterSetsLength, int codec, int factor,
                 bool accessUnits = false);
    ~CH264Decoder() override;

    int Decode(const uint8_t* data, size_t length, YUVFrame* frame, int flag, CRenderObjectOwner* owner,
               int source) override;

    // A picture and the timestamp its access unit was handed in with
    // (kNoTimestamp when the decoder lost it). The record stays valid
    // until the callback returns.
    static constexpr int64_t kNoTimestamp = -1;
    using PictureCallback = std::function<void(YUVFrame* frame, int64_t timestamp)>;
    // One whole access unit (the constructor's accessUnits mode) with its
    // timestamp (0 .. 2^32 - 1, an RTP timestamp say): every picture it
    // completes goes to onPicture, in output order. With reordered (B)
    // pictures that is not the order of the units, and one unit may
    // complete none, one or more pictures: each keeps its own unit's
    // timestamp. kDecodeFrame when one or more came out, else kDecodeNone.
    int DecodeAccessUnit(const uint8_t* data, size_t length, uint32_t timestamp, const PictureCallback& onPicture);

    // Whether the codec was found and opened.
    bool IsOpen() const { return m_context != nullptr; }
    int GetFactor() const { return m_factor; }
    int GetCodec() const { return m_codec; }

private:
    // Sends one packet (with its timestamp, or kNoTimestamp) and hands
    // every picture it completes to onPicture; true when at least one
    // came out.
    bool SendAndReceive(const uint8_t* data, size_t length, int64_t timestamp, const PictureCallback& onPicture);
    // Copies the caller's bytes into m_input with the zeroed tail the
    // decoder reads past the end; false when the length cannot be taken.
    bool TakeInput(const uint8_t* data, size_t length);
    // The decoded picture into the record (in place or converted).
    bool DescribeFrame(YUVFrame* frame);

    const AVCodec* m_avCodec = nullptr;
    AVCodecContext* m_context = nullptr;
    AVCodecParserContext* m_parser = nullptr; // H.265 only
    AVPacket* m_packet = nullptr;
    AVFrame* m_picture = nullptr;
    int m_factor = 1;
    int m_codec = kProfileCodecH264;
    // The caller's bytes with the zeroed tail the decoder reads past the end.
    std::vector<uint8_t> m_input;
    CPictureConverter m_converter;
};
