// CSurfPlanView1: record, data, animations, drawing and reports. Input and
// gestures are in surf_planview_input.cpp, labels and overlays in
// surf_planview_labels.cpp.
#include "tq_surf/surf_planview.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/jpegdecode.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/pngdecode.h"
#include "tq_graphics/rescache.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_planview_labels.h"
#include "tq_surf/surf_root.h"

namespace {

// Entities that want the screen-space pass, at most this many per draw.
constexpr int kMaxOverlayEntities = 128;
// Each override on the wire: floor, entity, property, value.
constexpr int kOverrideBytes = 16;
// Each zone value pair of an entity command: field, value.
constexpr int kZonePairBytes = 8;
// A field number off the wire must lie from 0 to 6. It is added to kPlanAnimZoneFirst to make the
// animation's kind, and ApplyAnimation subtracts it again.
constexpr int kZoneFields = 7;
// The area fitted when no floor has bounds.
const CTQRect kEmptyContent(0, 0, 1000, 100);

// Entity properties of the record's overrides (SetEntityProperty).
enum {
    kEntityPropLineColour = 1,
    kEntityPropFillColour = 2,
    kEntityPropAlpha = 3,
    kEntityPropLineHighlight = 4,
    kEntityPropFillHighlight = 5,
};

// Sub-messages of the view's data message (OnDataMessage).
enum {
    kPlanDataEntity = 1, // an entity command (AnimateEntityProperty)
    kPlanDataCamera = 2, // the camera's animation (AnimateCamera)
    kPlanDataFloorAlpha = 3,
    kPlanDataLabelArea = 5,
};

// Entity commands (AnimateEntityProperty).
enum {
    // These numbers are not those of the record's overrides: 4 and 5 mean line and fill alpha
    // here, but line and fill highlight in SetEntityProperty.
    kEntityAnimLineColour = 1,
    kEntityAnimFillColour = 2,
    kEntityAnimAlpha = 3,
    kEntityAnimLineAlpha = 4,
    kEntityAnimFillAlpha = 5,
    kEntityAnimZones = 6,
};

// Jog modes of the view: the camera value that the jog turns.
enum { kPlanJogNone = 0, kPlanJogTilt = 1, kPlanJogRotation = 2 };

// Truncates toward zero and holds the result in the int range (camera
// values are floats that the controller can drive anywhere).
int TruncToInt(double v)
{
    // Tested first, because a NaN passes through the clamp and its conversion to int is undefined.
    // Otherwise -2.7 gives -2, and 1e12 gives INT_MAX.
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(std::trunc(v), double(INT_MIN), double(INT_MAX)));
}

uint32_t Ms(int32_t ms)
{
    // A negative duration becomes 0. Converted directly, -1 would be 4294967295 ms, about 49 days.
    return uint32_t(std::max(ms, 0));
}

CSurf* CreatePlanView(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfPlanView1(parent, id, rect0, rect1, typeCode);
}

} // namespace

void RegisterSurfPlanViewTypes()
{
    RegisterSurfType(kSurfTypePlanView, &CreatePlanView);
    RegisterSurfType(kSurfTypePlanViewPlaced, &CreatePlanView);
}

CSurfPlanView1::CSurfPlanView1(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{
    m_zoom[0] = 200;
    EditInputState().pinchRange[0] = kPlanZoomMin;
}

CSurfPlanView1::~CSurfPlanView1()
{
    if (CSurfRoot* root = GetSurfRoot()) {
        // The root was given this view as a frame rate client and may hold timers for it. Both are
        // withdrawn while the object still exists.
        root->RemoveFrameRateClient(this);
        root->RemoveTimers(this);
    }
    DeleteFloors();
}

void CSurfPlanView1::DeleteFloors()
{
    // The sorted list holds plain pointers into the floors that m_floors owns, so it is emptied
    // first. The press state names a floor and an entity by index, which would mean something else
    // among the next floors.
    m_sortedFloors.clear();
    m_floors.clear();
    m_pressPending = 0;
    m_pressFloor = m_pressIndex = -1;
}

// ---- record ----------------------------------------------------------------

void CSurfPlanView1::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    (void)flags;
    // Animations of the floors and entities run on the main thread under
    // the animation lock only: they must not see the floors being replaced.
    CTQLock lock(GetRootAnimationLock());
    DeleteFloors();
    const bool extended = GetTypeCode() == kSurfTypePlanViewPlaced;
    const int count = std::min<int>(msg->GetU8(), kPlanViewMaxFloors);
    // A read error ends the loop, but the floor being read when it happened is still added, with
    // whatever Load put into it.
    for (int i = 0; i < count && !msg->GetError(); ++i) {
        auto floor = std::make_unique<CPlanLayout>(this);
        floor->Load(*msg, 0);
        if (extended) {
            const int32_t alpha = msg->GetS32();
            if (!msg->GetError())
                floor->alpha = ClampPlanAlpha(alpha);
        }
        m_floors.push_back(std::move(floor));
    }
    for (CTQRect& area : m_labelArea) {
        // Read into a local first, so that a short message leaves the area as it was.
        CDXYRect r = msg->GetRect();
        if (!msg->GetError())
            area = r;
    }
    for (const auto& f : m_floors)
        m_sortedFloors.push_back(f.get());
    // Lower floors come first, and floors with the same baseZ keep the order of the record. Only
    // this list is sorted: floor numbers in messages and entity ids are positions in m_floors,
    // whose order must not change.
    std::stable_sort(m_sortedFloors.begin(), m_sortedFloors.end(),
                     [](const CPlanLayout* a, const CPlanLayout* b) { return a->baseZ < b->baseZ; });

    if (extended) {
        const int32_t panX = msg->GetS32();
        const int32_t panY = msg->GetS32();
        const int32_t tilt = msg->GetS32();
        const int32_t rotation = msg->GetS32();
        const int32_t zoom = msg->GetS32();
        // The five camera values are taken together or not at all. Tilt and rotation arrive in
        // thousandths, so 45500 becomes 45.5; the pan is in whole units here, unlike in the camera
        // data message.
        if (!msg->GetError()) {
            m_panX = float(panX);
            m_panY = float(panY);
            m_tilt = float(tilt / 1000.0);
            m_rotation = float(rotation / 1000.0);
            SetZoomScale(zoom);
        }
        uint32_t n = msg->GetU32();
        // The count is cut to what the remaining bytes can hold: with 40 bytes left, at most two
        // overrides of 16 bytes are read, whatever the message claims.
        if (!msg->GetError())
            n = std::min<uint32_t>(n, uint32_t(msg->GetRemaining() / kOverrideBytes));
        for (uint32_t i = 0; i < n && !msg->GetError(); ++i) {
            const int32_t floor = msg->GetS32();
            const int32_t entity = msg->GetS32();
            const int32_t property = msg->GetS32();
            const int32_t value = msg->GetS32();
            if (!msg->GetError())
                SetEntityProperty(floor, entity, property, value);
        }
    }
    // No quadrant counts as drawn yet, so the next DrawContent sees a change and sorts the new
    // floors.
    m_quadrant = -1;
    AddState(kPlanStateLabelLayout);
    Invalidate();
}

