// A fixture for the widget surfs' drawing tests: an offscreen GL target of
// kSide x kSide pixels, the shader programs, an image store and a test root
// on a manual clock. Frame() draws the tree as the main loop does; pixels
// are compared with hand-worked values.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "support/png_writer.h"
#include "support/test_root.h"
#include "surf_page_writer.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_image_store.h"

class WidgetGLTest : public ::testing::Test {
protected:
    static constexpr int kSide = 128;

    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        ResetSurfStencilCache();
        store.SetHost(&host);
        SetGraphicStore(&store);
    }
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
        SetGraphicStore(nullptr);
        // The images' textures and the queued names go while the context is
        // current.
        store.ReleaseAll();
        GetGLReleaseQueues().FlushDeletes();
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    // Builds the page's trees under the root.
    void Build(const PageWriter& page)
    {
        auto msg = page.Message();
        ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    }

    // Adds a PNG to the store under an id. (capX, capY) are the two values
    // the store keeps with the image (nine-grid and three-slice caps);
    // `flags` adds the store's image flags (kImageFlagHitMask).
    void AddPng(uint32_t id, int width, int height, const std::vector<uint32_t>& pixels, int capX = 0, int capY = 0,
                uint32_t flags = 0)
    {
        const auto png = kestrel_test::EncodeRGBAPng(width, height, pixels);
        CTQMSG msg(0, CGraphicStore::kAddImage, 0, 1);
        msg.PutU32(id);
        msg.PutU32(flags | kImageFlagPosition);
        msg.PutU32(uint32_t(capX));
        msg.PutU32(uint32_t(capY));
        msg.PutU32(0); // PNG
        msg.PutU32(uint32_t(png.size()));
        msg.PutBytes(png.data(), int(png.size()));
        store.OnMessage(msg);
        ASSERT_NE(store.GetItem(id, 0), nullptr);
    }
    static std::vector<uint32_t> Solid(int n, uint32_t pixel) { return std::vector<uint32_t>(size_t(n), pixel); }

    // One frame as the main loop draws it, over black.
    void Frame(int layout = 0, uint32_t tint = 0)
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = layout;
        ds.tint = tint;
        root.Draw(255, &clip, projection, &ds);
        EXPECT_EQ(clip.GetDepth(), 1);
        EXPECT_EQ(clip.GetReflectionAlpha(), 0);
    }

    // Colour channels within `tolerance` of 0x00BBGGRR.
    ::testing::AssertionResult PixelIs(int x, int y, uint32_t expected, int tolerance = 2)
    {
        const uint32_t p = gl.Pixel(x, y);
        for (int shift = 0; shift <= 16; shift += 8) {
            if (std::abs(int((p >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): got %s, expected 0x%06X", x, y, PixelText(p).c_str(),
                              unsigned(expected));
                return ::testing::AssertionFailure() << text;
            }
        }
        return ::testing::AssertionSuccess();
    }

    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    GLHarness gl;
    CTestRoot root{kSide, kSide};
    CSurfGraphicStoreHost host;
    CGraphicStore store;
};

#define EXPECT_PIXEL(...) EXPECT_TRUE(PixelIs(__VA_ARGS__))
