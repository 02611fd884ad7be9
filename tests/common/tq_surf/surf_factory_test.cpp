// Building surf trees from 20113/20114 records written byte by byte.
#include "surf_test_util.h"

#include <cstring>
#include <span>
#include <vector>

#include "support/test_controller.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_surf/surf_factory.h"

namespace {

// ---- Writing records --------------------------------------------------------

using Bytes = kestrel_test::RecordWriter;

// Type-word bits.
constexpr uint32_t kScale = 1u << 18;
// Adds three 32-bit rotations after the rectangles. The scale flag above adds four 16-bit values
// after those, and the style word comes last.
constexpr uint32_t kRotations = 1u << 19;
// Both rectangles are written with 32-bit values instead of 16-bit ones.
constexpr uint32_t kWide = 1u << 28;

// Packs the type into bits 0 to 7, the child count into bits 8 to 17 and alpha into bits 20 to 27,
// with flags in the rest. TypeWord(0, 2, 200) is 0x0C800200. Nothing is masked, so a count above
// 0x3FF would spill into the scale flag; 0x3FF itself says that the count follows in a word of its
// own.
uint32_t TypeWord(int type, uint32_t children, int alpha, uint32_t extra = 0)
{
    return uint32_t(type) | (children << 8) | (uint32_t(alpha) << 20) | extra;
}

// A plain record with 16-bit rectangles, the same in both layouts.
Bytes Record(uint32_t id, int type, uint32_t children, int x, int y, int dx, int dy, uint32_t style = 0,
             int alpha = 255)
{
    // 28 bytes: id 4, type word 4, two rectangles of 8 and the style 4. Several tests count
    // records by dividing by that size, so a change here must be carried over to them.
    Bytes b;
    b.U32(id).U32(TypeWord(type, children, alpha)).Rect16(x, y, dx, dy).Rect16(x, y, dx, dy).U32(style);
    return b;
}

// A received message (header and data) that the test keeps alive.
class Message {
public:
    // Puts the 8-byte header, first word, code and data length, before the data. CTQMSG works on a
    // span of m_frame, so the vector must not change size once the message exists.
    Message(uint16_t code, uint16_t firstWord, const Bytes& data)
    {
        Bytes frame;
        frame.U16(firstWord).U16(code).U32(uint32_t(data.Size())).Append(data);
        m_frame = frame.Data();
        m_msg = std::make_unique<CTQMSG>(std::span<uint8_t>(m_frame));
    }
    // The same message with its data cut to `length` bytes.
    Message(const Message& whole, size_t length)
    {
        // The header's length field, at offset 4, must be patched to match the shorter data, or
        // the message would claim bytes that its buffer does not have. length may be at most
        // DataSize().
        m_frame.assign(whole.m_frame.begin(), whole.m_frame.begin() + 8 + long(length));
        uint32_t len = uint32_t(length);
        std::memcpy(&m_frame[4], &len, 4);
        m_msg = std::make_unique<CTQMSG>(std::span<uint8_t>(m_frame));
    }
    CTQMSG* operator->() { return m_msg.get(); }
    CTQMSG* get() { return m_msg.get(); }
    size_t DataSize() const { return m_frame.size() - 8; }

private:
    // Declared before m_msg so that it is destroyed after it; the message refers to these bytes.
    std::vector<uint8_t> m_frame;
    std::unique_ptr<CTQMSG> m_msg;
};

// ---- Test classes ------------------------------------------------------------

// Stands in for a widget class: reads a one-word type part and keeps the
// record flags it was given.
class CTaggedSurf : public CSurf {
public:
    CTaggedSurf(CSurf* parent, uint32_t id, const CTQRect& r0, const CTQRect& r1, int type)
        : CSurf(parent, id, r0, r1, type)
    {}
    // Must read exactly its type part. The next record starts right where this stops, so one word
    // more or less would throw off the rest of the message.
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override
    {
        m_flags = flags;
        m_tag = msg->GetU32();
    }
    static CSurf* Create(CSurf* parent, uint32_t id, const CTQRect& r0, const CTQRect& r1, int type)
    {
        return new CTaggedSurf(parent, id, r0, r1, type);
    }
    // Starts at a value that the flags in the tests do not take, so a surf whose type part was not
    // read can be told from one that was.
    uint32_t m_flags = 0xFF;
    uint32_t m_tag = 0;
};

// A class that reads only the common record.
CSurf* CreatePlain(CSurf* parent, uint32_t id, const CTQRect& r0, const CTQRect& r1, int type)
{
    return new CSurf(parent, id, r0, r1, type);
}

// A parent with a private child type (13), as a button bar makes its buttons.
class CBarSurf : public CSurf {
public:
    using CSurf::CSurf;
    // A null result for any other type tells the factory that this parent cannot make the child,
    // and building stops there.
    CSurf* CreateChild(int type, uint32_t id, const CTQRect& r0, const CTQRect& r1) override
    {
        if (type != 13)
            return nullptr;
        return new CSurf(this, id, r0, r1, 13);
    }
};

constexpr int kPlainType = 1;  // a rectangle code
constexpr int kTaggedType = 7; // reads a u32 type part

// Registers the classes that the records name. The type table outlives the test, so TearDown
// clears the same codes; otherwise a later test that expects a code to have no class could fail.
class SurfFactoryTest : public SurfFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RegisterSurfType(kPlainType, CreatePlain));
        ASSERT_TRUE(RegisterSurfType(41, CreatePlain));
        ASSERT_TRUE(RegisterSurfType(kTaggedType, CTaggedSurf::Create));
    }
    void TearDown() override
    {
        RegisterSurfType(kPlainType, nullptr);
        RegisterSurfType(41, nullptr);
        RegisterSurfType(kTaggedType, nullptr);
        root.ProcessGarbage();
    }
    // One item: parent id, then the record tree.
    static Bytes Item(uint32_t parentId, const Bytes& tree)
    {
        Bytes b;
        b.U32(parentId).Append(tree);
        return b;
    }
    // Counts the surf itself and everything below it, so s must not be null and a single surf
    // gives 1.
    static int CountSubtree(CSurf* s)
    {
        int n = 1;
        for (CSurf* c = s->GetFirstChild(); c; c = c->GetNextSibling())
            n += CountSubtree(c);
        return n;
    }
};

