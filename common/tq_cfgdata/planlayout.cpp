/*
 * Builds a floor plan from a message, writes it back, orders it for drawing and answers geometric
 * questions about it. CPlanLayout::Load picks a maker by kind code, hands the new entity the host,
 * lets it parse its own blob, drops it if invalid and then has it resolve its pictures; walls are
 * prepared last. The floor owns its entities in load order and keeps a second list of plain
 * pointers in draw order, so the two must change together. CPlanLayoutEntity supplies the shared
 * record fields, press state, alphas and colours, while its kinds supply the shape.
 */
#include "tq_cfgdata/planlayout.h"

#include "tq_cfgdata/planlayout_anchor.h"
#include "tq_cfgdata/planlayout_arc.h"
#include "tq_cfgdata/planlayout_image.h"
#include "tq_cfgdata/planlayout_poly.h"
#include "tq_cfgdata/planlayout_sensor.h"
#include "tq_cfgdata/planlayout_stairs.h"
#include "tq_cfgdata/planlayout_wall.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqstring.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shader_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>

// ---- host -------------------------------------------------------------------------

CDIBDC32* CPlanLayoutHost::GetResourceImage(const uint8_t*)
{
    return nullptr;
}

CDIBDC32* CPlanLayoutHost::LoadResourcePicture(const uint8_t*)
{
    return nullptr;
}

CPlanVideoSource* CPlanLayoutHost::FindVideoSource(uint32_t)
{
    return nullptr;
}

// ---- projection and hit helpers -------------------------------------------------------

bool ProjectToScreen(const CPlanViewport& view, float x, float y, float z, int* sx, int* sy)
{
    if (view.matrix == nullptr || view.rootWidth < 1 || view.rootHeight < 1)
        return false;
    float out[16];
    MatrixTransformPoint(out, view.matrix, x, y, z);
    const float w = out[3];
    // A point at (or behind and next to) the eye has no place on the screen.
    if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(w) || std::fabs(w) < 1e-6f)
        return false;
    // Truncation is toward the centre of the target, before the integer half size is added. With a
    // width of 801 and X / W = 0.5 this gives trunc(200.25) + 400 = 600. Y is negated because clip
    // space grows upwards and pixel rows downwards.
    const double px = std::trunc(double(out[0] / w) * (view.rootWidth / 2.0));
    const double py = std::trunc(-double(out[1] / w) * (view.rootHeight / 2.0));
    // Written as negated <= so that a NaN is refused too. The limit also keeps the casts and the
    // additions below inside the int range.
    if (!(std::fabs(px) <= kPlanMaxScreen) || !(std::fabs(py) <= kPlanMaxScreen))
        return false;
    *sx = static_cast<int>(px) + view.rootWidth / 2;
    *sy = static_cast<int>(py) + view.rootHeight / 2;
    return true;
}

bool PointInPolygon(const CPlanPoint* points, int n, int px, int py)
{
    if (points == nullptr || n < 3)
        return false;
    bool inside = false;
    for (int i = 0; i < n; ++i) {
        const CPlanPoint& a = points[i];
        // The last point is joined back to the first, so callers do not repeat the first point at
        // the end.
        const CPlanPoint& b = points[i + 1 < n ? i + 1 : 0];
        // Half-open in y: an edge counts for a <= py < b (either way up), so
        // a ray through a shared vertex is counted once, not twice.
        if ((py >= a.y) == (py >= b.y))
            continue;
        // The ray runs towards greater x. With both ends of the edge to the right of the point it
        // must cross, so no division is needed.
        if (px < a.x && px < b.x) {
            inside = !inside;
            continue;
        }
        // Both ends lie to the left, out of reach of the ray.
        if (px > a.x && px > b.x)
            continue;
        // The divisor cannot be 0, since the half-open test above passed over edges whose ends
        // have equal y. The differences are taken in 64 bits because two ints may lie further
        // apart than an int can hold.
        const double k = double(int64_t(b.x) - a.x) / double(int64_t(b.y) - a.y);
        // The x at which the edge meets the row py. For an edge from (0, 0) to (10, 10) and py =
        // 5, k is 1 and the crossing is 5: px = 4 toggles the answer and px = 5 does not.
        const double crossing = std::trunc(double(py) * k + b.x - double(b.y) * k);
        if (px < crossing)
            inside = !inside;
    }
    return inside;
}

