// What the launcher's whole-program tests share: a private display with
// the viewer in a folder of its own, waiting for chosen pixels of the
// window, keeping a screenshot as a PNG in the screens folder
// (build/screens) for people to look at, and the files the launcher writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/folders.h"
#include "support/build_paths.h"
#include "support/fake_relay.h"
#include "support/png_writer.h"
#include "support/temp_folder.h"
#include "viewer_harness.h"

namespace kestrel_e2e {

// A pixel that should be there, with its tolerance per channel.
struct PixelWant {
    int x;
    int y;
    uint32_t colour; // 0x00BBGGRR
    int tolerance = 4;
};

// Whether the shot shows every wanted pixel.
inline bool ShowsAll(const Shot& shot, const std::vector<PixelWant>& want)
{
    for (const PixelWant& p : want)
        if (!PixelNear(shot.Pixel(p.x, p.y), p.colour, p.tolerance))
            return false;
    return true;
}

// Screenshots until every wanted pixel shows (true, `shot` holds the last
// one) or the limit passes (false, the misses described in `why`). Frames
// come as the viewer draws them: the wait polls the screen.
inline bool WaitForPixels(Desk& desk, unsigned long window, int width, int height, const std::vector<PixelWant>& want,
                          Shot* shot, std::string* why = nullptr)
{
    std::string misses;
    auto shows = [&] {
        misses.clear();
        if (!desk.Screenshot(window, width, height, shot)) {
            misses = " no screenshot";
            return false;
        }
        for (const PixelWant& p : want) {
            const uint32_t got = shot->Pixel(p.x, p.y);
            if (!PixelNear(got, p.colour, p.tolerance)) {
                char text[96];
                std::snprintf(text, sizeof text, " (%d, %d) is %06X, not %06X;", p.x, p.y, unsigned(got),
                              unsigned(p.colour));
                misses += text;
            }
        }
        return misses.empty();
    };
    if (kestrel_test::PollUntil(kEventLimitMs, shows, kestrel_test::PollPause(100)))
        return true;
    if (why != nullptr)
        *why = misses;
    return false;
}

// The start page's first row of the systems list in a w x h window: it lies
// in the 400-pixel column below the upper 55 percent, the "Systems" heading
// (16 + 8), its separator (2) and a gap (4); it is 55 high.
struct FirstRow {
    int x;
    int y;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 55;
    FirstRow(int w, int h) : x((w - kWidth) / 2), y(h * 55 / 100 + 24 + 2 + 4) {}
};

// Whether the row shows its "LOCAL" or "ONLINE" marker: a pixel of the
// markers' colour (0x30D7BF) in the strip right of its title (the markers
// end 14 before the row's end).
inline bool RowShowsMarker(const Shot& shot, const FirstRow& row)
{
    for (int y = row.y + 8; y < row.y + 47; ++y)
        for (int x = row.x + 300; x < row.x + FirstRow::kWidth - 14; ++x)
            if (PixelNear(shot.Pixel(x, y), 0x30D7BF, 40))
                return true;
    return false;
}

// Writes the shot to <screens>/<name>.png.
inline bool SaveScreen(const Shot& shot, const std::string& name)
{
    std::vector<uint32_t> pixels(size_t(shot.width) * size_t(shot.height));
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            pixels[size_t(y) * size_t(shot.width) + size_t(x)] = shot.Pixel(x, y) | 0xFF000000u;
    const std::vector<uint8_t> png = kestrel_test::EncodeRGBAPng(shot.width, shot.height, pixels);
    std::error_code ec;
    std::filesystem::create_directories(kestrel_build::ScreensDir(), ec);
    std::ofstream out(std::filesystem::path(kestrel_build::ScreensDir()) / (name + ".png"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return !png.empty() && bool(out);
}

// The saved systems file (mysystems.dat) field by field: 32-bit words,
// low byte first, and 8-bit texts after their length word.
struct SystemsFileWriter {
    std::vector<uint8_t> bytes;

    SystemsFileWriter& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    SystemsFileWriter& Text(const std::string& s)
    {
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

// mysystems.dat, version 6, with one system saved with its password (8-bit
// texts, flags 1, kind 0, no display name, no extras).
inline std::vector<uint8_t> SystemsFile(const std::string& name, const std::string& password,
                                        uint32_t connectAutomatically)
{
    SystemsFileWriter f;
    f.U32(6).U32(connectAutomatically).U32(1);
    f.Text(name).Text(password).U32(1).U32(0).Text("").U32(0);
    return f.bytes;
}

// As "Continue with Demo Account" writes it: "MORV Demo", "tulip", connect
// automatically 1.
inline std::vector<uint8_t> DemoSystemsFile()
{
    return SystemsFile("MORV Demo", "tulip", 1);
}

// The whole file; empty when it cannot be read or is not a regular file
// (a FIFO a test put in the viewer's place would block the test's read
// until the viewer replaces it).
inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private X server and the viewer under test, with its configuration in a
// temporary folder of the test's own.
class LauncherDeskTest : public ::testing::Test {
protected:
    explicit LauncherDeskTest(const char* folder) : m_temp(folder) {}

    // The display (of that size), and the relay servers the viewer is to
    // read.
    void StartDesk(const std::string& serversText, int width = 1280, int height = 1024)
    {
        ASSERT_TRUE(display.Start(width, height)) << "no private X server (Xvfb)";
        desk = std::make_unique<Desk>(display.Name());
        ASSERT_TRUE(kestrel_test::WriteTextFile(kestrel_test::ServersFilePath(ConfigFolder()), serversText));
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "---- viewer log ----\n%s\n--------------------\n", viewer.Log().c_str());
        viewer.Kill();
        display.Stop();
    }
    void StartViewer(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {})
    {
        ASSERT_TRUE(viewer.Start(m_temp.Path().string(), display.Name(), args, env));
        window = desk->FindWindow("KESTREL", kStartLimitMs);
        ASSERT_NE(window, 0u);
    }
    std::string ConfigFolder() const { return m_temp.Path().string() + "/config"; }
    // A file of the launcher's own, such as mysystems.dat.
    std::string AppFile(const char* name) const
    {
        return ConfigFolder() + "/" + platform::kProductSubFolder + "/" + name;
    }

    kestrel_test::TempFolder m_temp;
    PrivateDisplay display;
    std::unique_ptr<Desk> desk;
    ViewerProcess viewer;
    unsigned long window = 0;
};

} // namespace kestrel_e2e