// Codes 0 to 72 have names and 73 is the first without one. The route says who builds a type: the
// base class, the parent through CreateChild, or a registered function.
TEST_F(SurfFactoryTest, TypeTableAndRegistration)
{
    EXPECT_STREQ(GetSurfTypeName(0), "CSurf");
    EXPECT_STREQ(GetSurfTypeName(39), "CSurfRect");
    EXPECT_STREQ(GetSurfTypeName(72), "CSurfFlip");
    EXPECT_STREQ(GetSurfTypeName(73), "");
    EXPECT_EQ(GetSurfTypeRoute(0), SURF_TYPE_BASE);
    for (int code : {11, 13, 16, 33, 34, 35, 38, 40})
        EXPECT_EQ(GetSurfTypeRoute(code), SURF_TYPE_CREATE_CHILD) << code;
    EXPECT_EQ(GetSurfTypeRoute(-1), -1);
    EXPECT_EQ(GetSurfTypeRoute(255), -1);
    // Only class codes take a constructor function.
    for (int code : {-1, 0, 13, 73, 255})
        EXPECT_FALSE(RegisterSurfType(code, CreatePlain)) << code;
    EXPECT_EQ(GetSurfTypeCreator(kTaggedType), &CTaggedSurf::Create);
    EXPECT_EQ(GetSurfTypeCreator(2), nullptr);
}

