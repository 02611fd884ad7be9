// The floor-plan model: one floor (CPlanLayout) holding an ordered list of
// typed plan entities (CPlanLayoutEntity and its kinds), read from the
// plan-view surf record the controller sends.
//
// Wire form of a floor (little-endian, inside a CTQMSG): u32 count; count
// times u32 kind code, u32 blob length L, the L-byte blob padded to 4; then
// the trailer i32 base height, i32 floor height, i32 floor tag. A blob is
// read as a file (CMemoryFile) with the file value readers: every kind
// reads the common part (gated by the schema version, always 1610 here)
// and then its own fields. Lengths and counts are checked against the
// bytes that remain before anything is allocated; a blob that ends early
// leaves the rest of its entity at the defaults; an entity that is not
// valid afterwards is dropped (later entities move up one index). A kind
// code the viewer does not know is skipped by its blob length, so the rest
// of the floor and the floors after it are read from their own place.
//
// Units: plan coordinates and heights are integers in plan units; angles
// are degrees; colours 0x00BBGGRR; alphas 0-255.
//
// Outside the floor an entity is named by (floor index << 24) | entity
// index, the entity index counting the entities kept after loading.
//
// What the model needs of the view that shows it comes through two small
// interfaces of its own: CPlanLayoutHost (pictures by resource key, video
// sources by surf id) and the draw context (matrix, root size, light, clock).
// Texts and points hand their projected anchors to the view's labels
// through CScreenCoordinateProvider; video maps take their video source
// through CRenderDelegate.
//
// Threads: a floor is built while the view reads its record and used
// afterwards by the view's drawing and input, all under the root's render
// lock. Drawing, geometry building and GL buffer release run on the main
// thread with the context current; entities that are deleted elsewhere
// hand their buffer names to the GL release queues.
#pragma once

#include "platform/gfx/gl.h"
#include "tq_cfgdata/tesselation.h"
#include "tq_core/util/tqrect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CDIBDC32;
class CTQFile;
class CTQMSG;
class CTQString;
struct CSurfDrawState;

// ---- constants --------------------------------------------------------------

// The schema version every blob is read and written with; the version
// gates of the common part describe older data.
constexpr int kPlanSchemaVersion = 1610;
// Point and step counts must stay below this; it bounds geometry work.
constexpr uint32_t kPlanMaxPoints = 2048;
// Value lists hold at most this many entries.
constexpr uint32_t kPlanMaxValues = 1024;
// Grid sides of a video map.
constexpr int32_t kPlanMaxGridSide = 128;
// A resource key is 16 bytes, sent as 32 hex digits.
constexpr int kPlanResourceKeyBytes = 16;

enum PlanEntityKind : int {
    kPlanKindPolygon = 0,
    kPlanKindText = 1,
    kPlanKindWall = 2,
    kPlanKindPoint = 3,
    kPlanKindArc = 4,
    kPlanKindImage = 6,
    kPlanKindPolygonImage = 7,
    kPlanKindStairs = 8,
    kPlanKindVideoMap = 9,
    kPlanKindSensorField = 10,
};

// Entity flag bits.
enum : uint32_t {
    kPlanFlagTouchable = 0x4,
    kPlanFlagPressLine = 0x8,
    kPlanFlagPressFill = 0x10,
    kPlanFlagAdditive = 0x20, // blend kind 1 for outlines and fills
    kPlanFlagUnused40 = 0x40, // kept, no effect
    kPlanFlagLitSides = 0x80, // wall sides drawn lit
};

// Groups with a meaning.
enum : int {
    kPlanGroupWall = 0,       // full walls
    kPlanGroupDoor = 2,       // openings cut into walls (also: lying flat)
    kPlanGroupWindow = 3,     // openings with a sill (also: lying flat)
    kPlanGroupNoDepth = 4,    // polygons and sensor fields drawn without depth writes
    kPlanGroupVideoMap = 6,   // set by the video map
    kPlanGroupLightCone = 12, // drawn last; arcs become light cones
    kPlanGroupLast = 13,      // drawn last
};

// Answers of the pointer operations.
enum : int {
    kPlanHitNone = 0,
    kPlanHit = 2,
    kPlanReleaseInside = 3,
    kPlanReleaseOutside = 4,
};

