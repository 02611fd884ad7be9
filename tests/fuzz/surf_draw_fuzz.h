// The entry function of the drawing fuzz program (surf_draw_fuzz.cpp): the
// trees that surf_fuzz.h builds from the controller's records, drawn on an
// offscreen GL context (Mesa's software renderer under Xvfb), so that what
// the widgets work out only while they draw (sizes, vertex counts, text
// layout, clipping and stencil depths) runs on the values the records set.
// The corpus replay test (tests/corpus/corpus_replay_test.cpp) calls it on
// every committed corpus file under the sanitizers of the test build.
//
// The input is the script of surf_fuzz.h. A frame is drawn after every
// record and every main-loop pass (at most kMaxFrames per input), in the
// layout that byte 0 bit 0 of the input picks, and once more after the
// animations settled. Without a display nothing is drawn.
//
// What must hold: a frame leaves the clip stack, the stencil depth and the
// draw offset as it found them.
#pragma once

#include <cstdlib>

#include "fuzz/gl_fuzz.h"
#include "fuzz/surf_fuzz.h"
#include "tq_surf/surf_draw_state.h"

namespace surf_draw_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Frames per input at most, so that one run stays short.
constexpr int kMaxFrames = 8;

class DrawingRoot : public surf_fuzz::FuzzRoot {
public:
    DrawingRoot(platform::ManualClock* clock, GLHarness* gl, int layout)
        : surf_fuzz::FuzzRoot(clock), m_gl(gl), m_layout(layout)
    {
        SetLayoutIndex(layout);
    }

    // One frame as the main loop draws it, under the render lock.
    void Frame()
    {
        if (m_gl == nullptr || m_frames >= kMaxFrames)
            return;
        ++m_frames;
        CTQLock render(&GetRenderLock());
        gl_fuzz::BeginFrame(m_gl);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, gl_fuzz::kWidth, gl_fuzz::kHeight));
        float projection[16];
        m_gl->PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = m_layout;
        Draw(255, &clip, projection, &ds);
        Check(clip.GetDepth() == 1);
        Check(ds.stencilDepth == 0);
        Check(ds.offsetX == 0 && ds.offsetY == 0);
        gl_fuzz::EndFrame();
    }

private:
    GLHarness* m_gl;
    int m_layout;
    int m_frames = 0;
};

inline void RunInput(const uint8_t* data, size_t size)
{
    surf_fuzz::RegisterWidgets();
    GLHarness* gl = gl_fuzz::Context();
    if (gl != nullptr) {
        // Each input starts from a clear target and stencil cache.
        gl->Clear(0, 0, 0, 1);
        ResetSurfStencilCache();
    }
    platform::ManualClock clock(5000, 50'000'000);
    platform::ScopedClockOverride clockOverride(&clock);
    {
        DrawingRoot root(&clock, gl, size > 0 ? data[0] & 1 : 0);
        surf_fuzz::ReadScript(
            data, size, surf_fuzz::kCodes, surf_fuzz::kCodeCount,
            [&root](CTQMSG* msg) {
                surf_fuzz::HandleRecord(root, msg);
                root.Frame();
            },
            [&root](uint32_t ms) {
                root.Advance(ms);
                root.Frame();
            });
        for (int i = 0; i < surf_fuzz::kSettlePasses && !root.IsAnimatingListEmpty(); ++i)
            root.Advance(surf_fuzz::kFrameMs);
        root.Pass();
        root.Frame();
    }
    if (gl != nullptr)
        gl_fuzz::EndFrame();
}

} // namespace surf_draw_fuzz
