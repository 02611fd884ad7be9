/*
 * Implements two pointer lists and one list of linked node objects. CTQObList does the linking and
 * keeps m_head, m_tail and m_count in step: the ends are both null when it is empty. CTSObList
 * adds a recursive lock around the same code by calling the base methods by qualified name, which
 * bypasses its own overrides. CTQLinkList links the caller's nodes directly and deletes them
 * itself. Positions are plain node pointers and are not checked against the list, so a position
 * must not be used after its node is removed.
 */
#include "tq_core/util/tqarray.h"

#include "tq_core/util/tqreport.h"

#include <new>
#include <vector>

// ---------------------------------------------------------------------------
// CTQObList

CTQObList::~CTQObList()
{
    CTQObList::RemoveAll();
}

bool CTQObList::IsEmpty() const
{
    return m_head == nullptr;
}

int CTQObList::GetCount() const
{
    return m_count;
}

void* CTQObList::GetHead() const
{
    return m_head ? m_head->object : nullptr;
}

void* CTQObList::GetTail() const
{
    return m_tail ? m_tail->object : nullptr;
}

TQPOSITION CTQObList::GetHeadPosition() const
{
    return m_head;
}

TQPOSITION CTQObList::GetTailPosition() const
{
    return m_tail;
}

void* CTQObList::GetAt(TQPOSITION pos) const
{
    return pos ? pos->object : nullptr;
}

// Moves pos on before returning, so the caller may remove the node whose object it just got; the
// node pos now points to must stay in the list.
void* CTQObList::GetNext(TQPOSITION& pos) const
{
    if (pos == nullptr) {
        ReportAssert("tqarray", 96, 1);
        return nullptr;
    }
    void* object = pos->object;
    pos = pos->next;
    return object;
}

void* CTQObList::GetPrev(TQPOSITION& pos) const
{
    if (pos == nullptr) {
        ReportAssert("tqarray", 108, 1);
        return nullptr;
    }
    void* object = pos->object;
    pos = pos->prev;
    return object;
}

// Compares pointers, not contents, and walks from the head, so the cost grows with the length.
TQPOSITION CTQObList::Find(const void* object) const
{
    for (CTQObListNode* n = m_head; n != nullptr; n = n->next)
        if (n->object == object)
            return n;
    return nullptr;
}

// Walks from the nearer end. With 10 entries, index 7 starts at the tail (9) and takes two steps
// back, while index 4 takes four steps from the head. A negative index runs no loop step and so
// gives the head.
TQPOSITION CTQObList::FindIndex(int index) const
{
    if (index >= m_count / 2) {
        if (index >= m_count)
            return nullptr;
        CTQObListNode* n = m_tail;
        for (int i = m_count - 1; i > index && n != nullptr; --i)
            n = n->prev;
        return n;
    }
    CTQObListNode* n = m_head;
    for (int i = 0; i < index && n != nullptr; ++i)
        n = n->next;
    return n;
}

// Returns null only when memory for the node runs out, and the list is then unchanged.
TQPOSITION CTQObList::AddHead(void* object)
{
    auto* n = new (std::nothrow) CTQObListNode{nullptr, m_head, object};
    if (n == nullptr)
        return nullptr;
    // In an empty list the new node becomes the tail as well.
    if (m_head != nullptr)
        m_head->prev = n;
    else
        m_tail = n;
    m_head = n;
    ++m_count;
    return n;
}

TQPOSITION CTQObList::AddObject(void* object, int)
{
    // A virtual call, so a derived list's own AddTail() decides what happens.
    return AddTail(object);
}

TQPOSITION CTQObList::AddTail(void* object)
{
    if (object == nullptr)
        return nullptr;
    auto* n = new (std::nothrow) CTQObListNode{m_tail, nullptr, object};
    if (n == nullptr)
        return nullptr;
    if (m_tail != nullptr)
        m_tail->next = n;
    else
        m_head = n;
    m_tail = n;
    ++m_count;
    return n;
}