// One page with two children, which between them use each optional part of a record. Reading goes
// depth first, each surf followed by its children.
TEST_F(SurfFactoryTest, BuildsATreeFromOneRecordOfEachForm)
{
    CSurf* holder = Add(&root, 0x50);
    Bytes tree;
    // Page: type 0, two children, alpha 200, 16-bit rectangles with
    // negative values, style 0x400.
    tree.U32(0x100).U32(TypeWord(0, 2, 200)).Rect16(-5, 10, 300, 200).Rect16(7, -8, 150, 100).U32(0x400);
    // Child 1: tagged class, 32-bit rectangles (flags 0x9: bit 28 and 31),
    // type part u32 0xCAFE.
    tree.U32(0x101).U32(TypeWord(kTaggedType, 0, 255, kWide | 0x80000000u));
    // The tag comes after the style, the end of the common record. The flags the class receives
    // are the top four bits of the type word: bits 28 and 31 give 1 + 8 = 9.
    tree.Rect32(100000, -200000, 40, 30).Rect32(1, 2, 3, 4).U32(0).U32(0xCAFE);
    // Child 2: rotations and scale.
    tree.U32(0x102).U32(TypeWord(kPlainType, 0, 0, kRotations | kScale)).Rect16(1, 1, 10, 10).Rect16(2, 2, 20, 20);
    // Rotations are signed 32-bit and the scale values signed 16-bit. The negative ones here, -30
    // and -7, would come back as large positive numbers if the sign were lost.
    tree.U32(uint32_t(-30)).U32(45).U32(90);
    tree.U16(uint16_t(-7)).U16(3).U16(1500).U16(500);
    tree.U32(0x2000);
    Message msg(20114, 0, Item(0x50, tree));

    EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    // Read to the last byte: a part skipped or read twice would leave the position elsewhere even
    // if the surfs looked right.
    EXPECT_EQ(msg->GetPosition(), msg->GetLength());
    EXPECT_TRUE(root.GetState() & 0x1000000);

    CSurf* page = root.FindSurf(0x100);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetParent(), holder);
    EXPECT_EQ(page->GetTypeCode(), 0);
    EXPECT_EQ(page->GetAlpha(), 200);
    EXPECT_EQ(page->GetStyle(), 0x400u);
    EXPECT_RECT(page->GetRect(0), -5, 10, 300, 200);
    EXPECT_RECT(page->GetRect(1), 7, -8, 150, 100);
    // A record without a scale part gets this rectangle, with 1000 as full size.
    EXPECT_RECT(page->GetScaleRect(), 0, 0, 1000, 1000);
    EXPECT_EQ(ChildIds(page), (std::vector<uint32_t>{0x101, 0x102}));

    auto* tagged = dynamic_cast<CTaggedSurf*>(root.FindSurf(0x101));
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(tagged->GetTypeCode(), kTaggedType);
    EXPECT_RECT(tagged->GetRect(0), 100000, -200000, 40, 30);
    EXPECT_RECT(tagged->GetRect(1), 1, 2, 3, 4);
    EXPECT_EQ(tagged->m_tag, 0xCAFEu);
    EXPECT_EQ(tagged->m_flags, 0x9u);

    CSurf* turned = root.FindSurf(0x102);
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->GetAlpha(), 0);
    // The record holds one set of rotations, and both layouts get it.
    for (int layout : {0, 1}) {
        EXPECT_EQ(turned->GetLayoutRotation(0, layout), -30);
        EXPECT_EQ(turned->GetLayoutRotation(1, layout), 45);
        EXPECT_EQ(turned->GetLayoutRotation(2, layout), 90);
    }
    EXPECT_RECT(turned->GetScaleRect(), -7, 3, 1500, 500);
    EXPECT_TRUE(turned->GetState() & 0x2000);
    EXPECT_EQ(turned->GetStyle(), 0x2000u);
}

// The 10-bit count field is full at 0x3FF, so that value means the real count, here 2, stands in
// the next word, before the rectangles. Taken as a plain count it would ask for 1023 children and
// misread the rectangles.
TEST_F(SurfFactoryTest, ChildCountOf0x3FFReadsAWordAfterTheTypeWord)
{
    Bytes tree;
    tree.U32(0x100).U32(TypeWord(0, 0x3FF, 255)).U32(2).Rect16(0, 0, 10, 10).Rect16(0, 0, 10, 10).U32(0);
    tree.Append(Record(0x101, 0, 0, 0, 0, 1, 1)).Append(Record(0x102, 0, 0, 0, 0, 1, 1));
    tree.Append(Record(0x103, 0, 0, 0, 0, 1, 1)); // a second item's worth, after the tree
    Message msg(20114, 0, Item(0, tree));
    EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    EXPECT_EQ(ChildIds(root.FindSurf(0x100)), (std::vector<uint32_t>{0x101, 0x102}));
    // One record of 28 bytes. The first word allows a single item, so the bytes after its tree are
    // left alone and the result is still 1.
    EXPECT_EQ(msg->GetRemaining(), 28); // the trailing record is not part of the item
}

