// Media inputs made at test time by the tools of this machine (ffmpeg with
// libx264 and libx265, cjpeg and djpeg, ImageMagick) and the helpers that
// read them: whole files, Annex B NAL units and access units, raw planes.
// Header-only, for the tests, the fuzz corpus makers and the benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrel_test {

// Runs a shell command line (ours, never built from outside input) with its
// output going to log; true when it exits with 0.
inline bool RunTool(const std::string& command, const std::string& log)
{
    const std::string line = command + " > '" + log + "' 2>&1";
    return std::system(line.c_str()) == 0;
}

inline bool HaveTool(const std::string& name)
{
    return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PGM (P5, 1 channel) or PPM (P6, 3 channels) of 8-bit samples,
// as djpeg writes them; empty on anything else.
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

inline Pnm ReadPnm(const std::string& path)
{
    Pnm out;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> out.width >> out.height >> maxValue;
    in.get(); // the one white-space byte before the samples
    if (!in || (magic != "P5" && magic != "P6") || maxValue != 255 || out.width <= 0 || out.height <= 0)
        return {};
    out.channels = magic == "P5" ? 1 : 3;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size()));
    if (!in)
        return {};
    return out;
}

// The NAL units of an Annex B stream, each with a 00 00 01 start code in
// front (as the depacketizer hands them on); the zero byte of a four-byte
// start code is dropped.
inline std::vector<std::vector<uint8_t>> SplitNalUnits(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts; // first byte after each start code
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0)
            --end;
        std::vector<uint8_t> unit = {0, 0, 1};
        unit.insert(unit.end(), stream.begin() + static_cast<ptrdiff_t>(starts[k]),
                    stream.begin() + static_cast<ptrdiff_t>(end));
        units.push_back(std::move(unit));
    }
    return units;
}

// One H.264 access unit (Annex B) cut into RTP payloads of at most
// maxPayload bytes as cameras cut them: a NAL unit that fits goes whole,
// a larger one in FU-A fragments (its header byte split into the FU
// indicator and header). Units of less than two bytes are left out.
inline std::vector<std::vector<uint8_t>> H264RtpPayloads(const std::vector<uint8_t>& accessUnit, size_t maxPayload)
{
    std::vector<std::vector<uint8_t>> payloads;
    for (const std::vector<uint8_t>& withStart : SplitNalUnits(accessUnit)) {
        size_t start = 0;
        while (start < withStart.size() && withStart[start] == 0)
            ++start;
        const std::vector<uint8_t> nal(withStart.begin() + static_cast<ptrdiff_t>(start) + 1, withStart.end());
        if (nal.size() < 2)
            continue;
        if (nal.size() <= maxPayload) {
            payloads.push_back(nal);
            continue;
        }
        for (size_t at = 1; at < nal.size(); at += maxPayload) {
            const bool end = at + maxPayload >= nal.size();
            std::vector<uint8_t> fu = {static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                                       static_cast<uint8_t>((at == 1 ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F))};
            fu.insert(fu.end(), nal.begin() + static_cast<ptrdiff_t>(at),
                      nal.begin() + static_cast<ptrdiff_t>(std::min(at + maxPayload, nal.size())));
            payloads.push_back(std::move(fu));
        }
    }
    return payloads;
}

// The NAL unit's type (byte 3 is the first byte after the start code).
inline int NalType(const std::vector<uint8_t>& unit, bool hevc)
{
    if (unit.size() < 4)
        return -1;
    return hevc ? (unit[3] >> 1) & 0x3F : unit[3] & 0x1F;
}

// Whether the unit is a slice that starts a picture (first_mb_in_slice 0 or
// first_slice_segment_in_pic_flag set).
inline bool StartsPicture(const std::vector<uint8_t>& unit, bool hevc)
{
    const int type = NalType(unit, hevc);
    if (hevc)
        return type >= 0 && type <= 31 && unit.size() > 5 && (unit[5] & 0x80) != 0;
    return (type == 1 || type == 5) && unit.size() > 4 && (unit[4] & 0x80) != 0;
}

inline bool IsSlice(const std::vector<uint8_t>& unit, bool hevc)
{
    const int type = NalType(unit, hevc);
    return hevc ? type >= 0 && type <= 31 : type >= 1 && type <= 5;
}

// The access units of an Annex B stream: a new one starts with the first
// parameter set, delimiter, SEI or picture-starting slice after a slice.
inline std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream, bool hevc)
{
    std::vector<std::vector<uint8_t>> units;
    bool sawSlice = false;
    for (const std::vector<uint8_t>& nal : SplitNalUnits(stream)) {
        const bool slice = IsSlice(nal, hevc);
        if (units.empty() || (sawSlice && (!slice || StartsPicture(nal, hevc)))) {
            units.emplace_back();
            sawSlice = false;
        }
        units.back().insert(units.back().end(), nal.begin(), nal.end());
        sawSlice = sawSlice || slice;
    }
    return units;
}

} // namespace kestrel_test
