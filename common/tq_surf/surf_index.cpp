/*
 * Finds surfs by id without walking the tree in the common case. m_ids holds one surf per id and
 * the number of others sharing it, m_more holds those others, and each indexed surf points back
 * through m_pIndex. Attach fills the index from a top surf; adding and removing subtrees follow
 * the tree's links, so a subtree must still be linked internally when it is removed. Removal also
 * notes the painted area left behind, which TakeDeparted hands over and resets.
 */
#include "tq_surf/surf_index.h"

#include <algorithm>

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/surf.h"

namespace {

// Next surf of a pre-order walk of the subtree of `top`, or null at its end.
CSurf* NextInSubtree(CSurf* s, const CSurf* top)
{
    if (s->GetFirstChild())
        return s->GetFirstChild();
    // Climbs until an ancestor has a next sibling. Stopping at `top` keeps the walk from straying
    // into the siblings of `top` itself.
    while (s != top) {
        if (s->GetNextSibling())
            return s->GetNextSibling();
        s = s->GetParent();
    }
    return nullptr;
}

} // namespace

CSurfIndex::~CSurfIndex()
{
    // Surfs can outlive the index, so their back pointers are cleared rather than left dangling.
    for (auto& [id, entry] : m_ids)
        entry.surf->m_pIndex = nullptr;
    for (auto& [id, others] : m_more)
        for (CSurf* surf : others)
            surf->m_pIndex = nullptr;
}

void CSurfIndex::Attach(CSurf* top)
{
    if (top) {
        CSurf* parent = top->GetParent();
        // A parent pointer alone does not count as linked; the surf must also have a sibling or be
        // its parent's first child.
        bool linked = parent && (top->GetPrevSibling() || top->GetNextSibling() || parent->GetFirstChild() == top);
        if (top->m_pIndex || linked) {
            ReportAssert("surfindex", 101, 1);
            return;
        }
    }
    // The old tree leaves the index before the new one enters. A null `top` therefore just empties
    // it.
    if (m_pTop)
        RemoveSubtree(m_pTop);
    m_pTop = top;
    if (top)
        AddSubtree(top);
}

bool CSurfIndex::IsUnder(const CSurf* surf, const CSurf* from) const
{
    if (from == m_pTop)
        return true;
    // Every ancestor of an indexed surf is linked and indexed: the chain
    // ends at the top, at most the tree's depth away.
    for (const CSurf* s = surf; s; s = s->GetParent()) {
        if (s == from)
            return true;
    }
    return false;
}

CSurf* CSurfIndex::Find(CSurf* from, uint32_t id)
{
    auto it = m_ids.find(id);
    if (it == m_ids.end())
        return nullptr;
    const Entry& entry = it->second;
    if (entry.more == 0)
        return IsUnder(entry.surf, from) ? entry.surf : nullptr;
    if (entry.more < kMaxCandidates) {
        // The one candidate below `from`, if only one is; with two or more
        // the pre-order decides.
        CSurf* found = IsUnder(entry.surf, from) ? entry.surf : nullptr;
        int under = found ? 1 : 0;
        // `more` is above 0 here, so m_more already has this id and the lookup adds no empty set.
        for (CSurf* other : m_more[id]) {
            if (under == 2)
                break;
            if (IsUnder(other, from)) {
                found = other;
                ++under;
            }
        }
        if (under < 2)
            return found;
    }
    return from->FindSurfByWalk(id);
}

// Works like Find, but a candidate must be a direct child, which takes one comparison instead of a
// climb through its ancestors.
CSurf* CSurfIndex::FindChild(CSurf* parent, uint32_t id)
{
    auto it = m_ids.find(id);
    if (it == m_ids.end())
        return nullptr;
    const Entry& entry = it->second;
    if (entry.more == 0)
        return entry.surf->GetParent() == parent ? entry.surf : nullptr;
    if (entry.more < kMaxCandidates) {
        CSurf* found = entry.surf->GetParent() == parent ? entry.surf : nullptr;
        int children = found ? 1 : 0;
        for (CSurf* other : m_more[id]) {
            if (children == 2)
                break;
            if (other->GetParent() == parent) {
                found = other;
                ++children;
            }
        }
        if (children < 2)
            return found;
    }
    // Several children with the id: the first in the child list.
    for (CSurf* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (c->GetId() == id)
            return c;
    }
    return nullptr;
}

