// The orthogonal wall (kind 2): a path of axis-parallel steps from a start
// point (axis 0 moves to a new x, axis 1 to a new y) drawn as a wall 12
// plan units thick and as high as the floor. Its top is drawn in the line
// colour and its sides in the fill colour; walls of group 0 get openings
// where walls of other groups lie along their faces (group 2 a door with a
// lintel, group 3 a window with a sill and a lintel, others a plain gap).
//
// The floor prepares every wall after loading: the closed outline first
// (BuildOutline), then the overlaps of each group-0 wall with the walls of
// the other groups (ComputeOverlaps). The overlap search compares outline
// segments pairwise; walls whose bounds do not touch are passed over, and
// a floor's search stops after kOverlapWorkCap segment pairs and a wall
// keeps at most kMaxOverlaps records, so a hostile floor cannot stall the
// load.
//
// Directions: 1 towards smaller x, 2 greater x, 3 smaller y, 4 greater y;
// 0 for steps with another axis (kept, but they make no geometry).
//
// Threads: as the floor (planlayout.h).
#pragma once

#include "tq_cfgdata/planlayout.h"

class CPlanLayoutOrthoWall : public CPlanLayoutEntity {
public:
    static constexpr int kHalfThickness = 6;
    // Segment pairs one floor's overlap search may compare.
    static constexpr int64_t kOverlapWorkCap = 4000000;
    // Overlap records one wall keeps.
    static constexpr size_t kMaxOverlaps = 4096;

    struct Step {
        int32_t value = 0;
        int32_t axis = 0;
    };
    struct Overlap {
        int32_t segment = 0;    // outline segment of this wall
        int32_t otherGroup = 0; // group of the wall that overlaps it
        CPlanPoint otherStart;  // the overlapping outline segment
        CPlanPoint otherEnd;
    };

    CPlanLayoutOrthoWall();
    ~CPlanLayoutOrthoWall() override;

    bool ReadFields(CTQFile& file, int version, int flag) override;
    bool WriteFields(CTQFile& file, int version, int flag) const override;
    CDXYRect GetExtent() const override;
    void Offset(int dx, int dy) override;
    bool IsValid() const override { return !steps.empty(); }
    void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) override;
    void ResetGL() override;

    void BuildOutline();
    // Appends the overlaps with the given walls and orders them; `work`
    // counts segment pairs against kOverlapWorkCap (false once it is spent).
    bool ComputeOverlaps(const std::vector<CPlanLayoutOrthoWall*>& others, int64_t* work);

    CPlanPoint GetCorner(int i) const;
    int GetStepDirection(int i) const;
    int GetOutlineDirection(int j) const;
    CPlanPoint GetOutlinePoint(int j) const;
    int GetOutlineCount() const { return static_cast<int>(outline.size()); }
    int GetFirstSideCount() const { return firstSideCount; }
    const std::vector<Overlap>& GetOverlaps() const { return overlaps; }

    // The geometry as floats: the top (6 x (x, y, z) per step at height T),
    // and the sides: a strip of (x, y, z) when the wall has no openings and
    // no lighting, else triangles of (x, y, z, nx, ny, nz).
    std::vector<float> MakeTopVertices(int baseZ, int height) const;
    std::vector<float> MakeSideVertices(int baseZ, int height, bool* withNormals) const;

    int32_t startX = 0;
    int32_t startY = 0;
    std::vector<Step> steps;

protected:
    bool HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height) override;

private:
    bool ReadWallFields(CTQFile& file, int version, int flag);
    void BuildGeometry(int baseZ, int height);

    void UpdateExtent();

    std::vector<CPlanPoint> outline;
    CDXYRect extent =
        CDXYRect(0, 0, 1, 1); // of the start point and the outline; kept by reading, BuildOutline and Offset
    int firstSideCount = 0;
    std::vector<Overlap> overlaps;
    CPlanGLBuffer sideBuffer;
    CPlanGLBuffer topBuffer;
    int sideVertexCount = 0;
    bool sideNormals = false;
};
