// What the text and edit-field tests share: a GL target with the shader
// programs, the start-up font server on the machine's "Arial", a test root
// on a manual clock, record writing and pixel helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "support/ft_reference.h"
#include "support/gl_harness.h"
#include "support/test_root.h"
#include "surf_page_writer.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_text.h"

// A string in the record's form: byte count (wide: with the top bit), the
// bytes, padding to four.
inline void PutRecordString(PageWriter& page, const std::u16string& text, bool wide)
{
    const size_t bytes = wide ? text.size() * 2 : text.size();
    page.U32(uint32_t(bytes) | (wide ? 0x80000000u : 0));
    for (char16_t c : text) {
        page.U8(c & 0xFF);
        if (wide)
            page.U8(c >> 8);
    }
    for (size_t i = bytes; i % 4 != 0; ++i)
        page.U8(0);
}

// The text record's type part after the common record.
struct TextRecord {
    std::u16string text = u"Hello";
    uint32_t colour = 0xFFFFFF;
    uint32_t size = 20;
    int flags = 0;
    int wrap = 0;
    int lines = 0;
    // Types 24, 51, 55.
    int outlineOpacity = 0;
    int outlineWidth = 0;
    uint32_t outlineColour = 0;
    // Type 55.
    uint32_t secondSize = 0;
};

inline void PutTextRecord(PageWriter& page, int type, const TextRecord& r)
{
    PutRecordString(page, r.text, true);
    page.Color(r.colour);
    if (type == 51)
        page.U32(r.size);
    else
        page.U8(r.size);
    page.U8(uint32_t(r.flags)).U8(uint32_t(r.wrap)).U8(uint32_t(r.lines));
    if (type == 24 || type == 51 || type == 55)
        page.U8(uint32_t(r.outlineOpacity)).U8(0).U8(uint32_t(r.outlineWidth)).Color(r.outlineColour);
    if (type == 55)
        page.U32(r.secondSize);
}

// Ink found in a frame: the box of the pixels brighter than a threshold.
struct InkBox {
    int x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
    bool Found() const { return x2 >= 0; }
};

class TextGLTest : public ::testing::Test {
protected:
    static constexpr int kSide = 256;

    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        ResetSurfStencilCache();
        RegisterSurfTextTypes();
        font = new CWindowsFontServer(kestrel_test::ArialFile());
        delete SetFontServer(font);
    }
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
        delete SetFontServer(nullptr);
        for (int code : {6, 24, 51, 55})
            RegisterSurfType(code, nullptr);
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    CSurf* BuildText(uint32_t id, int type, const CTQRect& r, uint32_t style, const TextRecord& rec,
                     uint32_t parent = 0)
    {
        PageWriter page;
        page.Item(parent).Record(id, type, 0, r, r, style, 255);
        PutTextRecord(page, type, rec);
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        return root.FindSurf(id);
    }

    void Frame(int layout = 0)
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = layout;
        root.Draw(255, &clip, projection, &ds);
    }

    // Pixels whose channel (0 red, 1 green, 2 blue) is above the threshold,
    // inside the area.
    InkBox Ink(const CTQRect& area = CTQRect(0, 0, kSide, kSide), int channel = 1, int threshold = 100)
    {
        std::vector<uint32_t> pixels = gl.ReadPixels();
        InkBox box;
        for (int y = std::max(area.y, 0); y < std::min(area.y + area.dy, kSide); ++y) {
            for (int x = std::max(area.x, 0); x < std::min(area.x + area.dx, kSide); ++x) {
                int v = int((pixels[size_t(y) * kSide + size_t(x)] >> (8 * channel)) & 0xFF);
                if (v > threshold) {
                    box.x1 = std::min(box.x1, x);
                    box.x2 = std::max(box.x2, x);
                    box.y1 = std::min(box.y1, y);
                    box.y2 = std::max(box.y2, y);
                }
            }
        }
        return box;
    }

    // The SURF_MSG_WIDGET_EVENT reports as u32 words.
    std::vector<std::vector<uint32_t>> Events()
    {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& data : root.Sent(SURF_MSG_WIDGET_EVENT)) {
            std::vector<uint32_t> words;
            for (size_t i = 0; i + 4 <= data.size(); i += 4)
                words.push_back(uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                                uint32_t(data[i + 3]) << 24);
            out.push_back(words);
        }
        return out;
    }

    int Width(const std::u16string& text, int size = 20)
    {
        return font->MeasureChars(size, 0, text.data(), int(text.size()), 1, 0, 1).width;
    }

    GLHarness gl;
    platform::ManualClock clock{10000, 100'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root{kSide, kSide};
    CWindowsFontServer* font = nullptr;
};
