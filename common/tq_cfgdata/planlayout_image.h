// The image entity (kind 6): a picture from the resource cache laid flat on
// a rectangle of the plan (at the floor's base, or at its elevation). The
// picture is decoded once, when the record has been read, through the
// floor's host; an image without a picture is kept and draws nothing.
// Never hit.
//
// Threads: as the floor (planlayout.h).
#pragma once

#include "tq_cfgdata/planlayout.h"
#include "tq_core/util/tqstring.h"

class CPlanLayoutImage : public CPlanLayoutEntity {
public:
    CPlanLayoutImage();
    ~CPlanLayoutImage() override;

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    CDXYRect GetExtent() const override;
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return true; }
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResetGL() override { quadBuffer.Forget(); }
    void ResolveResources() override;

    // The quad as a strip of (x, y, z, u, v) floats: (x1, y1) shows the
    // texture's (0, 0) and (x2, y2) its (U, V).
    std::vector<float> MakeQuadVertices(int baseZ, int height, float uExtent, float vExtent) const;

    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 250;
    int32_t y2 = 250;
    CTQString resourceKey = CTQString(TQSTR_ANSI);
    CDIBDC32* image = nullptr; // owned (one reference)

private:
    void DropImage();

    CPlanGLBuffer quadBuffer;
};
