/*
 * Keeps each filter surf on the root's list from construction to destruction, and copies the
 * drawing context of its latest Draw into members. Draw leaves the caller's draw state offsets as
 * it found them, and the getters serve the recorded values afterwards.
 */
#include "tq_surf/surf_filter.h"

#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_root.h"

namespace {

CSurf* CreateFilter(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfFilter(parent, id, rect0, rect1, typeCode);
}

} // namespace

void RegisterSurfFilterTypes()
{
    RegisterSurfType(kSurfTypeFilter, CreateFilter);
}

CSurfFilter::CSurfFilter(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{
    if (CSurfRoot* root = GetSurfRoot())
        root->AddFilter(this);
}

CSurfFilter::~CSurfFilter()
{
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveFilter(this);
}

void CSurfFilter::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_mode = msg->GetU32();
    m_colour = msg->GetColor();
    m_value = msg->GetU32();
    // The last two words are read only to move the message past them, since the record's children
    // follow directly.
    msg->GetU32();
    msg->GetU32();
}

int CSurfFilter::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    const CSurfDrawScope scope(this, parentMatrix, ds, clip);
    std::memcpy(m_recordedParent, parentMatrix, sizeof(m_recordedParent));
    m_recordedState = *ds;
    // The copy outlives this call, so it keeps no pointer to the running frame's budget.
    m_recordedState.budget = nullptr;
    m_recordedAlpha = alpha;
    const CDXYRect r = GetBlendedRect(ds);
    const int savedX = ds->offsetX, savedY = ds->offsetY;
    // The sum is made in 64 bits and clamped, so a huge rectangle cannot overflow the offset.
    ds->offsetX = ClampInt64ToInt(int64_t(ds->offsetX) + r.x);
    ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) + r.y);
    UpdateMatrix(parentMatrix, ds);
    // Copied only after UpdateMatrix has run with the shifted offsets.
    std::memcpy(m_recordedModel, m_model, sizeof(m_recordedModel));
    ds->offsetX = savedX;
    ds->offsetY = savedY;
    return 0;
}

void CSurfFilter::ApplyFilter()
{}
