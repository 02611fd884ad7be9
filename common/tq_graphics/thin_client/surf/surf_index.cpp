/*
 * Finds surfs by id without walking the tree. m_ids holds one surf per id and the number of
 * further surfs sharing it, which sit in m_more; Add and Remove keep that number equal to the
 * entries there. Each indexed surf points back through m_pIndex, which tells membership and guards
 * against double entry. Lookups filter the candidates by ancestry or parent, and go back to the
 * tree when its order must choose between several.
 */
#include "tq_graphics/thin_client/surf/surf_index.h"

#include "tq_graphics/thin_client/surf/surf.h"
#include "tq_util/tqreport.h"

namespace {

// Next surf of a pre-order walk of the subtree of `top`, or null at its end.
CSurf* NextInSubtree(CSurf* s, const CSurf* top)
{
    // Children come first, then the next sibling of the nearest ancestor that has one. The climb
    // stops at `top`, whose own siblings are never visited.
    if (s->GetFirstChild())
        return s->GetFirstChild();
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
    // The surfs are not owned here; only their back pointers are cleared, so none is left pointing
    // at a destroyed index.
    for (auto& [id, entry] : m_ids)
        entry.surf->m_pIndex = nullptr;
    for (auto& [id, surf] : m_more)
        surf->m_pIndex = nullptr;
}

void CSurfIndex::Attach(CSurf* top)
{
    if (top) {
        CSurf* parent = top->GetParent();
        // A parent pointer alone does not make a surf linked: it must also have a sibling or be
        // the parent's first child.
        bool linked = parent && (top->GetPrevSibling() || top->GetNextSibling() || parent->GetFirstChild() == top);
        if (top->m_pIndex || linked) {
            ReportAssert("surfindex", 101, 1);
            return;
        }
    }
    // The old tree leaves first, so the two never mix. Attach(nullptr) just empties the index of
    // it.
    if (m_pTop)
        RemoveSubtree(m_pTop);
    m_pTop = top;
    if (top)
        AddSubtree(top);
}

bool CSurfIndex::IsUnder(const CSurf* surf, const CSurf* from) const
{
    // Everything indexed hangs below the top, so the climb can be skipped.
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
        auto [first, last] = m_more.equal_range(id);
        // Stops at the second match, since two already mean that the candidates cannot settle it:
        // m_more does not follow tree order.
        for (auto m = first; m != last && under < 2; ++m) {
            if (IsUnder(m->second, from)) {
                found = m->second;
                ++under;
            }
        }
        if (under < 2)
            return found;
    }
    return from->FindSurfByWalk(id);
}

CSurf* CSurfIndex::FindChild(CSurf* parent, uint32_t id)
{
    auto it = m_ids.find(id);
    if (it == m_ids.end())
        return nullptr;
    const Entry& entry = it->second;
    if (entry.more == 0)
        return entry.surf->GetParent() == parent ? entry.surf : nullptr;
    // Same scheme as Find, but only direct children of `parent` match, so the fallback scans just
    // its child list.
    if (entry.more < kMaxCandidates) {
        CSurf* found = entry.surf->GetParent() == parent ? entry.surf : nullptr;
        int children = found ? 1 : 0;
        auto [first, last] = m_more.equal_range(id);
        for (auto m = first; m != last && children < 2; ++m) {
            if (m->second->GetParent() == parent) {
                found = m->second;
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
        if (s->m_pIndex) {
            // Already in an index: the links are broken somewhere.
            ReportAssert("surfindex", 102, 1);
            // Only this surf is skipped; the walk still goes on into its children.
            continue;
        }
        s->m_pIndex = this;
        Add(s);
    }
}

void CSurfIndex::RemoveSubtree(CSurf* top)
{
    // Cleared so that IsUnder's shortcut no longer matches a top that has left the index.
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
    // The first surf with an id takes the m_ids slot. If A and then B have id 7, the entry is A
    // with more = 1, and B goes to m_more.
    auto [it, inserted] = m_ids.try_emplace(surf->GetId(), Entry{surf, 0});
    if (!inserted) {
        m_more.emplace(surf->GetId(), surf);
        ++it->second.more;
    }
    ++m_count;
}

void CSurfIndex::Remove(CSurf* surf)
{
    // The lookup uses the current id, so a surf must still have the id it was added under.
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
            // A surf from m_more moves up into the freed slot: removing A from the example in Add
            // leaves B with more = 0 and nothing in m_more for 7.
            auto next = m_more.find(id);
            entry.surf = next->second;
            m_more.erase(next);
            --entry.more;
        }
        --m_count;
        return;
    }
    auto [first, last] = m_more.equal_range(id);
    for (auto m = first; m != last; ++m) {
        if (m->second == surf) {
            m_more.erase(m);
            --entry.more;
            --m_count;
            return;
        }
    }
    ReportAssert("surfindex", 202, 1);
}