// A scale of 0, 0, 1000, 1000 equals the default, so its presence alone must not set state bit
// 0x2000, which the scaled surf in the test above has.
TEST_F(SurfFactoryTest, IdentityScaleLeavesTheSurfUntransformed)
{
    Bytes tree;
    tree.U32(0x100).U32(TypeWord(0, 0, 255, kScale)).Rect16(0, 0, 10, 10).Rect16(0, 0, 10, 10);
    tree.U16(0).U16(0).U16(1000).U16(1000).U32(0);
    Message msg(20114, 0, Item(0, tree));
    EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    CSurf* s = root.FindSurf(0x100);
    ASSERT_NE(s, nullptr);
    EXPECT_RECT(s->GetScaleRect(), 0, 0, 1000, 1000);
    EXPECT_FALSE(s->GetState() & 0x2000);
}

// Children are kept from bottom to top. linkFirst puts each new tree before the existing children,
// so 1 becomes 0x10, 1 and then 0x20, 0x10, 1, the reverse of the record order.
TEST_F(SurfFactoryTest, LinkOrderOf20113And20114)
{
    struct Case {
        uint16_t code;
        int linkFirst;
        std::vector<uint32_t> expected;
    } cases[] = {
        // 20114: on top of the existing child, in record order.
        {20114, 0, {1, 0x10, 0x20}},
        // 20113: below it; the second tree ends below the first.
        {20113, 1, {0x20, 0x10, 1}},
    };
    for (const Case& c : cases) {
        CSurf* parent = Add(&root, 0x77);
        Add(parent, 1);
        Bytes data = Item(0x77, Record(0x10, 0, 0, 0, 0, 5, 5));
        data.Append(Item(0x77, Record(0x20, 0, 0, 0, 0, 5, 5)));
        Message msg(c.code, 1, data); // first word 1: two items
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), c.linkFirst), 1);
        EXPECT_EQ(ChildIds(parent), c.expected) << c.code;
        // The next case uses the same parent id again and must not find this one.
        delete root.RemoveChild(parent);
    }
}

// Three items, the second with an unknown parent. The third has a valid one but is not reached,
// because the message ends at the first failure. The first stays, as nothing is rolled back.
TEST_F(SurfFactoryTest, MissingParentEndsTheMessage)
{
    Bytes data = Item(0, Record(0x10, 0, 0, 0, 0, 5, 5));
    data.Append(Item(0xDEAD, Record(0x20, 0, 0, 0, 0, 5, 5)));
    data.Append(Item(0, Record(0x30, 0, 0, 0, 0, 5, 5)));
    Message msg(20114, 2, data);
    EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 0);
    // What was linked stays, but the message did not complete: the tree is
    // not marked as changed.
    EXPECT_EQ(ChildIds(&root), (std::vector<uint32_t>{0x10}));
    EXPECT_FALSE(root.GetState() & 0x1000000);
}

TEST_F(SurfFactoryTest, FirstWordIsASignedItemCountLessOne)
{
    // A whole item follows, but 0xFFFF (and any other negative word) holds
    // none: nothing is read, built or marked.
    Bytes data = Item(0, Record(0x10, 0, 0, 0, 0, 5, 5));
    // Read as signed, 0xFFFF is -1, so -1 + 1 = 0 items, and 0x8000 is -32768. Having nothing to
    // do counts as success, hence the result 1 with the position still at 0. Read as unsigned,
    // 0xFFFF would ask for 65536 items.
    for (uint16_t firstWord : {uint16_t(0xFFFF), uint16_t(0x8000)}) {
        Message msg(20114, firstWord, data);
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1) << firstWord;
        EXPECT_EQ(msg->GetPosition(), 0) << firstWord;
        EXPECT_EQ(root.FindSurf(0x10), nullptr) << firstWord;
        EXPECT_FALSE(root.GetState() & 0x1000000) << firstWord;
    }
    Message one(20114, 0, data);
    EXPECT_EQ(AddSurfTrees(&root, one.get(), 0), 1);
    EXPECT_NE(root.FindSurf(0x10), nullptr);
    EXPECT_TRUE(root.GetState() & 0x1000000);
}