// Sets a value at once, without an animation. An unknown floor, entity or property is ignored, so
// one bad override does not stop the ones after it.
void CSurfPlanView1::SetEntityProperty(int floorIndex, int entityIndex, int property, int value)
{
    CPlanLayout* floor = GetFloor(floorIndex);
    CPlanLayoutEntity* e = floor && entityIndex >= 0 ? floor->GetEntity(uint32_t(entityIndex)) : nullptr;
    if (e == nullptr)
        return;
    switch (property) {
    case kEntityPropLineColour:
        e->lineColor = uint32_t(value);
        break;
    case kEntityPropFillColour:
        e->fillColor = uint32_t(value);
        break;
    case kEntityPropAlpha:
        e->alpha = ClampPlanAlpha(value);
        // The target follows at once, since no fade is under way towards another value. The floor
        // is then marked for sorting, because its drawing order depends on whether entities are
        // opaque.
        e->targetAlpha = e->alpha;
        floor->flags |= kPlanFloorResort;
        break;
    case kEntityPropLineHighlight:
        e->lineHighlight = value;
        break;
    case kEntityPropFillHighlight:
        e->fillHighlight = value;
        break;
    default:
        break;
    }
}

// ---- lookups -------------------------------------------------------------------

CPlanLayout* CSurfPlanView1::GetFloor(int index) const
{
    return index >= 0 && index < int(m_floors.size()) ? m_floors[size_t(index)].get() : nullptr;
}

CPlanLayoutEntity* CSurfPlanView1::GetEntity(uint32_t id) const
{
    // An entity id carries the floor's position and the entity's index in one number. Null comes
    // back when either part names nothing, as may happen to an animation that outlives the entity
    // it was started for.
    CPlanLayout* floor = GetFloor(int(PlanEntityFloor(id)));
    return floor ? floor->GetEntity(PlanEntityIndex(id)) : nullptr;
}

int CSurfPlanView1::GetFloorAlpha(int floorIndex) const
{
    CPlanLayout* floor = GetFloor(floorIndex);
    return floor ? floor->alpha : 255;
}

CScreenCoordinateProvider* CSurfPlanView1::GetEntityScreenCoordinateProvider(int floorIndex, int entityIndex) const
{
    CPlanLayout* floor = GetFloor(floorIndex);
    return floor && entityIndex >= 0 ? floor->GetEntityScreenCoordinateProvider(uint32_t(entityIndex)) : nullptr;
}

CRenderDelegate* CSurfPlanView1::GetEntityRenderDelegate(int floorIndex, int entityIndex) const
{
    CPlanLayout* floor = GetFloor(floorIndex);
    return floor && entityIndex >= 0 ? floor->GetEntityRenderDelegate(uint32_t(entityIndex)) : nullptr;
}

CPlanCamera CSurfPlanView1::GetCamera() const
{
    CPlanCamera c;
    // The deltas move only the camera built here. ReportViewState and AnimateCamera read m_panX
    // and m_panY without them.
    c.panX = m_panX + m_panDeltaX;
    c.panY = m_panY + m_panDeltaY;
    c.rotation = m_rotation;
    c.tilt = m_tilt;
    c.zoomScale = m_zoom[0];
    c.fitContent = (m_style & kPlanStyleFitContent) != 0;
    return c;
}

