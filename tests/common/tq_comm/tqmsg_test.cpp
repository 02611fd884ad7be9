/*
 * Checks PutString's bytes: a little-endian 32-bit length in bytes, its top bit set for 16-bit
 * text, then the characters and a terminator the length leaves out.
 */
#include "tq_comm/tqmsg.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> DataOf(const CTQMSG& m)
{
    const uint8_t* d = m.GetData();
    return std::vector<uint8_t>(d, d + m.GetLength());
}

TEST(TQMsgWire, StringsInBothWidths)
{
    CTQMSG a(0, 1);
    a.PutString(CTQString("abc"));
    EXPECT_EQ(DataOf(a), (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 0}));
    CTQMSG w(0, 1);
    w.PutString(CTQString(u"abc"));
    EXPECT_EQ(DataOf(w), (std::vector<uint8_t>{6, 0, 0, 0x80, 'a', 0, 'b', 0, 'c', 0, 0, 0}));
}

} // namespace
