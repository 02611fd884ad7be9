// Polygons of the floor plan: the filled polygon with its outline (kind 0)
// and the polygon filled with a picture (kind 7).
//
// A polygon lies flat at B + 0.9 H (B + H x elevation / 250 with an
// elevation, B for groups 1-3); its fill is cut into triangles once
// (CTesselation, counter-clockwise winding) and kept in a GL buffer. A fill
// that cannot be cut is remembered as failed, so the polygon draws its
// outline alone without cutting again every frame.
//
// Threads: as the floor (planlayout.h).
#pragma once

#include "tq_cfgdata/planlayout.h"
#include "tq_core/util/tqstring.h"

class CPlanLayoutPolygon : public CPlanLayoutEntity {
public:
    CPlanLayoutPolygon();
    ~CPlanLayoutPolygon() override;

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    CDXYRect GetBounds(const CPlanRotation& rotation) const override;
    CDXYRect GetExtent() const override;
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return points.size() > 2; }
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResetGL() override;

    // The geometry as floats: the outline (the points and the first again,
    // x, y, z each) and the fill triangles (false when the points cannot be
    // cut; the fill is then remembered as failed).
    std::vector<float> MakeOutlineVertices(float z) const;
    bool MakeFillVertices(float z, std::vector<float>* out) const;
    bool HasFailedFill() const { return m_fillFailed; }
    int GetTriangleCount() const { return triangleCount; }

    std::vector<CPlanPoint> points;

protected:
    bool ReadPolygonFields(CTQFile& file, int version, int flag);
    bool WritePolygonFields(CTQFile& file, int version, int flag) const;
    bool HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height) override;
    // Cuts the fill; false (and remembered) when that fails.
    bool Cut(CTesselation* tess) const;
    // Builds what a draw at these heights needs; called when the line or
    // fill alpha is above 0.
    virtual void BuildGeometry(int baseZ, int height);

    CPlanGLBuffer outlineBuffer;
    CPlanGLBuffer fillBuffer;
    int triangleCount = 0;
    mutable bool m_fillFailed = false;
};

class CPlanLayoutPolygonImage : public CPlanLayoutPolygon {
public:
    CPlanLayoutPolygonImage();
    ~CPlanLayoutPolygonImage() override;

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResolveResources() override;

    // The fill triangles as (x, y, z, u, v) floats over a texture whose used
    // part is uExtent x vExtent: u = (x - left) U / width, v likewise.
    bool MakeTexturedVertices(float z, float uExtent, float vExtent, std::vector<float>* out) const;

    CTQString resourceKey = CTQString(TQSTR_ANSI);
    CDIBDC32* image = nullptr; // one reference held

protected:
    void BuildGeometry(int baseZ, int height) override;

private:
    void DropImage();
};

// The 16-byte key a resource text names: its first 32 characters read as
// hex pairs (a pair that is not hex gives what ParseHex makes of it).
// False for a text shorter than 32 characters.
bool ParsePlanResourceKey(const CTQString& text, uint8_t* key);