// Floor flag: the draw order must be rebuilt before the next draw.
constexpr int kPlanFloorResort = 1;

// Packed entity ids.
inline uint32_t PlanEntityId(uint32_t floorIndex, uint32_t entityIndex)
{
    return floorIndex << 24 | (entityIndex & 0xFFFFFFu);
}
inline uint32_t PlanEntityFloor(uint32_t id)
{
    return id >> 24;
}
inline uint32_t PlanEntityIndex(uint32_t id)
{
    return id & 0xFFFFFFu;
}

// ---- interfaces ---------------------------------------------------------------

// The projected anchor of a text or point entity, for the view's labels
// and overlays. Valid while the entity exists: the view looks the provider
// up again by (floor, entity) after every new record.
class CScreenCoordinateProvider {
public:
    virtual ~CScreenCoordinateProvider() = default;
    // Pixels of the anchor in the target its last draw went into (the
    // window, or an ancestor's texture), as that draw projected it.
    virtual void GetScreenPosition(int* x, int* y) const = 0;
    virtual int GetAlpha() const = 0;
    virtual int GetTargetAlpha() const = 0;
};

// What a video map offers the video surf that feeds it. The surf names
// itself by its id (0 detaches); the map finds it again through the host
// at every use, so a surf the controller deleted is never touched.
class CRenderDelegate {
public:
    virtual ~CRenderDelegate() = default;
    virtual void SetSource(uint32_t sourceSurfId) = 0;
    virtual uint32_t GetSourceId() const = 0;
};

// A video surf as a video map sees it. The media work implements it over
// its surfs (release retired pictures, take the render object, draw it).
class CPlanVideoSource {
public:
    virtual ~CPlanVideoSource() = default;
    // Called once per draw before the picture is used: the surf releases
    // retired pictures and uploads its newest frame. True when a picture
    // (a render object) is there to draw.
    virtual bool PrepareFrame() = 0;
    // Draws the current picture over the caller's buffer of (x, y, z, u, v)
    // float vertices as triangles; false when there is nothing to draw.
    virtual bool DrawPicture(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                             int vertexCount) = 0;
    // The map that showed this source is gone.
    virtual void DetachRenderSink() = 0;
};

// What a floor asks of the view that owns it. The host must outlive the
// floors it is given to. Every answer may be none; the default host has
// nothing, and entities then draw without pictures or video.
class CPlanLayoutHost {
public:
    virtual ~CPlanLayoutHost() = default;
    // Image polygons: the stored image for a resource key (the image
    // store's resource lookup), with one reference for the caller.
    virtual CDIBDC32* GetResourceImage(const uint8_t* key);
    // Images: a picture decoded from the resource cache (PNG or JPEG) that
    // the caller owns.
    virtual CDIBDC32* LoadResourcePicture(const uint8_t* key);
    // The video surf with this id, when it still exists.
    virtual CPlanVideoSource* FindVideoSource(uint32_t surfId);
};

// What projection to target pixels needs: the view's camera matrix
// (column-major, plan units to clip space) and the width and height of the
// target it was drawn into: the root surf's on the window, an ancestor's
// texture's when that draws its content into one.
struct CPlanViewport {
    const float* matrix = nullptr;
    int rootWidth = 0;
    int rootHeight = 0;
};

// Everything an entity's draw receives besides alpha and the floor heights.
struct CPlanDrawContext {
    const CSurfDrawState* state = nullptr; // layout index and tint, passed to the programs
    CPlanViewport view;
    float light[8] = {0, 0, 0, 0, 0, 0, 0, 1}; // the view's light values (lit walls and stairs)
    uint32_t timeMs = 0;                       // milliseconds since start: turns sensor zones
};

// ---- projection and hit helpers -------------------------------------------------

// Projects the plan point (x, y, z) to target pixels (Wr, Hr the target's
// size):
// (trunc(X / W x Wr / 2) + Wr div 2, trunc(-(Y / W) x Hr / 2) + Hr div 2).
// False (outputs untouched) for a root smaller than one pixel, a w of
// (nearly) 0 or a result beyond +-kPlanMaxScreen: the point cannot be shown.
constexpr int kPlanMaxScreen = 1 << 28;
bool ProjectToScreen(const CPlanViewport& view, float x, float y, float z, int* sx, int* sy);