CTQRect CSurfPlanView1::GetContentBounds() const
{
    // The union is built in 64 bits, because a position plus a size can pass the int range; the
    // result is clamped on return.
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool any = false;
    for (const auto& f : m_floors) {
        CDXYRect r = f->GetRotatedBounds(m_rotation);
        if (r.dx <= 0 || r.dy <= 0)
            continue;
        const int64_t rx2 = int64_t(r.x) + r.dx, ry2 = int64_t(r.y) + r.dy;
        // The first floor with an area sets the bounds instead of joining the zeros they start
        // with. Floors from 100 to 300 and from 250 to 600 give x 100 and width 500; without this
        // the origin would be pulled in and the width would be 600.
        x1 = any ? std::min<int64_t>(x1, r.x) : r.x;
        y1 = any ? std::min<int64_t>(y1, r.y) : r.y;
        x2 = any ? std::max(x2, rx2) : rx2;
        y2 = any ? std::max(y2, ry2) : ry2;
        any = true;
    }
    if (!any)
        return kEmptyContent;
    return CTQRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(x2 - x1), ClampInt64ToInt(y2 - y1));
}

CTQRect CSurfPlanView1::GetFitArea() const
{
    return (m_style & kPlanStyleFitContent) ? GetContentBounds() : m_fitRect;
}

CPlanViewport CSurfPlanView1::HitViewport() const
{
    CPlanViewport v;
    // Until a draw has stored its matrix, a default viewport is returned.
    if (!m_hitMatrixValid)
        return v;
    // This is a pointer to the member, not a copy: the viewport must not outlive the view, and a
    // later draw changes the matrix under it.
    v.matrix = m_hitMatrix;
    v.rootWidth = m_targetW;
    v.rootHeight = m_targetH;
    return v;
}

void CSurfPlanView1::UpdateTargetPlace(int layout, const float* matrix, int offsetX, int offsetY, int w, int h)
{
    // The view's corners through the matrix it is drawn with: the incoming
    // projection has one unit per pixel of its target at z = 0, y down, so
    // they give the target's size and the view's top left in it. On the
    // window that is the root's size and the view's root place; inside an
    // ancestor that draws into a texture of its own, the texture's.
    float m0[16], a[16], b[16];
    // Worked through: a 400 x 300 view at (100, 50) in a 1000 x 800 target has corners at (-0.8,
    // 0.875) and (0, 0.125) after the divide. The width is then 2 * 400 / 0.8 = 1000 and the
    // height 2 * 300 / 0.75 = 800, and the place comes back as 0.2 * 1000 / 2 = 100 and 0.125 *
    // 800 / 2 = 50.
    MatrixTranslate(float(offsetX), float(offsetY), 0.0f, matrix, m0);
    MatrixTransformPoint(a, m0, 0.0f, 0.0f, 0.0f);
    MatrixTransformPoint(b, m0, float(w), float(h), 0.0f);
    // Both points are divided by their fourth component, so one that is not finite or is close to
    // zero goes to the fallback below.
    if (std::isfinite(a[3]) && std::isfinite(b[3]) && std::fabs(a[3]) > 1e-6f && std::fabs(b[3]) > 1e-6f) {
        const double ax = double(a[0]) / a[3], ay = double(a[1]) / a[3];
        const double bx = double(b[0]) / b[3], by = double(b[1]) / b[3];
        const double tw = 2.0 * w / (bx - ax);
        const double th = 2.0 * h / (ay - by);
        const double ix = (ax + 1.0) * tw / 2.0;
        const double iy = (1.0 - ay) * th / 2.0;
        // A target out of these bounds is a degenerate transform (an
        // ancestor turned edge-on or scaled to nothing).
        if (std::isfinite(ix) && std::isfinite(iy) && tw >= 1.0 && th >= 1.0 && tw <= kPlanMaxTarget &&
            th <= kPlanMaxTarget && std::fabs(ix) <= kPlanMaxTarget && std::fabs(iy) <= kPlanMaxTarget) {
            m_targetW = int(std::lround(tw));
            m_targetH = int(std::lround(th));
            m_inTargetX = int(std::lround(ix));
            m_inTargetY = int(std::lround(iy));
            return;
        }
    }
    // The fallback takes the window's size and the view's place in the root. Without a root the
    // target is empty.
    CSurf* root = ::GetRootSurf();
    const CDXYRect r = root ? root->GetRect(layout) : CDXYRect();
    const CDXYRect own = GetRootRect(layout);
    m_targetW = r.dx;
    m_targetH = r.dy;
    m_inTargetX = own.x;
    m_inTargetY = own.y;
}

std::vector<CSurfPlanViewOverlay*> CSurfPlanView1::Overlays() const
{
    std::vector<CSurfPlanViewOverlay*> out;
    for (CSurf* c = GetFirstChild(); c; c = c->GetNextSibling()) {
        // Children of other types, such as the view's texts, are passed over. The pointers are
        // borrowed from the child list and hold only as long as it does not change.
        if (auto* o = dynamic_cast<CSurfPlanViewOverlay*>(c))
            out.push_back(o);
    }
    return out;
}

// ---- host ----------------------------------------------------------------------