void CSurfIndex::AddSubtree(CSurf* top)
{
    for (CSurf* s = top; s; s = NextInSubtree(s, top)) {
        // Only this surf is skipped; the walk still goes on into its children.
        if (s->m_pIndex) {
            // Already in an index: the links are broken somewhere.
            ReportAssert("surfindex", 102, 1);
            continue;
        }
        s->m_pIndex = this;
        Add(s);
    }
}

void CSurfIndex::NoteDeparted(const CSurf* top)
{
    const uint8_t flags = top->GetDamageFlags();
    // A surf that was not painted leaves nothing on screen to repaint.
    if (!(flags & SURF_DAMAGE_PAINTED))
        return;
    CDXYRect paint;
    if (!top->GetPaint(&paint)) {
        // The area cannot be listed, so the next TakeDeparted returns false to say that its list
        // is incomplete.
        m_departedUnknown = true;
        return;
    }
    if (paint.dx < 1 || paint.dy < 1)
        return;
    if (m_departed.size() >= kMaxDeparted) {
        // A full list grows its first rectangle to cover the new one: (0, 0, 10, 10) and (20, 5,
        // 10, 10) become (0, 0, 30, 15). The sums use 64 bits so that far edges do not overflow.
        CDXYRect& all = m_departed.front();
        const int64_t x1 = std::min<int64_t>(all.x, paint.x), y1 = std::min<int64_t>(all.y, paint.y);
        const int64_t x2 = std::max<int64_t>(int64_t(all.x) + all.dx, int64_t(paint.x) + paint.dx);
        const int64_t y2 = std::max<int64_t>(int64_t(all.y) + all.dy, int64_t(paint.y) + paint.dy);
        all = CDXYRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(x2 - x1), ClampInt64ToInt(y2 - y1));
        return;
    }
    m_departed.push_back(paint);
}

bool CSurfIndex::TakeDeparted(std::vector<CDXYRect>* out)
{
    out->insert(out->end(), m_departed.begin(), m_departed.end());
    m_departed.clear();
    const bool known = !m_departedUnknown;
    m_departedUnknown = false;
    return known;
}

void CSurfIndex::RemoveSubtree(CSurf* top)
{
    // Noted before the walk below clears the back pointers. Only the top's area is recorded, not
    // one for each descendant.
    if (top != nullptr)
        NoteDeparted(top);
    if (top == m_pTop && top)
        m_pTop = nullptr;
    for (CSurf* s = top; s; s = NextInSubtree(s, top)) {
        if (s->m_pIndex != this)
            continue;
        Remove(s);
        s->m_pIndex = nullptr;
    }
}

void CSurfIndex::Add(CSurf* surf)
{
    // The first surf with an id takes the entry and later ones go to m_more: three surfs with id 7
    // give `more` = 2 and two surfs in m_more[7].
    auto [it, inserted] = m_ids.try_emplace(surf->GetId(), Entry{surf, 0});
    if (!inserted) {
        m_more[surf->GetId()].insert(surf);
        ++it->second.more;
    }
    ++m_count;
}

void CSurfIndex::Remove(CSurf* surf)
{
    // The lookup uses the current id, so a surf's id must not change while it is indexed.
    uint32_t id = surf->GetId();
    auto it = m_ids.find(id);
    if (it == m_ids.end()) {
        ReportAssert("surfindex", 201, 1);
        return;
    }
    Entry& entry = it->second;
    if (entry.surf == surf) {
        if (entry.more == 0) {
            m_ids.erase(it);
        } else {
            Others& others = m_more[id];
            // One of the others moves up, because m_ids must name a surf as long as one with this
            // id remains.
            entry.surf = *others.begin();
            others.erase(others.begin());
            // Dropping empty sets keeps m_more in step with `more`: an id is there only while its
            // count is above 0.
            if (others.empty())
                m_more.erase(id);
            --entry.more;
        }
        --m_count;
        return;
    }
    auto others = m_more.find(id);
    if (others == m_more.end() || others->second.erase(surf) == 0) {
        ReportAssert("surfindex", 202, 1);
        return;
    }
    if (others->second.empty())
        m_more.erase(others);
    --entry.more;
    --m_count;
}