// A repeated id is reported but does not stop the build. A tree's first record is compared with
// its new parent and what is below that, and a child with the surf it goes under, so equal ids in
// separate branches pass without a report.
TEST_F(SurfFactoryTest, DuplicateIdsUnderTheParentAreReportedAndStillBuilt)
{
    CSurf* a = Add(&root, 0xA);
    Add(a, 0x5);
    CSurf* elsewhere = Add(&root, 0xB);
    Add(elsewhere, 0x6);

    // The trees pile up under the same parent from case to case, so each case uses ids that the
    // earlier ones did not leave there.
    struct Case {
        const char* what;
        Bytes tree;
        unsigned long reports;
    } cases[] = {
        {"id under the parent", Record(0x5, 0, 0, 0, 0, 1, 1), 1},
        {"the parent's own id", Record(0xA, 0, 0, 0, 0, 1, 1), 1},
        {"id elsewhere in the tree", Record(0x6, 0, 0, 0, 0, 1, 1), 0},
        {"child repeats its new parent's id", Record(0x300, 0, 1, 0, 0, 1, 1).Append(Record(0x300, 0, 0, 0, 0, 1, 1)),
         1},
        {"two siblings alike",
         Record(0x400, 0, 2, 0, 0, 1, 1)
             .Append(Record(0x401, 0, 0, 0, 0, 1, 1))
             .Append(Record(0x401, 0, 0, 0, 0, 1, 1)),
         1},
        {"cousins alike (not under one new parent)",
         Record(0x500, 0, 2, 0, 0, 1, 1)
             .Append(Record(0x501, 0, 1, 0, 0, 1, 1))
             .Append(Record(0x600, 0, 0, 0, 0, 1, 1))
             .Append(Record(0x502, 0, 1, 0, 0, 1, 1))
             .Append(Record(0x600, 0, 0, 0, 0, 1, 1)),
         0},
    };
    for (Case& c : cases) {
        int before = CountSubtree(a);
        Message msg(20114, 0, Item(0xA, c.tree));
        // Made just before the call, so it counts only the reports of this build.
        ReportCounter reports;
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1) << c.what;
        EXPECT_EQ(reports.Count(), c.reports) << c.what;
        // At 28 bytes a record, the size gives the number of surfs that must have been added,
        // duplicates included.
        EXPECT_EQ(CountSubtree(a), before + int(c.tree.Size() / 28)) << c.what;
    }
}

// Style 8 makes a surf a cache root and 0x100000 an atlas root. New surfs take both from their
// parent as they are built, unless their own style breaks the chain.
TEST_F(SurfFactoryTest, CacheAndAtlasRootsAreInherited)
{
    CSurf* cache = Add(&root, 0xC);
    cache->SetStyle(8);
    CSurf* atlas = Add(cache, 0xA);
    atlas->SetStyle(0x100000);
    // These two surfs do not come from a record, so the link that the new ones should inherit is
    // set by hand.
    atlas->SetCacheRoot(cache);

    Bytes tree = Record(0x10, 0, 3, 0, 0, 10, 10);
    tree.Append(Record(0x11, 0, 0, 0, 0, 1, 1));              // inherits both
    tree.Append(Record(0x12, 0, 0, 0, 0, 1, 1, 0x80000000u)); // scroll offset: no atlas
    tree.Append(Record(0x13, 0, 0, 0, 0, 1, 1, 8));           // its own cache root
    Message msg(20114, 0, Item(0xA, tree));
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);

    struct {
        uint32_t id;
        CSurf* cacheRoot;
        CSurf* atlasRoot;
    } expected[] = {
        {0x10, cache, atlas},
        {0x11, cache, atlas},
        {0x12, cache, nullptr},
        {0x13, root.FindSurf(0x13), nullptr},
    };
    for (const auto& e : expected) {
        CSurf* s = root.FindSurf(e.id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetCacheRoot(), e.cacheRoot) << std::hex << e.id;
        EXPECT_EQ(s->GetAtlasRoot(), e.atlasRoot) << std::hex << e.id;
    }
}

