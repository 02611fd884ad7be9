// Rectangles and the tree messages in the controller's surf-record form:
// the whole-program tests build their pages with these, and the demo's
// pages (demo_pages.h) use the same messages.
#pragma once

#include <cstdint>
#include <vector>

#include "support/test_controller.h"

namespace kestrel_demo {

// Surf type code of a plain rectangle, and the style bit that makes a surf
// report presses, moves and releases.
constexpr uint32_t kRectType = 1;
constexpr uint32_t kStylePointerReports = 0x400;

// Message codes used here.
constexpr uint16_t kMsgSurfTreeInsert = 20113;
constexpr uint16_t kMsgSurfTreeAppend = 20114;
constexpr uint16_t kMsgSurfRemove = 20115;
constexpr uint16_t kMsgSurfReinit = 20117;
constexpr uint16_t kMsgPing = 20155;
constexpr uint16_t kMsgHello = 20000;
constexpr uint16_t kMsgPointer = 20204;

struct Rect {
    uint32_t id = 0;
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t color = 0; // 0x00BBGGRR
    uint32_t style = 0;
    int radius = 0; // corner radius (0-255); a rounded rectangle draws from a GL buffer of its own
};

// One rectangle record (no children) with 32-bit layout rectangles, the
// same rectangle for both layouts, full alpha.
void WriteRectRecord(kestrel_test::RecordWriter& w, const Rect& r, uint32_t childCount = 0);

// A 20113 / 20114 body: each rectangle as its own item under parentId.
std::vector<uint8_t> PageItems(uint32_t parentId, const std::vector<Rect>& rects);
// The first word (item count - 1) for n items.
uint16_t ItemWord(size_t n);

// The 20117 body that gives a rectangle a new colour.
std::vector<uint8_t> RecolorItem(uint32_t id, uint32_t color);
// The 20115 body that removes children of parentId.
std::vector<uint8_t> RemoveItems(uint32_t parentId, const std::vector<uint32_t>& ids);

} // namespace kestrel_demo
