// Object lists.
//
// CTQObList: a doubly linked list of object pointers. It never owns the
// objects: removing an entry frees only its node. A node pointer
// (TQPOSITION) is the opaque position callers iterate with:
//
//     for (TQPOSITION pos = list.GetHeadPosition(); pos != nullptr;) {
//         Thing* t = static_cast<Thing*>(list.GetNext(pos));
//         ...
//     }
//
// Every operation is virtual so that derived lists can change any of them.
// Only AddTail (and so AddObject and the appending paths of InsertBefore and
// InsertListAfter) refuses null objects; AddHead and the positioned inserts
// take them.
//
// CTSObList: the same list with one recursive lock. The operations it
// overrides each run under the lock; GetCount, GetHeadPosition, GetAt,
// GetNext, FindIndex and InsertListAfter stay unlocked, so iterating with
// positions needs the caller to hold the lock (Lock / Unlock) for the whole
// walk. The Unlocked* variants serve code that already holds it.
//
// CTQLinkList: an intrusive list of CTQNode objects that owns its nodes and
// deletes them through their virtual destructor.
//
// Threads: CTQObList and CTQLinkList do not lock; their owners do.
// CTSObList's lock guards its head, tail, count and every node link.
#pragma once

#include <mutex>

struct CTQObListNode {
    CTQObListNode* prev;
    CTQObListNode* next;
    void* object;
};

using TQPOSITION = CTQObListNode*;

class CTQObList {
public:
    CTQObList() = default;
    CTQObList(const CTQObList&) = delete;
    CTQObList& operator=(const CTQObList&) = delete;

    virtual ~CTQObList();
    virtual bool IsEmpty() const;
    virtual int GetCount() const;
    // First (last) object, null when empty.
    virtual void* GetHead() const;
    virtual void* GetTail() const;
    virtual TQPOSITION GetHeadPosition() const;
    virtual TQPOSITION GetTailPosition() const;
    // The node's object; null for a null position.
    virtual void* GetAt(TQPOSITION pos) const;
    // The node's object; moves pos to the next (previous) node, null past the
    // end. A null pos is reported and yields null.
    virtual void* GetNext(TQPOSITION& pos) const;
    virtual void* GetPrev(TQPOSITION& pos) const;
    // First node holding the object, or null.
    virtual TQPOSITION Find(const void* object) const;
    // Node at a 0-based index: null when index >= count; a negative index
    // gives the head.
    virtual TQPOSITION FindIndex(int index) const;
    // The Add and Insert operations return the new node, or null when
    // nothing was added.
    virtual TQPOSITION AddHead(void* object);
    // AddTail(object); the second argument is not used.
    virtual TQPOSITION AddObject(void* object, int unused);
    // A null object is ignored.
    virtual TQPOSITION AddTail(void* object);
    // Before pos; a null pos appends with AddTail.
    virtual TQPOSITION InsertBefore(TQPOSITION pos, void* object);
    // Inserts the objects of `other`, in its order, after the first node
    // holding `object`; when no node holds it they are appended with AddTail.
    // Returns the new count.
    virtual int InsertListAfter(const CTQObList& other, const void* object);
    virtual bool Contains(const void* object) const;
    // Removes the first node holding the object; nothing when absent.
    virtual void Remove(const void* object);
    // Removes the first (last) node and returns its object; null when empty.
    virtual void* RemoveHead();
    virtual void* RemoveTail();
    // Unlinks and frees the node; a null pos is ignored.
    virtual void RemoveAt(TQPOSITION pos);
    virtual void RemoveAll();

protected:
    CTQObListNode* m_head = nullptr;
    CTQObListNode* m_tail = nullptr;
    int m_count = 0;
};

class CTSObList : public CTQObList {
public:
    CTSObList() = default;
    ~CTSObList() override;

    // Holds the list's lock across a sequence of operations (recursive).
    void Lock() const { m_lock.lock(); }
    void Unlock() const { m_lock.unlock(); }

    bool IsEmpty() const override;
    void* GetHead() const override;
    void* GetTail() const override;
    TQPOSITION GetTailPosition() const override;
    void* GetPrev(TQPOSITION& pos) const override;
    TQPOSITION Find(const void* object) const override;
    TQPOSITION AddHead(void* object) override;
    TQPOSITION AddObject(void* object, int unused) override;
    TQPOSITION AddTail(void* object) override;
    TQPOSITION InsertBefore(TQPOSITION pos, void* object) override;
    bool Contains(const void* object) const override;
    void Remove(const void* object) override;
    void* RemoveHead() override;
    void* RemoveTail() override;
    void RemoveAt(TQPOSITION pos) override;
    void RemoveAll() override;

    virtual int LockedGetCount() const;
    virtual TQPOSITION UnlockedGetHeadPosition() const;
    virtual TQPOSITION LockedGetHeadPosition() const;
    virtual void* LockedGetAt(TQPOSITION pos) const;
    virtual void* LockedGetNext(TQPOSITION& pos) const;
    virtual TQPOSITION LockedFindIndex(int index) const;
    virtual TQPOSITION UnlockedAddTail(void* object);
    virtual TQPOSITION UnlockedInsertBefore(TQPOSITION pos, void* object);
    virtual TQPOSITION LockedInsertBefore(TQPOSITION pos, void* object);
    virtual void UnlockedRemoveAt(TQPOSITION pos);

private:
    mutable std::recursive_mutex m_lock;
};

// Base of the members of a CTQLinkList.
class CTQNode {
public:
    CTQNode() = default;
    virtual ~CTQNode() = default;
    CTQNode(const CTQNode&) = delete;
    CTQNode& operator=(const CTQNode&) = delete;

    CTQNode* next = nullptr;
    CTQNode* prev = nullptr;
};

class CTQLinkList {
public:
    CTQLinkList() = default;
    ~CTQLinkList();
    CTQLinkList(const CTQLinkList&) = delete;
    CTQLinkList& operator=(const CTQLinkList&) = delete;

    // Links the node at the end; the list owns it from then on.
    void AddTail(CTQNode* node);
    // Node at a 0-based index, or null when the index is negative or not
    // below the count.
    CTQNode* GetAt(int index) const;
    int GetCount() const { return m_count; }
    // Deletes every node.
    void RemoveAll();

private:
    CTQNode* m_head = nullptr;
    CTQNode* m_tail = nullptr;
    int m_count = 0;
};
