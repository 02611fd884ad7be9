// Stand-ins for the functions of libavcodec, libavformat, libavutil,
// libswresample and libswscale that the decoders and the media player call
// (see lazy_call.h).
#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/medialibs/lazy_call.h"

#include <cerrno>

namespace {
platform::LazyLibrary avcodec(KESTREL_SONAME_AVCODEC);
platform::LazyLibrary avformat(KESTREL_SONAME_AVFORMAT);
// Some fallbacks here look like ordinary answers, so a caller cannot tell from them that the
// library is absent: av_rescale_q gives 0, also a valid time stamp, and av_sample_fmt_is_planar
// gives 0, which reads as a packed format. The allocators do show it, with null. av_strerror
// returns kMissing and leaves errbuf untouched, so text the caller put there beforehand is what
// remains.
platform::LazyLibrary avutil(KESTREL_SONAME_AVUTIL);
// Each library is looked for separately, so decoding may work while resampling does not.
// swr_convert and swr_get_out_samples return sample counts, where 0 is a legitimate result; the
// negative kMissing (-38 where ENOSYS is 38) stays distinct from it, but has to be tested before
// the number is used as a length or a buffer size.
platform::LazyLibrary swresample(KESTREL_SONAME_SWRESAMPLE);
// sws_getCachedContext gives null here without touching the context passed in, whereas the real
// function may free or reuse that one. sws_getCoefficients also gives null, although the real one
// falls back to a default table for a colour space it does not know; its result is therefore to be
// checked before it is read or passed on as a table. sws_scale normally returns the height of the
// output slice, so a negative value marks the failure.
platform::LazyLibrary swscale(KESTREL_SONAME_SWSCALE);
// The libraries' own code for a function that is not there.
constexpr int kMissing = AVERROR(ENOSYS);
} // namespace

extern "C" {

// libavcodec
KESTREL_LAZY(avcodec, nullptr, AVPacket*, av_packet_alloc, (void), ())
KESTREL_LAZY(avcodec, void(), void, av_packet_free, (AVPacket * *pkt), (pkt))
KESTREL_LAZY(avcodec, void(), void, av_packet_unref, (AVPacket * pkt), (pkt))
KESTREL_LAZY(avcodec, void(), void, av_parser_close, (AVCodecParserContext * s), (s))
KESTREL_LAZY(avcodec, nullptr, AVCodecParserContext*, av_parser_init, (int codec_id), (codec_id))
KESTREL_LAZY(avcodec, kMissing, int, av_parser_parse2,
             (AVCodecParserContext * s, AVCodecContext* avctx, uint8_t** poutbuf, int* poutbuf_size, const uint8_t* buf,
              int buf_size, int64_t pts, int64_t dts, int64_t pos),
             (s, avctx, poutbuf, poutbuf_size, buf, buf_size, pts, dts, pos))
KESTREL_LAZY(avcodec, nullptr, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KESTREL_LAZY(avcodec, nullptr, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
KESTREL_LAZY(avcodec, void(), void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
KESTREL_LAZY(avcodec, void(), void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
KESTREL_LAZY(avcodec, "unknown", const char*, avcodec_get_name, (enum AVCodecID id), (id))
KESTREL_LAZY(avcodec, kMissing, int, avcodec_open2,
             (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options), (avctx, codec, options))
KESTREL_LAZY(avcodec, kMissing, int, avcodec_parameters_to_context,
             (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))
KESTREL_LAZY(avcodec, kMissing, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
KESTREL_LAZY(avcodec, kMissing, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),
             (avctx, avpkt))

// libavformat
KESTREL_LAZY(avformat, kMissing, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
KESTREL_LAZY(avformat, void(), void, avformat_close_input, (AVFormatContext * *s), (s))
KESTREL_LAZY(avformat, kMissing, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options),
             (ic, options))
KESTREL_LAZY(avformat, kMissing, int, avformat_open_input,
             (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
             (ps, url, fmt, options))

// libavutil
KESTREL_LAZY(avutil, void(), void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),
             (ch_layout, nb_channels))
KESTREL_LAZY(avutil, void(), void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout))
KESTREL_LAZY(avutil, void(), void, av_dict_free, (AVDictionary * *m), (m))
KESTREL_LAZY(avutil, kMissing, int, av_dict_set, (AVDictionary * *pm, const char* key, const char* value, int flags),
             (pm, key, value, flags))
KESTREL_LAZY(avutil, nullptr, AVFrame*, av_frame_alloc, (void), ())
KESTREL_LAZY(avutil, void(), void, av_frame_free, (AVFrame * *frame), (frame))
KESTREL_LAZY(avutil, void(), void, av_frame_unref, (AVFrame * frame), (frame))
KESTREL_LAZY(avutil, nullptr, void*, av_mallocz, (size_t size), (size))
KESTREL_LAZY(avutil, nullptr, const AVPixFmtDescriptor*, av_pix_fmt_desc_get, (enum AVPixelFormat pix_fmt), (pix_fmt))
KESTREL_LAZY(avutil, 0, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
KESTREL_LAZY(avutil, 0, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt))
KESTREL_LAZY(avutil, kMissing, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
             (errnum, errbuf, errbuf_size))

// libswresample
KESTREL_LAZY(swresample, kMissing, int, swr_alloc_set_opts2,
             (struct SwrContext * *ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
              int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate,
              int log_offset, void* log_ctx),
             (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate,
              log_offset, log_ctx))
KESTREL_LAZY(swresample, kMissing, int, swr_convert,
             (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
             (s, out, out_count, in, in_count))
KESTREL_LAZY(swresample, void(), void, swr_free, (struct SwrContext * *s), (s))
KESTREL_LAZY(swresample, kMissing, int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples))
KESTREL_LAZY(swresample, kMissing, int, swr_init, (struct SwrContext * s), (s))
KESTREL_LAZY(swresample, kMissing, int, swr_set_compensation,
             (struct SwrContext * s, int sample_delta, int compensation_distance),
             (s, sample_delta, compensation_distance))

// libswscale
KESTREL_LAZY(swscale, void(), void, sws_freeContext, (struct SwsContext * swsContext), (swsContext))
KESTREL_LAZY(swscale, nullptr, struct SwsContext*, sws_getCachedContext,
             (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
              enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
             (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
KESTREL_LAZY(swscale, nullptr, const int*, sws_getCoefficients, (int colorspace), (colorspace))
KESTREL_LAZY(swscale, kMissing, int, sws_scale,
             (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
              int srcSliceH, uint8_t* const dst[], const int dstStride[]),
             (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
KESTREL_LAZY(swscale, kMissing, int, sws_setColorspaceDetails,
             (struct SwsContext * c, const int inv_table[4], int srcRange, const int table[4], int dstRange,
              int brightness, int contrast, int saturation),
             (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))

} // extern "C"
#pragma GCC visibility pop
