// The viewer's stand-ins for the media libraries' functions after a first
// call that found no free descriptor: once descriptors are back, the
// library opens at a later call (at most a second after the failed try) and
// the stand-in finds its function then, so the codec, the canceller or the
// spotter that needs it is made.
//
// This program links the stand-ins and not the libraries, as the viewer
// does. Each case runs in a child forked from a parent that never calls a
// stand-in, so its library is not loaded when the case begins and the
// case's first call really opens the file.
#include <opus/opus.h>
#include <pocketsphinx.h>
#include <sphinxbase/cmd_ln.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "support/no_descriptors.h"
#include "support/poll.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The retry comes a second after the failed try; the limit only ends a
// wait that will not be answered.
constexpr int kMadeLimitMs = 20000;

struct StandInCase {
    const char* name;
    const char* soname; // the library the stand-in opens
    // The stand-in's first call, made while no descriptor is free: true when
    // it gives the failure result of a library that is missing.
    bool (*refused)();
    // With descriptors back: true when the stand-in's function is found and
    // what needs it is made (and freed again).
    bool (*made)();
};

void PrintTo(const StandInCase& c, std::ostream* out)
{
    *out << c.name;
}

bool OpusDecoderMade()
{
    int error = OPUS_INTERNAL_ERROR;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    if (decoder == nullptr)
        return false;
    // A lost packet: the decoder conceals one 20 ms frame.
    opus_int16 pcm[320];
    const int samples = opus_decode(decoder, nullptr, 0, pcm, 320, 0);
    opus_decoder_destroy(decoder);
    return error == OPUS_OK && samples == 320;
}

bool OpusEncoderMade()
{
    int error = OPUS_INTERNAL_ERROR;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    if (encoder == nullptr)
        return false;
    const opus_int16 pcm[320] = {};
    unsigned char packet[400];
    const opus_int32 bytes = opus_encode(encoder, pcm, 320, packet, sizeof packet);
    opus_encoder_destroy(encoder);
    return error == OPUS_OK && bytes > 0;
}

// With the library not open no encoder exists; the stand-in never passes
// the one given here on.
bool OpusSetRefused()
{
    alignas(std::max_align_t) unsigned char none[64] = {};
    return opus_encoder_ctl(reinterpret_cast<OpusEncoder*>(none), OPUS_SET_BITRATE(24000)) == OPUS_UNIMPLEMENTED;
}

bool OpusEncoderSet()
{
    int error = OPUS_INTERNAL_ERROR;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    if (encoder == nullptr)
        return false;
    opus_int32 bitrate = 0;
    const bool set = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000)) == OPUS_OK &&
                     opus_encoder_ctl(encoder, OPUS_GET_BITRATE(&bitrate)) == OPUS_OK && bitrate == 24000;
    opus_encoder_destroy(encoder);
    return set;
}

bool Vp8ControlRefused()
{
    vpx_codec_ctx_t codec{};
    return vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8) != VPX_CODEC_OK;
}

bool Vp8EncoderSet()
{
    vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t config{};
    if (iface == nullptr || vpx_codec_enc_config_default(iface, &config, 0) != VPX_CODEC_OK)
        return false;
    config.g_w = 64;
    config.g_h = 48;
    vpx_codec_ctx_t codec{};
    if (vpx_codec_enc_init(&codec, iface, &config, 0) != VPX_CODEC_OK)
        return false;
    const bool set = vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8) == VPX_CODEC_OK &&
                     vpx_codec_control(&codec, VP8E_SET_NOISE_SENSITIVITY, 0) == VPX_CODEC_OK;
    vpx_codec_destroy(&codec);
    return set;
}

bool CancellerMade()
{
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    using AP = webrtc::AudioProcessing;
    return apm != nullptr && apm->Initialize(16000, 16000, 16000, AP::kMono, AP::kMono, AP::kMono) == AP::kNoError &&
           apm->echo_control_mobile()->Enable(true) == AP::kNoError;
}

// The canceller's echo path is reset to zeros of the library's own size.
bool EchoPathReset()
{
    const size_t size = webrtc::EchoControlMobile::echo_path_size_bytes();
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    using AP = webrtc::AudioProcessing;
    if (size == 0 || apm == nullptr ||
        apm->Initialize(16000, 16000, 16000, AP::kMono, AP::kMono, AP::kMono) != AP::kNoError ||
        apm->echo_control_mobile()->Enable(true) != AP::kNoError)
        return false;
    const std::vector<char> zeros(size);
    return apm->echo_control_mobile()->SetEchoPath(zeros.data(), size) == AP::kNoError;
}

bool SpotterRefused()
{
    return cmd_ln_init(nullptr, ps_args(), TRUE, "-samprate", "16000", nullptr) == nullptr;
}