CPlanPoint RotatePlanPoint(const CPlanRotation& r, int x, int y)
{
    // With c = 0, s = 1 and the centre (500, 500), the point (600, 500) has dx = 100 and dy = 0,
    // which gives tx = 0 and ty = -100, so it lands on (500, 400).
    const double dx = double(x) - r.cx;
    const double dy = double(y) - r.cy;
    const double tx = std::trunc(dx * r.c + dy * r.s);
    const double ty = std::trunc(-dx * r.s + dy * r.c);
    // Differences of ints turned stay within 2^33: exact in int64.
    return {ClampInt64ToInt(int64_t(tx) + r.cx), ClampInt64ToInt(int64_t(ty) + r.cy)};
}

namespace {

// Inclusive corners gathered in 64 bits.
struct Corners {
    // The limits start inside out, so the first Add replaces all four. Rect must not be called
    // while `empty` is set, because x2 - x1 would overflow; the callers test it first.
    int64_t x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;
    bool empty = true;

    void Add(int64_t x, int64_t y)
    {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
        empty = false;
    }
    void Add(const CTQRect& r)
    {
        Add(r.x, r.y);
        // The far corner is the last unit inside the rectangle: x = 10 with dx = 5 covers 10 to
        // 14.
        Add(int64_t(r.x) + r.dx - 1, int64_t(r.y) + r.dy - 1);
    }
    CDXYRect Rect() const
    {
        // The + 1 turns inclusive corners back into a size, so corners 10 and 14 give 5 and a
        // single point gives a 1 x 1 rectangle.
        return CDXYRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(x2 - x1 + 1),
                        ClampInt64ToInt(y2 - y1 + 1));
    }
};

} // namespace

CDXYRect PlanPointBounds(const CPlanPoint* points, int n)
{
    Corners c;
    for (int i = 0; i < n; ++i)
        c.Add(points[i].x, points[i].y);
    return c.empty ? CDXYRect(0, 0, 0, 0) : c.Rect();
}

CDXYRect PlanRotatedBounds(const CPlanRotation& r, const CPlanPoint* points, int n)
{
    Corners c;
    for (int i = 0; i < n; ++i) {
        const CPlanPoint p = RotatePlanPoint(r, points[i].x, points[i].y);
        c.Add(p.x, p.y);
    }
    // Without points the size is 0 x 0, which CPlanLayout::GetRotatedBounds passes over.
    return c.empty ? CDXYRect(r.cx, r.cy, 0, 0) : c.Rect();
}

// ---- GL buffer -------------------------------------------------------------------------

bool CPlanGLBuffer::Upload(const std::vector<float>& vertices)
{
    // The old buffer goes first, so an upload of no vertices leaves the object unbuilt instead of
    // showing the earlier shape.
    Release();
    if (vertices.empty())
        return false;
    m_name = shaderdraw::MakeStaticBuffer(vertices.data(), vertices.size() * sizeof(float));
    return m_name != kGLNoName;
}

void CPlanGLBuffer::Release()
{
    if (m_name != kGLNoName)
        GetGLReleaseQueues().ReleaseBuffer(m_name);
    // Dropping the name makes a second Release, such as the one in the destructor, do nothing, so
    // a name is queued once.
    m_name = kGLNoName;
}

// ---- entity base -------------------------------------------------------------------------

uint32_t RaisePlanColour(uint32_t colour, int amount)
{
    // A negative highlight leaves the colour as it is; it still lowers the alpha in LineAlpha and
    // FillAlpha.
    if (amount <= 0)
        return colour;
    // The top byte is carried over unchanged. Raising 0x00F01020 by 32 gives 0x00FF3040: the low
    // two channels grow by 0x20 and the third is held at 255.
    uint32_t out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int64_t channel = int64_t((colour >> shift) & 0xFF) + amount;
        out |= uint32_t(std::min<int64_t>(channel, 255)) << shift;
    }
    return out;
}

