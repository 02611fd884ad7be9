// Stand-ins for the functions of the echo canceller (webrtc-audio-processing)
// and the speech recogniser (pocketsphinx, sphinxbase) that the microphone's
// stream and the hot word call (see lazy_call.h).
#pragma GCC visibility push(hidden)
#include <pocketsphinx.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "platform/medialibs/lazy_call.h"

#include <cstdarg>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {
platform::LazyLibrary webrtcAudio(KESTREL_SONAME_WEBRTC_AUDIO_PROCESSING);
platform::LazyLibrary pocketsphinx(KESTREL_SONAME_POCKETSPHINX);
platform::LazyLibrary sphinxbase(KESTREL_SONAME_SPHINXBASE);
} // namespace

// The echo canceller's two static members; everything else of it is reached
// through the object Create makes (virtual calls into the library).
webrtc::AudioProcessing* webrtc::AudioProcessing::Create()
{
    using Fn = webrtc::AudioProcessing* (*)();
    const auto real = KESTREL_LAZY_FIND(webrtcAudio, Fn, "_ZN6webrtc15AudioProcessing6CreateEv");
    return real != nullptr ? real() : nullptr;
}

size_t webrtc::EchoControlMobile::echo_path_size_bytes()
{
    using Fn = size_t (*)();
    const auto real = KESTREL_LAZY_FIND(webrtcAudio, Fn, "_ZN6webrtc17EchoControlMobile20echo_path_size_bytesEv");
    return real != nullptr ? real() : 0;
}

extern "C" {

KESTREL_LAZY(pocketsphinx, nullptr, const arg_t*, ps_args, (void), ())
KESTREL_LAZY(pocketsphinx, -1, int, ps_end_utt, (ps_decoder_t * ps), (ps))
KESTREL_LAZY(pocketsphinx, -1, int, ps_free, (ps_decoder_t * ps), (ps))
KESTREL_LAZY(pocketsphinx, nullptr, const char*, ps_get_hyp, (ps_decoder_t * ps, int32* out_best_score),
             (ps, out_best_score))
KESTREL_LAZY(pocketsphinx, nullptr, ps_decoder_t*, ps_init, (cmd_ln_t * config), (config))
KESTREL_LAZY(pocketsphinx, -1, int, ps_process_raw,
             (ps_decoder_t * ps, const int16* data, size_t n_samples, int no_search, int full_utt),
             (ps, data, n_samples, no_search, full_utt))
KESTREL_LAZY(pocketsphinx, void(), void, ps_seg_frames, (ps_seg_t * seg, int* out_sf, int* out_ef),
             (seg, out_sf, out_ef))
KESTREL_LAZY(pocketsphinx, nullptr, ps_seg_t*, ps_seg_iter, (ps_decoder_t * ps), (ps))
KESTREL_LAZY(pocketsphinx, nullptr, ps_seg_t*, ps_seg_next, (ps_seg_t * seg), (seg))
KESTREL_LAZY(pocketsphinx, -1, int, ps_start_utt, (ps_decoder_t * ps), (ps))

KESTREL_LAZY(sphinxbase, 0, int, cmd_ln_free_r, (cmd_ln_t * cmdln), (cmdln))
KESTREL_LAZY(sphinxbase, void(), void, err_set_logfp, (FILE * stream), (stream))

// The options as name, value pairs ending with a null name, handed on as
// the argument list cmd_ln_parse_r reads, which is what the library's own
// cmd_ln_init does with them. The parser copies each value but keeps the
// name's pointer as its key for the configuration's life: the names are
// kept here, once each, for the process (a small fixed set of option names).
cmd_ln_t* cmd_ln_init(cmd_ln_t* inout_cmdln, const arg_t* defn, int32 strict, ...)
{
    using Fn = cmd_ln_t* (*)(cmd_ln_t*, const arg_t*, int32, char**, int32);
    const auto parse = KESTREL_LAZY_FIND(sphinxbase, Fn, "cmd_ln_parse_r");
    if (parse == nullptr)
        return nullptr;
    static std::mutex namesLock;
    static std::set<std::string> names; // guarded by namesLock; never shrinks
    std::vector<char*> argv;
    va_list args;
    va_start(args, strict);
    while (const char* name = va_arg(args, const char*)) {
        const char* value = va_arg(args, const char*);
        if (value == nullptr)
            break;
        std::lock_guard<std::mutex> lock(namesLock);
        argv.push_back(const_cast<char*>(names.insert(name).first->c_str()));
        argv.push_back(const_cast<char*>(value));
    }
    va_end(args);
    return parse(inout_cmdln, defn, int32(argv.size()), argv.data(), strict);
}

} // extern "C"
#pragma GCC visibility pop
