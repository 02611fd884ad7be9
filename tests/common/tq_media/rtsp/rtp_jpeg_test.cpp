// The JPEG rebuild: quantisation tables worked by hand, the header layout,
// and a picture whose headers are rebuilt from its scan data decoding to
// exactly the picture the encoder wrote (djpeg decodes both).
#include "tq_media/rtsp/rtp_jpeg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RtpJpeg, TablesFollowTheQualityScale)
{
    struct Case {
        int q;
        uint8_t luma0, luma63, chroma0, chroma63;
    };
    const Case cases[] = {
        {50, 16, 99, 17, 99},    // scale 100: the tables as they are
        {1, 255, 255, 255, 255}, // scale 5000: limited to 255
        {0, 255, 255, 255, 255}, // as q = 1
        {25, 32, 198, 34, 198},  // scale 200: (16 x 200 + 50) / 100
        {99, 1, 2, 1, 2},        // scale 2: (16 x 2 + 50) / 100 = 0, raised to 1
        {150, 1, 2, 1, 2},       // as q = 99
        {75, 8, 50, 9, 50},      // scale 50: (99 x 50 + 50) / 100 = 50
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        uint8_t luma[64], chroma[64];
        MakeJPEGTables(c.q, luma, chroma);
        EXPECT_EQ(luma[0], c.luma0);
        EXPECT_EQ(luma[63], c.luma63);
        EXPECT_EQ(chroma[0], c.chroma0);
        EXPECT_EQ(chroma[63], c.chroma63);
    }
}

