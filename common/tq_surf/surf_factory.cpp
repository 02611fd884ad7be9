#include "tq_surf/surf_factory.h"

#include <array>
#include <atomic>
#include <new>
#include <unordered_map>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_root.h"

namespace {

struct SurfTypeEntry {
    SurfTypeRoute route;
    const char* name;
};

struct SurfClassEntry {
    SurfTypeCode code;
    const char* name;
};

// The codes that registered widget classes build.
constexpr SurfClassEntry kClassTypes[] = {
    {kSurfTypeRect, "CSurfRect"},
    {kSurfTypeImage, "CSurfImageStore"},
    {kSurfTypeImageLocal, "CSurfImageLocal"},
    {kSurfTypeButton, "CSurfButton"},
    {kSurfTypeScroll, "CSurfScroll"},
    {kSurfTypeText, "CSurfText"},
    {kSurfTypeGradient, "CSurfGradient"},
    {kSurfTypeToolBarButton, "CSurfToolBarButton"},
    {kSurfTypeMirror, "CSurfMirror"},
    {kSurfTypeXAlign, "CSurfXAlign"},
    {kSurfTypeButtonBar, "CSurfButtonBar"},
    {kSurfTypeScrollBar, "CSurfScrollBar"},
    {kSurfTypeWaitRing, "CSurfWaitGraphic2"},
    {kSurfTypeDraw, "CSurfDraw"},
    {kSurfTypeWaitRingColoured, "CSurfWaitGraphic2"},
    {kSurfTypeRTSP, "CSurfRTSP"},
    {kSurfTypeBorderBox, "CSurfBorderBox"},
    {kSurfTypeAudioScope, "CSurfAudioFX"},
    {kSurfTypeColorBox, "CSurfColorBox"},
    {kSurfTypeToolBarButtonAlphas, "CSurfToolBarButton"},
    {kSurfTypeTextOutlined, "CSurfText"},
    {kSurfTypeImagePanel, "CSurfPanel"},
    {kSurfTypeButtonOverlay, "CSurfButton"},
    {kSurfTypeButtonBlend, "CSurfButton"},
    {kSurfTypeSurfPanel, "CSurfPanel"},
    {kSurfTypeArc, "CSurfArc1"},
    {kSurfTypeScrollCarousel, "CSurfScroll"},
    {kSurfTypeToolBarButtonBlend, "CSurfToolBarButton"},
    {kSurfTypePlanView, "CSurfPlanView1"},
    {kSurfTypeFadedPanel, "CSurfPanel"},
    {kSurfTypeScrollClipped, "CSurfScroll"},
    {kSurfTypeRedRect, "CSurfRect"},
    {kSurfTypeRectEdge, "CSurfRect"},
    {kSurfTypeImageCornerColours, "CSurfImageStore"},
    {kSurfTypeImageLocalRelayed, "CSurfImageLocal"},
    {kSurfTypeArcRing, "CSurfArc2"},
    {kSurfTypeWaitRings, "CSurfWaitGraphic3"},
    {kSurfTypeSpinner, "CSurfScrollSpinner"},
    {kSurfTypeRectCorners, "CSurfRect"},
    {kSurfTypeVolumeButton, "CSurfButton"},
    {kSurfTypeLiveBackground, "CSurfLiveBackground"},
    {kSurfTypeMediaPlayback, "CSurfMediaPlayback"},
    {kSurfTypeTextLargeSize, "CSurfText"},
    {kSurfTypeWaitDots, "CSurfWaitGraphic4"},
    {kSurfTypeButtonInsets, "CSurfButton"},
    {kSurfTypeScrollStencil, "CSurfScroll"},
    {kSurfTypeTextTwoSizes, "CSurfText"},
    {kSurfTypeFilter, "CSurfFilter"},
    {kSurfTypeVBO, "CSurfVBO"},
    {kSurfTypeRectOutline, "CSurfRect"},
    {kSurfTypeRoundButton, "CSurfRoundButton"},
    {kSurfTypePlanViewPlaced, "CSurfPlanView1"},
    {kSurfTypeDeskTop, "CSurfScrollDeskTop"},
    {kSurfTypeDragHandle, "CSurfDragHandle"},
    {kSurfTypeEditText, "CSurfEditText"},
    {kSurfTypeDragRect, "CSurfDragRect"},
    {kSurfTypeLiveBackgroundRounded, "CSurfLiveBackground"},
    {kSurfTypeAudioFFT, "CSurfAudioFFT"},
    {kSurfTypeArcGauge, "CSurfArc3"},
    {kSurfTypeImageTinted, "CSurfImageStore"},
    {kSurfTypeRectFaded, "CSurfRect"},
    {kSurfTypeDragSurf, "CSurfDragSurf"},
    {kSurfTypeButtonExt, "CSurfButtonExt"},
    {kSurfTypeFlip, "CSurfFlip"},
};

// Code 0 is a plain CSurf, the codes above are built by their classes and
// every other code is the parent's CreateChild.
constexpr std::array<SurfTypeEntry, kSurfTypeCount> MakeTypeTable()
{
    std::array<SurfTypeEntry, kSurfTypeCount> table{};
    for (SurfTypeEntry& entry : table)
        entry = {SURF_TYPE_CREATE_CHILD, "CreateChild"};
    table[kSurfTypePlain] = {SURF_TYPE_BASE, "CSurf"};
    for (const SurfClassEntry& c : kClassTypes) {
        if (table[c.code].route != SURF_TYPE_CREATE_CHILD)
            throw "a type code listed twice"; // stops the build
        table[c.code] = {SURF_TYPE_CLASS, c.name};
    }
    return table;
}

constexpr std::array<SurfTypeEntry, kSurfTypeCount> kTypes = MakeTypeTable();

std::atomic<SurfCreateFn> g_creators[kSurfTypeCount];

// Type-word fields.
constexpr uint32_t kTypeCodeMask = 0xFF;
constexpr int kChildCountShift = 8;
constexpr uint32_t kChildCountMask = 0x3FF; // all ones: a u32 count follows
constexpr uint32_t kScaleFollows = 1u << 18;
constexpr uint32_t kRotationsFollow = 1u << 19;
constexpr int kAlphaShift = 20;
constexpr int kRecordFlagsShift = 28;
constexpr uint32_t kWideRects = 1; // record flag (type-word bit 28)

struct SurfRecord {
    uint32_t id = 0;
    int typeCode = 0;
    uint32_t childCount = 0;
    int alpha = 0;
    uint32_t flags = 0;
    CDXYRect rect[2];
    int rotation[3] = {};
    bool hasScale = false;
    int scale[4] = {};
    uint32_t style = 0;
};

// Reads the common part of a surf record; false when the message ran out.
bool ReadRecord(CTQMSG* msg, SurfRecord* r)
{
    r->id = msg->GetU32();
    uint32_t typeWord = msg->GetU32();
    r->typeCode = int(typeWord & kTypeCodeMask);
    r->childCount = (typeWord >> kChildCountShift) & kChildCountMask;
    if (r->childCount == kChildCountMask)
        r->childCount = msg->GetU32();
    r->alpha = int((typeWord >> kAlphaShift) & 0xFF);
    r->flags = typeWord >> kRecordFlagsShift;
    for (CDXYRect& rect : r->rect)
        rect = (r->flags & kWideRects) ? msg->GetRect() : msg->GetRect16();
    if (typeWord & kRotationsFollow) {
        for (int& degrees : r->rotation)
            degrees = msg->GetS32();
    }
    r->hasScale = (typeWord & kScaleFollows) != 0;
    if (r->hasScale) {
        for (int& v : r->scale)
            v = msg->GetS16();
    }
    r->style = msg->GetU32();
    return !msg->GetError();
}

// Builds record trees depth first. Duplicate ids under a surf that is being
// built are found through one table of the ids built so far: while a
// surf's children are read, everything built since that surf belongs to its
// subtree, so an id is in the subtree when it was last built at or after the
// surf's own build number.
class CSurfTreeBuilder {
public:
    explicit CSurfTreeBuilder(CTQMSG* msg) : m_pMsg(msg) {}

