/*
 * Moves, projects and serialises the anchor entities. Draw stores the projected pixel in screenX
 * and screenY, and GetScreenPosition hands that pair out, so a caller gets the result of the last
 * draw that could project, or (0, 0) before the first. Each WriteFields has to keep the field
 * order of its ReadFields, because the calls pass bare values without names.
 */
#include "tq_cfgdata/planlayout_anchor.h"

#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqutil.h"

void CPlanLayoutAnchor::Offset(int dx, int dy)
{
    // The sum is taken in 64 bits, so 2147483000 moved by 1000 is held at the int limit instead of
    // wrapping.
    x = ClampInt64ToInt(int64_t(x) + dx);
    y = ClampInt64ToInt(int64_t(y) + dy);
}

void CPlanLayoutAnchor::Draw(int, const CPlanDrawContext& ctx, int baseZ, int height)
{
    int sx = 0;
    int sy = 0;
    if (ProjectToScreen(ctx.view, float(x), float(y), float(AnchorHeight(baseZ, height)), &sx, &sy)) {
        screenX = sx;
        screenY = sy;
    }
}

void CPlanLayoutAnchor::GetScreenPosition(int* sx, int* sy) const
{
    *sx = screenX;
    *sy = screenY;
}

bool CPlanLayoutText::ReadFields(CTQFile& file, int version, int flag)
{
    return ReadCommonFields(file, version, flag) && ReadPlanString(file, &text) && file.ReadValue(&x) &&
           file.ReadValue(&y) && file.ReadValue(&value1) && file.ReadValue(&value2);
}

bool CPlanLayoutText::WriteFields(CTQFile& file, int version, int flag) const
{
    return WriteCommonFields(file, version, flag) && file.WriteString(text) && file.WriteValue(x) &&
           file.WriteValue(y) && file.WriteValue(value1) && file.WriteValue(value2);
}

bool CPlanLayoutPoint::ReadFields(CTQFile& file, int version, int flag)
{
    bool ok = ReadCommonFields(file, version, flag) && file.ReadValue(&x) && file.ReadValue(&y);
    for (int32_t& v : kept)
        ok = ok && file.ReadValue(&v);
    return ok;
}

bool CPlanLayoutPoint::WriteFields(CTQFile& file, int version, int flag) const
{
    bool ok = WriteCommonFields(file, version, flag) && file.WriteValue(x) && file.WriteValue(y);
    for (int32_t v : kept)
        ok = ok && file.WriteValue(v);
    return ok;
}
