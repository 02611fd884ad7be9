// The entry function of the video metadata fuzz program
// (video_metadata_fuzz.cpp): the labelled boxes a camera or the controller
// attaches to a picture, read from a record and drawn over pictures of
// many sizes. The corpus replay test (tests/corpus/corpus_replay_test.cpp)
// calls it on every committed corpus file under the sanitizers of the test
// build.
//
// The input is a script of updates: each a u8 count of picture sizes, that
// many sizes (two i32 each, as a wide-rect record gives a surf), then the
// data of one metadata record (u32 length and the boxes) up to the next
// 0xFE 0xFE pair or the end. Each update is read from a record of exactly
// its bytes, then its outlines are made and the boxes drawn (when there is a
// display) at every size.
//
// What must hold: at most 16 boxes; each label text ends with its value in
// parentheses; four lines (24 floats) per box, none of them NaN.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/gl_fuzz.h"
#include "platform/os/clock.h"
#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"
#include "tq_media/media/video_metadata.h"

namespace video_metadata_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr int kMaxSizes = 8;
constexpr int kMaxUpdates = 32;

inline int32_t ReadI32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return int32_t(v);
}

inline void Run(const uint8_t* data, size_t size)
{
    platform::ManualClock clock(5000, 50'000'000);
    platform::ScopedClockOverride clockOverride(&clock);
    GLHarness* gl = gl_fuzz::Context();
    CTestRoot root(gl_fuzz::kWidth, gl_fuzz::kHeight);
    {
        CVideoMetaData meta;
        size_t at = 0;
        for (int update = 0; update < kMaxUpdates && at < size; ++update) {
            std::vector<std::pair<int, int>> sizes;
            const int count = std::min<int>(data[at++], kMaxSizes);
            for (int i = 0; i < count && size - at >= 8; ++i, at += 8)
                sizes.emplace_back(ReadI32(data + at), ReadI32(data + at + 4));
            size_t end = at;
            while (end < size && !(end + 1 < size && data[end] == 0xFE && data[end + 1] == 0xFE))
                ++end;
            // A received record is borrowed from an exact-sized buffer.
            std::vector<uint8_t> record(kTQMsgHeaderBytes + (end - at));
            const uint32_t length = uint32_t(end - at);
            const uint16_t code = 20125;
            std::memcpy(record.data() + 2, &code, 2);
            std::memcpy(record.data() + 4, &length, 4);
            if (length > 0)
                std::memcpy(record.data() + kTQMsgHeaderBytes, data + at, length);
            at = end + 2;
            CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
            meta.Update(&msg);

            Check(meta.GetCount() >= 0 && meta.GetCount() <= CVideoMetaData::kMaxBoxes);
            for (int i = 0; i < meta.GetCount(); ++i) {
                const std::u16string text = meta.LabelText(i);
                Check(!text.empty() && text.back() == u')');
            }
            for (const auto& [width, height] : sizes) {
                const std::vector<float> lines = meta.Outlines(width, height);
                Check(lines.size() == size_t(meta.GetCount()) * 24);
                for (float f : lines)
                    Check(!std::isnan(f));
                if (gl == nullptr)
                    continue;
                gl_fuzz::BeginFrame(gl);
                CClipStack clip;
                clip.Init(CTQRect(0, 0, gl_fuzz::kWidth, gl_fuzz::kHeight));
                float projection[16];
                gl->PixelProjection(projection);
                CSurfDrawState ds;
                meta.Draw(&clip, projection, &ds, width, height);
                gl_fuzz::EndFrame();
            }
        }
    }
    root.ProcessGarbage();
    if (gl != nullptr)
        gl_fuzz::EndFrame();
}

} // namespace video_metadata_fuzz
