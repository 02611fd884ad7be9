// Stand-ins for the functions of libvpx that the VP8 decoder and the local
// camera's encoder call (see lazy_call.h).
#pragma GCC visibility push(hidden)
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "platform/medialibs/lazy_call.h"

#include <cstdarg>
#include <cstdint>

namespace {
platform::LazyLibrary vpx(KESTREL_SONAME_VPX);
} // namespace

extern "C" {

KESTREL_LAZY(vpx, nullptr, vpx_codec_iface_t*, vpx_codec_vp8_cx, (void), ())
KESTREL_LAZY(vpx, nullptr, vpx_codec_iface_t*, vpx_codec_vp8_dx, (void), ())
KESTREL_LAZY(vpx, VPX_CODEC_ERROR, vpx_codec_err_t, vpx_codec_dec_init_ver,
             (vpx_codec_ctx_t * ctx, vpx_codec_iface_t* iface, const vpx_codec_dec_cfg_t* cfg, vpx_codec_flags_t flags,
              int ver),
             (ctx, iface, cfg, flags, ver))
KESTREL_LAZY(vpx, VPX_CODEC_ERROR, vpx_codec_err_t, vpx_codec_decode,
             (vpx_codec_ctx_t * ctx, const uint8_t* data, unsigned int data_sz, void* user_priv, long deadline),
             (ctx, data, data_sz, user_priv, deadline))
KESTREL_LAZY(vpx, VPX_CODEC_ERROR, vpx_codec_err_t, vpx_codec_destroy, (vpx_codec_ctx_t * ctx), (ctx))
KESTREL_LAZY(vpx, VPX_CODEC_ERROR, vpx_codec_err_t, vpx_codec_enc_config_default,
             (vpx_codec_iface_t * iface, vpx_codec_enc_cfg_t* cfg, unsigned int usage), (iface, cfg, usage))
KESTREL_LAZY(vpx, VPX_CODEC_ERROR, vpx_codec_err_t, vpx_codec_enc_config_set,
             (vpx_codec_ctx_t * ctx, const vpx_codec_enc_cfg_t* cfg), (ctx, cfg))
KESTREL_LAZY(vpx, VPX_CODEC_ERROR, vpx_codec_err_t, vpx_codec_enc_init_ver,
             (vpx_codec_ctx_t * ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg, vpx_codec_flags_t flags,
              int ver),
             (ctx, iface, cfg, flags, ver))
KESTREL_LAZY(vpx, VPX_CODEC_ERROR, vpx_codec_err_t, vpx_codec_encode,
             (vpx_codec_ctx_t * ctx, const vpx_image_t* img, vpx_codec_pts_t pts, unsigned long duration,
              vpx_enc_frame_flags_t flags, unsigned long deadline),
             (ctx, img, pts, duration, flags, deadline))
KESTREL_LAZY(vpx, nullptr, const vpx_codec_cx_pkt_t*, vpx_codec_get_cx_data,
             (vpx_codec_ctx_t * ctx, vpx_codec_iter_t* iter), (ctx, iter))
KESTREL_LAZY(vpx, nullptr, vpx_image_t*, vpx_codec_get_frame, (vpx_codec_ctx_t * ctx, vpx_codec_iter_t* iter),
             (ctx, iter))
KESTREL_LAZY(vpx, nullptr, vpx_image_t*, vpx_img_alloc,
             (vpx_image_t * img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h, unsigned int align),
             (img, fmt, d_w, d_h, align))
KESTREL_LAZY(vpx, void(), void, vpx_img_free, (vpx_image_t * img), (img))

// The typed control helpers of the codec headers call this (a debug build
// keeps them even when nothing calls them). Each control takes one
// argument, an int or a pointer: passed on as a whole word, the library
// reads what it expects of it (an int passed through a variable argument
// list sits in the low half of its word).
vpx_codec_err_t vpx_codec_control_(vpx_codec_ctx_t* ctx, int ctrl_id, ...)
{
    const auto real = KESTREL_LAZY_FIND(vpx, decltype(&vpx_codec_control_), "vpx_codec_control_");
    if (real == nullptr)
        return VPX_CODEC_ERROR;
    va_list args;
    va_start(args, ctrl_id);
    const intptr_t value = va_arg(args, intptr_t);
    va_end(args);
    return real(ctx, ctrl_id, value);
}

} // extern "C"
#pragma GCC visibility pop
