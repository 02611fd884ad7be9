// Floor-plan view records (surf type 60) as the controller sends them, for
// the whole-program tests: one floor holding one entity.
#pragma once

#include <cstdint>

#include "support/test_controller.h"

namespace kestrel_e2e {

// A view at (x, 50), 400 x 400, under the root, whose one floor (base 0,
// height 320) holds one entity of `kind` with `blob` as its fields. Turned
// by rotationMilli thousandths of a degree; at 0 the 1000 x 1000 plan area
// is fitted at 0.4 pixels a unit about the view's centre (x + 200, 250),
// so plan (px, py) on the floor shows at (x + 200 + (px - 500) * 0.4,
// 250 + (py - 500) * 0.4).
inline void PlanViewRecord(kestrel_test::RecordWriter& w, uint32_t id, int x, uint32_t style, int rotationMilli,
                           uint32_t kind, const kestrel_test::RecordWriter& blob)
{
    w.U32(0); // under the root
    w.U32(id).U32(60u | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.Rect32(x, 50, 400, 400);
    w.U32(style);
    w.U8(1);
    // The floor: one entity record (kind, length, blob), then base, height,
    // tag.
    w.U32(1).U32(kind).U32(uint32_t(blob.Size())).Append(blob);
    w.U32(0).U32(320).U32(0xFFFFFFFFu);
    w.U32(255); // floor alpha
    for (int i = 0; i < 2; ++i)
        w.Rect32(0, 0, 400, 400); // label areas
    w.U32(0).U32(0).U32(0).U32(uint32_t(rotationMilli)).U32(1000).U32(0);
}

// The part every entity's fields start with: link, aux, flags, line and
// fill colours, kept value, group, line and fill alphas, press boosts,
// elevation 0, kept byte.
inline kestrel_test::RecordWriter& PlanEntityCommon(kestrel_test::RecordWriter& w, uint32_t flags, uint32_t fill,
                                                    uint32_t group, uint8_t fillBoost)
{
    w.U32(0).U32(0).U32(flags).U32(0xFFFFFF).U32(fill).U32(0x10000).U32(group).U32(0).U32(255);
    return w.U8(0).U8(fillBoost).U8(0).U8(255);
}

} // namespace kestrel_e2e
