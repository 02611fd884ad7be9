/*
 * Writes the byte bodies of the messages that insert, recolour and remove surfs, each through a
 * RecordWriter whose bytes are returned. PageItems puts the parent's id ahead of each record from
 * WriteRectRecord; the other bodies are flat runs of ids and colours.
 */
#include "tools/demo_page.h"

namespace kestrel_demo {

namespace {

void Color(kestrel_test::RecordWriter& w, uint32_t color)
{
    w.U8(static_cast<uint8_t>(color)).U8(static_cast<uint8_t>(color >> 8)).U8(static_cast<uint8_t>(color >> 16));
}

} // namespace

void WriteRectRecord(kestrel_test::RecordWriter& w, const Rect& r, uint32_t childCount)
{
    // Type in the low byte, ten bits of child count from bit 8, alpha from bit 20, flags from bit
    // 28: a childless rectangle gives 0x1FF00001.
    uint32_t type = kRectType | (childCount & 0x3FF) << 8 | 255u << 20 | 0x10000000u;
    w.U32(r.id).U32(type);
    for (int layout = 0; layout < 2; ++layout)
        w.U32(static_cast<uint32_t>(r.x))
            .U32(static_cast<uint32_t>(r.y))
            .U32(static_cast<uint32_t>(r.w))
            .U32(static_cast<uint32_t>(r.h));
    w.U32(r.style);
    Color(w, r.color);
    Color(w, r.color);
    w.U8(static_cast<uint8_t>(r.radius));
}

std::vector<uint8_t> PageItems(uint32_t parentId, const std::vector<Rect>& rects)
{
    kestrel_test::RecordWriter w;
    for (const Rect& r : rects) {
        w.U32(parentId);
        WriteRectRecord(w, r);
    }
    return w.Data();
}

uint16_t ItemWord(size_t n)
{
    // Three items give 2; none gives 0xFFFF.
    return static_cast<uint16_t>(n == 0 ? 0xFFFF : n - 1);
}

std::vector<uint8_t> RecolorItem(uint32_t id, uint32_t color)
{
    kestrel_test::RecordWriter w;
    w.U32(id);
    Color(w, color);
    Color(w, color);
    w.U8(0);
    return w.Data();
}

std::vector<uint8_t> RemoveItems(uint32_t parentId, const std::vector<uint32_t>& ids)
{
    kestrel_test::RecordWriter w;
    for (uint32_t id : ids)
        w.U32(parentId).U32(id);
    return w.Data();
}

} // namespace kestrel_demo