// Even-odd test of (px, py) against the closed polygon; fewer than 3
// points never hit. An edge counts when py lies in its half-open y span,
// so a ray through a vertex crosses once.
bool PointInPolygon(const CPlanPoint* points, int n, int px, int py);

// Turns (x, y) about (cx, cy) by (c, s): x' = trunc((x - cx) c + (y - cy) s)
// + cx, y' = trunc(-(x - cx) s + (y - cy) c) + cy, held at the int range.
struct CPlanRotation {
    double c = 1.0;
    double s = 0.0;
    int cx = 500;
    int cy = 500;
};
CPlanPoint RotatePlanPoint(const CPlanRotation& r, int x, int y);

// Inclusive bounds of points, as a rectangle; (empty) 0, 0, 0, 0 without points.
CDXYRect PlanPointBounds(const CPlanPoint* points, int n);
// The smallest rectangle (inclusive corners) holding the turned points;
// (cx, cy, 0, 0) without points.
CDXYRect PlanRotatedBounds(const CPlanRotation& r, const CPlanPoint* points, int n);

// ---- GL buffer of one entity -------------------------------------------------------

// One static GL array buffer, -1 (kGLNoName) until built. Forget() drops
// the name without deleting it (the context that held it is gone); the
// destructor and Release() hand it to the GL release queues.
class CPlanGLBuffer {
public:
    CPlanGLBuffer() = default;
    ~CPlanGLBuffer() { Release(); }
    CPlanGLBuffer(const CPlanGLBuffer&) = delete;
    CPlanGLBuffer& operator=(const CPlanGLBuffer&) = delete;

    GLuint Get() const { return m_name; }
    bool IsBuilt() const { return m_name != kGLNoName; }
    // Uploads the vertices into a new buffer; false without a context.
    bool Upload(const std::vector<float>& vertices);
    void Forget() { m_name = kGLNoName; }
    void Release();

private:
    GLuint m_name = kGLNoName;
};

// ---- the entity base ------------------------------------------------------------

class CPlanLayoutEntity {
public:
    explicit CPlanLayoutEntity(int kind);
    virtual ~CPlanLayoutEntity();
    CPlanLayoutEntity(const CPlanLayoutEntity&) = delete;
    CPlanLayoutEntity& operator=(const CPlanLayoutEntity&) = delete;

    // Reads one entity record from the message: u32 length L, the blob,
    // padding to 4. False when the record is not all there (the message's
    // error flag is then set and the entity keeps its defaults); a blob that
    // ends early still answers true.
    bool Load(CTQMSG& msg, int flag);
    // Appends the record (the mirror of Load). False when the message
    // refused the bytes.
    bool Save(CTQMSG& msg, int flag) const;

    // The blob: the common part, then the kind's fields. False at the
    // first value that cannot be read (the fields read so far are kept).
    virtual bool ReadFields(CTQFile& file, int version, int flag) = 0;
    virtual bool WriteFields(CTQFile& file, int version, int flag) const = 0;

    // Bounds after turning about a centre; the base gives 0, 0, 0, 0.
    virtual CDXYRect GetBounds(const CPlanRotation& rotation) const;
    // Bounding rectangle in plan units (inclusive corners as x, y, dx, dy).
    virtual CDXYRect GetExtent() const = 0;
    virtual void Offset(int dx, int dy) = 0;
    virtual bool IsValid() const = 0;

    // Sensor zones; the base has none.
    struct Zone {
        int32_t u = 0;          // per mille across the field
        int32_t v = 0;          // per mille along it
        int32_t zoneHeight = 0; // per mille of the floor height
        uint32_t color = 0;     // 0x00BBGGRR, alpha in bits 24-31
        int32_t zoneTag = 0;    // kept only
        int32_t size = 0;       // width in plan units
        int32_t screenX = 0;    // projected centre and radius of the last draw
        int32_t screenY = 0;
        int32_t screenRadius = 0;
    };
    virtual void ClearZones() {}
    virtual void AddZone(const Zone& zone) {}
    virtual int GetZoneCount() const { return 0; }
    virtual const Zone* GetZone(int index) const { return nullptr; }
    virtual int GetZoneValue(int index, int field) const { return 0; }
    virtual void SetZoneValue(int index, int field, int value) {}