// The spotter's dictionary, written by the parent before each case.
std::string s_dictionary;

// A keyword spotter for the one word of its dictionary, on the acoustic
// model the viewer uses, given a second of silence.
bool SpotterMade()
{
    const arg_t* definitions = ps_args();
    if (definitions == nullptr)
        return false;
    cmd_ln_t* config =
        cmd_ln_init(nullptr, definitions, TRUE, "-hmm", "/usr/share/pocketsphinx/model/en-us/en-us", "-dict",
                    s_dictionary.c_str(), "-keyphrase", "hello", "-samprate", "16000", "-logfn", "/dev/null", nullptr);
    if (config == nullptr)
        return false;
    ps_decoder_t* spotter = ps_init(config);
    bool heard = false;
    if (spotter != nullptr) {
        const std::vector<int16> silence(16000);
        heard = ps_start_utt(spotter) == 0 && ps_process_raw(spotter, silence.data(), silence.size(), 0, 0) >= 0 &&
                ps_end_utt(spotter) == 0;
        ps_free(spotter);
    }
    cmd_ln_free_r(config);
    return heard;
}

// The seven stand-ins that are written out by hand; the others are made by
// one macro on the same LazyFunction, whose retry LazyLibrary's tests show.
const StandInCase kCases[] = {
    {"OpusDecoderCreate", KESTREL_SONAME_OPUS,
     [] {
         int error = OPUS_OK;
         return opus_decoder_create(16000, 1, &error) == nullptr && error != OPUS_OK;
     },
     &OpusDecoderMade},
    {"OpusEncoderCreate", KESTREL_SONAME_OPUS,
     [] {
         int error = OPUS_OK;
         return opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error) == nullptr && error != OPUS_OK;
     },
     &OpusEncoderMade},
    {"OpusEncoderCtl", KESTREL_SONAME_OPUS, &OpusSetRefused, &OpusEncoderSet},
    {"Vp8Control", KESTREL_SONAME_VPX, &Vp8ControlRefused, &Vp8EncoderSet},
    {"EchoCancellerCreate", KESTREL_SONAME_WEBRTC_AUDIO_PROCESSING,
     [] { return webrtc::AudioProcessing::Create() == nullptr; }, &CancellerMade},
    {"EchoPathSize", KESTREL_SONAME_WEBRTC_AUDIO_PROCESSING,
     [] { return webrtc::EchoControlMobile::echo_path_size_bytes() == 0; }, &EchoPathReset},
    {"SpotterOptions", KESTREL_SONAME_SPHINXBASE, &SpotterRefused, &SpotterMade},
};

// What a case's child found, as its exit code.
enum Outcome {
    kMade = 0,
    kDescriptorsNotHeld = 1,
    kNotRefused = 2,
    kLoadedWhileRefused = 3,
    kNeverMade = 4,
};

Outcome RunCase(const StandInCase& c)
{
    {
        kestrel_test::NoDescriptors none;
        if (!none.Holds())
            return kDescriptorsNotHeld;
        if (!c.refused())
            return kNotRefused;
    }
    if (::dlopen(c.soname, RTLD_NOW | RTLD_NOLOAD) != nullptr)
        return kLoadedWhileRefused;
    return kestrel_test::PollUntil(kMadeLimitMs, c.made, kestrel_test::PollPause(20)) ? kMade : kNeverMade;
}

class StandInRetryTest : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandInRetryTest, ComesBackOnceDescriptorsAreBack)
{
    const StandInCase& c = GetParam();
    ASSERT_EQ(::dlopen(c.soname, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << c.soname << " is loaded already: the program links it, or a case ran in this process";
    kestrel_test::TempFolder folder{"kestrel-stand-in"};
    s_dictionary = folder.File("words.dict");
    std::ofstream(s_dictionary) << "hello HH AH L OW\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(RunCase(c)); // no leak check, no test report: the parent reports
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the case's process ended with status " << status;
    switch (WEXITSTATUS(status)) {
    case kMade:
        break;
    case kDescriptorsNotHeld:
        FAIL() << "the descriptor limit could not be held";
    case kNotRefused:
        FAIL() << "the first call, with no descriptor free, did not fail as for a missing library";
    case kLoadedWhileRefused:
        FAIL() << c.soname << " was loaded by a call that failed";
    case kNeverMade:
        FAIL() << "with descriptors back, nothing was made within " << kMadeLimitMs << " ms: the stand-in kept the "
               << "look-up of its first call";
    default:
        FAIL() << "the case's process ended with code " << WEXITSTATUS(status);
    }
}

INSTANTIATE_TEST_SUITE_P(HandWritten, StandInRetryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StandInCase>& param) { return param.param.name; });

} // namespace
