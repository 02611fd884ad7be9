// Reading floors: every kind's record built byte by byte, the version gates
// of the common part, the limits that end a read, unknown kinds, dropped
// entities, records cut at every offset, and writing back.
#include "tq_cfgdata/planlayout.h"
#include "tq_cfgdata/planlayout_anchor.h"
#include "tq_cfgdata/planlayout_arc.h"
#include "tq_cfgdata/planlayout_image.h"
#include "tq_cfgdata/planlayout_poly.h"
#include "tq_cfgdata/planlayout_sensor.h"
#include "tq_cfgdata/planlayout_stairs.h"
#include "tq_cfgdata/planlayout_wall.h"
#include "tq_core/os/tqfile.h"

#include "plan_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace planbytes;

// The two halves differ only in letter case, so a parser that reads both cases alike gives the
// same eight bytes twice, which is what the test of the asked keys expects.
const std::string kKey = "ABCDEF0123456789abcdef0123456789"; // 32 hex digits

// A common part in which no two of the values set are equal. A reader that swaps, skips or shifts
// fields then fails on a named field instead of passing by chance.
Common Distinct()
{
    Common c;
    c.linkId = 7;
    c.auxValue = 0x0F0108;
    // Includes 0x40 and 0x80, the two bits that survive only from version 1373 on, so a floor read
    // at the current version must give back the whole value.
    c.flags = 0xFC;
    c.lineColor = 0x112233;
    c.fillColor = 0x445566;
    c.extraValue = 0x20000;
    c.group = 4;
    c.lineAlpha = 200;
    c.fillAlpha = 100;
    c.linePressBoost = 30;
    c.fillPressBoost = 40;
    c.elevation = 125;
    c.auxByte = 9;
    return c;
}

// The fields of a text behind its common part: the string with its length in front, then x, y and
// two fixed numbers. The 11 and 12 come back as value1 and value2.
Bytes TextFields(const std::string& text, int32_t x, int32_t y)
{
    Bytes b;
    Str(b, text);
    I32(b, x);
    I32(b, y);
    I32(b, 11);
    I32(b, 12);
    return b;
}

// Appends each number as 32 bits, which is how most fixed fields are laid out. A count that must
// be taken as unsigned is written with U32 instead.
Bytes Ints(std::initializer_list<int32_t> values)
{
    Bytes b;
    for (int32_t v : values)
        I32(b, v);
    return b;
}