// pos must be a live node of this list. A new first node also moves m_head; m_tail never changes
// here, as pos stays behind the new node.
TQPOSITION CTQObList::InsertBefore(TQPOSITION pos, void* object)
{
    if (pos == nullptr)
        return AddTail(object);
    auto* n = new (std::nothrow) CTQObListNode{pos->prev, pos, object};
    if (n == nullptr)
        return nullptr;
    if (pos->prev != nullptr)
        pos->prev->next = n;
    else
        m_head = n;
    pos->prev = n;
    ++m_count;
    return n;
}

int CTQObList::InsertListAfter(const CTQObList& other, const void* object)
{
    // Taken first, so that inserting a list into itself sees the list as it
    // was.
    std::vector<void*> objects;
    objects.reserve(other.m_count > 0 ? size_t(other.m_count) : 0);
    for (CTQObListNode* n = other.m_head; n != nullptr; n = n->next)
        objects.push_back(n->object);

    // The search bypasses a derived Find(), but the appending below goes through the virtual
    // AddTail(), which skips null objects.
    CTQObListNode* after = CTQObList::Find(object);
    if (after == nullptr) {
        for (void* o : objects)
            AddTail(o);
        return m_count;
    }
    // after moves along with each new node, which keeps the order: X, Y inserted after A in A, B
    // gives A, X, Y, B. If memory runs out, the nodes linked so far stay.
    for (void* o : objects) {
        auto* n = new (std::nothrow) CTQObListNode{after, after->next, o};
        if (n == nullptr)
            break;
        if (after->next != nullptr)
            after->next->prev = n;
        else
            m_tail = n;
        after->next = n;
        after = n;
        ++m_count;
    }
    return m_count;
}

bool CTQObList::Contains(const void* object) const
{
    return CTQObList::Find(object) != nullptr;
}

void CTQObList::Remove(const void* object)
{
    if (CTQObListNode* n = CTQObList::Find(object))
        CTQObList::RemoveAt(n);
}

// Null can also mean that the removed node held a null object, which AddHead() accepts; use the
// count to tell this from an empty list.
void* CTQObList::RemoveHead()
{
    if (m_head == nullptr)
        return nullptr;
    void* object = m_head->object;
    CTQObList::RemoveAt(m_head);
    return object;
}

void* CTQObList::RemoveTail()
{
    if (m_tail == nullptr)
        return nullptr;
    void* object = m_tail->object;
    CTQObList::RemoveAt(m_tail);
    return object;
}

// Frees only the node, never the object. Positions of other nodes stay valid.
void CTQObList::RemoveAt(TQPOSITION pos)
{
    if (pos == nullptr)
        return;
    // For the only node both neighbours are null, so m_head and m_tail both become null.
    if (pos->prev != nullptr)
        pos->prev->next = pos->next;
    else
        m_head = pos->next;
    if (pos->next != nullptr)
        pos->next->prev = pos->prev;
    else
        m_tail = pos->prev;
    delete pos;
    --m_count;
}

void CTQObList::RemoveAll()
{
    CTQObListNode* n = m_head;
    while (n != nullptr) {
        // Read before the delete, since the node is gone afterwards.
        CTQObListNode* next = n->next;
        delete n;
        n = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

// ---------------------------------------------------------------------------
// CTSObList

CTSObList::~CTSObList()
{
    // The guard is released at the end of this body, before m_lock itself is destroyed. The base
    // destructor then finds an empty list.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CTQObList::RemoveAll();
}

bool CTSObList::IsEmpty() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::IsEmpty();
}

void* CTSObList::GetHead() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetHead();
}

void* CTSObList::GetTail() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetTail();
}

TQPOSITION CTSObList::GetTailPosition() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetTailPosition();
}

void* CTSObList::GetPrev(TQPOSITION& pos) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetPrev(pos);
}

TQPOSITION CTSObList::Find(const void* object) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::Find(object);
}

TQPOSITION CTSObList::AddHead(void* object)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::AddHead(object);
}

// The base method calls the virtual AddTail(), which lands in this class and locks a second time.
// This works only because the mutex is recursive.
TQPOSITION CTSObList::AddObject(void* object, int unused)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::AddObject(object, unused);
}