    virtual bool WantsOverlay() const { return false; }
    // Interval in ms of continuous redraws the entity needs; 0 none.
    virtual int GetFrameInterval() const { return 0; }

    // Pointer operations on target pixels: HitTest and PointerDown answer
    // kPlanHit or kPlanHitNone; PointerUp kPlanReleaseInside/Outside for a
    // pressed touchable entity, else 0. Kinds that are hit implement
    // HitGeometry; the rule of touchability, alpha and press lives here.
    int HitTest(const CPlanViewport& view, int x, int y, int baseZ, int height);
    int PointerDown(const CPlanViewport& view, int x, int y, int baseZ, int height);
    int PointerUp(const CPlanViewport& view, int x, int y, int baseZ, int height);

    virtual CScreenCoordinateProvider* GetScreenCoordinateProvider() { return nullptr; }
    virtual CRenderDelegate* GetRenderDelegate() { return nullptr; }

    // The second drawing pass (outlines, fills, tops) and the first (wall
    // sides, lit bodies, sensor zones, video). drawAlpha is the view's alpha
    // times the floor's (0-255).
    virtual void Draw(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) = 0;
    virtual void DrawAnimated(int drawAlpha, const CPlanDrawContext& ctx, int baseZ, int height) {}
    // A screen-space pass; no kind asks for it (WantsOverlay).
    virtual void DrawOverlay(int drawAlpha, const CPlanDrawContext& ctx) {}
    // Forgets the GL buffer names (the context that held them is gone).
    virtual void ResetGL() = 0;

    // Resolves what the record names outside itself (pictures); called by
    // the floor after the record was read. The base has nothing to resolve.
    virtual void ResolveResources() {}
    void SetHost(CPlanLayoutHost* host) { m_host = host; }

    // ---- fields (the controller's record and the view's animations) ------
    int kind;
    int32_t extraValue = 0x10000; // kept only
    int32_t group = 0;
    int32_t linkId = 0;
    int32_t auxValue = 0;
    uint32_t flags = 0;
    uint32_t lineColor = 0xFFFFFF;
    uint32_t fillColor = 0xFFFFFF;
    uint8_t elevation = 255; // 255: the kind's own height
    uint8_t auxByte = 255;   // kept only
    int32_t alpha = 255;     // set by the view
    int32_t lineAlpha = 255;
    int32_t fillAlpha = 255;
    int32_t lineHighlight = 0;
    int32_t fillHighlight = 0;
    int32_t targetAlpha = 255;
    uint8_t linePressBoost = 0;
    uint8_t fillPressBoost = 0;
    int32_t pressed = 0;
    std::vector<int32_t> values; // only with flag 1

protected:
    bool ReadCommonFields(CTQFile& file, int version, int flag);
    bool WriteCommonFields(CTQFile& file, int version, int flag) const;
    // The kind's geometric test on target pixels.
    virtual bool HitGeometry(const CPlanViewport& view, int x, int y, int baseZ, int height) { return false; }

    // Draw-time values (see the kinds): a = alpha x `alpha` / 255, the line
    // and fill alphas with their highlights, colours raised by them, the
    // flat height of the kind and the blend kind.
    int EntityAlpha(int viewAlpha) const;
    int LineAlpha(int viewAlpha) const;
    int FillAlpha(int viewAlpha) const;
    uint32_t LineColour() const;
    uint32_t FillColour() const;
    // B + 0.9 H, or B + H x elevation / 250 when an elevation is set.
    float HitHeight(int baseZ, int height) const;
    // As HitHeight, and B for groups 1-3 unless an elevation is set.
    float FlatHeight(int baseZ, int height) const;
    int BlendKind() const { return (flags & kPlanFlagAdditive) != 0 ? 1 : 0; }

    CPlanLayoutHost* m_host = nullptr;
};

// Reads a string field of a blob (CTQFile::ReadString). An empty text is
// kept as an empty 8-bit string whatever width it arrived in, so a record
// written back does not depend on what the field held before.
bool ReadPlanString(CTQFile& file, CTQString* text);
// A list of pairs in a blob (a polygon's points, a wall's steps): a u32
// count (below kPlanMaxPoints, and no more than the blob holds), then two
// i32 a pair. A count refused leaves the list as it was; pairs cut short
// leave it empty. Made for CPlanPoint and CPlanLayoutOrthoWall::Step.
template <class Pair>
bool ReadPlanPairs(CTQFile& file, std::vector<Pair>* pairs);
template <class Pair>
bool WritePlanPairs(CTQFile& file, const std::vector<Pair>& pairs);