// A type that cannot be built ends the message, since without its class the length of its type
// part is unknown and the next record cannot be found.
TEST_F(SurfFactoryTest, TypeCodesNothingBuildsEndTheMessage)
{
    CSurf* bar = new CBarSurf(&root, 0xBA, CTQRect(), CTQRect(), 12);
    root.AppendChild(bar);
    CSurf* plain = Add(&root, 0xB0);

    struct Case {
        const char* what;
        uint32_t parent;
        int type;
        bool built;
    } cases[] = {
        {"private type under its parent", 0xBA, 13, true},
        {"private type under another parent", 0xB0, 13, false},
        {"no class makes 11", 0xBA, 11, false},
        {"class not registered", 0xB0, 2, false},
        {"beyond the table", 0xB0, 200, false},
    };
    uint32_t id = 0x1000;
    for (const Case& c : cases) {
        // Raised before use, so the first case has id 0x1001, the one looked up after the loop.
        ++id;
        // Two records under the parent: the first one's type is tested,
        // the second would be plain.
        Bytes data = Item(c.parent, Record(id, c.type, 0, 0, 0, 1, 1));
        // First word 1 means two items. The second is plain and would build by itself, so its
        // absence shows that reading stopped at the first.
        Message msg(20114, 1, data.Append(Item(c.parent, Record(id + 0x100, 0, 0, 0, 0, 1, 1))));
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), c.built ? 1 : 0) << c.what;
        EXPECT_EQ(root.FindSurf(id) != nullptr, c.built) << c.what;
        EXPECT_EQ(root.FindSurf(id + 0x100) != nullptr, c.built) << c.what;
    }
    EXPECT_EQ(root.FindSurf(0x1001)->GetParent(), bar);
    // The failing cases aimed at this parent must leave nothing under it, not even a surf half
    // built.
    EXPECT_EQ(plain->GetFirstChild(), nullptr);

    // Within a tree: the children read before stay linked, the rest of the
    // message is not read.
    Bytes tree = Record(0x2000, 0, 3, 0, 0, 1, 1);
    tree.Append(Record(0x2001, 0, 0, 0, 0, 1, 1));
    // No class is registered for type 5. The page and 0x2001 are linked by then and stay, while
    // 0x2003 is not reached.
    tree.Append(Record(0x2002, 5, 0, 0, 0, 1, 1));
    tree.Append(Record(0x2003, 0, 0, 0, 0, 1, 1));
    Message msg(20114, 0, Item(0, tree));
    EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 0);
    CSurf* page = root.FindSurf(0x2000);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ChildIds(page), (std::vector<uint32_t>{0x2001}));
}

// A count is checked against the bytes left before anything is built for it. Two records of 28
// bytes follow, so 56 / 28 = 2 children are possible and 3 are refused.
TEST_F(SurfFactoryTest, AbsurdChildCountsAreRefused)
{
    struct Case {
        const char* what;
        uint32_t count;
        int records; // records that follow
        bool built;
    } cases[] = {
        {"the whole 32-bit range", 0xFFFFFFFFu, 2, false},
        {"one more than the bytes allow", 3, 2, false},
        {"exactly what the bytes allow", 2, 2, true},
    };
    uint32_t id = 0x100;
    for (const Case& c : cases) {
        ++id;
        Bytes tree;
        tree.U32(id).U32(TypeWord(0, 0x3FF, 255)).U32(c.count).Rect16(0, 0, 1, 1).Rect16(0, 0, 1, 1).U32(0);
        // Multiplying by 16 keeps the children's ids, such as 0x1010 and 0x1011, apart from the
        // parents' 0x101 to 0x103.
        for (int i = 0; i < c.records; ++i)
            tree.Append(Record(id * 16 + i, 0, 0, 0, 0, 1, 1));
        Message msg(20114, 0, Item(0, tree));
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), c.built ? 1 : 0) << c.what;
        // The surf with the bad count is missing too, unlike the failures further down a tree,
        // which leave the outer surfs in place.
        EXPECT_EQ(root.FindSurf(id) != nullptr, c.built) << c.what;
    }
}

