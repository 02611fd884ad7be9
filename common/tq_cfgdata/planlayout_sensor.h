// The sensor field (kind 10): a four-corner field drawn as an outline, with
// animated zones: each zone is a wire box that turns at 100 degrees per
// second at a spot inside the field, as long as zones exist the field asks
// the view for a redraw every 20 ms.
//
// Zone spot: with corners c0..c3 and lerp(P, Q, t) = P + (Q - P) t / 1000
// in integers, A = lerp(c3, c2, u), C = lerp(c0, c1, u), the centre is
// lerp(A, C, v): v 0 lies on the edge c3-c2, v 1000 on c0-c1.
//
// Zone fields by number (GetZoneValue, SetZoneValue): 0 u, 1 v, 2 zone
// height, 3-5 the red, green and blue bytes of the colour, 6 its alpha
// byte; setting a colour field replaces that byte only.
//
// Threads: as the floor (planlayout.h).
#pragma once

#include "tq_cfgdata/planlayout.h"

class CPlanLayoutSensorField : public CPlanLayoutEntity {
public:
    // Zone records in a blob: six 4-byte values each.
    static constexpr int kZoneRecordBytes = 24;
    static constexpr int kZoneFields = 7;

    CPlanLayoutSensorField();

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    CDXYRect GetBounds(const CPlanRotation& rotation) const override;
    CDXYRect GetExtent() const override;
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return true; }

    void ClearZones() override { zones.clear(); }
    void AddZone(const Zone& zone) override;
    int GetZoneCount() const override { return static_cast<int>(zones.size()); }
    const Zone* GetZone(int index) const override;
    int GetZoneValue(int index, int field) const override;
    void SetZoneValue(int index, int field, int value) override;
    int GetFrameInterval() const override { return zones.empty() ? 0 : 20; }

    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void DrawOverlay(int drawAlpha, const CPlanDrawContext& ctx) override;
    void ResetGL() override { outlineBuffer.Forget(); }

    // The zone's centre in plan units.
    CPlanPoint ZoneCentre(const Zone& zone) const;
    // Projects a zone's centre and radius into its screen fields; false
    // when the centre cannot be projected (the fields are then kept).
    bool ProjectZone(Zone& zone, const CPlanViewport& view, int baseZ, int height) const;
    // The zone box's matrix: the view's, moved to the centre, turned by
    // (timeMs / 10) mod 360 degrees about the vertical, moved by (-s/2, -s/2, 1).
    void ZoneMatrix(const Zone& zone, const float* view, uint32_t timeMs, float* out) const;

    CPlanPoint corners[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    std::vector<Zone> zones;

protected:
    bool HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height) override;

private:
    CPlanGLBuffer outlineBuffer;
};