CDIBDC32* CSurfPlanView1::GetResourceImage(const uint8_t* key)
{
    CGraphicStore* store = GetGraphicStore();
    CDIBDC32* image = store ? store->GetResourceItem(key) : nullptr;
    // The caller receives a reference of its own and must release it.
    if (image)
        image->AddRef();
    return image;
}

CDIBDC32* CSurfPlanView1::LoadResourcePicture(const uint8_t* key)
{
    CGraphicStore* store = GetGraphicStore();
    CResourceManager* cache = store ? store->GetResourceManager() : nullptr;
    CResourceData data;
    // Unlike GetResourceImage, this decodes the resource anew at each call. Null means that there
    // is no store or cache, that loading failed, or that the data is neither PNG nor JPEG.
    if (cache == nullptr || !cache->LoadResource(key, &data))
        return nullptr;
    if (data.GetKind() == kResourcePNG)
        return LoadPNG(data.GetData(), size_t(data.GetSize()));
    if (data.GetKind() == kResourceJPEG)
        return LoadJPEG(data.GetData(), size_t(data.GetSize()));
    return nullptr;
}

CPlanVideoSource* CSurfPlanView1::FindVideoSource(uint32_t surfId)
{
    // A map's source was made inside one of this view's overlays, so it is
    // looked for below the view. That also finds it while the view is being
    // deleted, already out of the tree but with its children still in place,
    // when the maps going with it must detach their sources.
    return dynamic_cast<CPlanVideoSource*>(FindSurf(surfId));
}

// ---- children ------------------------------------------------------------------

CSurf* CSurfPlanView1::CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
{
    if (typeCode == kSurfTypePlanViewText)
        return new CSurfPlanViewText(this, id);
    if (typeCode == kSurfTypePlanViewOverlay) {
        // The labels are laid out again at the next draw, now with the new overlay among the
        // children.
        AddState(kPlanStateLabelLayout);
        return new CSurfPlanViewOverlay(this, id, rect0, rect1);
    }
    return nullptr;
}

// ---- data ----------------------------------------------------------------------

void CSurfPlanView1::OnDataMessage(CTQMSG* msg)
{
    // The start values are read from what the animations write.
    CTQLock lock(GetRootAnimationLock());
    const int32_t sub = msg->GetS32();
    if (msg->GetError())
        return;
    switch (sub) {
    case kPlanDataEntity: {
        const int32_t floor = msg->GetS32();
        const int32_t entity = msg->GetS32();
        // Negative numbers and an entity index above 0xFFFFFF are refused before the two are
        // packed into one id.
        if (msg->GetError() || floor < 0 || entity < 0 || entity > 0xFFFFFF)
            return;
        AnimateEntityProperty(PlanEntityId(uint32_t(floor), uint32_t(entity)), msg);
        break;
    }
    case kPlanDataCamera:
        AnimateCamera(msg);
        break;
    case kPlanDataFloorAlpha: {
        const int32_t floor = msg->GetS32();
        const int32_t alpha = msg->GetS32();
        const int32_t ms = msg->GetS32();
        if (msg->GetError())
            return;
        // The floor's number is the animation's key: it keeps the fades of different floors apart
        // and tells ApplyAnimation which floor to change. An unknown floor is ignored.
        if (CPlanLayout* f = GetFloor(floor))
            Animate(kPlanAnimFloorAlpha, f->alpha, ClampPlanAlpha(alpha), Ms(ms), 0, SURF_CURVE_LINEAR, 0, floor, 0,
                    nullptr);
        break;
    }
    case kPlanDataLabelArea: {
        const int32_t layout = msg->GetS32();
        CDXYRect r = msg->GetRect();
        // Only the two layouts have an area; anything else is a broken
        // message and changes nothing.
        if (msg->GetError() || (layout != 0 && layout != 1))
            return;
        m_labelArea[layout] = r;
        AddState(kPlanStateLabelLayout);
        Invalidate();
        break;
    }
    default:
        break;
    }
}

void CSurfPlanView1::AnimateEntity(int kind, int from, int to, uint32_t ms, uint32_t id, const void* owner)
{
    // Zone fields move along the three-phase curve, all other values linearly. The packed entity
    // id becomes the key, by which ApplyAnimation finds the entity again.
    const int curve =
        (kind >= kPlanAnimZoneFirst && kind <= kPlanAnimZoneLast) ? SURF_CURVE_THREE_PHASE : SURF_CURVE_LINEAR;
    Animate(kind, from, to, ms, 0, curve, SURF_ANIM_FLAG_BACKGROUND, int(id), 0, owner);
}

void CSurfPlanView1::AnimateEntityColor(int kind, uint32_t from, uint32_t to, uint32_t ms, uint32_t id)
{
    StopKeyedAnimation(kind, int(id), 2);
    // The lock is already held when the call comes from OnDataMessage, so it has to let the same
    // thread in a second time.
    CTQLock lock(GetRootAnimationLock());
    AnimateColor(kind, from, to, ms, int(id));
    // Entity colours change in the background: they never hold up an
    // animation batch.
    for (CSurfAnimation* a = GetAnimations(); a; a = a->GetNext()) {
        // AnimateColor is given no flags, so the animation is looked up afterwards by kind and key
        // to mark it. The key matters, as other entities may be running the same kind.
        if (a->GetKind() == kind && a->GetKey() == int(id))
            a->SetBackground(1);
    }
}

