// CTQMsgQueue: a bounded first-in, first-out queue of records that it owns.
//
// Records go in and come out as std::unique_ptr<CTQMSG>: whatever leaves
// the queue belongs to the taker, and whatever is still queued when the
// queue is cleared or destroyed is deleted with it.
//
// Full queue: Push on a queue that holds Capacity() records refuses the
// record, deletes it and returns false; nothing queued is displaced. An
// owner that treats the overflow some other way asks IsFull() before it
// copies a record (the session drops and reports it, the main window
// dispatches it at once on the delivering thread).
//
// Threads: the queue takes no lock. Its owner states which lock guards it
// or which one thread uses it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "tq_core/msg/tqmsg.h"

class CTQMsgQueue {
public:
    explicit CTQMsgQueue(size_t capacity) : m_capacity(capacity) {}
    CTQMsgQueue(const CTQMsgQueue&) = delete;
    CTQMsgQueue& operator=(const CTQMsgQueue&) = delete;

    size_t Capacity() const { return m_capacity; }
    size_t Count() const { return m_records.size(); }
    bool IsEmpty() const { return m_records.empty(); }
    bool IsFull() const { return m_records.size() >= m_capacity; }

    // Appends the record; false (and the record deleted) when the queue is
    // full or the record is null.
    bool Push(std::unique_ptr<CTQMSG> msg)
    {
        if (!msg || IsFull())
            return false;
        m_records.push_back(std::move(msg));
        return true;
    }

    // The oldest record, or null when the queue is empty.
    std::unique_ptr<CTQMSG> Pop()
    {
        if (m_records.empty())
            return nullptr;
        std::unique_ptr<CTQMSG> msg = std::move(m_records.front());
        m_records.pop_front();
        return msg;
    }

    // The oldest record for which match(CTQMSG&) is true, or null;
    // the others keep their order. match may rewind and read the record.
    template <class Match>
    std::unique_ptr<CTQMSG> TakeFirst(Match match)
    {
        for (auto it = m_records.begin(); it != m_records.end(); ++it) {
            if (match(**it)) {
                std::unique_ptr<CTQMSG> msg = std::move(*it);
                m_records.erase(it);
                return msg;
            }
        }
        return nullptr;
    }

    // Deletes every record.
    void Clear() { m_records.clear(); }

private:
    size_t m_capacity;
    std::deque<std::unique_ptr<CTQMSG>> m_records;
};
