// The media decoders beside the libraries' own plain use, in one process:
//  - a 1080p H.264 clip (made at start-up by ffmpeg's libx264) through
//    CH264Decoder, fed access unit by access unit as the image surf feeds
//    it, beside libavcodec's own parser and decoder over the whole file
//    (what ffmpeg does to decode it), both on one thread;
//  - a 4000 x 3000 JPEG (made by cjpeg) drawn into 640 x 480 (1000 x 750) through
//    CTurboJPEGDecoder::DecodePacket, which decodes it at 1/4, beside
//    libjpeg-turbo decoding it at scale 1/4 with the fast transform, as
//    djpeg -scale 1/4 -dct fast does.
// Report the ratios of each pair.
#include "tq_graphics/gifdecode.h"
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/jpeg/turbojpeg.h"

#include "tests/support/media_files.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// An empty vector marks input that could not be made. The benchmarks test for that and skip, so
// one missing tool costs only the benchmarks that need its output.
struct Inputs {
    std::vector<uint8_t> clip;
    std::vector<std::vector<uint8_t>> accessUnits;
    std::vector<uint8_t> jpeg;
};

// The static is filled on the first call and kept for the process. The library calls a benchmark
// function several times while it settles the iteration count, and the tools still run once.
// Callers fetch the inputs before their timed loop, which keeps this work out of the figures.
const Inputs& GetInputs()
{
    static const Inputs inputs = [] {
        Inputs in;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrel-media-bench";
        std::filesystem::create_directories(dir);
        const std::string clip = (dir / "clip.h264").string();
        const std::string ppm = (dir / "big.ppm").string();
        const std::string jpg = (dir / "big.jpg").string();
        const std::string log = (dir / "tools.log").string();
        // With -bf 0 there are no B-frames, so pictures are coded in the order they are shown. The
        // 60 frames bound the pictures/run counter.
        if (kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                                  "-frames:v 60 -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -f h264 '" +
                                      clip + "'",
                                  log))
            in.clip = kestrel_test::ReadWholeFile(clip);
        if (kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=4000x3000 -frames:v 1 '" +
                                      ppm + "' && cjpeg -quality 90 -outfile '" + jpg + "' '" + ppm + "'",
                                  log))
            in.jpeg = kestrel_test::ReadWholeFile(jpg);
        // This also runs when the clip is empty, so the check for a missing clip in
        // BM_H264_OurDecoder rests on the access units coming back empty.
        in.accessUnits = kestrel_test::SplitAccessUnits(in.clip, false);
        // Both results are in memory by now, so the whole directory can go, including the tools'
        // log.
        std::filesystem::remove_all(dir);
        return in;
    }();
    return inputs;
}

void BM_H264_OurDecoder(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (in.accessUnits.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return;
    }
    // Summed over all iterations and divided by their number at the end, so a decoder that drops
    // pictures shows up beside the other's count.
    int pictures = 0;
    for (auto _ : state) {
        // A new decoder for each pass means no reference pictures carry over from the end of the
        // clip to its start. Its set-up and teardown are timed, as they are in the baseline.
        CH264Decoder decoder(nullptr, 0, kProfileCodecH264, 1);
        for (const std::vector<uint8_t>& unit : in.accessUnits) {
            YUVFrame frame{};
            if (decoder.Decode(unit.data(), unit.size(), &frame, 1, nullptr, 2) == kDecodeFrame)
                ++pictures;
            benchmark::DoNotOptimize(frame.y);
        }
    }
    state.counters["pictures/run"] = static_cast<double>(pictures) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_H264_OurDecoder)->Unit(benchmark::kMillisecond);