// One record of every kind, in kind order.
std::vector<Bytes> EveryKind()
{
    std::vector<Bytes> r;
    r.push_back(Record(0, Blob(Distinct(), PolygonFields({{0, 0}, {100, 0}, {100, 50}}))));
    r.push_back(Record(1, Blob(Common(), TextFields("Kitchen", 100, 200))));
    // Start point (10, 20), then a count of two steps, each a value and an axis: (110, 0) and (70,
    // 1).
    Bytes wall = Ints({10, 20});
    U32(wall, 2);
    Append(wall, Ints({110, 0, 70, 1}));
    r.push_back(Record(2, Blob(Common(), wall)));
    // x and y, then the four numbers that the point only keeps; the last of them must come back as
    // kept[3].
    r.push_back(Record(3, Blob(Common(), Ints({5, 6, 1, 2, 3, 4}))));
    // The start angle 350 is greater than the end angle 10, so the arc passes through 0. Both must
    // come back as written, neither exchanged nor brought into order.
    r.push_back(Record(4, Blob(Common(), Ints({300, 400, 50, 350, 10}))));
    // Kind 5 has no class and is left out here, so from this record on an entity's index is one
    // less than its kind: the image of kind 6 is entity 5.
    Bytes image = Ints({300, 300, 100, 100});
    Str(image, kKey);
    r.push_back(Record(6, Blob(Common(), image)));
    Bytes polyImage = PolygonFields({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    Str(polyImage, kKey);
    r.push_back(Record(7, Blob(Common(), polyImage)));
    r.push_back(Record(8, Blob(Common(), Ints({1, 2, 30, 40}))));
    // A rectangle, then 2 columns and 2 rows, which call for four cells of five numbers each, 20
    // in all. The last cell is (1000, 1000, 5, 1000, 1000), hence the 1000 expected in cells[3].u.
    Bytes map = Ints({0, 0, 200, 100, 2, 2});
    Append(map, Ints({0, 0, 5, 0, 0, 1000, 0, 5, 1000, 0, 0, 1000, 5, 0, 1000, 1000, 1000, 5, 1000, 1000}));
    r.push_back(Record(9, Blob(Common(), map)));
    // Four corners as x, y pairs, then the zone count and six numbers for each zone. The colour
    // has its top bit set and goes through a signed integer; its 32 bits must come back unchanged
    // as an unsigned value.
    Bytes sensor = Ints({0, 0, 100, 0, 100, 100, 0, 100});
    U32(sensor, 1);
    Append(sensor, Ints({99, 500, 250, 600, 40, int32_t(0x800000FFu)}));
    r.push_back(Record(10, Blob(Common(), sensor)));
    return r;
}

TEST(PlanRead, EveryKindReadsItsFields)
{
    FakeHost host;
    CPlanLayout floor(&host);
    Wire w = Message(Floor(EveryKind(), 40, 300, 99));
    ASSERT_TRUE(floor.Load(*w, 0));
    // Nothing left over means that the lengths of all records and the trailer add up to the whole
    // message.
    EXPECT_EQ(w->GetRemaining(), 0);
    ASSERT_EQ(floor.GetEntityCount(), 10);
    EXPECT_EQ(floor.baseZ, 40);
    EXPECT_EQ(floor.height, 300);
    EXPECT_EQ(floor.floorTag, 99);

    // The dynamic_cast checks the class that was made for the record, and the kind is checked
    // apart from it, because a polygon and an image polygon both carry points.
    auto* poly = dynamic_cast<CPlanLayoutPolygon*>(floor.GetEntity(0));
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->kind, kPlanKindPolygon);
    EXPECT_EQ(poly->linkId, 7);
    EXPECT_EQ(poly->auxValue, 0x0F0108);
    EXPECT_EQ(poly->flags, 0xFCu); // 0x40 and 0x80 kept at version 1610
    EXPECT_EQ(poly->lineColor, 0x112233u);
    EXPECT_EQ(poly->fillColor, 0x445566u);
    EXPECT_EQ(poly->extraValue, 0x20000);
    EXPECT_EQ(poly->group, 4);
    EXPECT_EQ(poly->lineAlpha, 200);
    EXPECT_EQ(poly->fillAlpha, 100);
    EXPECT_EQ(poly->linePressBoost, 30);
    EXPECT_EQ(poly->fillPressBoost, 40);
    EXPECT_EQ(poly->elevation, 125);
    EXPECT_EQ(poly->auxByte, 9);
    EXPECT_EQ(poly->alpha, 255);
    // The floor was loaded with 0 as second argument, so no value list is looked for.
    EXPECT_TRUE(poly->values.empty());
    ASSERT_EQ(poly->points.size(), 3u);
    EXPECT_TRUE(poly->points[2] == (CPlanPoint{100, 50}));

    auto* text = dynamic_cast<CPlanLayoutText*>(floor.GetEntity(1));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->text.GetAnsi(), "Kitchen");
    EXPECT_EQ(text->x, 100);
    EXPECT_EQ(text->y, 200);
    EXPECT_EQ(text->value1, 11);
    EXPECT_EQ(text->value2, 12);
    // The lookup must give the entity itself, seen through another of its base classes. The
    // static_cast makes the same pointer adjustment, so the two addresses can be compared.
    EXPECT_EQ(floor.GetEntityScreenCoordinateProvider(1), static_cast<CScreenCoordinateProvider*>(text));

    auto* wall = dynamic_cast<CPlanLayoutOrthoWall*>(floor.GetEntity(2));
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->startX, 10);
    EXPECT_EQ(wall->startY, 20);
    ASSERT_EQ(wall->steps.size(), 2u);
    EXPECT_EQ(wall->steps[1].value, 70);
    EXPECT_EQ(wall->steps[1].axis, 1);
    EXPECT_GT(wall->GetOutlineCount(), 0) << "walls are prepared with the floor";

    auto* point = dynamic_cast<CPlanLayoutPoint*>(floor.GetEntity(3));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->x, 5);
    EXPECT_EQ(point->kept[3], 4);

    auto* arc = dynamic_cast<CPlanLayoutArc*>(floor.GetEntity(4));
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->centerX, 300);
    EXPECT_EQ(arc->radius, 50);
    EXPECT_EQ(arc->startAngle, 350);
    EXPECT_EQ(arc->endAngle, 10);

    auto* image = dynamic_cast<CPlanLayoutImage*>(floor.GetEntity(5));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->x1, 300);
    EXPECT_EQ(image->y2, 100);
    EXPECT_STREQ(image->resourceKey.GetAnsi(), kKey.c_str());
    EXPECT_NE(image->image, nullptr) << "the picture came from the host's resource cache";

    auto* polyImage = dynamic_cast<CPlanLayoutPolygonImage*>(floor.GetEntity(6));
    ASSERT_NE(polyImage, nullptr);
    EXPECT_EQ(polyImage->kind, kPlanKindPolygonImage);
    EXPECT_EQ(polyImage->points.size(), 4u);
    EXPECT_EQ(polyImage->image, nullptr) << "the store had no image";

    auto* stairs = dynamic_cast<CPlanLayoutStairs*>(floor.GetEntity(7));
    ASSERT_NE(stairs, nullptr);
    EXPECT_TRUE(stairs->stairsRect.IsEqual(CDXYRect(1, 2, 30, 40)));

    auto* map = dynamic_cast<CPlanLayoutVideoMap*>(floor.GetEntity(8));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->columns, 2);
    EXPECT_EQ(map->rows, 2);
    EXPECT_EQ(map->cells[3].u, 1000);
    EXPECT_EQ(floor.GetEntityRenderDelegate(8), static_cast<CRenderDelegate*>(map));

    auto* sensor = dynamic_cast<CPlanLayoutSensorField*>(floor.GetEntity(9));
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->GetZoneCount(), 1);
    const CPlanLayoutEntity::Zone* z = sensor->GetZone(0);
    EXPECT_EQ(z->zoneTag, 99);
    EXPECT_EQ(z->u, 500);
    EXPECT_EQ(z->v, 250);
    EXPECT_EQ(z->zoneHeight, 600);
    EXPECT_EQ(z->size, 40);
    EXPECT_EQ(z->color, 0x800000FFu);

    // Both pictures were asked for under the key's 16 bytes.
    ASSERT_EQ(host.keysAsked.size(), 2u);
    const std::vector<uint8_t> key = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                                      0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
    EXPECT_EQ(host.keysAsked[0], key);
    EXPECT_EQ(host.keysAsked[1], key);
}