// Building goes one level deeper for each nested child, so the depth has to be limited whatever
// the message holds. What fits is kept, and the call returns 0.
TEST_F(SurfFactoryTest, NestingStopsAtTheDepthLimit)
{
    // 100 records, each the only child of the one before.
    Bytes tree;
    for (uint32_t i = 0; i < 100; ++i)
        tree.Append(Record(0x1000 + i, 0, i < 99 ? 1 : 0, 0, 0, 1, 1));
    Message msg(20114, 0, Item(0, tree));
    EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 0);
    int depth = 0;
    // Each surf in the chain has one child, so following first children measures the depth. The
    // root is not counted.
    for (CSurf* s = root.GetFirstChild(); s; s = s->GetFirstChild())
        ++depth;
    EXPECT_EQ(depth, kMaxSurfDepth);

    // The limit counts from the root: under a surf at depth 63 one more
    // level fits, two do not.
    CSurf* deep = root.FindSurf(0x1000 + kMaxSurfDepth - 2);
    ASSERT_NE(deep, nullptr);
    Message one(20114, 0, Item(deep->GetId(), Record(0x9000, 0, 0, 0, 0, 1, 1)));
    EXPECT_EQ(AddSurfTrees(&root, one.get(), 0), 1);
    Message two(20114, 0,
                Item(deep->GetId(), Record(0x9001, 0, 1, 0, 0, 1, 1).Append(Record(0x9002, 0, 0, 0, 0, 1, 1))));
    EXPECT_EQ(AddSurfTrees(&root, two.get(), 0), 0);
    // The first record takes the last free level and stays; only its child is refused.
    EXPECT_NE(root.FindSurf(0x9001), nullptr);
    EXPECT_EQ(root.FindSurf(0x9002), nullptr);
}

// Cuts the message at each byte, so the end falls inside every kind of field once. Each cut must
// fail, stay within the data and leave fewer surfs than the whole message holds.
TEST_F(SurfFactoryTest, EveryCutOfAValidMessageIsSafe)
{
    // Page with a plain child, a tagged child (type part) and a rotated,
    // scaled grandchild under a 0x3FF count.
    Bytes tree;
    tree.U32(0x100).U32(TypeWord(0, 0x3FF, 255)).U32(2).Rect16(0, 0, 100, 100).Rect16(0, 0, 100, 100).U32(0);
    tree.U32(0x101).U32(TypeWord(kTaggedType, 1, 255, kWide)).Rect32(1, 2, 3, 4).Rect32(5, 6, 7, 8).U32(0).U32(77);
    tree.U32(0x102).U32(TypeWord(kPlainType, 0, 255, kRotations | kScale)).Rect16(0, 0, 1, 1).Rect16(0, 0, 1, 1);
    tree.U32(1).U32(2).U32(3).U16(0).U16(0).U16(900).U16(900).U32(0);
    tree.Append(Record(0x103, kPlainType, 0, 0, 0, 1, 1));
    Message whole(20114, 0, Item(0, tree));
    const int kSurfs = 4;

    // Stops one short of the full length, which must succeed and is checked after the loop.
    for (size_t length = 0; length < whole.DataSize(); ++length) {
        Message cut(whole, length);
        EXPECT_EQ(AddSurfTrees(&root, cut.get(), 0), 0) << length;
        EXPECT_LE(cut->GetPosition(), cut->GetLength());
        CSurf* page = root.FindSurf(0x100);
        // The page itself may be missing when the cut comes early, and that counts as no surfs.
        EXPECT_LT(page ? CountSubtree(page) : 0, kSurfs) << length;
        // A surf cut short in its type part is never linked.
        CSurf* tagged = root.FindSurf(0x101);
        // The type part is read before the surf is linked, so one found in the tree must have its
        // tag complete. The cast holds because type 7 is made only by CTaggedSurf::Create here.
        if (tagged) {
            EXPECT_EQ(static_cast<CTaggedSurf*>(tagged)->m_tag, 77u) << length;
        }
        // The next cut uses the same ids, and surfs left from this one would be found in its
        // place.
        root.DeleteChildren();
        root.ProcessGarbage();
    }
    // Built by the same cutting constructor but with nothing removed, which shows that the
    // failures above came from the missing bytes and not from the way the copies are made.
    Message full(whole, whole.DataSize());
    EXPECT_EQ(AddSurfTrees(&root, full.get(), 0), 1);
    EXPECT_EQ(CountSubtree(root.FindSurf(0x100)), kSurfs);
}

} // namespace
