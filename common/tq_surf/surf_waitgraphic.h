// Wait animations drawn on the CPU's schedule: expanding rings
// (CSurfWaitGraphic3, type code 45) and a row of bouncing dots
// (CSurfWaitGraphic4, type code 52). (The turning ring, CSurfWaitGraphic2,
// is a live background: surf_livebackground.h.)
//
// Each animates only while it is shown with an alpha above 0: an alpha
// change or an alpha animation registers it as a frame-rate client of the
// main window (redrawn at least every 30 ms) or takes it off again. What is
// drawn is a function of the tick count alone, so a frame at a given time
// is always the same.
//
// Record parts (colours three bytes r, g, b):
//   45  colour, u32 ring count, period ms, growth ms, diameter, line width
//   52  rest colour, jump colour, u32 jump ms, pause ms, dot count, dot
//       diameter, phase step ms
// Counts and sizes are held to what can be drawn (kMaxItems, kMaxDiameter).
//
// Threads: records under the root's render lock; drawing on the main thread.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CGLDIB;

// Start and stop of the two animations: a frame-rate client while running.
class CSurfWaitAnimation : public CSurf {
public:
    static constexpr uint32_t kFrameIntervalMs = 30;
    // Rings or dots beyond this are not drawn; sides beyond this neither.
    static constexpr int kMaxItems = 64;
    static constexpr int kMaxDiameter = 1024;

    CSurfWaitAnimation(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfWaitAnimation() override;

    void Start();
    void Stop();
    bool IsRunning() const { return m_running; }

    void SetAlpha(int alpha) override;
    int SetAlphaAndRedraw(int alpha, int noRedraw) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;

    // The GL context was lost: the objects are made again at the next draw.
    virtual void ResetGL() = 0;

private:
    bool m_running = false;
};

class CSurfWaitGraphic3 : public CSurfWaitAnimation {
public:
    CSurfWaitGraphic3(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfWaitGraphic3() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    void ResetGL() override;

    // Points on the circle for a diameter: 16..128.
    static int PointCount(int diameter);
    // The alpha (0..255) and scale (0.25..1) of a ring `b` ms into its
    // period; false when it is not drawn then.
    bool RingAt(uint32_t b, int* alpha, float* scale) const;

    uint32_t GetColor() const { return m_color; }
    int GetRingCount() const { return m_rings; }
    int GetPeriod() const { return m_period; }
    int GetGrowth() const { return m_growth; }
    int GetDiameter() const { return m_diameter; }
    int GetLineWidth() const { return m_lineWidth; }

private:
    uint32_t m_color = 0;
    int m_rings = 3;
    int m_period = 1500;
    int m_growth = 1000;
    int m_diameter = 0;
    int m_lineWidth = 1;
    uint32_t m_buffer = kGLNoName;
    int m_vertexCount = 0;
};

class CSurfWaitGraphic4 : public CSurfWaitAnimation {
public:
    CSurfWaitGraphic4(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfWaitGraphic4() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    void ResetGL() override;

    // The dot image's alpha at column x, row y of a side-s image.
    static int DotAlpha(int side, int x, int y);
    // Where dot i is at tick `now` in a w x h area: its centre relative to
    // the surf and its colour.
    void DotAt(uint32_t now, int i, int w, int h, float* centreX, float* centreY, uint32_t* colour) const;

    int GetDotCount() const { return m_dots; }
    int GetDiameter() const { return m_diameter; }

private:
    uint32_t m_restColor = 0x808080;
    uint32_t m_jumpColor = 0xFF8080;
    int m_jump = 1000;
    int m_pause = 1000;
    int m_dots = 5;
    int m_diameter = 32;
    int m_phaseStep = 200;
    CGLDIB* m_texture = nullptr;
    uint32_t m_quad = kGLNoName;
    bool m_built = false;
};

// Registers types 45 and 52 with the surf-record factory. Called once at
// start-up.
void RegisterSurfWaitGraphicTypes();
