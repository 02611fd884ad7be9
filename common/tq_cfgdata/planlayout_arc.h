// The arc entity (kind 4): a circle, a sector, or (group 12) a light cone
// that fades from a raised centre down to the floor with a small disc at
// its apex.
//
// Points: one every step = 500 div radius degrees (held to 1..10), from
// the start angle towards the end angle (downwards when the end is below
// the start), the end point added; a sector starts at the centre. Equal
// angles make a full circle from 0 to 360 (with the centre only as a light
// cone). Angles arrive as any 32-bit values: the start is taken modulo 360
// and the sweep is brought into 1..360 degrees keeping its direction, so a
// wild angle neither loops nor allocates beyond one turn.
//
// Threads: as the floor (planlayout.h).
#pragma once

#include "tq_cfgdata/planlayout.h"

class CPlanLayoutArc : public CPlanLayoutEntity {
public:
    CPlanLayoutArc();
    ~CPlanLayoutArc() override;

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    CDXYRect GetExtent() const override;
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return radius > 0; }
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResetGL() override;

    // The arc's points as the rules above make them.
    std::vector<CPlanPoint> MakeArcPoints() const;
    // B + 0.9 H; with an elevation B + H x elevation / 250; B for groups 1-3.
    float ArcHeight(int baseZ, int height) const;
    // The buffers' vertices: light cones (x, y, z, w) with the centre raised
    // and the rim on the floor, other arcs (x, y, z); both close with the
    // first point again. The cone's disc square has half size radius div 4.
    std::vector<float> MakeArcVertices(int baseZ, int height) const;
    std::vector<float> MakeDiscVertices(int baseZ, int height) const;

    int32_t centerX = 0;
    int32_t centerY = 0;
    int32_t radius = 50;
    int32_t startAngle = 0;
    int32_t endAngle = 90;
    std::vector<CPlanPoint> arcPoints; // built on first use

protected:
    bool HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height) override;

private:
    bool IsLightCone() const { return group == kPlanGroupLightCone; }
    void EnsurePoints();

    CPlanGLBuffer arcBuffer;
    CPlanGLBuffer discBuffer;
};
