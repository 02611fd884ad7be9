// A whole-program fixture for one camera view on a dark page, playing the
// colour bars of a camera of the tests' own or of a real peer: the page,
// the checks that the view shows moving pictures, and what the viewer
// reported and logged meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_bars.h"
#include "support/e2e_codes.h"
#include "support/media_files.h"
#include "support/test_controller.h"
#include "support/test_resolver.h"
#include "viewer_test.h"

namespace kestrel_e2e {

class CameraViewTest : public ViewerTest {
protected:
    static constexpr int kWaitMs = kEventLimitMs;
    static constexpr uint32_t kPageId = 1;
    static constexpr uint32_t kCameraId = 5;
    static constexpr int kLeft = 100;
    static constexpr int kTop = 100;
    static constexpr uint32_t kPageColour = 0x202020;

    explicit CameraViewTest(const char* name) : ViewerTest(name) {}

    void SetUp() override
    {
        if (!kestrel_test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_NO_FATAL_FAILURE(StartViewer());
    }

    // A dark page with a camera view at (kLeft, kTop): payload type 96, no
    // parameter sets in the profile; transport 1 is interleaved RTP.
    void SendPage(const std::string& url, const std::string& setupUrl, int codec = 2, int transport = 1)
    {
        kestrel_test::RecordWriter items;
        SurfRecord(items.U32(0), kPageId, codes::kSurfRect, 0, 0, codes::kWidth, codes::kHeight);
        ColorBytes(ColorBytes(items, kPageColour), kPageColour).U8(0);
        SurfRecord(items.U32(0), kCameraId, codes::kSurfCamera, kLeft, kTop, 320, 240, 0);
        StreamRecord(items, url, setupUrl, codec, transport);
        controller.SendRecord(1, codes::kMsgTreeAppend, items.Data());
        Sync();
    }

    // The camera view's own part of its record: no placeholder, a stream.
    static void StreamRecord(kestrel_test::RecordWriter& w, const std::string& url, const std::string& setupUrl,
                             int codec, int transport)
    {
        w.U32(0).U8(1);
        w.Text(url);
        w.Text(setupUrl);
        w.Text("operator");
        w.Text("s3cret");
        w.Text("");
        w.U32(uint32_t(codec)).U32(uint32_t(transport)).U32(96);
        for (int i = 0; i < 5; ++i)
            w.U32(0);
        w.U32(0);
    }

    bool BarsShown(Shot* shot)
    {
        if (!desk->Screenshot(window, codes::kWidth, codes::kHeight, shot))
            return false;
        for (const auto& bar : kBars) {
            if (!BarColour(shot->Pixel(kLeft + bar.first, kTop + 50), bar.second))
                return false;
        }
        return true;
    }

    ::testing::AssertionResult WaitForBars(Shot* shot)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (BarsShown(shot))
                return ::testing::AssertionSuccess();
        }
        std::string seen;
        for (const auto& bar : kBars) {
            char text[16];
            std::snprintf(text, sizeof text, " %06x", shot->Pixel(kLeft + bar.first, kTop + 50));
            seen += text;
        }
        return ::testing::AssertionFailure() << "bars seen:" << seen;
    }

    // The bars, then the square's corner changing while the bars stay,
    // and the view reporting itself active.
    void ExpectMovingPictures()
    {
        Shot first;
        ASSERT_TRUE(WaitForBars(&first));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        bool moved = false;
        while (!moved && std::chrono::steady_clock::now() < deadline) {
            Shot next;
            if (!BarsShown(&next))
                continue;
            for (int y = kTop + 195; y < kTop + 215 && !moved; y += 2)
                for (int x = kLeft + 245; x < kLeft + 315 && !moved; x += 2)
                    moved = !Near(first.Pixel(x, y), next.Pixel(x, y), 32);
        }
        EXPECT_TRUE(moved) << "the square never moved";
        kestrel_test::WireRecord state;
        ASSERT_TRUE(controller.WaitForRecord(codes::kMsgRtspState, kWaitMs, &state));
        kestrel_test::RecordReader r(state.data);
        r.U32();
        EXPECT_EQ(r.U32(), kCameraId);
        EXPECT_EQ(r.U32(), 1u) << "active";
    }

    // The 20217 states reported so far, in order.
    std::vector<uint32_t> States()
    {
        std::vector<uint32_t> states;
        for (const kestrel_test::WireRecord& record : controller.GetRecords()) {
            if (record.code != codes::kMsgRtspState)
                continue;
            kestrel_test::RecordReader r(record.data);
            r.U32();
            r.U32();
            states.push_back(r.U32());
        }
        return states;
    }

    // Lines of the viewer's log that hold text.
    int LogLines(const std::string& text)
    {
        const std::string log = viewer.Log();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
};

// A camera-view fixture whose viewer runs with a resolver of the tests' own
// as its only one: what it looks up is recorded, and nothing leaves the
// machine.
template <typename Fixture>
class WithTestResolver : public Fixture {
protected:
    void SetUp() override
    {
        if (!kestrel_test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg not installed";
        std::string why;
        if (!resolver.Start(&why))
            GTEST_SKIP() << "no private resolver: " << why;
        this->viewer.SetWrapper(resolver.Wrapper(this->m_temp.Path().string()));
        ASSERT_NO_FATAL_FAILURE(this->StartViewer());
    }

    // The names looked up so far, each after a blank.
    std::string LookedUp()
    {
        std::string names;
        for (const std::string& q : resolver.Queries())
            names += " " + q;
        return names;
    }

    kestrel_test::CTestResolver resolver;
};

} // namespace kestrel_e2e
