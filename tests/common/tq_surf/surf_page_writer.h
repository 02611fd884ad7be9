// Writes the controller's surf-tree messages (20113, 20114) byte by byte:
// items of a parent id and one record tree each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"

class PageWriter {
public:
    // Starts an item: the record tree that follows goes under this parent.
    PageWriter& Item(uint32_t parentId)
    {
        ++m_items;
        return U32(parentId);
    }
    // The common part of a record, 16-bit rectangles; the type part and the
    // children follow.
    PageWriter& Record(uint32_t id, int type, int children, const CTQRect& r, uint32_t style = 0, int alpha = 255)
    {
        return Record(id, type, children, r, r, style, alpha);
    }
    PageWriter& Record(uint32_t id, int type, int children, const CTQRect& r0, const CTQRect& r1, uint32_t style,
                       int alpha)
    {
        U32(id).U32(uint32_t(type) | (uint32_t(children) << 8) | (uint32_t(alpha) << 20));
        Rect16(r0).Rect16(r1);
        return U32(style);
    }
    // A record with rotations (X, Y, Z degrees) and a scale rectangle
    // (offset x, offset y, scale x, scale y in thousandths), either of which
    // may be null.
    PageWriter& RecordTransformed(uint32_t id, int type, int children, const CTQRect& r, const int* rotations,
                                  const int* scale, uint32_t style = 0)
    {
        uint32_t word = uint32_t(type) | (uint32_t(children) << 8) | (255u << 20);
        if (scale)
            word |= 1u << 18;
        if (rotations)
            word |= 1u << 19;
        U32(id).U32(word).Rect16(r).Rect16(r);
        if (rotations)
            U32(uint32_t(rotations[0])).U32(uint32_t(rotations[1])).U32(uint32_t(rotations[2]));
        if (scale)
            U16(uint32_t(scale[0])).U16(uint32_t(scale[1])).U16(uint32_t(scale[2])).U16(uint32_t(scale[3]));
        return U32(style);
    }
    // r, g, b as three bytes.
    PageWriter& Color(uint32_t colour) { return U8(colour & 0xFF).U8((colour >> 8) & 0xFF).U8((colour >> 16) & 0xFF); }
    PageWriter& U8(uint32_t v)
    {
        m_data.push_back(uint8_t(v));
        return *this;
    }
    PageWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    PageWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    PageWriter& Rect16(const CTQRect& r)
    {
        return U16(uint32_t(r.x)).U16(uint32_t(r.y)).U16(uint32_t(r.dx)).U16(uint32_t(r.dy));
    }

    // The message with the first `length` data bytes (all by default).
    std::unique_ptr<CTQMSG> Message(uint16_t code = 20113, size_t length = SIZE_MAX) const
    {
        auto msg = std::make_unique<CTQMSG>(uint16_t(m_items > 0 ? m_items - 1 : 0), code);
        size_t n = length < m_data.size() ? length : m_data.size();
        for (size_t i = 0; i < n; ++i)
            msg->PutByte(m_data[i]);
        msg->Rewind();
        return msg;
    }
    size_t Size() const { return m_data.size(); }

private:
    std::vector<uint8_t> m_data;
    int m_items = 0;
};