// An alpha held at 0..255.
int ClampPlanAlpha(int64_t v);
// A point moved by (dx, dy), held at the int range.
void MovePlanPoint(CPlanPoint& p, int dx, int dy);

// Outlines (polygons, arcs, sensor fields) are drawn this many pixels wide.
constexpr float kPlanOutlineWidth = 2.5f;

// Depth writes off while the object lives: the shapes of group 4, light
// cones and sensor zones are drawn without writing depth.
class CPlanDepthWritesOff {
public:
    explicit CPlanDepthWritesOff(bool active = true);
    ~CPlanDepthWritesOff();
    CPlanDepthWritesOff(const CPlanDepthWritesOff&) = delete;
    CPlanDepthWritesOff& operator=(const CPlanDepthWritesOff&) = delete;

private:
    bool m_active;
};

// A plan colour with each channel raised by `amount`, held at 255.
uint32_t RaisePlanColour(uint32_t colour, int amount);
// The elevation height B + H x elevation / 250 in 64 bits.
int64_t PlanElevationHeight(int baseZ, int height, int elevation);

// ---- one floor ---------------------------------------------------------------------

class CPlanLayout {
public:
    explicit CPlanLayout(CPlanLayoutHost* host = nullptr);
    virtual ~CPlanLayout();
    CPlanLayout(const CPlanLayout&) = delete;
    CPlanLayout& operator=(const CPlanLayout&) = delete;

    // Replaces the entities from the message (see the file comment), then
    // prepares the walls. True when the floor was read to its trailer;
    // false when the message ended first (the entities read so far are
    // kept and the trailer values stay as they were).
    bool Load(CTQMSG& msg, int flag);
    // Appends the floor in the same form.
    bool Save(CTQMSG& msg, int flag) const;

    // Creates the entity for a kind code and appends it; none for codes
    // the viewer does not know.
    CPlanLayoutEntity* CreateEntity(uint32_t kind);
    void RemoveEntity(CPlanLayoutEntity* entity);
    void Clear();
    void Reserve(size_t n);

    int GetEntityCount() const { return static_cast<int>(m_entities.size()); }
    // None for an index outside the entities.
    CPlanLayoutEntity* GetEntity(uint32_t index) const;
    CScreenCoordinateProvider* GetEntityScreenCoordinateProvider(uint32_t index) const;
    CRenderDelegate* GetEntityRenderDelegate(uint32_t index) const;

    // Rebuilds the draw order for a draw quadrant (0-3, from the view's
    // rotation) and clears kPlanFloorResort. The order is total: late
    // groups (12, 13) after everything, then points, with images first
    // among the rest; within each tier the more opaque first, then by the
    // quadrant's edge, then load order.
    void SortForDrawing(int quadrant);
    // The entities in draw order (load order until the first sort).
    std::span<CPlanLayoutEntity* const> GetDrawOrder() const { return m_drawOrder; }

    // Union of the entities' extents (inclusive corners); 0, 0, 1, 1 when
    // there are none.
    CDXYRect GetBounds() const;
    // Union of the visible entities' bounds turned by `angle` degrees about
    // (500, 500); empty for an invisible floor, 0, 0, 1, 1 when nothing is
    // left.
    CDXYRect GetRotatedBounds(float angle) const;
    void Offset(int dx, int dy);

    // Walls: outlines, then the openings the other groups cut into group-0
    // walls. Load calls it; callers that build a floor by hand call it too.
    void PrepareWalls();

    int32_t floorTag = -1;
    int32_t baseZ = 0;
    int32_t height = 320;
    int32_t alpha = 255;
    int32_t flags = kPlanFloorResort;

private:
    std::unique_ptr<CPlanLayoutEntity> MakeEntity(uint32_t kind) const;

    CPlanLayoutHost* m_host;
    std::vector<std::unique_ptr<CPlanLayoutEntity>> m_entities;
    std::vector<CPlanLayoutEntity*> m_drawOrder;
};