int ClampPlanAlpha(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

void MovePlanPoint(CPlanPoint& p, int dx, int dy)
{
    p.x = ClampInt64ToInt(int64_t(p.x) + dx);
    p.y = ClampInt64ToInt(int64_t(p.y) + dy);
}

CPlanDepthWritesOff::CPlanDepthWritesOff(bool active) : m_active(active)
{
    if (m_active) {
        // Draws held back until now belong to the old depth mask, so they must go out before it
        // changes. The destructor flushes for the same reason, with the roles reversed.
        shaderdraw::FlushHeldDraws();
        glDepthMask(GL_FALSE);
    }
}

CPlanDepthWritesOff::~CPlanDepthWritesOff()
{
    if (m_active) {
        shaderdraw::FlushHeldDraws();
        // Writes are switched on, not put back to a saved state, so when guards are nested the end
        // of the inner one also ends the effect of the outer.
        glDepthMask(GL_TRUE);
    }
}

bool ReadPlanString(CTQFile& file, CTQString* text)
{
    const int ok = file.ReadString(text);
    // This runs after a failed read as well, so a text left empty by a short blob gets the same
    // form. The answer still tells whether the read worked.
    if (text->IsEmpty())
        *text = CTQString(TQSTR_ANSI);
    return ok != 0;
}

template <class Pair>
bool ReadPlanPairs(CTQFile& file, std::vector<Pair>* pairs)
{
    static_assert(sizeof(Pair) == 8, "a pair is read as its two i32 as they lie");
    uint32_t n = 0;
    if (!file.ReadValue(&n))
        return false;
    // Below kPlanMaxPoints, and no more than the blob holds.
    if (n >= kPlanMaxPoints || int64_t(n) * 8 > file.GetLength() - file.GetPosition())
        return false;
    // The count has been checked by now, so a forged or damaged one cannot cause a large
    // allocation. Three pairs, for example, need 24 bytes still unread in the blob.
    pairs->resize(n);
    if (n > 0 && !file.Read(pairs->data(), size_t(n) * 8)) {
        pairs->clear();
        return false;
    }
    return true;
}

template <class Pair>
bool WritePlanPairs(CTQFile& file, const std::vector<Pair>& pairs)
{
    static_assert(sizeof(Pair) == 8, "a pair is written as its two i32 as they lie");
    const uint32_t n = uint32_t(pairs.size());
    return file.WriteValue(n) && (n == 0 || file.WriteBytes(pairs.data(), size_t(n) * 8));
}

// The template bodies live in this source file, so other sources can link only against the pair
// types named here. A new pair type needs its own two lines.
template bool ReadPlanPairs(CTQFile&, std::vector<CPlanPoint>*);
template bool WritePlanPairs(CTQFile&, const std::vector<CPlanPoint>&);
template bool ReadPlanPairs(CTQFile&, std::vector<CPlanLayoutOrthoWall::Step>*);
template bool WritePlanPairs(CTQFile&, const std::vector<CPlanLayoutOrthoWall::Step>&);

int64_t PlanElevationHeight(int baseZ, int height, int elevation)
{
    // An elevation of 250 stands for the full floor height. With baseZ 100, height 320 and
    // elevation 125 the result is 100 + 40000 / 250 = 260; the division drops any remainder.
    return int64_t(baseZ) + int64_t(height) * elevation / 250;
}

namespace {

int64_t Remaining(CTQFile& file)
{
    return file.GetLength() - file.GetPosition();
}

// The common part's version gates.
constexpr int kNoCommonPartUpTo = 1200;
// Load and Save pass kPlanSchemaVersion, which is above all of these gates, so the branches for
// older data are taken only when ReadFields or WriteFields is called with another version.
constexpr int kAuxValueFrom = 1210;
constexpr int kFlags40And80From = 1373;
constexpr int kFillColorFrom = 1202;
constexpr int kGroupFrom = 1203;
constexpr int kAlphasFrom = 1206;
constexpr int kBytesFrom = 1207;
constexpr int kValuesFrom = 1322;

} // namespace

CPlanLayoutEntity::CPlanLayoutEntity(int kind_) : kind(kind_)
{}

CPlanLayoutEntity::~CPlanLayoutEntity() = default;

bool CPlanLayoutEntity::Load(CTQMSG& msg, int flag)
{
    const uint32_t length = msg.GetU32();
    if (msg.GetError())
        return false;
    // Past this check the length fits in an int, which the casts further down rely on.
    if (length > uint32_t(msg.GetRemaining())) {
        // The record is cut short: nothing is allocated for it, and the
        // failed skip sets the message's error flag, which ends the floor.
        DebugTraceError("planlayout: entity blob of %u bytes, %d left\n", length, msg.GetRemaining());
        msg.GetBytes(nullptr, -1);
        return false;
    }
    CMemoryFile file(int64_t(length), 0);
    if (length > 0 && !file.Write(msg.GetReadPointer(), length)) {
        msg.GetBytes(nullptr, int(length));
        return true; // no memory for the blob: the entity keeps its defaults
    }
    // The message moves on by the stated length before the blob is parsed, so the next record
    // starts at the right place however much of the blob ReadFields uses.
    msg.GetBytes(nullptr, int(length));
    // A blob that ends early leaves the remaining fields at their defaults.
    ReadFields(file, kPlanSchemaVersion, flag);
    return true;
}

bool CPlanLayoutEntity::Save(CTQMSG& msg, int flag) const
{
    // The blob is built in memory first because its length has to be written ahead of it.
    CMemoryFile file(1024, 1024);
    if (!WriteFields(file, kPlanSchemaVersion, flag))
        return false;
    const int64_t size = file.GetWrittenSize();
    // Keeps the size within what a message may carry, and so within the int that PutBytes is
    // given.
    if (size > kTQMsgMaxDataLength)
        return false;
    return msg.PutU32(uint32_t(size)) && msg.PutBytes(file.GetData(), int(size));
}

// The order of the reads is the layout of the blob, not the order of the version numbers.
// WriteCommonFields must follow the same order and the same gates, or the fields after a mismatch
// are read from the wrong offset.
bool CPlanLayoutEntity::ReadCommonFields(CTQFile& file, int version, int flag)
{
    if (version <= kNoCommonPartUpTo)
        return true;
    if (!file.ReadValue(&linkId))
        return false;
    if (version >= kAuxValueFrom && !file.ReadValue(&auxValue))
        return false;
    if (!file.ReadValue(&flags))
        return false;
    // In older data these two bits are cleared rather than believed, and WriteCommonFields clears
    // them on the way out as well.
    if (version < kFlags40And80From)
        flags &= ~(kPlanFlagUnused40 | kPlanFlagLitSides);
    if (!file.ReadValue(&lineColor))
        return false;
    if (version >= kFillColorFrom && !file.ReadValue(&fillColor))
        return false;
    if (version >= kGroupFrom && (!file.ReadValue(&extraValue) || !file.ReadValue(&group)))
        return false;
    if (version >= kAlphasFrom && (!file.ReadValue(&lineAlpha) || !file.ReadValue(&fillAlpha)))
        return false;
    if (version >= kBytesFrom && (!file.ReadValue(&linePressBoost) || !file.ReadValue(&fillPressBoost) ||
                                  !file.ReadValue(&elevation) || !file.ReadValue(&auxByte)))
        return false;
    // The value list lies between the common fields and those of the kind, so a record must be
    // loaded with the same flag it was saved with.
    if (flag == 1 && version >= kValuesFrom) {
        // Cleared before the count is read, so a refused count leaves no values from an earlier
        // read.
        values.clear();
        int32_t n = 0;
        if (!file.ReadValue(&n))
            return false;
        // At most kPlanMaxValues, and no more than the blob holds.
        if (n < 0 || uint32_t(n) > kPlanMaxValues || int64_t(n) * 4 > Remaining(file))
            return false;
        values.resize(size_t(n));
        if (n > 0 && !file.Read(values.data(), size_t(n) * 4))
            return false;
    }
    return true;
}

bool CPlanLayoutEntity::WriteCommonFields(CTQFile& file, int version, int flag) const
{
    if (version <= kNoCommonPartUpTo)
        return true;
    // From here `ok` chains the writes: after the first failure nothing more is written.
    bool ok = file.WriteValue(linkId);
    if (version >= kAuxValueFrom)
        ok = ok && file.WriteValue(auxValue);
    const uint32_t writtenFlags =
        version < kFlags40And80From ? flags & ~(kPlanFlagUnused40 | kPlanFlagLitSides) : flags;
    ok = ok && file.WriteValue(writtenFlags) && file.WriteValue(lineColor);
    if (version >= kFillColorFrom)
        ok = ok && file.WriteValue(fillColor);
    if (version >= kGroupFrom)
        ok = ok && file.WriteValue(extraValue) && file.WriteValue(group);
    if (version >= kAlphasFrom)
        ok = ok && file.WriteValue(lineAlpha) && file.WriteValue(fillAlpha);
    if (version >= kBytesFrom)
        ok = ok && file.WriteValue(linePressBoost) && file.WriteValue(fillPressBoost) && file.WriteValue(elevation) &&
             file.WriteValue(auxByte);
    if (flag == 1 && version >= kValuesFrom) {
        // A longer list is cut to kPlanMaxValues, since ReadCommonFields refuses a greater count.
        const size_t n = std::min<size_t>(values.size(), kPlanMaxValues);
        ok = ok && file.WriteValue(int32_t(n)) && (n == 0 || file.WriteBytes(values.data(), n * 4));
    }
    return ok;
}

CDXYRect CPlanLayoutEntity::GetBounds(const CPlanRotation&) const
{
    return CDXYRect(0, 0, 0, 0);
}

int CPlanLayoutEntity::HitTest(const CPlanViewport& view, int x, int y, int baseZ, int height)
{
    if ((flags & kPlanFlagTouchable) == 0 || alpha <= 0)
        return kPlanHitNone;
    return HitGeometry(view, x, y, baseZ, height) ? kPlanHit : kPlanHitNone;
}

int CPlanLayoutEntity::PointerDown(const CPlanViewport& view, int x, int y, int baseZ, int height)
{
    const int hit = HitTest(view, x, y, baseZ, height);
    // Only bit 0 marks the press; other bits of `pressed` are left alone here and in PointerUp.
    if (hit != kPlanHitNone)
        pressed |= 1;
    return hit;
}

int CPlanLayoutEntity::PointerUp(const CPlanViewport& view, int x, int y, int baseZ, int height)
{
    // The alpha is not asked on release: a press that began on the entity
    // ends with an answer even when it faded meanwhile.
    if ((flags & kPlanFlagTouchable) == 0 || (pressed & 1) == 0)
        return kPlanHitNone;
    // The press ends before the position is tested, so a release outside the shape also clears it
    // and a second release answers kPlanHitNone.
    pressed &= ~1;
    return HitGeometry(view, x, y, baseZ, height) ? kPlanReleaseInside : kPlanReleaseOutside;
}

int CPlanLayoutEntity::EntityAlpha(int viewAlpha) const
{
    // Both factors are held at 0 to 255 before they are multiplied: a view alpha of 128 and an
    // entity alpha of 128 give 16384 / 255 = 64.
    return ClampPlanAlpha(int64_t(ClampPlanAlpha(viewAlpha)) * ClampPlanAlpha(alpha) / 255);
}

int CPlanLayoutEntity::LineAlpha(int viewAlpha) const
{
    // The highlight is added and held before the scaling. A line alpha of 200 with a highlight of
    // 100 counts as 255, so the line reaches the entity's alpha but does not exceed it.
    return ClampPlanAlpha(int64_t(ClampPlanAlpha(int64_t(lineAlpha) + lineHighlight)) * EntityAlpha(viewAlpha) / 255);
}

int CPlanLayoutEntity::FillAlpha(int viewAlpha) const
{
    return ClampPlanAlpha(int64_t(ClampPlanAlpha(int64_t(fillAlpha) + fillHighlight)) * EntityAlpha(viewAlpha) / 255);
}

uint32_t CPlanLayoutEntity::LineColour() const
{
    return RaisePlanColour(lineColor, lineHighlight);
}

uint32_t CPlanLayoutEntity::FillColour() const
{
    return RaisePlanColour(fillColor, fillHighlight);
}

float CPlanLayoutEntity::HitHeight(int baseZ, int height) const
{
    // 255 means that no elevation is set. Elevation 0 is a real value and puts the shape at baseZ,
    // while the default for baseZ 0 and height 320 is 288.
    if (elevation != 255)
        return float(PlanElevationHeight(baseZ, height, elevation));
    return float(baseZ) + 0.9f * float(height);
}

float CPlanLayoutEntity::FlatHeight(int baseZ, int height) const
{
    // Groups 1 to 3 lie on the floor, but a set elevation takes precedence over the group.
    if (elevation == 255 && group >= 1 && group <= 3)
        return float(baseZ);
    return HitHeight(baseZ, height);
}

// ---- floor ----------------------------------------------------------------------------------

namespace {

using EntityMaker = std::unique_ptr<CPlanLayoutEntity> (*)();

// Gives the makers one common signature, so the table below can hold plain function pointers. The
// position in that table is the kind code, so entries must not be reordered.
template <class T>
std::unique_ptr<CPlanLayoutEntity> Make()
{
    return std::make_unique<T>();
}

// Kind code -> class; 5 has no class.
constexpr EntityMaker kEntityMakers[] = {
    Make<CPlanLayoutPolygon>,      // 0
    Make<CPlanLayoutText>,         // 1
    Make<CPlanLayoutOrthoWall>,    // 2
    Make<CPlanLayoutPoint>,        // 3
    Make<CPlanLayoutArc>,          // 4
    nullptr,                       // 5
    Make<CPlanLayoutImage>,        // 6
    Make<CPlanLayoutPolygonImage>, // 7
    Make<CPlanLayoutStairs>,       // 8
    Make<CPlanLayoutVideoMap>,     // 9
    Make<CPlanLayoutSensorField>,  // 10
};

// The smallest entity record: kind code and blob length.
constexpr int kMinRecordBytes = 8;

} // namespace

CPlanLayout::CPlanLayout(CPlanLayoutHost* host) : m_host(host)
{}

CPlanLayout::~CPlanLayout()
{
    Clear();
}

std::unique_ptr<CPlanLayoutEntity> CPlanLayout::MakeEntity(uint32_t kind) const
{
    // A code past the end of the table and the gap at 5 are treated alike.
    if (kind >= std::size(kEntityMakers) || kEntityMakers[kind] == nullptr)
        return nullptr;
    std::unique_ptr<CPlanLayoutEntity> e = kEntityMakers[kind]();
    // The host is set here so that it is in place before ResolveResources, for loaded and
    // hand-made entities alike. It may be null when the floor was made without one.
    e->SetHost(m_host);
    return e;
}

CPlanLayoutEntity* CPlanLayout::CreateEntity(uint32_t kind)
{
    std::unique_ptr<CPlanLayoutEntity> e = MakeEntity(kind);
    if (!e)
        return nullptr;
    // The entity lives on the heap, so this pointer stays good when the vectors grow, until the
    // entity is removed or the floor is cleared or loaded again.
    CPlanLayoutEntity* p = e.get();
    m_entities.push_back(std::move(e));
    m_drawOrder.push_back(p);
    flags |= kPlanFloorResort;
    return p;
}

void CPlanLayout::RemoveEntity(CPlanLayoutEntity* entity)
{
    // The plain pointer goes before its owner does, so the draw order holds no pointer to a
    // deleted entity. Later entities move up one index, which changes their packed ids.
    // PrepareWalls is not run here.
    std::erase(m_drawOrder, entity);
    std::erase_if(m_entities, [entity](const std::unique_ptr<CPlanLayoutEntity>& e) { return e.get() == entity; });
    flags |= kPlanFloorResort;
}

void CPlanLayout::Clear()
{
    // The plain pointers go first for the same reason as in RemoveEntity. The trailer values
    // baseZ, height and floorTag are kept.
    m_drawOrder.clear();
    m_entities.clear();
    flags |= kPlanFloorResort;
}

void CPlanLayout::Reserve(size_t n)
{
    m_entities.reserve(n);
    m_drawOrder.reserve(n);
}

bool CPlanLayout::Load(CTQMSG& msg, int flag)
{
    // The old entities are gone even if the message turns out to be short, so a failed load does
    // not mix two floors.
    Clear();
    const uint32_t count = msg.GetU32();
    // Room for what the bytes left can hold, whatever the count says.
    if (!msg.GetError())
        Reserve(std::min<size_t>(count, size_t(msg.GetRemaining() / kMinRecordBytes)));
    for (uint32_t i = 0; i < count && !msg.GetError(); ++i) {
        const uint32_t kindCode = msg.GetU32();
        if (msg.GetError())
            break;
        std::unique_ptr<CPlanLayoutEntity> e = MakeEntity(kindCode);
        if (!e) {
            // Every record carries its length, so a kind this viewer does
            // not know is passed over and the rest of the floor (and the
            // floors after it) stay in step.
            const uint32_t length = msg.GetU32();
            DebugTraceError("planlayout: unknown entity kind %u (%u bytes) skipped\n", kindCode, length);
            // A length beyond the int range is passed as -1, which makes the skip fail; the error
            // flag then ends the loop.
            msg.GetBytes(nullptr, length > uint32_t(INT_MAX) ? -1 : int(length));
            continue;
        }
        if (!e->Load(msg, flag))
            break;
        if (!e->IsValid())
            continue; // dropped: the entities behind it move up one index
        // Done after the validity check, so a dropped entity asks the host for no pictures.
        e->ResolveResources();
        // The plain pointer must be taken before the move on the next line empties `e`.
        m_drawOrder.push_back(e.get());
        m_entities.push_back(std::move(e));
    }
    bool whole = false;
    if (!msg.GetError()) {
        // The trailer is read into locals first, so one that is cut short changes none of the
        // three fields.
        const int32_t b = msg.GetS32();
        const int32_t h = msg.GetS32();
        const int32_t tag = msg.GetS32();
        if (!msg.GetError()) {
            baseZ = b;
            height = h;
            floorTag = tag;
            whole = true;
        }
    }
    if (!whole)
        DebugTraceError("planlayout: floor record ends early (%d entities kept)\n", GetEntityCount());
    flags |= kPlanFloorResort;
    // Runs for a partly read floor too, because the entities kept from it can still be drawn.
    PrepareWalls();
    return whole;
}

bool CPlanLayout::Save(CTQMSG& msg, int flag) const
{
    bool ok = msg.PutU32(uint32_t(m_entities.size()));
    for (const auto& e : m_entities)
        ok = ok && msg.PutU32(uint32_t(e->kind)) && e->Save(msg, flag);
    // The casts keep the bits of negative values: a floor tag of -1 is written as 0xFFFFFFFF, and
    // GetS32 in Load gives -1 again.
    return ok && msg.PutU32(uint32_t(baseZ)) && msg.PutU32(uint32_t(height)) && msg.PutU32(uint32_t(floorTag));
}

CPlanLayoutEntity* CPlanLayout::GetEntity(uint32_t index) const
{
    return index < m_entities.size() ? m_entities[index].get() : nullptr;
}

CScreenCoordinateProvider* CPlanLayout::GetEntityScreenCoordinateProvider(uint32_t index) const
{
    CPlanLayoutEntity* e = GetEntity(index);
    // Null covers two cases, an index without an entity and a kind that offers no provider.
    return e ? e->GetScreenCoordinateProvider() : nullptr;
}

CRenderDelegate* CPlanLayout::GetEntityRenderDelegate(uint32_t index) const
{
    CPlanLayoutEntity* e = GetEntity(index);
    return e ? e->GetRenderDelegate() : nullptr;
}

// The keys are taken from group, kind, alpha, fill alpha and extent as they stand now, so a later
// change to one of them shows in the order only after another sort.
void CPlanLayout::SortForDrawing(int quadrant)
{
    struct Key {
        int tier;        // 0 images, 1 the rest, 2 points, 3 late groups
        int64_t opacity; // alpha x fill alpha, more opaque first
        int64_t edge;    // the quadrant's edge, ascending
        CPlanLayoutEntity* entity;
    };
    std::vector<Key> keys;
    keys.reserve(m_entities.size());
    for (const auto& owned : m_entities) {
        CPlanLayoutEntity* e = owned.get();
        Key k;
        // The late groups are tested first, so a point or an image in group 12 or 13 goes to the
        // last tier, not to that of its kind.
        if (e->group == kPlanGroupLightCone || e->group == kPlanGroupLast)
            k.tier = 3;
        else if (e->kind == kPlanKindPoint)
            k.tier = 2;
        else if (e->kind == kPlanKindImage)
            k.tier = 0;
        else
            k.tier = 1;
        k.opacity = int64_t(e->alpha) * e->fillAlpha;
        const CDXYRect r = e->GetExtent();
        // Edges that should come greatest first are negated, so one ascending comparison serves
        // the four quadrants. In quadrant 1, tops at 10 and 40 become -10 and -40, and the entity
        // at 40 is drawn first.
        switch (quadrant) {
        case 1: // greater top edge first
            k.edge = -int64_t(r.y);
            break;
        case 2: // smaller right edge first
            k.edge = int64_t(r.x) + r.dx - 1;
            break;
        case 3: // greater left edge first
            k.edge = -int64_t(r.x);
            break;
        default: // smaller bottom edge first
            k.edge = int64_t(r.y) + r.dy - 1;
            break;
        }
        k.entity = e;
        keys.push_back(k);
    }
    // A strict weak order; equal keys keep their load order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.tier != b.tier)
            return a.tier < b.tier;
        if (a.opacity != b.opacity)
            return a.opacity > b.opacity;
        return a.edge < b.edge;
    });
    // The order is rebuilt from m_entities rather than from the previous order, so ties fall back
    // to load order however often the floor is sorted.
    m_drawOrder.clear();
    for (const Key& k : keys)
        m_drawOrder.push_back(k.entity);
    flags &= ~kPlanFloorResort;
}