TEST(PlanRead, WritingBackGivesTheSameBytes)
{
    const Bytes data = Floor(EveryKind(), 40, 300, 99);
    // No host is given: the entities load without one, and the resource keys must be written back
    // from their text, not from a loaded picture.
    CPlanLayout floor;
    Wire w = Message(data);
    ASSERT_TRUE(floor.Load(*w, 0));
    CTQMSG out(0, 20113);
    ASSERT_TRUE(floor.Save(out, 0));
    // Comparing all bytes also covers what no field shows: the record count, the blob lengths and
    // the padding.
    EXPECT_EQ(DataOf(out), data);
}

// The common part at older versions: what each version reads, byte by
// byte, from a text blob.
TEST(PlanRead, VersionGatesOfTheCommonPart)
{
    struct Case {
        int version;
        // Each row adds what its version brought. 1201 has linkId, flags and lineColor; 1202 adds
        // fillColor, 1203 two numbers of which the second is group, 1206 the two alphas, 1207 four
        // single bytes. 1372 puts auxValue in second place, ahead of flags, and 1373 adds no field
        // but lets flags keep its two top bits.
        Bytes common; // the common part as that version has it
        int32_t linkId, auxValue;
        // The file holds 0xC4 in each row that has flags. Below 1373 the bits 0x40 and 0x80 are
        // taken off, which leaves 0x04. A colour the version does not have stays white.
        uint32_t flags, lineColor, fillColor;
        int32_t group, lineAlpha;
        // The third of the four bytes packed in 0x07060504. The low byte comes first in the file,
        // so the bytes are 4, 5, 6, 7 and elevation is 6. Older versions leave it at 255.
        uint8_t elevation;
    } cases[] = {
        {1200, {}, 0, 0, 0, 0xFFFFFF, 0xFFFFFF, 0, 255, 255},
        {1201, Ints({3, 0xC4, 0x10}), 3, 0, 0x04, 0x10, 0xFFFFFF, 0, 255, 255},
        {1202, Ints({3, 0xC4, 0x10, 0x20}), 3, 0, 0x04, 0x10, 0x20, 0, 255, 255},
        {1203, Ints({3, 0xC4, 0x10, 0x20, 9, 2}), 3, 0, 0x04, 0x10, 0x20, 2, 255, 255},
        {1206, Ints({3, 0xC4, 0x10, 0x20, 9, 2, 50, 60}), 3, 0, 0x04, 0x10, 0x20, 2, 50, 255},
        {1207, Ints({3, 0xC4, 0x10, 0x20, 9, 2, 50, 60, 0x07060504}), 3, 0, 0x04, 0x10, 0x20, 2, 50, 6},
        {1372, Ints({3, 8, 0xC4, 0x10, 0x20, 9, 2, 50, 60, 0x07060504}), 3, 8, 0x04, 0x10, 0x20, 2, 50, 6},
        {1373, Ints({3, 8, 0xC4, 0x10, 0x20, 9, 2, 50, 60, 0x07060504}), 3, 8, 0xC4, 0x10, 0x20, 2, 50, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes blob = c.common;
        Append(blob, TextFields("A", 1, 2));
        // The blob is read straight after it is written, with no seek between, so this relies on
        // the file reading from its start whatever has been written.
        CMemoryFile file(int64_t(blob.size()), 0);
        file.Write(blob.data(), blob.size());
        CPlanLayoutText text;
        // The version is handed in directly, so each gate can be tried without a whole floor
        // around it.
        ASSERT_TRUE(text.ReadFields(file, c.version, 0));
        EXPECT_EQ(text.linkId, c.linkId);
        EXPECT_EQ(text.auxValue, c.auxValue);
        EXPECT_EQ(text.flags, c.flags);
        EXPECT_EQ(text.lineColor, c.lineColor);
        EXPECT_EQ(text.fillColor, c.fillColor);
        EXPECT_EQ(text.group, c.group);
        EXPECT_EQ(text.lineAlpha, c.lineAlpha);
        EXPECT_EQ(text.elevation, c.elevation);
        // The text's own fields check the size of the common part: one number too many or too few
        // would shift the string's length and with it x and y.
        EXPECT_EQ(text.x, 1);
        EXPECT_EQ(text.y, 2);

        // Written back at the same version: the same bytes, with 0x40 and
        // 0x80 gone where the version cannot carry them.
        CMemoryFile back(64, 64);
        ASSERT_TRUE(text.WriteFields(back, c.version, 0));
        Bytes expected = blob;
        // Finds the low byte of flags. It lies at offset 4, behind linkId, and at offset 8 once
        // auxValue stands between them; 1210 merely parts the rows 1207 and 1372. Version 1200 is
        // left out because it has no common part: byte 4 there is the letter of the text, and
        // masking it would spoil the expected bytes.
        if (c.version > 1200 && c.version < 1373)
            expected[c.version >= 1210 ? 8 : 4] &= 0x3F;
        EXPECT_EQ(Bytes(back.GetData(), back.GetData() + back.GetWrittenSize()), expected);
    }
}

// With 1 as the last argument a counted list stands between the common part and the kind's own
// fields. A count that is refused makes the whole read fail and leaves the list empty.
TEST(PlanRead, ValueListsComeOnlyWithFlagOne)
{
    struct Case {
        const char* name;
        Bytes list;
        bool ok;
        size_t values;
    } cases[] = {
        {"three values", Ints({3, 10, 20, 30}), true, 3},     {"none", Ints({0}), true, 0},
        {"count above 1024", Ints({1025}), false, 0},         {"negative count", Ints({-1}), false, 0},
        {"count beyond the blob", Ints({100, 10}), false, 0},
    };
    for (const Case& c : cases) {
        Bytes blob = CommonPart();
        Append(blob, c.list);
        // The point's six fields follow the list in every case. For the count of 100 they leave
        // only 28 bytes behind the count where 400 would be needed.
        Append(blob, Ints({1, 2, 3, 4, 5, 6}));
        CMemoryFile file(int64_t(blob.size()), 0);
        file.Write(blob.data(), blob.size());
        CPlanLayoutPoint point;
        EXPECT_EQ(point.ReadFields(file, kPlanSchemaVersion, 1), c.ok) << c.name;
        EXPECT_EQ(point.values.size(), c.values) << c.name;
        if (c.ok) {
            // x is the first number behind the list, so 1 shows that exactly the counted values
            // were taken. A refused list says nothing about x, so it is not checked then.
            EXPECT_EQ(point.x, 1) << c.name;
        }
    }
}

// Sensor fields read with flag 1 carry values and no zones.
TEST(PlanRead, SensorFieldWithFlagOneHasNoZones)
{
    Bytes blob = CommonPart();
    // A list of one value, 7. The blob ends after the four corners, without a zone count, and the
    // read must still succeed.
    Append(blob, Ints({1, 7}));
    Append(blob, Ints({0, 0, 10, 0, 10, 10, 0, 10}));
    CMemoryFile file(int64_t(blob.size()), 0);
    file.Write(blob.data(), blob.size());
    CPlanLayoutSensorField field;
    ASSERT_TRUE(field.ReadFields(file, kPlanSchemaVersion, 1));
    EXPECT_EQ(field.values, std::vector<int32_t>{7});
    EXPECT_EQ(field.GetZoneCount(), 0);
    EXPECT_TRUE(field.corners[2] == (CPlanPoint{10, 10}));
}

// Kind 5 (no class) and codes above 10 are passed over by their length;
// the entities after them and the trailer are still read.
TEST(PlanRead, UnknownKindsAreSkippedByTheirLength)
{
    Bytes strange = Ints({1, 2, 3});
    Str(strange, "x"); // 17 bytes: padded to 20
    // Six records, three of them known. 200 has an empty blob, so there is nothing to pass over
    // but its header, and 0xFFFFFFFF would turn into -1 if the kind were compared as a signed
    // number.
    const Bytes data = Floor({Record(0, Blob(Common(), PolygonFields({{0, 0}, {1, 0}, {1, 1}}))), Record(5, strange),
                              Record(1, Blob(Common(), TextFields("T", 1, 1))), Record(200, Bytes()),
                              Record(0xFFFFFFFFu, strange), Record(3, Blob(Common(), Ints({1, 2, 0, 0, 0, 0})))},
                             10, 20, 30);
    CPlanLayout floor;
    Wire w = Message(data);
    ASSERT_TRUE(floor.Load(*w, 0));
    // Unknown records take no place in the list: the text was the third record and is entity 1.
    ASSERT_EQ(floor.GetEntityCount(), 3);
    EXPECT_EQ(floor.GetEntity(0)->kind, kPlanKindPolygon);
    EXPECT_EQ(floor.GetEntity(1)->kind, kPlanKindText);
    EXPECT_EQ(floor.GetEntity(2)->kind, kPlanKindPoint);
    EXPECT_EQ(floor.baseZ, 10);
    EXPECT_EQ(floor.floorTag, 30);
    // 5 is the gap among the kinds and 11 the first code past the last one.
    EXPECT_EQ(floor.CreateEntity(5), nullptr);
    EXPECT_EQ(floor.CreateEntity(11), nullptr);
}

TEST(PlanRead, AnEmptyFloorStillReadsItsTrailer)
{
    CPlanLayout floor;
    // The negative base shows that the trailer's numbers are signed.
    Wire w = Message(Floor({}, -5, 250, 3));
    ASSERT_TRUE(floor.Load(*w, 0));
    EXPECT_EQ(floor.GetEntityCount(), 0);
    EXPECT_EQ(floor.baseZ, -5);
    EXPECT_EQ(floor.height, 250);
    EXPECT_EQ(floor.floorTag, 3);
    // With no entities the bounds are a rectangle of one unit, not one of size zero, so a caller
    // may divide by its width and height.
    EXPECT_TRUE(floor.GetBounds().IsEqual(CDXYRect(0, 0, 1, 1)));
}

// A blob of length 0 leaves every field at its default: the kinds that are
// valid that way stay, polygons, image polygons and walls are dropped, and
// the entities behind a dropped one move up.
TEST(PlanRead, EmptyBlobsKeepDefaultsAndDropWhatIsInvalid)
{
    std::vector<Bytes> records;
    // Every kind that has a class, in kind order. Kinds 0, 2 and 7 drop out, which leaves seven of
    // the ten.
    for (uint32_t kind : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 10u})
        records.push_back(Record(kind, Bytes()));
    CPlanLayout floor;
    Wire w = Message(Floor(records));
    ASSERT_TRUE(floor.Load(*w, 0));
    const int kept[] = {kPlanKindText,   kPlanKindPoint,    kPlanKindArc,        kPlanKindImage,
                        kPlanKindStairs, kPlanKindVideoMap, kPlanKindSensorField};
    ASSERT_EQ(floor.GetEntityCount(), int(std::size(kept)));
    for (int i = 0; i < floor.GetEntityCount(); ++i)
        EXPECT_EQ(floor.GetEntity(uint32_t(i))->kind, kept[i]) << i;
    // The arc was the fifth record. The polygon and the wall before it are gone, so it is entity
    // 2.
    auto* arc = static_cast<CPlanLayoutArc*>(floor.GetEntity(2));
    EXPECT_EQ(arc->radius, 50);
    EXPECT_EQ(arc->endAngle, 90);
    auto* stairs = static_cast<CPlanLayoutStairs*>(floor.GetEntity(4));
    // Stairs and video maps start from elevation 0, unlike a text, whose elevation without a
    // common part is 255.
    EXPECT_EQ(stairs->elevation, 0);
    EXPECT_EQ(stairs->GetStepTotal(), 15);
    EXPECT_EQ(stairs->GetFirstStep(), 1);
    EXPECT_EQ(stairs->GetLastStep(), 15);
    auto* map = static_cast<CPlanLayoutVideoMap*>(floor.GetEntity(5));
    EXPECT_EQ(map->group, kPlanGroupVideoMap);
    EXPECT_EQ(map->elevation, 0);
    // The default grid has 5 columns and 4 rows and is stored row by row, so the cell at column 1,
    // row 1 has index 1 x 5 + 1 = 6. Its v is 1 x 1000 / 3, cut to 333.
    EXPECT_EQ(map->columns, 5);
    EXPECT_EQ(map->rows, 4);
    EXPECT_EQ(map->cells[6].x, 275); // (1, 1): 1 x 900 / 4 + 50
    EXPECT_EQ(map->cells[6].v, 333);
    // Index 7 is one past the last kept entity; asking for it gives null and not an error.
    EXPECT_EQ(floor.GetEntity(7), nullptr);
}

