// A list of objects waiting for the main loop to release them (surfs,
// stored images, render objects).
//
// Other threads hand objects over while they hold the render or animation
// lock, and the main loop cannot run until they let go: a list with a
// fixed size would make them wait for it, so the list grows as needed and
// the main loop takes everything queued once a pass. Its memory is one
// pointer an entry until then.
//
// Threads: Add from any thread; TakeAll on the main thread. The list's own
// lock is held only to append or to take the array.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class CDeferredList {
public:
    CDeferredList() = default;
    CDeferredList(const CDeferredList&) = delete;
    CDeferredList& operator=(const CDeferredList&) = delete;

    // true when the list was empty before: the caller wakes the main loop
    // then (one wake for a whole burst).
    bool Add(T item)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items.push_back(std::move(item));
        return m_items.size() == 1;
    }
    // Everything queued so far, oldest first; the list is left empty.
    std::vector<T> TakeAll()
    {
        std::vector<T> taken;
        std::lock_guard<std::mutex> lock(m_lock);
        taken.swap(m_items);
        return taken;
    }
    size_t GetCount() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_items.size();
    }

private:
    mutable std::mutex m_lock; // guards m_items
    std::vector<T> m_items;
};
