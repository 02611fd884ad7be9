// A camera's multi-slice stream through the camera view's decoding path,
// beside libavcodec decoding the same pictures whole, in one process:
// 60 pictures of 1080p30 H.264 with 8 slices each (made at start-up by
// ffmpeg's libx264), cut into RTP packets as a camera sends them (FU-A
// fragments of 1,400 bytes, the marker bit on each picture's last packet,
// one timestamp per picture).
//  - BM_CameraPath: the depacketizer, the access-unit assembler and
//    CH264Decoder taking whole pictures (what the view does now);
//  - BM_CameraPathByNalUnit: the same packets with every NAL unit handed
//    to the decoder on its own (what the view did before);
//  - BM_LibavcodecWholeFrames, the baseline: libavcodec's decoder given
//    each picture's bytes whole, as ffmpeg decodes the stream.
// All decode on one thread. Report CameraPath / LibavcodecWholeFrames
// (and the NAL-unit path's for the record).
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/rtsp/depacketizer.h"

#include "tests/support/media_files.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFragment = 1400;
constexpr int kPictures = 60;

struct Inputs {
    std::vector<Bytes> accessUnits; // Annex B, one picture each
    std::vector<Bytes> packets;     // RTP
};

void AddPacket(Inputs& in, uint16_t& seq, uint32_t timestamp, bool marker, const Bytes& payload)
{
    Bytes p = {0x80,
               uint8_t(96 | (marker ? 0x80 : 0)),
               uint8_t(seq >> 8),
               uint8_t(seq),
               uint8_t(timestamp >> 24),
               uint8_t(timestamp >> 16),
               uint8_t(timestamp >> 8),
               uint8_t(timestamp),
               1,
               2,
               3,
               4};
    ++seq;
    p.insert(p.end(), payload.begin(), payload.end());
    in.packets.push_back(std::move(p));
}

const Inputs& GetInputs()
{
    static const Inputs inputs = [] {
        Inputs in;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrel-slices-bench";
        std::filesystem::create_directories(dir);
        const std::string clip = (dir / "slices.h264").string();
        const std::string log = (dir / "tools.log").string();
        Bytes stream;
        if (kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                                      std::to_string(kPictures) +
                                      " -pix_fmt yuv420p -c:v libx264 -preset veryfast -tune zerolatency -bf 0 "
                                      "-x264-params slices=8 -f h264 '" +
                                      clip + "'",
                                  log))
            stream = kestrel_test::ReadWholeFile(clip);
        std::filesystem::remove_all(dir);
        in.accessUnits = kestrel_test::SplitAccessUnits(stream, false);
        uint16_t seq = 0;
        for (size_t picture = 0; picture < in.accessUnits.size(); ++picture) {
            const uint32_t timestamp = uint32_t(picture * 3000); // 90 kHz at 30 pictures a second
            const std::vector<Bytes> units = kestrel_test::SplitNalUnits(in.accessUnits[picture]);
            for (size_t u = 0; u < units.size(); ++u) {
                // Each unit without its start code.
                size_t start = 0;
                while (start < units[u].size() && units[u][start] == 0)
                    ++start;
                const Bytes nal(units[u].begin() + long(start) + 1, units[u].end());
                const bool lastUnit = u + 1 == units.size();
                if (nal.size() <= kFragment) {
                    AddPacket(in, seq, timestamp, lastUnit, nal);
                    continue;
                }
                for (size_t at = 1; at < nal.size(); at += kFragment) {
                    const bool end = at + kFragment >= nal.size();
                    Bytes fu = {uint8_t((nal[0] & 0xE0) | 28),
                                uint8_t((at == 1 ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F))};
                    fu.insert(fu.end(), nal.begin() + long(at),
                              nal.begin() + long(std::min(at + kFragment, nal.size())));
                    AddPacket(in, seq, timestamp, lastUnit && end, fu);
                }
            }
        }
        return in;
    }();
    return inputs;
}

void CameraPath(benchmark::State& state, bool wholePictures)
{
    const Inputs& in = GetInputs();
    if (in.packets.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return;
    }
    int pictures = 0;
    for (auto _ : state) {
        CH264Decoder decoder(nullptr, 0, kProfileCodecH264, 1, wholePictures);
        CH264Depacketizer depacketizer(96, kProfileCodecH264);
        CAccessUnitAssembler assembler;
        auto decode = [&](const uint8_t* data, size_t length, uint32_t = 0) {
            YUVFrame frame{};
            if (decoder.Decode(data, length, &frame, 0, nullptr, 0) == kDecodeFrame)
                ++pictures;
            benchmark::DoNotOptimize(frame.y);
        };
        for (const Bytes& packet : in.packets) {
            depacketizer.PushPacket(packet.data(), int(packet.size()));
            while (const CDataPacket* unit = depacketizer.PopPacket()) {
                if (wholePictures)
                    assembler.Push(*unit, decode);
                else
                    decode(unit->data, size_t(unit->length));
            }
        }
    }
    state.counters["pictures/run"] = double(pictures) / double(state.iterations());
}

void BM_CameraPath(benchmark::State& state)
{
    CameraPath(state, true);
}
BENCHMARK(BM_CameraPath)->Unit(benchmark::kMillisecond);

void BM_CameraPathByNalUnit(benchmark::State& state)
{
    CameraPath(state, false);
}
BENCHMARK(BM_CameraPathByNalUnit)->Unit(benchmark::kMillisecond);

// The baseline: each picture's bytes whole into libavcodec's decoder.
void BM_LibavcodecWholeFrames(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (in.accessUnits.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return;
    }
    std::vector<Bytes> padded = in.accessUnits;
    for (Bytes& unit : padded)
        unit.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    int pictures = 0;
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        avcodec_open2(context, codec, nullptr);
        for (size_t i = 0; i < padded.size(); ++i) {
            packet->data = padded[i].data();
            packet->size = int(in.accessUnits[i].size());
            avcodec_send_packet(context, packet);
            while (avcodec_receive_frame(context, frame) == 0)
                ++pictures;
        }
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, frame) == 0)
            ++pictures;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    state.counters["pictures/run"] = double(pictures) / double(state.iterations());
}
BENCHMARK(BM_LibavcodecWholeFrames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