TEST(PlanRead, APolygonOfTwoPointsIsDroppedAndTheTextMovesUp)
{
    CPlanLayout floor;
    Wire w = Message(Floor({Record(0, Blob(Common(), PolygonFields({{0, 0}, {5, 5}}))),
                            Record(1, Blob(Common(), TextFields("after", 3, 4)))}));
    ASSERT_TRUE(floor.Load(*w, 0));
    ASSERT_EQ(floor.GetEntityCount(), 1);
    EXPECT_EQ(floor.GetEntity(0)->kind, kPlanKindText);
    // The provider must follow the text to its new index. If it were kept under the record's
    // number, index 0 would give null and index 1 would still answer.
    EXPECT_NE(floor.GetEntityScreenCoordinateProvider(0), nullptr);
    EXPECT_EQ(floor.GetEntityScreenCoordinateProvider(1), nullptr);
    EXPECT_EQ(floor.GetEntityScreenCoordinateProvider(0xFFFFFFFFu), nullptr);
}

// Counts are checked against their limits and against the bytes of the
// blob before anything is allocated or read.
TEST(PlanRead, CountsBeyondTheirLimitsOrTheBlobEndTheKindsRead)
{
    // 2048 points are one too many and 2047 are the most a polygon may have, so the pair fixes the
    // limit from both sides.
    std::vector<CPlanPoint> many(2048);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {int32_t(i), int32_t(i * i % 97)};
    std::vector<CPlanPoint> most(many.begin(), many.end() - 1);

    // Claims 1000 points, which is within the limit, but carries only three: 24 bytes where 8000
    // are needed.
    Bytes shortPolygon;
    U32(shortPolygon, 1000);
    Append(shortPolygon, Ints({0, 0, 1, 0, 1, 1}));

    Bytes zones = Ints({0, 0, 1, 0, 1, 1, 0, 1});
    // As a signed number this count would be -1 and would slip under an upper limit. One whole
    // zone follows, and it must not be taken either.
    U32(zones, 0xFFFFFFFFu);
    Append(zones, Ints({1, 2, 3, 4, 5, 6}));

    Bytes bigGrid = Ints({0, 0, 10, 10, 129, 2});
    // A grid of 2 x 2 needs 20 numbers and 15 are there. The three whole cells are not kept: the
    // grid is taken complete or not at all.
    Bytes shortGrid = Ints({0, 0, 10, 10, 2, 2});
    Append(shortGrid, Ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

    Bytes longWall = Ints({0, 0});
    U32(longWall, 2048);

    CPlanLayout floor;
    // Of the seven records four stay: the polygon of 2047 points, the sensor field and both maps.
    // The polygon of 2048, the short one and the wall are left without usable contents and are
    // dropped.
    Wire w = Message(Floor({Record(0, Blob(Common(), PolygonFields(many))),
                            Record(0, Blob(Common(), PolygonFields(most))), Record(0, Blob(Common(), shortPolygon)),
                            Record(10, Blob(Common(), zones)), Record(9, Blob(Common(), bigGrid)),
                            Record(9, Blob(Common(), shortGrid)), Record(2, Blob(Common(), longWall))},
                           1, 2, 3));
    ASSERT_TRUE(floor.Load(*w, 0)) << "every record was whole; only their contents were refused";
    ASSERT_EQ(floor.GetEntityCount(), 4);
    EXPECT_EQ(static_cast<CPlanLayoutPolygon*>(floor.GetEntity(0))->points.size(), 2047u);
    auto* field = static_cast<CPlanLayoutSensorField*>(floor.GetEntity(1));
    EXPECT_EQ(field->GetZoneCount(), 0);
    // The corners stand before the zone count, so they were already read when the count was
    // refused.
    EXPECT_TRUE(field->corners[3] == (CPlanPoint{0, 1}));
    for (uint32_t i : {2u, 3u}) {
        auto* map = static_cast<CPlanLayoutVideoMap*>(floor.GetEntity(i));
        // A refused grid ends as 0 x 0 and does not fall back to the default 5 x 4. The rectangle
        // in front of it is kept.
        EXPECT_EQ(map->columns, 0) << i;
        EXPECT_EQ(map->rows, 0) << i;
        EXPECT_TRUE(map->cells.empty()) << i;
        EXPECT_TRUE(map->mapRect.IsEqual(CDXYRect(0, 0, 10, 10))) << i;
    }
    EXPECT_EQ(floor.floorTag, 3);
}

TEST(PlanRead, StringLengthsOfZeroOrAbove25000ReadAsEmpty)
{
    Bytes none = CommonPart();
    U32(none, 0);
    Append(none, Ints({7, 8, 0, 0}));
    Bytes huge = CommonPart();
    // Over the limit of 25000, so no text is taken, yet the claimed length is still passed over.
    // That runs beyond the 16 bytes left in the blob, and x stays 0.
    U32(huge, 30000); // the text is not there at all
    Append(huge, Ints({7, 8, 0, 0}));
    CPlanLayout floor;
    Wire w = Message(Floor({Record(1, none), Record(1, huge)}));
    ASSERT_TRUE(floor.Load(*w, 0));
    // Both texts stay, since a text is valid without a string or a position.
    ASSERT_EQ(floor.GetEntityCount(), 2);
    auto* a = static_cast<CPlanLayoutText*>(floor.GetEntity(0));
    EXPECT_TRUE(a->text.IsEmpty());
    EXPECT_EQ(a->x, 7);
    auto* b = static_cast<CPlanLayoutText*>(floor.GetEntity(1));
    EXPECT_TRUE(b->text.IsEmpty());
    EXPECT_EQ(b->x, 0) << "the fields behind the skipped text were not there";
}

// A blob that claims more bytes than the message holds ends the floor: the
// entities before it stay, the trailer keeps its old values.
TEST(PlanRead, ABlobLongerThanTheMessageEndsTheFloor)
{
    Bytes data;
    // The bytes are put together by hand, because the second record must state a length that does
    // not match its contents. The count says three, though only two records are begun.
    U32(data, 3);
    Append(data, Record(1, Blob(Common(), TextFields("kept", 1, 1))));
    U32(data, 0);    // polygon
    U32(data, 5000); // far more than follows
    Append(data, Ints({1, 2, 3, 4}));
    CPlanLayout floor;
    // Set to a value other than the default, so that a trailer read by mistake and one that was
    // reset would both show.
    floor.baseZ = 11;
    Wire w = Message(data);
    EXPECT_FALSE(floor.Load(*w, 0));
    // Unlike a refused count inside a blob, a blob that overruns the message also sets the
    // message's own error.
    EXPECT_NE(w->GetError(), 0);
    ASSERT_EQ(floor.GetEntityCount(), 1);
    EXPECT_EQ(floor.baseZ, 11);
    EXPECT_EQ(floor.height, 320);
    EXPECT_EQ(floor.floorTag, -1);
}

// Cut anywhere, a floor record loads what lies before the cut and never
// reads past it; only the whole record reads its trailer.
TEST(PlanRead, ARecordCutAtEveryOffset)
{
    const Bytes data = Floor(EveryKind(), 40, 300, 99);
    CPlanLayout whole;
    Wire full = Message(data);
    ASSERT_TRUE(whole.Load(*full, 0));
    // The cut stays below the full size, so the longest case lacks a single byte of the trailer,
    // and even that must make Load fail.
    for (size_t cut = 0; cut < data.size(); ++cut) {
        FakeHost host;
        CPlanLayout floor(&host);
        Wire w = Message(Bytes(data.begin(), data.begin() + long(cut)));
        EXPECT_FALSE(floor.Load(*w, 0)) << cut;
        EXPECT_LE(floor.GetEntityCount(), whole.GetEntityCount()) << cut;
        // Entities are only ever missing at the end. This index by index match holds because no
        // record in EveryKind is one that gets dropped.
        for (int i = 0; i < floor.GetEntityCount(); ++i)
            EXPECT_EQ(floor.GetEntity(uint32_t(i))->kind, whole.GetEntity(uint32_t(i))->kind) << cut;
        EXPECT_EQ(floor.floorTag, -1) << cut;
        EXPECT_LE(w->GetPosition(), int(cut)) << cut;
    }
}

TEST(PlanRead, ResourceKeysNeedThirtyTwoCharacters)
{
    uint8_t key[kPlanResourceKeyBytes] = {};
    // 31 digits, one short of a key.
    EXPECT_FALSE(ParsePlanResourceKey(CTQString("ABCDEF0123456789abcdef012345678"), key));
    // Taken in pairs, each read up to its first character that is not a hex digit: "zz" gives 0,
    // "0g" gives 0, "1x" gives 1 and "ay" gives 0x0A. What follows the 32nd character is ignored.
    ASSERT_TRUE(ParsePlanResourceKey(CTQString("00ff10zz0g1x2y3y4y5y6y7y8y9yayby--and more"), key));
    const uint8_t expected[kPlanResourceKeyBytes] = {0x00, 0xFF, 0x10, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB};
    EXPECT_EQ(Bytes(key, key + 16), Bytes(expected, expected + 16));
    // UTF-16 keys read the same.
    ASSERT_TRUE(ParsePlanResourceKey(CTQString(u"ABCDEF0123456789abcdef0123456789"), key));
    // The call before left 0x00 and 0x0B in these two bytes, so the values here can only come from
    // the UTF-16 text.
    EXPECT_EQ(key[0], 0xAB);
    EXPECT_EQ(key[15], 0x89);
}

} // namespace
