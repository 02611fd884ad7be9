// JPEG decoding: refused colour spaces, size limits and damaged data. The
// pixels of good files are compared in decode_reference_test.
#include "image_files.h"

#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/jpegdecode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Image(const char* name)
{
    return imagefiles::ReadFile(imagefiles::ImageDir() + "/" + name);
}

std::unique_ptr<CTQDibDC> Decode(const std::vector<uint8_t>& data)
{
    return std::unique_ptr<CTQDibDC>(JPEGToDIB(data.data(), data.size()));
}

// Offset of the start-of-frame segment (any SOFn marker).
size_t FindFrame(const std::vector<uint8_t>& jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size(); i++) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xCF && jpeg[i + 1] != 0xC4 &&
            jpeg[i + 1] != 0xC8 && jpeg[i + 1] != 0xCC) {
            return i;
        }
    }
    return 0;
}

TEST(JpegDecode, RefusedImages)
{
    std::vector<uint8_t> good = Image("baseline_420.jpg");
    ASSERT_NE(Decode(good), nullptr);
    size_t frame = FindFrame(good);
    ASSERT_GT(frame, 0u);
    // Height at frame + 5, width at frame + 7, both big-endian.
    auto withSize = [&](int width, int height) {
        std::vector<uint8_t> v = good;
        v[frame + 5] = uint8_t(height >> 8);
        v[frame + 6] = uint8_t(height);
        v[frame + 7] = uint8_t(width >> 8);
        v[frame + 8] = uint8_t(width);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"CMYK", Image("cmyk.jpg")},
        {"PNG data", Image("rgba8.png")},
        {"empty", {}},
        {"markers only", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"width above the limit", withSize(kMaxDibSide + 1, 49)},
        {"height above the limit", withSize(75, kMaxDibSide + 1)},
        {"height 0", withSize(75, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.data), nullptr) << c.what;
    }
    EXPECT_EQ(JPEGToDIB(nullptr, 100), nullptr);
}

// A picture that ends early is not shown, whether the data ends in a
// header, inside a scan or just before the end marker.
TEST(JpegDecode, EveryCutFails)
{
    for (const char* name : {"baseline_420.jpg", "progressive.jpg", "grey.jpg"}) {
        std::vector<uint8_t> jpeg = Image(name);
        ASSERT_FALSE(jpeg.empty()) << name;
        for (size_t n = 0; n < jpeg.size(); n++) {
            std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(n));
            ASSERT_EQ(Decode(cut), nullptr) << name << " cut at " << n;
        }
    }
}

TEST(JpegDecode, FailureIsTraced)
{
    std::vector<uint8_t> jpeg = Image("baseline_420.jpg");
    jpeg.resize(jpeg.size() / 2);
    int level = GetTraceLevel();
    SetTraceLevel(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Decode(jpeg), nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    SetTraceLevel(level);
    EXPECT_NE(out.find("ERROR in JPEG Decoder: rtsp_jpeg.cpp"), std::string::npos) << out;
}

} // namespace