    // `firstBuilt` is the build number of `parent` when it is new, or 0 for
    // an existing parent (whose subtree is searched with FindSurf, through
    // the root's id index for a parent in the root's tree).
    int Build(CSurf* parent, int linkFirst, uint32_t count, int depth, uint64_t firstBuilt);

private:
    bool IsDuplicate(CSurf* parent, uint32_t id, uint64_t firstBuilt);
    CSurf* Create(CSurf* parent, const SurfRecord& r);
    void Drop(CSurf* surf);

    CTQMSG* m_pMsg;
    std::unordered_map<uint32_t, uint64_t> m_built;
    uint64_t m_buildCount = 0;
};

bool CSurfTreeBuilder::IsDuplicate(CSurf* parent, uint32_t id, uint64_t firstBuilt)
{
    if (firstBuilt == 0)
        return parent->FindSurf(id) != nullptr;
    auto it = m_built.find(id);
    return it != m_built.end() && it->second >= firstBuilt;
}

CSurf* CSurfTreeBuilder::Create(CSurf* parent, const SurfRecord& r)
{
    int code = r.typeCode;
    if (code >= kSurfTypeCount)
        return nullptr;
    switch (kTypes[code].route) {
    case SURF_TYPE_BASE:
        return new (std::nothrow) CSurf(parent, r.id, r.rect[0], r.rect[1], kSurfTypePlain);
    case SURF_TYPE_CREATE_CHILD:
        return parent->CreateChild(code, r.id, r.rect[0], r.rect[1]);
    case SURF_TYPE_CLASS:
        if (SurfCreateFn create = g_creators[code].load(std::memory_order_acquire))
            return create(parent, r.id, r.rect[0], r.rect[1], code);
        return nullptr;
    }
    return nullptr;
}

// A surf whose record could not be completed is never linked. Its class may
// have registered timers already, so it goes through the root's deferred
// deletion (the main thread may be about to call its OnTimer).
void CSurfTreeBuilder::Drop(CSurf* surf)
{
    if (CSurfRoot* root = GetSurfRoot()) {
        root->AddToGarbage(surf);
    } else {
        surf->Detach();
        delete surf;
    }
}

int CSurfTreeBuilder::Build(CSurf* parent, int linkFirst, uint32_t count, int depth, uint64_t firstBuilt)
{
    CTQMSG* msg = m_pMsg;
    for (uint32_t i = 0; i < count; ++i) {
        int offset = msg->GetPosition();
        SurfRecord r;
        if (!ReadRecord(msg, &r)) {
            DebugTraceError("AddSubSurfaces: record %u of %u under surf 0x%08X cut short at offset %d (length %d)\n", i,
                            count, parent->GetId(), offset, msg->GetLength());
            return 0;
        }
        // Each child needs at least kMinSurfRecordBytes of what is left.
        uint32_t fits = uint32_t(msg->GetRemaining() / kMinSurfRecordBytes);
        if (r.childCount > fits) {
            DebugTraceError(
                "AddSubSurfaces: surf 0x%08X at offset %d announces %u children, %d bytes left (at most %u)\n", r.id,
                offset, r.childCount, msg->GetRemaining(), fits);
            return 0;
        }
        if (depth + 1 > kMaxSurfDepth) {
            DebugTraceError("AddSubSurfaces: surf 0x%08X at offset %d nests %d levels deep (limit %d)\n", r.id, offset,
                            depth + 1, kMaxSurfDepth);
            return 0;
        }
        if (IsDuplicate(parent, r.id, firstBuilt))
            ReportAssert("surf", 712, 1);

        CSurf* surf = Create(parent, r);
        if (!surf) {
            DebugTraceError(
                "AddSubSurfaces: nothing builds type %d (%s) of surf 0x%08X under surf 0x%08X at offset %d\n",
                r.typeCode, GetSurfTypeName(r.typeCode), r.id, parent->GetId(), offset);
            return 0;
        }
        for (int axis = 0; axis < 3; ++axis)
            surf->SetRotation(axis, r.rotation[axis]);
        surf->SetStyle(r.style);
        surf->SetAlpha(r.alpha);
        surf->InitFromMessage(msg, r.flags);
        if (msg->GetError()) {
            DebugTraceError(
                "AddSubSurfaces: type part of surf 0x%08X (type %d) cut short, record at offset %d (length %d)\n", r.id,
                r.typeCode, offset, msg->GetLength());
            Drop(surf);
            return 0;
        }
        if (r.hasScale)
            surf->SetScaleRect(r.scale[0], r.scale[1], r.scale[2], r.scale[3]);
        uint32_t style = surf->GetStyle();
        if (!(style & SURF_STYLE_RENDER_TO_TEXTURE))
            surf->SetCacheRoot(parent->GetCacheRoot());
        // A render-to-texture surf, a scroll-offset surf and an atlas root of
        // its own break the text grouping.
        if (!(style & (SURF_STYLE_SCROLL_OFFSET | SURF_STYLE_ATLAS_ROOT | SURF_STYLE_RENDER_TO_TEXTURE)))
            surf->SetAtlasRoot(parent->GetAtlasRoot());

        uint64_t built = ++m_buildCount;
        m_built[r.id] = built;
        int complete = Build(surf, 0, r.childCount, depth + 1, built);

        // The record itself is complete: it is linked with whatever of its
        // subtree could be read.
        if (linkFirst)
            parent->PrependChild(surf);
        else
            parent->AppendChild(surf);
        if (!complete)
            return 0;
    }
    return 1;
}

} // namespace

