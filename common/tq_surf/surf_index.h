// CSurfIndex: the surfs of one tree by id.
//
// Every look-up of a surf by id (the parent of each item of a surf-tree
// message, the duplicate check of each record, the property, remove and
// discard messages, widgets finding the surfs they follow) used to walk the
// tree, so that a page sent as thousands of one-surf items was built in
// quadratic time. The index keeps, for each id, the surfs of the tree that
// carry it, and answers CSurf::FindSurf with the same surf the walk finds.
//
// Membership: a surf is in the index exactly while it is linked below the
// index's top (the root's surf) or is the top itself. The child-tree
// functions of CSurf keep that: linking a child under an indexed surf adds
// the child's whole subtree, unlinking (RemoveChild, DiscardChildren,
// DeleteChildren) removes it, and a surf deleted while still indexed
// removes its own subtree. Each surf points at the index it is in
// (CSurf::m_pIndex), so trees of two roots keep two indexes. Ids never
// change after construction (CSurf::m_id is const), so nothing re-keys.
// Reordering children (SwapChildren, MoveChild, SortChildren) changes no
// membership; it changes the pre-order only, which matters for duplicated
// ids alone, and those are resolved by walking (below).
//
// Look-up from a surf `from` that is in the index: the single surf with the
// id is the answer when `from` is one of its ancestors (or itself); when
// several surfs share the id (the controller may send duplicates; the
// factory only reports them), the one of them below `from` is the answer if
// there is one, and otherwise the first in pre-order of `from`'s subtree,
// found by walking it as FindSurf always did. A surf outside the index (a
// subtree being built, or one that was unlinked) is searched by the walk.
//
// Threads: the index changes with the tree, under the root's render lock
// (controller messages on the dispatching thread, the launcher's and the
// shell's own surfs on the main thread); look-ups hold that lock as every
// tree walk does. Deferred deletion deletes surfs that were unlinked (and so
// left the index) first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tq_core/util/tqrect.h"

class CSurf;

class CSurfIndex {
public:
    CSurfIndex() = default;
    // The surfs still in the index forget it.
    ~CSurfIndex();
    CSurfIndex(const CSurfIndex&) = delete;
    CSurfIndex& operator=(const CSurfIndex&) = delete;

    // Indexes `top` and its subtree, and from now on what is linked below
    // it. A previous top and its tree leave the index first; null leaves
    // the index empty. A surf that is in another index, or linked under a
    // parent, is refused (reported).
    void Attach(CSurf* top);
    CSurf* GetTop() const { return m_pTop; }
    // How many surfs are indexed.
    size_t GetCount() const { return m_count; }

    // The first surf with the id in pre-order of the subtree of `from`
    // (itself first); `from` is in this index.
    CSurf* Find(CSurf* from, uint32_t id);
    // The first child of `parent` (in this index) with the id.
    CSurf* FindChild(CSurf* parent, uint32_t id);

    // The child-tree functions of CSurf: a subtree that was linked under an
    // indexed surf, and one that is unlinked (or deleted) from it (what it
    // drew is noted, see NoteDeparted).
    void AddSubtree(CSurf* top);
    void RemoveSubtree(CSurf* top);

    // What a subtree that leaves the tree drew in the last frame that drew
    // it (CSurf::GetPaint): the next frame draws over it (surf_damage.h).
    void NoteDeparted(const CSurf* top);
    // Hands over (and forgets) the areas noted since the last call; false
    // when one of them was not known.
    bool TakeDeparted(std::vector<CDXYRect>* out);

    // More surfs than this with one id: Find walks rather than comparing
    // candidates (a controller that repeats an id thousands of times costs
    // what the walk always cost).
    static constexpr uint32_t kMaxCandidates = 8;

private:
    struct Entry {
        CSurf* surf;
        // How many further surfs with the id are in m_more.
        uint32_t more;
    };
    // The further surfs of an id, each found (and removed) in constant
    // time however many share it: a tree holding one id thousands of times
    // is discarded in linear time.
    using Others = std::unordered_set<CSurf*>;

    void Add(CSurf* surf);
    void Remove(CSurf* surf);
    // `from` is `surf` or one of its ancestors.
    bool IsUnder(const CSurf* surf, const CSurf* from) const;

    std::unordered_map<uint32_t, Entry> m_ids;
    std::unordered_map<uint32_t, Others> m_more;
    CSurf* m_pTop = nullptr;
    size_t m_count = 0;
    // Departed areas (window pixels) and whether one was not known. A
    // burst of removals between two frames is folded into one area past
    // kMaxDeparted.
    static constexpr size_t kMaxDeparted = 64;
    std::vector<CDXYRect> m_departed;
    bool m_departedUnknown = false;
};
