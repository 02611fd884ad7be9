// CTQMsgQueue: a bounded first-in, first-out queue of records that it owns.
// CTQByteQueue: a bounded first-in, first-out queue of raw bytes (what the
// link brought before they are cut into records).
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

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

// Bytes in the order they were appended, at most Limit() of them, held in
// blocks of kBlockBytes taken as they fill and freed as they are read: what
// the queue takes from memory stays within one block of what it holds, and
// a queue that was full for a moment keeps nothing afterwards.
//
// Full queue: Reserve hands out no room past the limit (null), nor when a
// block cannot be had; nothing queued is touched. The owner stops taking
// bytes then.
//
// Threads: no lock; its owner states which one thread uses it.
class CTQByteQueue {
public:
    static constexpr size_t kBlockBytes = size_t(1) << 20;

    explicit CTQByteQueue(size_t limit) : m_limit(limit) {}
    CTQByteQueue(const CTQByteQueue&) = delete;
    CTQByteQueue& operator=(const CTQByteQueue&) = delete;

    size_t Limit() const { return m_limit; }
    // A limit below what is held takes nothing away; it only refuses more.
    void SetLimit(size_t limit) { m_limit = limit; }
    size_t Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    size_t Room() const { return m_limit > m_size ? m_limit - m_size : 0; }

    // Room for up to *n more bytes after the last, in one piece: where to
    // write them, with *n lowered to what fits there (at least 1); then
    // Commit the count written. Null when there is no room (*n 0, or the
    // limit reached) or no memory for a block.
    uint8_t* Reserve(size_t* n)
    {
        *n = std::min(*n, Room());
        if (*n == 0)
            return nullptr;
        if (m_blocks.empty() || m_blocks.back().end == kBlockBytes) {
            Block block;
            block.data.reset(new (std::nothrow) uint8_t[kBlockBytes]);
            if (!block.data)
                return nullptr;
            m_blocks.push_back(std::move(block));
        }
        Block& last = m_blocks.back();
        *n = std::min(*n, kBlockBytes - last.end);
        return last.data.get() + last.end;
    }
    // n of the bytes Reserve made room for were written.
    void Commit(size_t n)
    {
        if (m_blocks.empty())
            return;
        Block& last = m_blocks.back();
        n = std::min(n, kBlockBytes - last.end);
        last.end += n;
        m_size += n;
    }

    // Moves up to n of the oldest bytes to out; how many it moved.
    size_t Take(uint8_t* out, size_t n)
    {
        size_t moved = 0;
        while (moved < n && !m_blocks.empty()) {
            Block& first = m_blocks.front();
            const size_t count = std::min(n - moved, first.end - first.begin);
            std::memcpy(out + moved, first.data.get() + first.begin, count);
            first.begin += count;
            moved += count;
            // A block is done once read up to where it was filled and full
            // (or the last, with nothing more in it).
            if (first.begin == first.end && (first.end == kBlockBytes || m_blocks.size() == 1))
                m_blocks.pop_front();
        }
        m_size -= moved;
        return moved;
    }

    // Drops every byte and frees the blocks.
    void Clear()
    {
        m_blocks.clear();
        m_size = 0;
    }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t begin = 0; // the oldest byte not read
        size_t end = 0;   // after the newest
    };
    size_t m_limit;
    std::deque<Block> m_blocks;
    size_t m_size = 0;
};
