/*
 * Fills and drains a bounded queue that owns its records, telling them apart by the tag each one
 * carries. Records leave from the front with Pop, or from anywhere with TakeFirst, which picks by
 * a predicate.
 */
#include "tq_comm/tqmsgqueue.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A record whose first word and only field carry a tag.
std::unique_ptr<CTQMSG> Tagged(uint16_t firstWord, uint32_t tag)
{
    auto msg = std::make_unique<CTQMSG>(firstWord, 20120);
    msg->PutU32(tag);
    msg->Rewind();
    return msg;
}

uint32_t TagOf(const std::unique_ptr<CTQMSG>& msg)
{
    // Starts from the first field wherever earlier reads stopped, so a tag can be read more than
    // once.
    msg->Rewind();
    return msg->GetU32();
}

TEST(TQMsgQueue, FirstInFirstOutUpToTheCapacity)
{
    CTQMsgQueue queue(3);
    EXPECT_EQ(queue.Pop(), nullptr);
    for (uint32_t tag = 1; tag <= 3; ++tag)
        EXPECT_TRUE(queue.Push(Tagged(0, tag)));
    EXPECT_TRUE(queue.IsFull());
    // Refused and deleted (the leak checker would see it otherwise); what
    // is queued stays.
    EXPECT_FALSE(queue.Push(Tagged(0, 4)));
    EXPECT_FALSE(queue.Push(nullptr));
    EXPECT_EQ(queue.Count(), 3u);

    EXPECT_EQ(TagOf(queue.Pop()), 1u);
    // The Pop freed one place; 5 goes in behind 2 and 3, and the refused 4 never comes out.
    EXPECT_TRUE(queue.Push(Tagged(0, 5)));
    for (uint32_t tag : {2u, 3u, 5u})
        EXPECT_EQ(TagOf(queue.Pop()), tag);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(TQMsgQueue, TakeFirstKeepsTheOrderOfTheRest)
{
    CTQMsgQueue queue(8);
    // Sink ids 1, 2, 1, 3 with tags 10-13.
    uint16_t sinks[] = {1, 2, 1, 3};
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(queue.Push(Tagged(sinks[i], 10 + i)));
    auto sink1 = [](CTQMSG& m) { return m.GetFirstWord() == 1; };

    EXPECT_EQ(TagOf(queue.TakeFirst(sink1)), 10u);
    EXPECT_EQ(TagOf(queue.TakeFirst(sink1)), 12u);
    // Both records for sink 1 are gone, so nothing matches, and 11 and 13 are still queued in
    // their order.
    EXPECT_EQ(queue.TakeFirst(sink1), nullptr);
    EXPECT_EQ(TagOf(queue.Pop()), 11u);
    EXPECT_EQ(TagOf(queue.Pop()), 13u);

    ASSERT_TRUE(queue.Push(Tagged(1, 20)));
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
}

} // namespace