// The baseline: libavcodec's parser cuts the file, the decoder decodes it.
void BM_H264_LibavcodecBaseline(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (in.clip.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return;
    }
    std::vector<uint8_t> padded(in.clip);
    // libavcodec's bitstream readers may read past the end of their input, so the buffer needs
    // this zeroed tail. The parse loop below counts the clip's own size, never the padding.
    padded.resize(in.clip.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    int pictures = 0;
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // No thread count is set before opening, which leaves libavcodec at its default of one
        // thread.
        avcodec_open2(context, codec, nullptr);
        const uint8_t* at = padded.data();
        int left = static_cast<int>(in.clip.size());
        // One packet may yield no picture or several, so this receives until the decoder reports
        // that it has nothing ready.
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0)
                ++pictures;
        };
        while (left >= 0) {
            const int used = av_parser_parse2(parser, context, &packet->data, &packet->size, at, left, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (used < 0)
                break;
            at += used;
            left -= used;
            // The parser can consume bytes without completing a packet, so the position moves on
            // every call but only a filled packet is sent.
            if (packet->size > 0) {
                avcodec_send_packet(context, packet);
                drain();
            }
            if (left == 0 && packet->size == 0)
                break;
        }
        // A null packet tells the decoder that the stream has ended, and the drain after it
        // collects the pictures still held back. The context takes no more input after that, one
        // reason each pass opens its own.
        avcodec_send_packet(context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_parser_close(parser);
        avcodec_free_context(&context);
    }
    state.counters["pictures/run"] = static_cast<double>(pictures) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_H264_LibavcodecBaseline)->Unit(benchmark::kMillisecond);

void BM_JPEG_QuarterOurDecoder(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (in.jpeg.empty()) {
        state.SkipWithError("no JPEG (ffmpeg or cjpeg missing)");
        return;
    }
    CTurboJPEGDecoder decoder(0);
    for (auto _ : state) {
        // The returned picture is owned here and freed at the end of each iteration, so its
        // release is part of the measured time.
        std::unique_ptr<CRGBBuf> picture(decoder.DecodePacket(in.jpeg.data(), in.jpeg.size(), 640, 480));
        // The width shows which scale was picked: 4000 / 4 = 1000. At 1/8 the picture would be 500
        // x 375, too small to cover 640 x 480, and at 1/2 it would be 2000 wide, a different
        // amount of work from the baseline's.
        if (!picture || picture->GetWidth() != 1000) {
            state.SkipWithError("not decoded at 1/4");
            return;
        }
        benchmark::DoNotOptimize(picture->GetPixels());
    }
}
BENCHMARK(BM_JPEG_QuarterOurDecoder)->Unit(benchmark::kMillisecond);

// The baseline: what djpeg -scale 1/4 -dct fast does, into one buffer.
void BM_JPEG_QuarterLibjpegBaseline(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (in.jpeg.empty()) {
        state.SkipWithError("no JPEG (ffmpeg or cjpeg missing)");
        return;
    }
    // Kept outside the loop so that only the first iteration allocates; later resizes to the same
    // size change nothing.
    std::vector<uint8_t> out;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        // The error handler has to be in place before jpeg_create_decompress, which already
        // reports its failures through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, in.jpeg.data(), static_cast<unsigned long>(in.jpeg.size()));
        jpeg_read_header(&cinfo, TRUE);
        // These settings belong between reading the header, which fills in the defaults, and
        // starting the decompressor, which fixes the output size from them.
        cinfo.scale_num = 1;
        cinfo.scale_denom = 4;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        // The output size is final once decompression has started: 1000 * 3 = 3000 bytes a row,
        // and 750 rows make 2,250,000 bytes.
        const size_t row = static_cast<size_t>(cinfo.output_width) * 3;
        out.resize(row * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
            // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked
            // out anew each time; scanline 2 starts at byte 6000.
            JSAMPROW rows[1] = {out.data() + row * cinfo.output_scanline};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_JPEG_QuarterLibjpegBaseline)->Unit(benchmark::kMillisecond);

} // namespace

// Inputs are made only when a benchmark first asks for them, so merely listing the benchmarks runs
// no tool.
BENCHMARK_MAIN();
