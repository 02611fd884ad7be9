// Stairs (kind 8) and the video map (kind 9).
//
// Stairs: a flight of N steps spanning the floor height over a footprint
// rectangle (width dx, run dy), of which steps F..L are drawn: a lit body
// (risers, treads and both sides) and the outlines of the treads. linkId is
// the direction (0 rises towards smaller y, 1 towards greater y, 2 and 3
// turn the flight a quarter and exchange width and run); auxValue packs N
// (bits 0-7), F (8-15) and L (16-23).
//
// Video map: a grid of points (x and y per mille of the map rectangle, a
// height, u and v per mille of the picture) onto which the picture of a
// video surf is laid, warped by the grid. The video surf attaches itself
// by its id (CRenderDelegate); the map finds it again through the floor's
// host at every draw and detaches it when the map is deleted. Until a
// source exists the map draws nothing.
//
// Neither kind is hit.
//
// Threads: as the floor (planlayout.h).
#pragma once

#include "tq_cfgdata/planlayout.h"

class CPlanLayoutStairs : public CPlanLayoutEntity {
public:
    CPlanLayoutStairs();
    ~CPlanLayoutStairs() override;

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    CDXYRect GetExtent() const override { return stairsRect; }
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return true; }
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResetGL() override;

    int GetStepTotal() const { return auxValue & 0xFF; }
    int GetFirstStep() const { return (auxValue >> 8) & 0xFF; }
    int GetLastStep() const { return (auxValue >> 16) & 0xFF; }

    // The body (24 vertices of x, y, z, nx, ny, nz per step) and the tread
    // outlines (8 vertices of x, y, z per step, as lines); false when no
    // step is drawn.
    bool MakeVertices(int baseZ, int height, std::vector<float>* body, std::vector<float>* lines) const;

    CDXYRect stairsRect = CDXYRect(0, 0, 100, 200);

private:
    void BuildGeometry(int baseZ, int height);

    CPlanGLBuffer bodyBuffer;
    CPlanGLBuffer lineBuffer;
    int bodyVertexCount = 0;
    int lineVertexCount = 0;
};

class CPlanLayoutVideoMap : public CPlanLayoutEntity, public CRenderDelegate {
public:
    struct GridPoint {
        int32_t x = 0; // per mille of the map's width
        int32_t y = 0; // per mille of its height
        int32_t z = 0; // plan units, the floor's base not added
        int32_t u = 0; // per mille of the picture
        int32_t v = 0;
    };

    CPlanLayoutVideoMap();
    ~CPlanLayoutVideoMap() override;

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    CDXYRect GetExtent() const override { return mapRect; }
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return true; }
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override {}
    void DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResetGL() override { meshBuffer.Forget(); }
    CRenderDelegate* GetRenderDelegate() override { return this; }

    void SetSource(uint32_t sourceSurfId) override;
    uint32_t GetSourceId() const override { return source; }

    // Grid point (col, row) in plan units; all zero outside the grid.
    GridPoint GetGridPoint(int col, int row) const;
    // Two triangles per grid cell as (x, y, z, u, v) floats (u, v 0..1);
    // empty with fewer than 2 columns or rows.
    std::vector<float> MakeMeshVertices() const;

    CDXYRect mapRect = CDXYRect(0, 0, 400, 300);
    int32_t columns = 0;
    int32_t rows = 0;
    std::vector<GridPoint> cells; // row by row

private:
    void SetDefaultGrid();

    uint32_t source = 0; // the video surf's id, 0 none
    CPlanGLBuffer meshBuffer;
    int meshVertexCount = 0;
};