void CSurfPlanView1::AnimateEntityProperty(uint32_t id, CTQMSG* msg)
{
    const int32_t command = msg->GetS32();
    if (msg->GetError())
        return;
    CPlanLayoutEntity* e = GetEntity(id);
    switch (command) {
    case kEntityAnimLineColour:
    case kEntityAnimFillColour: {
        const uint32_t colour = msg->GetU32();
        const int32_t ms = msg->GetS32();
        if (msg->GetError() || e == nullptr)
            return;
        if (command == kEntityAnimLineColour)
            AnimateEntityColor(kPlanAnimLineColor, e->lineColor, colour, Ms(ms), id);
        else
            AnimateEntityColor(kPlanAnimFillColor, e->fillColor, colour, Ms(ms), id);
        break;
    }
    case kEntityAnimAlpha:
    case kEntityAnimLineAlpha:
    case kEntityAnimFillAlpha: {
        const int value = ClampPlanAlpha(msg->GetS32());
        const int32_t ms = msg->GetS32();
        if (msg->GetError() || e == nullptr)
            return;
        if (command == kEntityAnimAlpha) {
            AnimateEntity(kPlanAnimAlpha, e->alpha, value, Ms(ms), id);
            // Set to the end value when the fade starts, while e->alpha gets there step by step
            // through ApplyAnimation.
            e->targetAlpha = value;
        } else if (command == kEntityAnimLineAlpha) {
            AnimateEntity(kPlanAnimLineAlpha, e->lineAlpha, value, Ms(ms), id);
        } else {
            AnimateEntity(kPlanAnimFillAlpha, e->fillAlpha, value, Ms(ms), id);
        }
        break;
    }
    case kEntityAnimZones: {
        const int32_t zone = msg->GetS32();
        uint32_t n = msg->GetU32();
        const int32_t ms = msg->GetS32();
        if (msg->GetError())
            return;
        // At 8 bytes a pair, 20 bytes left allow two pairs, however many the message announces.
        n = std::min<uint32_t>(n, uint32_t(msg->GetRemaining() / kZonePairBytes));
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t field = msg->GetS32();
            const int32_t value = msg->GetS32();
            if (msg->GetError())
                return;
            // Tested after the pair has been read, so a bad field is skipped and the next pair
            // still starts at the right byte.
            if (e == nullptr || zone < 0 || zone >= e->GetZoneCount() || field < 0 || field >= kZoneFields)
                continue;
            // The zone number travels in the owner pointer, since the key is taken by the entity
            // id. It is a number and not an address, and ApplyAnimation casts it back.
            const void* owner = reinterpret_cast<const void*>(intptr_t(zone));
            AnimateEntity(kPlanAnimZoneFirst + field, e->GetZoneValue(zone, field), value, Ms(ms), id, owner);
        }
        break;
    }
    default:
        break;
    }
}

void CSurfPlanView1::AnimateCamera(CTQMSG* msg)
{
    const int32_t x = msg->GetS32();
    const int32_t y = msg->GetS32();
    const int32_t t = msg->GetS32();
    int64_t r = msg->GetS32();
    const int32_t zoom = msg->GetS32();
    const uint32_t ms = Ms(msg->GetS32());
    if (msg->GetError())
        return;
    // Animations carry integers, so angles run in tenths: 12.34 starts at 123. The message gives
    // thousandths, which are divided by 100 for the angles and by 1000 for the pan.
    const int r10 = TruncToInt(double(m_rotation) * 10.0);
    // The camera turns the short way round.
    const int64_t centre = int64_t(r10) * 100;
    // Whole turns are taken off, rounded up, until the target is at most half a turn ahead. From
    // 10 to 350 degrees, 350000 lies above 190000, one turn comes off and the target is -10000:
    // the camera turns back by 20 degrees instead of forward by 340.
    if (r > centre + 180000)
        r -= ((r - centre - 180000 + 359999) / 360000) * 360000;
    // The same the other way: from 350 to 10 degrees, 10000 lies below 170000 and becomes 370000.
    // The rotation therefore ends at 370, and nothing here brings it back below 360. The 64-bit
    // type leaves room for the added turns.
    if (r < centre - 180000)
        r += ((centre - 180000 - r + 359999) / 360000) * 360000;
    // The end value is clamped here as well as in SetZoomScale; otherwise the animation would go
    // on counting beyond the bound while the picture stood still.
    const int zoomTo = std::clamp(zoom, 1, kPlanZoomMax);
    // The five animations share one duration and one curve, so the camera moves as a whole.
    Animate(kPlanAnimPanX, TruncToInt(m_panX), x / 1000, ms, 0, SURF_CURVE_THREE_PHASE, 0, 0, 0, nullptr);
    Animate(kPlanAnimPanY, TruncToInt(m_panY), y / 1000, ms, 0, SURF_CURVE_THREE_PHASE, 0, 0, 0, nullptr);
    Animate(kPlanAnimTilt, TruncToInt(double(m_tilt) * 10.0), t / 100, ms, 0, SURF_CURVE_THREE_PHASE, 0, 0, 0, nullptr);
    Animate(kPlanAnimRotation, r10, ClampInt64ToInt(r / 100), ms, 0, SURF_CURVE_THREE_PHASE, 0, 0, 0, nullptr);
    Animate(kPlanAnimZoom, m_zoom[0], zoomTo, ms, 0, SURF_CURVE_THREE_PHASE, 0, 0, 0, nullptr);
}

