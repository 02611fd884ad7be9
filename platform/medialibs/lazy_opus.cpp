// Stand-ins for the functions of libopus that the controller's audio
// streams and the microphone's encoder call (see lazy_call.h).
#pragma GCC visibility push(hidden)
#include <opus/opus.h>

#include "platform/medialibs/lazy_call.h"

#include <cstdarg>

namespace {
platform::LazyLibrary opus(KESTREL_SONAME_OPUS);
} // namespace

extern "C" {

KESTREL_LAZY(opus, OPUS_INTERNAL_ERROR, int, opus_decode,
             (OpusDecoder * st, const unsigned char* data, opus_int32 len, opus_int16* pcm, int frame_size,
              int decode_fec),
             (st, data, len, pcm, frame_size, decode_fec))
KESTREL_LAZY(opus, void(), void, opus_decoder_destroy, (OpusDecoder * st), (st))
KESTREL_LAZY(opus, OPUS_INTERNAL_ERROR, opus_int32, opus_encode,
             (OpusEncoder * st, const opus_int16* pcm, int frame_size, unsigned char* data, opus_int32 max_data_bytes),
             (st, pcm, frame_size, data, max_data_bytes))
KESTREL_LAZY(opus, void(), void, opus_encoder_destroy, (OpusEncoder * st), (st))
KESTREL_LAZY(opus, "libopus is not available", const char*, opus_strerror, (int error), (error))
KESTREL_LAZY(opus, OPUS_INTERNAL_ERROR, int, opus_packet_get_nb_samples,
             (const unsigned char* packet, opus_int32 len, opus_int32 Fs), (packet, len, Fs))

// The constructors report a missing library through their error out
// parameter, as they report any other failure.
OpusDecoder* opus_decoder_create(opus_int32 Fs, int channels, int* error)
{
    const auto real = KESTREL_LAZY_FIND(opus, decltype(&opus_decoder_create), "opus_decoder_create");
    if (real != nullptr)
        return real(Fs, channels, error);
    if (error != nullptr)
        *error = OPUS_INTERNAL_ERROR;
    return nullptr;
}

OpusEncoder* opus_encoder_create(opus_int32 Fs, int channels, int application, int* error)
{
    const auto real = KESTREL_LAZY_FIND(opus, decltype(&opus_encoder_create), "opus_encoder_create");
    if (real != nullptr)
        return real(Fs, channels, application, error);
    if (error != nullptr)
        *error = OPUS_INTERNAL_ERROR;
    return nullptr;
}

// A request takes one argument: a value to set (an opus_int32) for an even
// request code, a place to write the answer (a pointer) for an odd one; the
// library's request codes follow that rule throughout, but for the reset,
// which takes none.
int opus_encoder_ctl(OpusEncoder* st, int request, ...)
{
    const auto real = KESTREL_LAZY_FIND(opus, decltype(&opus_encoder_ctl), "opus_encoder_ctl");
    if (real == nullptr)
        return OPUS_UNIMPLEMENTED;
    va_list args;
    va_start(args, request);
    int result;
    if (request == OPUS_RESET_STATE)
        result = real(st, request);
    else if (request % 2 == 0)
        result = real(st, request, va_arg(args, opus_int32));
    else
        result = real(st, request, va_arg(args, void*));
    va_end(args);
    return result;
}

} // extern "C"
#pragma GCC visibility pop
