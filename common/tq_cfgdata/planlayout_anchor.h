// Anchors of the floor plan: the text entity (kind 1) and the point entity
// (kind 3). Neither draws anything: each draw projects the anchor to root
// pixels, and the view's text labels and overlays follow that position
// through CScreenCoordinateProvider. A text projects at the floor's top
// (B + H), a point half way up (B + H div 2). Never hit.
//
// Threads: as the floor (planlayout.h).
#pragma once

#include "tq_cfgdata/planlayout.h"
#include "tq_core/util/tqstring.h"

// The anchor part both kinds share.
class CPlanLayoutAnchor : public CPlanLayoutEntity, public CScreenCoordinateProvider {
public:
    explicit CPlanLayoutAnchor(int entityKind) : CPlanLayoutEntity(entityKind) {}

    CDXYRect GetExtent() const override { return CDXYRect(x, y, 1, 1); }
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return true; }
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResetGL() override {}
    CScreenCoordinateProvider* GetScreenCoordinateProvider() override { return this; }

    void GetScreenPosition(int* sx, int* sy) const override;
    int GetAlpha() const override { return alpha; }
    int GetTargetAlpha() const override { return targetAlpha; }

    // The height the anchor is projected at.
    virtual int64_t AnchorHeight(int baseZ, int height) const = 0;

    int32_t x = 0;
    int32_t y = 0;
    // Pixels of the target the last draw went into; kept when a draw could
    // not project.
    int32_t screenX = 0;
    int32_t screenY = 0;
};

class CPlanLayoutText : public CPlanLayoutAnchor {
public:
    CPlanLayoutText() : CPlanLayoutAnchor(kPlanKindText) {}

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    int64_t AnchorHeight(int baseZ, int height) const override { return int64_t(baseZ) + height; }

    CTQString text = CTQString(TQSTR_ANSI);
    int32_t value1 = 0; // kept only
    int32_t value2 = 0;
};

class CPlanLayoutPoint : public CPlanLayoutAnchor {
public:
    CPlanLayoutPoint() : CPlanLayoutAnchor(kPlanKindPoint) {}

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    int64_t AnchorHeight(int baseZ, int height) const override { return int64_t(baseZ) + height / 2; }

    int32_t kept[4] = {0, 0, 0, 0};
};