// ---- animations --------------------------------------------------------------

void CSurfPlanView1::SetZoomScale(int scale)
{
    // The fit scale multiplies by the zoom: 0 or less would fold the plan
    // onto a point or mirror it, and far above the bound the plan's tops
    // reach the eye.
    m_zoom[0] = std::clamp(scale, 1, kPlanZoomMax);
}

// Writes an animation's current value to what it drives. Camera kinds and floor alpha go on to the
// base class afterwards, as do kinds that are not known here; entity kinds end here. The values
// use the scale they were started with, tenths for angles.
void CSurfPlanView1::ApplyAnimation(CSurfAnimation* animation)
{
    const int kind = animation->GetKind();
    const int v = animation->GetCurrent();
    bool camera = true;
    bool ended = animation->IsDone() != 0;
    switch (kind) {
    case kPlanAnimPanX:
        m_panX = float(v);
        break;
    case kPlanAnimPanY:
        m_panY = float(v);
        break;
    case kPlanAnimTilt:
        m_tilt = float(v / 10.0);
        break;
    case kPlanAnimRotation:
    case kPlanAnimJogRotation:
        m_rotation = float(v / 10.0);
        break;
    case kPlanAnimZoom:
        SetZoomScale(v);
        break;
    case kPlanAnimJogTilt: {
        const double t = v / 10.0;
        m_tilt = float(std::clamp(t, 0.0, 90.0));
        // A jog has no end value of its own, so the tilt's range ends it: 905 gives 90.5, the tilt
        // stays at 90 and the jog is stopped. It then counts as ended, so that the overlays report
        // where they came to rest.
        if (t < 0.0 || t > 90.0) {
            StopAnimation(kPlanAnimJogTilt, 2);
            ended = true;
        }
        break;
    }
    default:
        camera = false;
        break;
    }
    if (camera) {
        AddState(kPlanStateLabelLayout);
        Invalidate();
        // The anchors go out after the next draw has placed the entities:
        // the child list is not the animation lock's to walk.
        if (ended)
            m_overlayReportDue = true;
        CSurf::ApplyAnimation(animation);
        return;
    }
    if (kind == kPlanAnimFloorAlpha) {
        if (CPlanLayout* f = GetFloor(animation->GetKey()))
            f->alpha = ClampPlanAlpha(v);
        Invalidate();
        CSurf::ApplyAnimation(animation);
        return;
    }
    const bool entityKind = kind == kPlanAnimLineColor || kind == kPlanAnimFillColor || kind == kPlanAnimAlpha ||
                            (kind >= kPlanAnimLineHighlight && kind <= kPlanAnimFillAlpha) ||
                            (kind >= kPlanAnimZoneFirst && kind <= kPlanAnimZoneLast);
    if (!entityKind) {
        CSurf::ApplyAnimation(animation);
        return;
    }
    const uint32_t id = uint32_t(animation->GetKey());
    CPlanLayoutEntity* e = GetEntity(id);
    // The floors may have been replaced since the animation began, and the id then names nothing.
    if (e == nullptr)
        return;
    switch (kind) {
    case kPlanAnimLineColor:
        // Only the low 24 bits are kept as the colour.
        e->lineColor = animation->GetCurrentColor() & 0xFFFFFF;
        break;
    case kPlanAnimFillColor:
        e->fillColor = animation->GetCurrentColor() & 0xFFFFFF;
        break;
    case kPlanAnimAlpha: {
        const int before = e->alpha;
        e->alpha = ClampPlanAlpha(v);
        if (e->kind == kPlanKindPoint)
            AddState(kPlanStateLabelLayout);
        // Opaque and translucent entities are drawn in different tiers.
        const bool crossed = e->alpha > 0 && e->alpha < 255 && (before == 0 || before == 255);
        // Sorting is asked for when a fade leaves 0 or 255 and when it ends, not at each step:
        // from 255 to 254 marks the floor, from 254 to 200 does not. The end has to count too,
        // because the entity may have become opaque or vanished.
        if (crossed || ended) {
            if (CPlanLayout* f = GetFloor(int(PlanEntityFloor(id))))
                f->flags |= kPlanFloorResort;
        }
        break;
    }
    case kPlanAnimLineHighlight:
        e->lineHighlight = v;
        break;
    case kPlanAnimFillHighlight:
        e->fillHighlight = v;
        break;
    case kPlanAnimLineAlpha:
        e->lineAlpha = ClampPlanAlpha(v);
        break;
    case kPlanAnimFillAlpha:
        e->fillAlpha = ClampPlanAlpha(v);
        break;
    default: // zone fields
        // Undoes the packing of AnimateEntityProperty: the owner is the zone, and the kind's
        // distance from kPlanAnimZoneFirst is the field.
        e->SetZoneValue(int(reinterpret_cast<intptr_t>(animation->GetOwner())), kind - kPlanAnimZoneFirst, v);
        break;
    }
    Invalidate();
}