CDXYRect CPlanLayout::GetBounds() const
{
    Corners c;
    for (const auto& e : m_entities) {
        const CDXYRect r = e->GetExtent();
        // Extents without area are left out. Alpha is not looked at, so hidden entities count
        // here, unlike in GetRotatedBounds.
        if (r.dx >= 1 && r.dy >= 1)
            c.Add(r);
    }
    return c.empty ? CDXYRect(0, 0, 1, 1) : c.Rect();
}

CDXYRect CPlanLayout::GetRotatedBounds(float angle) const
{
    if (alpha < 1)
        return CDXYRect(0, 0, 0, 0);
    // The turn keeps the constant the controller's plans were laid out with.
    const double r = double(angle) * 3.14159 / 180.0;
    // The centre is left at the default of CPlanRotation, (500, 500).
    CPlanRotation rotation;
    rotation.c = std::cos(r);
    rotation.s = std::sin(r);
    Corners c;
    for (const auto& e : m_entities) {
        if (e->alpha <= 0)
            continue;
        const CDXYRect b = e->GetBounds(rotation);
        if (b.dx <= 1 && b.dy <= 1)
            continue;
        c.Add(b);
    }
    return c.empty ? CDXYRect(0, 0, 1, 1) : c.Rect();
}

void CPlanLayout::Offset(int dx, int dy)
{
    // A shift that the kinds apply in full keeps the order of their edges, so no resort is
    // requested.
    for (const auto& e : m_entities)
        e->Offset(dx, dy);
}

void CPlanLayout::PrepareWalls()
{
    std::vector<CPlanLayoutOrthoWall*> full;
    std::vector<CPlanLayoutOrthoWall*> others;
    for (const auto& e : m_entities) {
        if (e->kind != kPlanKindWall)
            continue;
        // The cast relies on kEntityMakers building kind 2 as CPlanLayoutOrthoWall, so `kind` must
        // not be changed on a live entity.
        auto* wall = static_cast<CPlanLayoutOrthoWall*>(e.get());
        // The outlines of all walls, openings included, are built in this pass before the first
        // ComputeOverlaps call below.
        wall->BuildOutline();
        (wall->group == kPlanGroupWall ? full : others).push_back(wall);
    }
    if (others.empty())
        return;
    // One running count is shared by the full walls, so the search is limited for the floor as a
    // whole. Once it stops, the walls still to come get no overlap search.
    int64_t work = 0;
    for (CPlanLayoutOrthoWall* wall : full) {
        if (!wall->ComputeOverlaps(others, &work)) {
            DebugTraceError("planlayout: wall overlap search stopped after %lld segment pairs\n",
                            static_cast<long long>(work));
            break;
        }
    }
}