TQPOSITION CTSObList::AddTail(void* object)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::AddTail(object);
}

// With a null pos this too reaches the locking AddTail() while the lock is held.
TQPOSITION CTSObList::InsertBefore(TQPOSITION pos, void* object)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::InsertBefore(pos, object);
}

bool CTSObList::Contains(const void* object) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::Contains(object);
}

// Search and removal happen under one lock, so the node found cannot be removed by another locked
// call in between.
void CTSObList::Remove(const void* object)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CTQObList::Remove(object);
}

void* CTSObList::RemoveHead()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::RemoveHead();
}

void* CTSObList::RemoveTail()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::RemoveTail();
}

void CTSObList::RemoveAt(TQPOSITION pos)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CTQObList::RemoveAt(pos);
}

void CTSObList::RemoveAll()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CTQObList::RemoveAll();
}

// The count may be out of date once the lock is released, unless the caller holds Lock() around
// its use.
int CTSObList::LockedGetCount() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetCount();
}

TQPOSITION CTSObList::UnlockedGetHeadPosition() const
{
    return CTQObList::GetHeadPosition();
}

TQPOSITION CTSObList::LockedGetHeadPosition() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetHeadPosition();
}

void* CTSObList::LockedGetAt(TQPOSITION pos) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetAt(pos);
}

// Protects one step only. For a whole walk hold Lock(), or pos may be freed by another thread
// between two calls.
void* CTSObList::LockedGetNext(TQPOSITION& pos) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::GetNext(pos);
}

TQPOSITION CTSObList::LockedFindIndex(int index) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::FindIndex(index);
}

// The caller must already hold the lock; the qualified call avoids the locking override.
TQPOSITION CTSObList::UnlockedAddTail(void* object)
{
    return CTQObList::AddTail(object);
}

// With a null pos the base appends through the virtual AddTail(), which does take the lock; a
// caller that already holds it is not blocked.
TQPOSITION CTSObList::UnlockedInsertBefore(TQPOSITION pos, void* object)
{
    return CTQObList::InsertBefore(pos, object);
}

TQPOSITION CTSObList::LockedInsertBefore(TQPOSITION pos, void* object)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return CTQObList::InsertBefore(pos, object);
}

void CTSObList::UnlockedRemoveAt(TQPOSITION pos)
{
    CTQObList::RemoveAt(pos);
}

// ---------------------------------------------------------------------------
// CTQLinkList

CTQLinkList::~CTQLinkList()
{
    RemoveAll();
}

// The node must have been made with new and belong to no other list: its links are overwritten
// here and RemoveAll() deletes it.
void CTQLinkList::AddTail(CTQNode* node)
{
    if (node == nullptr) {
        ReportAssert("tqarray", 229, 1);
        return;
    }
    node->next = nullptr;
    if (m_head == nullptr) {
        // An empty list should have neither end set. A leftover tail is reported, then both ends
        // and the count are set afresh.
        if (m_tail != nullptr)
            ReportAssert("tqarray", 237, 1);
        node->prev = nullptr;
        m_head = m_tail = node;
        m_count = 1;
        return;
    }
    node->prev = m_tail;
    m_tail->next = node;
    m_tail = node;
    ++m_count;
}

// Starts from the tail for an index above half the count: of 10 nodes, index 7 takes two steps
// back, index 5 five steps forward.
CTQNode* CTQLinkList::GetAt(int index) const
{
    if (index < 0 || index >= m_count)
        return nullptr;
    if (index > m_count / 2) {
        CTQNode* n = m_tail;
        for (int i = m_count - 1; i > index && n != nullptr; --i)
            n = n->prev;
        return n;
    }
    CTQNode* n = m_head;
    for (int i = 0; i < index && n != nullptr; ++i)
        n = n->next;
    return n;
}

// Pointers to the nodes held elsewhere become invalid; the list itself is empty and can be filled
// again.
void CTQLinkList::RemoveAll()
{
    CTQNode* n = m_head;
    while (n != nullptr) {
        CTQNode* next = n->next;
        delete n;
        n = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}