void CSurfPlanView1::Jog(int layout, int mode, int targetDown, int targetUp, int speed, int threshold)
{
    (void)targetDown;
    (void)targetUp;
    const int l = LayoutIndex(layout);
    InputState& input = EditInputState();
    input.trackStartX = m_rect[l].x;
    input.trackStartY = m_rect[l].y;
    input.trackThreshold = threshold;
    int kind, start;
    switch (mode) {
    case kPlanJogNone:
        // This kind changes no camera value: ApplyAnimation passes it straight to the base class.
        kind = kPlanAnimJogNone;
        start = 0;
        break;
    case kPlanJogTilt:
        kind = kPlanAnimJogTilt;
        // Given in tenths, because ApplyAnimation divides the jog's value by 10.
        start = TruncToInt(double(m_tilt) * 10.0);
        break;
    case kPlanJogRotation:
        kind = kPlanAnimJogRotation;
        start = TruncToInt(double(m_rotation) * 10.0);
        break;
    default:
        return; // no camera value to jog
    }
    // A speed other than 0 starts the jog and returns. Speed 0 ends it, and the camera's resting
    // place is reported.
    if (speed != 0) {
        StartJog(l, kind, start, 0, speed, threshold);
        return;
    }
    StopAnimation(kind, 2);
    ClearState(SURF_STATE_JOG_FIRST | SURF_STATE_JOG_OWED);
    ReportViewState();
}

// ---- reports -------------------------------------------------------------------

void CSurfPlanView1::ReportViewState()
{
    CSurfRoot* root = GetSurfRoot();
    CTQMSG msg(0, SURF_MSG_WIDGET_EVENT);
    msg.PutU32(GetId());
    msg.PutU32(kPlanReportCamera);
    msg.PutU32(uint32_t(root ? root->GetLayoutIndex() : 0));
    // Pan, tilt and rotation go out in thousandths, the scale that the camera data message takes,
    // while zoom is sent as it is. A pan of 12.5 is sent as 12500, and negative values travel as
    // the same 32 bits read unsigned.
    msg.PutU32(uint32_t(TruncToInt(double(m_panX) * 1000.0)));
    msg.PutU32(uint32_t(TruncToInt(double(m_panY) * 1000.0)));
    msg.PutU32(uint32_t(TruncToInt(double(m_tilt) * 1000.0)));
    msg.PutU32(uint32_t(TruncToInt(double(m_rotation) * 1000.0)));
    msg.PutU32(uint32_t(m_zoom[0]));
    SendSurfReport(&msg);
    ReportOverlayPositions();
}

void CSurfPlanView1::ReportOverlayPositions()
{
    for (CSurfPlanViewOverlay* o : Overlays()) {
        if (o->GetStyle() & kPlanOverlayReports)
            o->ReportPosition();
    }
}

void CSurfPlanView1::SendTouchReport(int action, int layout, int x, int y, int floorIndex, int entityIndex)
{
    CTQMSG msg(0, SURF_MSG_WIDGET_EVENT);
    msg.PutU32(GetId());
    msg.PutU32(kPlanReportTouch);
    msg.PutU32(uint32_t(action));
    msg.PutU32(uint32_t(layout));
    msg.PutU32(uint32_t(x));
    msg.PutU32(uint32_t(y));
    // A negative index goes out as its 32-bit pattern: -1 arrives as 0xFFFFFFFF.
    msg.PutU32(uint32_t(floorIndex));
    msg.PutU32(uint32_t(entityIndex));
    SendSurfReport(&msg);
}

// ---- drawing -------------------------------------------------------------------

void CSurfPlanView1::UpdateFrameRate(int interval)
{
    CSurfRoot* root = GetSurfRoot();
    // Called at each draw of the floors, so an unchanged interval must cost nothing. Without a
    // root the old interval stays recorded, and a later draw tries again.
    if (root == nullptr || interval == m_frameInterval)
        return;
    // The old entry is removed before the new one is added, which leaves the view registered once.
    // An interval of 0 means that no frames are asked for.
    if (m_frameInterval != 0)
        root->RemoveFrameRateClient(this);
    if (interval != 0)
        root->AddFrameRateClient(this, uint32_t(interval));
    m_frameInterval = interval;
}