int GetSurfTypeRoute(int typeCode)
{
    if (typeCode < 0 || typeCode >= kSurfTypeCount)
        return -1;
    return kTypes[typeCode].route;
}

const char* GetSurfTypeName(int typeCode)
{
    if (typeCode < 0 || typeCode >= kSurfTypeCount)
        return "";
    return kTypes[typeCode].name;
}

bool RegisterSurfType(int typeCode, SurfCreateFn create)
{
    if (GetSurfTypeRoute(typeCode) != SURF_TYPE_CLASS)
        return false;
    g_creators[typeCode].store(create, std::memory_order_release);
    return true;
}

SurfCreateFn GetSurfTypeCreator(int typeCode)
{
    if (GetSurfTypeRoute(typeCode) != SURF_TYPE_CLASS)
        return nullptr;
    return g_creators[typeCode].load(std::memory_order_acquire);
}

int CSurf::AddSubSurfaces(CTQMSG* msg, int linkFirst, int count)
{
    if (!msg || count <= 0)
        return 1;
    int depth = 0;
    for (CSurf* p = m_pParent; p; p = p->m_pParent)
        ++depth;
    CSurfTreeBuilder builder(msg);
    return builder.Build(this, linkFirst, uint32_t(count), depth, 0);
}

int AddSurfTrees(CSurf* top, CTQMSG* msg, int linkFirst)
{
    if (!top || !msg)
        return 0;
    msg->Rewind();
    int64_t start = TQGetPerfCounter();
    int items = int16_t(msg->GetFirstWord()) + 1;
    for (int i = 0; i < items; ++i) {
        CTQLock lock(GetRootRenderLock());
        uint32_t parentId = msg->GetU32();
        if (msg->GetError()) {
            DebugTraceError("AddSubSurfaces: item %d of %d cut short at offset %d\n", i, items, msg->GetPosition());
            return 0;
        }
        CSurf* parent = top->FindSurf(parentId);
        if (!parent) {
            DebugTraceError("ERROR: Cannot find parent surf 0x%08X (item %d)\n", parentId, i);
            return 0;
        }
        if (!parent->AddSubSurfaces(msg, linkFirst, 1))
            return 0;
    }
    if (items <= 0)
        return 1;
    int64_t ms = (TQGetPerfCounter() - start) * 1000 / GetPerfFrequency();
    if (ms > 10)
        DebugTrace("AddSubSurfaces %d\n", int(ms));
    CSurfRoot* root = GetSurfRoot();
    if (root && root->GetRootSurf() == top)
        root->OnTreeChanged();
    else
        top->AddState(SURF_STATE_TREE_CHANGED);
    return 1;
}