TEST(RtpJpeg, HeaderLayout)
{
    uint8_t luma[64], chroma[64];
    MakeJPEGTables(50, luma, chroma);
    uint8_t plain[kJPEGHeaderMaxBytes], restart[kJPEGHeaderMaxBytes];
    const int n = MakeJPEGHeaders(plain, 0, 80, 45, luma, chroma, 0);
    const int m = MakeJPEGHeaders(restart, 1, 80, 45, luma, chroma, 0x1234);
    EXPECT_EQ(m, n + 6);
    // Two 16-bit tables take 64 bytes more each.
    EXPECT_EQ(size_t(m) + 2 * 64, kJPEGHeaderMaxBytes);
    EXPECT_EQ(Bytes(plain, plain + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
    // DRI only with a restart interval, right after the two DQT segments.
    const int dri = 2 + 18 + 2 * 69;
    EXPECT_EQ(Bytes(restart + dri, restart + dri + 6), (Bytes{0xFF, 0xDD, 0, 4, 0x12, 0x34}));
    // SOF0: 360 x 640, sampling 0x21 for type 0 and 0x22 for type 1.
    const Bytes sof = {0xFF, 0xC0, 0, 17, 8, 0x01, 0x68, 0x02, 0x80, 3, 0, 0x21, 0};
    EXPECT_EQ(Bytes(plain + dri, plain + dri + 13), sof);
    EXPECT_EQ(restart[dri + 6 + 11], 0x22);
    EXPECT_EQ(Bytes(plain + n - 14, plain + n), (Bytes{0xFF, 0xDA, 0, 12, 3, 0, 0, 1, 0x11, 2, 0x11, 0, 0x3F, 0}));

    // A table with an entry past 255 is written with 16-bit entries
    // (precision 1, 131 bytes), and the frame header is then SOF1; the
    // other table stays 8-bit.
    JPEGTables wide;
    std::copy(luma, luma + 64, wide.luma);
    std::copy(chroma, chroma + 64, wide.chroma);
    wide.chroma[63] = 0x1234;
    uint8_t big[kJPEGHeaderMaxBytes];
    const int w = MakeJPEGHeaders(big, 0, 80, 45, wide, 0x1234);
    EXPECT_EQ(w, m + 64);
    const int chromaDqt = 2 + 18 + 69;
    EXPECT_EQ(Bytes(big + chromaDqt, big + chromaDqt + 5), (Bytes{0xFF, 0xDB, 0, 131, 0x11}));
    EXPECT_EQ(Bytes(big + chromaDqt + 5, big + chromaDqt + 7), (Bytes{0, chroma[0]}));
    EXPECT_EQ(Bytes(big + chromaDqt + 131, big + chromaDqt + 133), (Bytes{0x12, 0x34}));
    EXPECT_EQ(Bytes(big + dri + 64 + 6, big + dri + 64 + 8), (Bytes{0xFF, 0xC1}));
    // Both tables 16-bit, with a restart interval: the most there is.
    std::fill(wide.luma, wide.luma + 64, 256);
    EXPECT_EQ(size_t(MakeJPEGHeaders(big, 0, 80, 45, wide, 0x1234)), kJPEGHeaderMaxBytes);
}

Bytes ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A picture with the standard Huffman tables (cjpeg's default): its scan data
// behind rebuilt headers decodes to the same pixels.
TEST(RtpJpeg, RebuiltHeadersDecodeLikeTheOriginal)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrel_rtpjpeg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto source = dir / "source.ppm";
    ASSERT_EQ(
        std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=96x48 -frames:v 1 " + source.string())
                        .c_str()),
        0);
    struct Case {
        const char* sampling;
        int type;
        const char* quality;
        bool wide; // tables with 16-bit entries
    };
    // 4:2:2 with luma blocks side by side (type 0) and 4:2:0 (type 1); and
    // a quality so low that the tables need 16-bit entries (cjpeg writes
    // them so, in an extended picture).
    for (const Case& c : {Case{"2x1", 0, "-baseline -quality 80", false},
                          Case{"2x2", 1, "-baseline -quality 80", false}, Case{"2x2", 1, "-quality 2", true}}) {
        SCOPED_TRACE(std::string(c.sampling) + " " + c.quality);
        const auto original = dir / "original.jpg";
        const std::string encode = std::string("cjpeg ") + c.quality + " -sample " + c.sampling + " -outfile " +
                                   original.string() + " " + source.string();
        ASSERT_EQ(std::system(encode.c_str()), 0);
        const Bytes jpeg = ReadFile(original);

        // Walk the segments: keep the quantisation tables, find the scan.
        std::map<int, std::vector<uint16_t>> tables;
        size_t at = 2, scan = 0;
        while (at + 4 <= jpeg.size() && scan == 0) {
            ASSERT_EQ(jpeg[at], 0xFF);
            const int marker = jpeg[at + 1];
            const size_t length = size_t(jpeg[at + 2] << 8 | jpeg[at + 3]);
            if (marker == 0xDB) {
                size_t t = at + 4;
                while (t < at + 2 + length) {
                    const bool sixteen = jpeg[t] >> 4 != 0;
                    std::vector<uint16_t>& entries = tables[jpeg[t] & 15];
                    for (size_t i = 0; i < 64; ++i)
                        entries.push_back(sixteen ? uint16_t(jpeg[t + 1 + 2 * i] << 8 | jpeg[t + 2 + 2 * i])
                                                  : jpeg[t + 1 + i]);
                    t += sixteen ? 129 : 65;
                }
            }
            if (marker == 0xDA)
                scan = at + 2 + length;
            at += 2 + length;
        }
        ASSERT_NE(scan, 0u);
        // An encoder that quantises chroma like luma writes one table.
        ASSERT_EQ(tables.count(0), 1u);
        if (tables.count(1) == 0)
            tables[1] = tables[0];
        ASSERT_EQ(tables[0].size(), 64u);
        ASSERT_EQ(tables[1].size(), 64u);
        EXPECT_EQ(*std::max_element(tables[0].begin(), tables[0].end()) > 255, c.wide);

        JPEGTables both;
        std::copy(tables[0].begin(), tables[0].end(), both.luma);
        std::copy(tables[1].begin(), tables[1].end(), both.chroma);
        Bytes rebuilt(kJPEGHeaderMaxBytes);
        const int n = MakeJPEGHeaders(rebuilt.data(), c.type, 96 / 8, 48 / 8, both, 0);
        rebuilt.resize(size_t(n));
        rebuilt.insert(rebuilt.end(), jpeg.begin() + long(scan), jpeg.end());
        const auto copy = dir / "rebuilt.jpg";
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char*>(rebuilt.data()), long(rebuilt.size()));

        const auto a = dir / "a.ppm", b = dir / "b.ppm";
        ASSERT_EQ(std::system(("djpeg -ppm -outfile " + a.string() + " " + original.string()).c_str()), 0);
        ASSERT_EQ(std::system(("djpeg -ppm -outfile " + b.string() + " " + copy.string()).c_str()), 0);
        const Bytes pa = ReadFile(a), pb = ReadFile(b);
        EXPECT_GT(pa.size(), 96u * 48u * 3u);
        EXPECT_TRUE(pa == pb);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