// Draws in a fixed order: the floors from the lowest up with the depth test on, then the labels'
// placement, the entities' screen-space pass, the children's connectors and last a report that is
// due. The later steps rely on the earlier ones, since placing and reporting use the positions
// that this frame's camera gave the entities.
void CSurfPlanView1::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    if (m_floors.empty()) {
        m_overlayReportDue = false;
        return;
    }
    const int layout = ds->layout == 1 ? 1 : 0;
    const int quadrant = PlanDrawQuadrant(m_rotation);
    const bool quadrantChanged = quadrant != m_quadrant;
    m_quadrant = quadrant;

    const CPlanCamera camera = GetCamera();
    const int w = m_rect[layout].dx;
    const int h = m_rect[layout].dy;
    float cameraMatrix[16];
    if (!BuildPlanCameraMatrix(matrix, ds->offsetX, ds->offsetY, w, h, GetFitArea(), camera, cameraMatrix))
        return; // no area to draw into: nothing is drawn or hit
    std::memcpy(m_model, cameraMatrix, sizeof cameraMatrix);

    // Has to come before the context is filled in, which takes the target size from the members
    // set here.
    UpdateTargetPlace(layout, matrix, ds->offsetX, ds->offsetY, w, h);
    CPlanDrawContext ctx;
    ctx.state = ds;
    ctx.view = {cameraMatrix, m_targetW, m_targetH};
    PlanLightValues(camera, m_fitRect, ctx.light);
    ctx.timeMs = TQGetTickCount();

    // Draws held back from earlier surfs are sent now, or they would go out with the plan's depth
    // test switched on.
    shaderdraw::FlushHeldDraws();
    glEnable(GL_DEPTH_TEST);
    // Equal depth passes, so what is drawn later in the same plane still shows over what lies
    // there.
    glDepthFunc(GL_LEQUAL);
    std::vector<CPlanLayoutEntity*> overlayEntities;
    int interval = 0;
    for (CPlanLayout* floor : m_sortedFloors) {
        // Sorting comes before the alpha test on purpose. A change of quadrant is seen in one draw
        // only, so a hidden floor that was skipped first would keep an order for the old quadrant
        // when it is shown again.
        if ((floor->flags & kPlanFloorResort) || quadrantChanged) {
            AddState(kPlanStateLabelLayout);
            floor->SortForDrawing(quadrant);
        }
        const int floorAlpha = SurfScaleAlpha(alpha, floor->alpha, 255);
        // A floor skipped here also adds no overlay entities and asks for no frame interval.
        if (floorAlpha <= 0)
            continue;
        for (CPlanLayoutEntity* e : floor->GetDrawOrder()) {
            e->DrawAnimated(floorAlpha, ctx, floor->baseZ, floor->height);
            e->Draw(floorAlpha, ctx, floor->baseZ, floor->height);
            // An entity beyond the limit is still drawn in the plan and loses only its
            // screen-space pass.
            if (e->WantsOverlay() && int(overlayEntities.size()) < kMaxOverlayEntities)
                overlayEntities.push_back(e);
            const int want = e->GetFrameInterval();
            // The shortest interval wins: wishes of 100 and 40 give 40. It stays 0 when no entity
            // wants one.
            if (want > 0 && (interval == 0 || want < interval))
                interval = want;
        }
    }
    UpdateFrameRate(interval);

    // Tested after the loop, because sorting a floor can set this state during the same draw.
    if (GetState() & kPlanStateLabelLayout) {
        PlaceLabels(layout);
        ClearState(kPlanStateLabelLayout);
    }
    // The plan's own held draws must go out while the depth test is still on.
    shaderdraw::FlushHeldDraws();
    glDisable(GL_DEPTH_TEST);
    // Kept so that HitViewport tests touches against the camera of the last picture drawn, not
    // against values that an animation has moved on since.
    std::memcpy(m_hitMatrix, cameraMatrix, sizeof cameraMatrix);
    m_hitMatrixValid = true;

    if (!overlayEntities.empty()) {
        // Target pixels to the view's place under the incoming matrix.
        float m[16];
        // Example: with a draw offset of 30 and the view at 100 in its target, the shift is -70,
        // so target pixel 100 lands on 30, the view's left edge. The difference is taken in 64
        // bits so that it cannot overflow.
        MatrixTranslate(float(int64_t(ds->offsetX) - m_inTargetX), float(int64_t(ds->offsetY) - m_inTargetY), 0.0f,
                        matrix, m);
        CPlanDrawContext overlayCtx = ctx;
        overlayCtx.view.matrix = m;
        for (CPlanLayoutEntity* e : overlayEntities)
            e->DrawOverlay(alpha, overlayCtx);
    }

    // The children's connectors, in the view's own coordinates.
    float childMatrix[16];
    MatrixTranslate(float(ds->offsetX), float(ds->offsetY), 0.0f, matrix, childMatrix);
    // The offset is already part of childMatrix and would be counted twice if it stayed in the
    // draw state. It is put back afterwards, because the state belongs to the caller.
    const int savedX = ds->offsetX, savedY = ds->offsetY;
    ds->offsetX = 0;
    ds->offsetY = 0;
    for (CSurf* c = GetFirstChild(); c; c = c->GetNextSibling())
        c->DrawOverlay(alpha, clip, childMatrix, ds);
    ds->offsetX = savedX;
    ds->offsetY = savedY;

    // Set by ApplyAnimation when a camera movement ended. The report waits until here, where the
    // entities have been drawn with the final camera.
    if (m_overlayReportDue) {
        m_overlayReportDue = false;
        ReportOverlayPositions();
    }
}

void CSurfPlanView1::DrawAnchorDot(CSurfDrawState* ds, const float* matrix, int alpha, int x, int y)
{
    if (g_pShaderDisc == nullptr)
        return;
    float m[16];
    // The dot is placed by moving the matrix to (x, y), so those coordinates are in the space of
    // the matrix passed in.
    MatrixTranslate(float(x), float(y), 0.0f, matrix, m);
    g_pShaderDisc->Draw(ds, m, alpha, -1, 5.0f, 1);
}
