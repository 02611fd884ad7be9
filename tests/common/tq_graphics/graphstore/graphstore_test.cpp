// The image store: its messages, the table rules (replacing, variants,
// full tables), the resource cache files it writes and reads, primitives
// and ECF2, built-in images, and drawing while the controller changes the
// table.
#include "common/tq_graphics/graphstore/store_fixture.h"

#include <atomic>
#include <thread>

#include "common/tq_graphics/ecf_builder.h"
#include "common/tq_graphics/image_files.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/graphstore/resources.h"

namespace {

// Returns the stored 32-bit value. The caller must pass a position inside the image, as nothing is
// checked here, and must keep the image alive during the call.
uint32_t PixelAt(CDIBDC32* image, int x, int y)
{
    CTQDibDC* dib = image->GetDIB();
    // The stride is used as an index into 32-bit pixels, so it counts pixels and not bytes.
    return dib->GetBits()[size_t(y) * size_t(dib->GetStride()) + size_t(x)];
}

TEST_F(StoreTest, AddedImageKeepsIdFlagsAndPosition)
{
    // 6 x 4, visible only at columns 1-3 of rows 1-2.
    std::vector<uint32_t> pixels(24, 0);
    // Row y starts at index y x 6, so columns 1 to 3 of rows 1 and 2 fill indices 7 to 9 and 13 to
    // 15. The other 18 pixels stay fully transparent.
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 3; ++x)
            pixels[size_t(y * 6 + x)] = 0xFF0000FFu;
    const auto png = kestrel_test::EncodeRGBAPng(6, 4, pixels);
    Send(CGraphicStore::kAddImage, AddData(0x1234, kImageFlagPosition | kImageFlagHitMask, 0, png, nullptr, 5, -3));
    CDIBDC32* image = store.GetItem(0x1234);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFlags(), kImageFlagPosition | kImageFlagHitMask);
    EXPECT_EQ(image->GetX(), 5);
    EXPECT_EQ(image->GetY(), -3);
    EXPECT_EQ(image->GetWidth(), 6);
    EXPECT_EQ(image->GetHeight(), 4);
    // Left 1, top 1, 3 wide and 2 high: the box of the six visible pixels, not the image's own 6 x
    // 4.
    EXPECT_TRUE(image->GetOpaqueBounds().IsEqual(CTQRect(1, 1, 3, 2)));
    EXPECT_EQ(image->GetSpanCount(), 4);
    // Both probes lie in row 1, which has visible pixels, so the answer has to come from the
    // column and not merely from the row.
    EXPECT_FALSE(image->HitTest(0, 1));
    EXPECT_TRUE(image->HitTest(2, 1));

    // Without flag 0x4 no hit mask; without 0x1 the position is 0, 0.
    Send(CGraphicStore::kAddImage, AddData(0x99, 0, 0, png));
    image = store.GetItem(0x99);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetSpanCount(), 0);
    EXPECT_EQ(image->GetX(), 0);
}

TEST_F(StoreTest, PremultipliedPixels)
{
    AddPng(1, 2, 2, 0x80326364u); // (100, 99, 50, 128)
    CDIBDC32* image = store.GetItem(1);
    ASSERT_NE(image, nullptr);
    // Red 100 gives 50 (0x32), green 99 gives 49.5, cut to 49 (0x31), and blue 50 gives 25 (0x19).
    // The alpha 0x80 is kept.
    EXPECT_EQ(PixelAt(image, 1, 1), 0x80193132u); // colour x 128 / 256
}

// An add with an id already stored replaces the image, whatever becomes of
// the new one.
TEST_F(StoreTest, AddOutcomes)
{
    const auto png = kestrel_test::SolidRGBAPng(4, 4, 0xFFFFFFFFu);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool added;
    } cases[] = {
        {"a PNG", AddData(7, 0, 0, png), true},
        {"a GIF", AddData(7, 0, kImageFormatGIF, imagefiles::ReadFile(imagefiles::ImageDir() + "/two_colours.gif")),
         true},
        {"an ECF1 image", AddData(7, 0, kImageFormatECF1, SolidECF(3, 2, 0xFF00FF00u)), true},
        {"data that does not decode", AddData(7, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}), false},
        {"a GIF that is not one", AddData(7, 0, kImageFormatGIF, png), false},
        {"size 0", StoreMessage().U32(7).U32(0).U32(0).U32(0).Data(), false},
        {"a negative size", StoreMessage().U32(7).U32(0).U32(0).U32(0xFFFFFFFFu).Bytes(png).Data(), false},
        {"a size beyond the bytes sent",
         StoreMessage().U32(7).U32(0).U32(0).U32(uint32_t(png.size() + 1)).Bytes(png).Data(), false},
        {"a size beyond the record limit", StoreMessage().U32(7).U32(0).U32(0).U32(2000000).Bytes(png).Data(), false},
    };
    for (const Case& c : cases) {
        // Every round starts with an 8 x 8 image under id 7. None of the replacements may be 8
        // wide, since the width is what tells new from old below.
        AddPng(7, 8, 8);
        CDIBDC32* old = store.GetItem(7);
        ASSERT_NE(old, nullptr);
        ASSERT_EQ(old->GetWidth(), 8);
        // Cleared after AddPng, because that call itself replaces the image a successful earlier
        // round left and would add another 7 to the list.
        host.releasedIds.clear();
        Send(CGraphicStore::kAddImage, c.data);
        CDIBDC32* now = store.GetItem(7);
        EXPECT_EQ(now != nullptr, c.added) << c.name;
        // When the new data is refused the count is 0, not 1: the old image is gone by then and is
        // not put back.
        EXPECT_EQ(store.GetImageCount(), c.added ? 1 : 0) << c.name;
        EXPECT_EQ(host.releasedIds, std::vector<uint32_t>{7}) << c.name << ": the old image goes";
        if (now != nullptr) {
            // The width is compared and not the pointer: the old image may have been freed, and
            // its address may be used again for the new one.
            EXPECT_NE(now->GetWidth(), 8) << c.name;
        }
    }
}

TEST_F(StoreTest, ReplacingAnIdTakesItsVariantsAndTellsTheSurfs)
{
    AddPng(7, 256, 128);
    AddPng(8, 16, 16);
    // Asking for 64 makes a scaled copy that takes a table entry of its own, hence three entries:
    // 7, 8 and the variant of 7.
    ASSERT_NE(store.GetItem(7, 64), nullptr);
    ASSERT_EQ(store.GetImageCount(), 3);
    const int changesBefore = host.changes;
    AddPng(7, 32, 32);
    EXPECT_EQ(store.GetImageCount(), 2);
    // One entry for the image as sent and one for its variant, which carries the same id.
    EXPECT_EQ(host.releasedIds, (std::vector<uint32_t>{7, 7}));
    EXPECT_GT(host.changes, changesBefore);
    // Arrival order: 8 first, then the new 7.
    EXPECT_EQ(store.GetImageAt(0)->GetId(), 8u);
    EXPECT_EQ(store.GetImageAt(1)->GetId(), 7u);
    // A new id replaces nothing and tells nobody.
    const int changes = host.changes;
    AddPng(9, 4, 4);
    // Compared exactly, while the replacement above is only required to report some change.
    EXPECT_EQ(host.changes, changes);
}

TEST_F(StoreTest, SizeVariants)
{
    AddPng(1, 256, 128);
    AddPng(2, 100, 200);
    struct Case {
        uint32_t id;
        int size;
        int width, height;
        bool variant;
    } cases[] = {
        {1, 64, 64, 32, true},     {1, 0, 256, 128, false}, {1, 300, 256, 128, false},
        {1, 256, 256, 128, false}, {2, 50, 25, 50, true},   {2, 16, 8, 16, true},
    };
    // The longer side is brought to the size asked for and the other follows: 256 x 128 at 64
    // gives 64 x 32, 100 x 200 at 50 gives 25 x 50. A size of 0, or one not below the longer side,
    // gives the image as sent, so nothing is enlarged.
    for (const Case& c : cases) {
        CDIBDC32* image = store.GetItem(c.id, c.size);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), c.width) << c.id << " at " << c.size;
        EXPECT_EQ(image->GetHeight(), c.height) << c.id << " at " << c.size;
        EXPECT_EQ(image->GetId(), c.id);
        // A variant keeps the id of its source; the size variant is what tells the two apart, and
        // it is 0 for the image as sent.
        EXPECT_EQ(image->GetSizeVariant(), c.variant ? c.size : 0) << c.id << " at " << c.size;
        // Asked again: the same object, not a second variant.
        const int count = store.GetImageCount();
        EXPECT_EQ(store.GetItem(c.id, c.size), image);
        EXPECT_EQ(store.GetImageCount(), count);
    }
    // Two images as sent, plus the variants 64 of id 1 and 50 and 16 of id 2. Deleting id 2 takes
    // three of the five.
    EXPECT_EQ(store.GetImageCount(), 5);
    // Deleting the id takes its variants with it.
    Send(CGraphicStore::kDeleteImage, IdData(2));
    EXPECT_EQ(store.GetImageCount(), 2);
    // With the source gone there is nothing to scale, and the variant made earlier must not be
    // found either.
    EXPECT_EQ(store.GetItem(2, 16), nullptr);
}

TEST_F(StoreTest, UnknownIds)
{
    EXPECT_EQ(store.GetItem(0), nullptr);
    EXPECT_EQ(store.GetItem(0x77, 32), nullptr);
}

TEST_F(StoreTest, FullTableRefusesAndADeleteMakesRoom)
{
    // 64 x 64 is larger than the 16 asked for below, so that look-up would make a variant if the
    // table had room.
    const auto png = kestrel_test::SolidRGBAPng(64, 64, 0xFFFFFFFFu);
    for (uint32_t id = 1; id <= CGraphicStore::kMaxImages; ++id)
        Send(CGraphicStore::kAddImage, AddData(id, 0, 0, png));
    ASSERT_EQ(store.GetImageCount(), CGraphicStore::kMaxImages);
    // Refused before anything is read: even the id already stored stays.
    Send(CGraphicStore::kAddImage, AddData(1000, 0, 0, png));
    Send(CGraphicStore::kAddImage, AddData(5, 0, 0, kestrel_test::SolidRGBAPng(2, 2, 0xFFFFFFFFu)));
    EXPECT_EQ(store.GetItem(1000), nullptr);
    ASSERT_NE(store.GetItem(5), nullptr);
    // Still 64 wide, so the 2 x 2 replacement was refused without removing the old image. This
    // differs from AddOutcomes, where the table has room and the old image goes even if the new
    // one fails.
    EXPECT_EQ(store.GetItem(5)->GetWidth(), 64);
    // A variant would not fit: the image as sent.
    EXPECT_EQ(store.GetItem(3, 16), store.GetItem(3));
    EXPECT_EQ(store.GetImageCount(), CGraphicStore::kMaxImages);

    Send(CGraphicStore::kDeleteImage, IdData(10));
    // The same message that was refused above; the one slot freed by deleting id 10 is enough for
    // it.
    Send(CGraphicStore::kAddImage, AddData(1000, 0, 0, png));
    EXPECT_NE(store.GetItem(1000), nullptr);
}

TEST_F(StoreTest, DeleteAndClear)
{
    AddPng(1, 32, 32);
    AddPng(2, 32, 32);
    // Called for its side effect: it adds the variant that the delete below has to take along.
    store.GetItem(1, 16);
    host.changes = 0;
    Send(CGraphicStore::kDeleteImage, IdData(1));
    EXPECT_EQ(store.GetImageCount(), 1);
    EXPECT_EQ(host.releasedIds, (std::vector<uint32_t>{1, 1}));
    // One change for the message, although two entries were released.
    EXPECT_EQ(host.changes, 1);
    // Deleting what is not there changes nothing.
    Send(CGraphicStore::kDeleteImage, IdData(1));
    EXPECT_EQ(host.changes, 1);

    AddPng(3, 32, 32);
    host.releasedIds.clear();
    Send(CGraphicStore::kClearImages, {});
    EXPECT_EQ(store.GetImageCount(), 0);
    // Released in table order. Id 1 is not named again, since it was deleted before the list was
    // cleared.
    EXPECT_EQ(host.releasedIds, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(host.changes, 2);
}

// Every cut of a valid record: nothing breaks, nothing half-read is stored
// or written; the whole record works.
TEST_F(StoreTest, EveryCutOfEachRecord)
{
    const auto png = kestrel_test::SolidRGBAPng(3, 3, 0xFF00FF00u);
    const Key key = MakeKey(0x40);
    struct Case {
        const char* name;
        uint16_t code;
        std::vector<uint8_t> data;
        int images;     // stored by the whole record
        bool cacheFile; // written by the whole record
    } cases[] = {
        {"add", CGraphicStore::kAddImage, AddData(5, kImageFlagPosition, 0, png, nullptr, 1, 2), 1, false},
        {"add and keep", CGraphicStore::kAddCachedImage, AddData(5, 0, 0, png, &key), 1, true},
        {"keep", CGraphicStore::kCacheResource, CacheData(5, key, png), 0, true},
    };
    for (const Case& c : cases) {
        // Sends the first n bytes for every n below the full length. The whole record goes out
        // once after the loop, which shows that the refusals came from the cut and not from the
        // data.
        for (size_t n = 0; n < c.data.size(); ++n) {
            Send(c.code, c.data, int(n));
            ASSERT_EQ(store.GetImageCount(), 0) << c.name << " cut at " << n;
            // For the records that write a file, a cut must leave no file behind, not even one
            // holding the part that arrived.
            ASSERT_TRUE(CacheFile(key).empty()) << c.name << " cut at " << n;
        }
        Send(c.code, c.data);
        EXPECT_EQ(store.GetImageCount(), c.images) << c.name;
        EXPECT_EQ(!CacheFile(key).empty(), c.cacheFile) << c.name;
        Send(CGraphicStore::kClearImages, {});
        // The cases share one key. A file or image left over here would fail the checks of the
        // next case at its first cut.
        std::remove(cache.GetResourcePath(key.data()).c_str());
    }
    // The load message, cut: the cached image is never shown.
    Send(CGraphicStore::kCacheResource, CacheData(5, key, png));
    // The cached file is complete this time, so nothing but the cut message can keep the image
    // from being stored.
    const auto load = LoadData(9, kImageFlagPosition, key);
    for (size_t n = 0; n < load.size(); ++n) {
        Send(CGraphicStore::kLoadImage, load, int(n));
        ASSERT_EQ(store.GetImageCount(), 0) << "load cut at " << n;
    }
    Send(CGraphicStore::kLoadImage, load);
    EXPECT_NE(store.GetItem(9), nullptr);
}

TEST_F(StoreTest, CacheFilesAndKinds)
{
    const auto png = kestrel_test::SolidRGBAPng(3, 3, 0xFF00FF00u);
    const auto gif = imagefiles::ReadFile(imagefiles::ImageDir() + "/two_colours.gif");
    const auto jpeg = imagefiles::ReadFile(imagefiles::ImageDir() + "/baseline_420.jpg");
    const auto ecf = SolidECF(3, 2, 0xFF0000FFu);
    // ReadFile's result is checked first, so a missing sample image shows up here and not as a
    // puzzling mismatch below.
    ASSERT_FALSE(gif.empty());
    ASSERT_FALSE(jpeg.empty());
    // formatOrKind is the image format for 20167 and the sender's kind number for 20186; fileKind
    // is what the file must say in both cases. ECF1 data is filed as PNG, and a number such as 9
    // as unknown.
    struct Case {
        const char* name;
        uint16_t code;
        uint32_t formatOrKind;
        std::vector<uint8_t> bytes;
        int32_t fileKind;
    } cases[] = {
        {"20167 PNG", CGraphicStore::kAddCachedImage, 0, png, kResourcePNG},
        {"20167 GIF", CGraphicStore::kAddCachedImage, kImageFormatGIF, gif, kResourceGIF},
        {"20167 ECF1", CGraphicStore::kAddCachedImage, kImageFormatECF1, ecf, kResourcePNG},
        {"20186 kind 2 (JPEG)", CGraphicStore::kCacheResource, 2, jpeg, kResourceJPEG},
        {"20186 kind 5 (PNG)", CGraphicStore::kCacheResource, 5, png, kResourcePNG},
        {"20186 another kind", CGraphicStore::kCacheResource, 9, gif, kResourceUnknown},
    };
    uint8_t first = 0xA0;
    for (const Case& c : cases) {
        const Key key = MakeKey(first);
        // A different key for each case, so no case can read the file of another. The values run
        // from 0xA0 to 0xF5; one more step would pass 0xFF and be cut to a byte.
        first = uint8_t(first + 0x11);
        if (c.code == CGraphicStore::kAddCachedImage)
            Send(c.code, AddData(1, 0, c.formatOrKind, c.bytes, &key));
        else
            Send(c.code, CacheData(c.formatOrKind, key, c.bytes));
        // The file: upper-case hex digits of the key, kind, size, the data.
        char name[40];
        // 32 digits, the four characters of the suffix and the closing zero need 37 of the 40
        // bytes.
        std::snprintf(name, sizeof name, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X.res", key[0],
                      key[1], key[2], key[3], key[4], key[5], key[6], key[7], key[8], key[9], key[10], key[11], key[12],
                      key[13], key[14], key[15]);
        const std::vector<uint8_t> file = CacheFile(key);
        EXPECT_EQ(cache.GetResourcePath(key.data()), folder.File(name)) << c.name;
        // An assert and not an expect: the copies from the header and the comparison of the data
        // below read the file without checking its length again.
        ASSERT_EQ(file.size(), 8 + c.bytes.size()) << c.name;
        int32_t kind, size;
        // The header is two 32-bit numbers, kind and then size. They are copied out because a byte
        // vector's contents should not be read through an int pointer.
        std::memcpy(&kind, file.data(), 4);
        std::memcpy(&size, file.data() + 4, 4);
        EXPECT_EQ(kind, c.fileKind) << c.name;
        EXPECT_EQ(size, int32_t(c.bytes.size())) << c.name;
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), file.begin() + 8)) << c.name;

        // Shown from the cache under another id, whatever kind the file
        // says: the bytes decide the decoder.
        Send(CGraphicStore::kLoadImage, LoadData(2, 0, key));
        // Id 2 was not used by the messages above, so this image can only come from the file. It
        // has to decode even in the last case, whose file carries the unknown kind.
        CDIBDC32* image = store.GetItem(2);
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->GetId(), 2u);
        // Empties the table for the next case, whose image is added under id 1 or 2 again.
        Send(CGraphicStore::kClearImages, {});
    }
}

TEST_F(StoreTest, LoadingAMissingKeyOnlyRemovesTheOldImage)
{
    AddPng(3, 4, 4);
    AddPng(4, 4, 4);
    // No file was saved under this key. The old image 3 goes before the load can succeed or fail,
    // as with an add whose data does not decode.
    Send(CGraphicStore::kLoadImage, LoadData(3, 0, MakeKey(1)));
    EXPECT_EQ(store.GetItem(3), nullptr);
    EXPECT_NE(store.GetItem(4), nullptr);
    EXPECT_EQ(store.GetImageCount(), 1);
}

TEST_F(StoreTest, ResourceItemsByKey)
{
    const Key pngKey = MakeKey(0x10), jpegKey = MakeKey(0x20);
    // The temporary vector lives until the whole expression ends, so data() stays valid during the
    // save. The size comes from a second, identical encoding.
    ASSERT_EQ(cache.SaveResource(pngKey.data(), kResourcePNG, kestrel_test::SolidRGBAPng(5, 3, 0xFFFFFFFFu).data(),
                                 int(kestrel_test::SolidRGBAPng(5, 3, 0xFFFFFFFFu).size())),
              1);
    const auto jpeg = imagefiles::ReadFile(imagefiles::ImageDir() + "/baseline_420.jpg");
    ASSERT_EQ(cache.SaveResource(jpegKey.data(), kResourceJPEG, jpeg.data(), int(jpeg.size())), 1);
    CDIBDC32* png = store.GetResourceItem(pngKey.data());
    ASSERT_NE(png, nullptr);
    // Images fetched by key get this shared id, so the key and not the id identifies them, as the
    // comparison of the key bytes below shows.
    EXPECT_EQ(png->GetId(), kResourceImageId);
    EXPECT_EQ(png->GetWidth(), 5);
    EXPECT_EQ(std::memcmp(png->GetKey(), pngKey.data(), kResourceKeyBytes), 0);
    EXPECT_EQ(store.GetResourceItem(pngKey.data()), png);
    EXPECT_NE(store.GetResourceItem(jpegKey.data()), nullptr);
    // Two entries after three look-ups: the repeated one for the PNG found the stored image and
    // did not decode it again.
    EXPECT_EQ(store.GetImageCount(), 2);
    EXPECT_EQ(store.GetResourceItem(MakeKey(0x30).data()), nullptr);
}

// ---- primitives and ECF2 ------------------------------------------------------

std::vector<uint8_t> PrimitiveMessage(uint32_t id, const std::vector<uint8_t>& shape, uint32_t width, uint32_t height,
                                      uint32_t format = kImageFormatECF1, bool shading = true)
{
    // Builds the inner block first, because the outer record states its size ahead of it. Width
    // and height are the size of the primitive and may differ from the shape's: a 4 x 3 shape is
    // sent with 8 x 6 below.
    StoreMessage data;
    data.U32(uint32_t(shape.size())).U32(0).U32(width).U32(height).Bytes(shape);
    StoreMessage m;
    m.U32(id).U32(0).U32(format).U32(uint32_t(data.Data().size())).Bytes(data.Data(), true);
    // Leaving this out drops the last 20 bytes, which gives a record that ends right after its
    // block.
    if (shading) {
        // origin, spare, flat shading, four gloss values, one unused word
        m.U16(1).U16(1).U16(0).U32(CDIBPrimitive::kShadeFlat).U16(0).U16(0).U16(0).U16(0).U16(0);
    }
    return m.Data();
}

std::vector<uint8_t> ECF2(uint32_t primitive, uint32_t height)
{
    // Five 32-bit words, 20 bytes. A height of 0 takes the primitive's own: with 8 x 6, height 0
    // gives an image 6 high and height 10 one that is 10 high.
    return StoreMessage().U32(primitive).U32(0x0000FF).U32(0x00FF00).U32(255).U32(height).Data();
}

TEST_F(StoreTest, PrimitivesAndECF2)
{
    const auto shape = SolidECF(4, 3, 0xFF808080u);
    Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(0x50, shape, 8, 6));
    ASSERT_EQ(store.GetPrimitiveCount(), 1);
    {
        // Held for as long as p is used, since the pointer leads into the store's table. The
        // braces end the lock before the next messages are sent.
        std::lock_guard<std::recursive_mutex> lock(store.GetPrimitiveLock());
        CDIBPrimitive* p = store.FindPrimitive(0x50);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetWidth(), 8);
        EXPECT_EQ(p->GetOriginX(), 1);
        EXPECT_EQ(p->GetShadingFlags(), uint32_t(CDIBPrimitive::kShadeFlat));
    }
    // An image rendered from it through the store's table.
    Send(CGraphicStore::kAddImage, AddData(1, 0, kImageFormatECF2, ECF2(0x50, 0)));
    CDIBDC32* image = store.GetItem(1);
    ASSERT_NE(image, nullptr);
    // 8 x 6 is the size given in the primitive's message, not the 4 x 3 of the encoded shape.
    EXPECT_EQ(image->GetWidth(), 8);
    EXPECT_EQ(image->GetHeight(), 6);
    Send(CGraphicStore::kAddImage, AddData(2, 0, kImageFormatECF2, ECF2(0x50, 10)));
    ASSERT_NE(store.GetItem(2), nullptr);
    EXPECT_EQ(store.GetItem(2)->GetHeight(), 10);
    // An unknown primitive renders nothing.
    Send(CGraphicStore::kAddImage, AddData(3, 0, kImageFormatECF2, ECF2(0x51, 0)));
    EXPECT_EQ(store.GetItem(3), nullptr);

    // The same id replaces; a format other than 10 is reported and read as 10.
    Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(0x50, shape, 9, 6, 11));
    EXPECT_EQ(store.GetPrimitiveCount(), 1);
    // Shading parameters cut short, and data that does not decode, add
    // nothing; the old one of the id is gone either way.
    Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(0x50, shape, 9, 6, 10, false));
    Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(0x52, {1, 2, 3}, 9, 6));
    // The first message removes 0x50 and then fails on its missing shading; the second never gets
    // 0x52 into the table. Hence 0 and not 1.
    EXPECT_EQ(store.GetPrimitiveCount(), 0);

    Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(0x60, shape, 8, 6));
    Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(0x61, shape, 8, 6));
    Send(CGraphicStore::kDeletePrimitive, IdData(0x60));
    EXPECT_EQ(store.GetPrimitiveCount(), 1);
    Send(CGraphicStore::kClearPrimitives, {});
    EXPECT_EQ(store.GetPrimitiveCount(), 0);
}

TEST_F(StoreTest, PrimitiveRecordCutAtEveryOffset)
{
    const auto data = PrimitiveMessage(0x70, SolidECF(4, 3, 0xFF808080u), 8, 6);
    // The cuts also fall inside the shading fields, where the shape is already complete; even then
    // no primitive may be stored. The full record after the loop proves the data valid.
    for (size_t n = 0; n < data.size(); ++n) {
        Send(CGraphicStore::kAddPrimitive, data, int(n));
        ASSERT_EQ(store.GetPrimitiveCount(), 0) << "cut at " << n;
    }
    Send(CGraphicStore::kAddPrimitive, data);
    EXPECT_EQ(store.GetPrimitiveCount(), 1);
}

TEST_F(StoreTest, FullPrimitiveTableRefuses)
{
    const auto shape = SolidECF(1, 1, 0xFFFFFFFFu);
    // Ids start at 0 and run two past the limit, so 0 to kMaxPrimitives - 1 fill the table and id
    // kMaxPrimitives is the first one refused.
    for (uint32_t id = 0; id < CGraphicStore::kMaxPrimitives + 2; ++id)
        Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(id, shape, 2, 2));
    EXPECT_EQ(store.GetPrimitiveCount(), CGraphicStore::kMaxPrimitives);
    std::lock_guard<std::recursive_mutex> lock(store.GetPrimitiveLock());
    EXPECT_EQ(store.FindPrimitive(CGraphicStore::kMaxPrimitives), nullptr);
}

// ---- built-in images ------------------------------------------------------------

TEST_F(StoreTest, BuiltinImagesAndTheirBox)
{
    // Every resource decodes.
    for (int i = 0; i < kProgramPNGResourceCount; ++i) {
        SCOPED_TRACE(kProgramPNGResources[i].id);
        // A box of 0 x 0 asks for no scaling. The same slot is loaded again for each resource, so
        // a later one replaces the one before.
        ASSERT_TRUE(store.LoadBuiltin(0, kProgramPNGResources[i].id, 0, 0));
        ASSERT_NE(store.GetBuiltin(0), nullptr);
        EXPECT_EQ(store.GetBuiltin(0)->GetId(), 0u);
    }
    EXPECT_EQ(kProgramPNGResourceCount, 23); // with the window icon (100)

    // Resource 128 is 128 x 128.
    struct Case {
        // The smaller side of the box decides. The image is scaled when 128 x 100 / side, in whole
        // percent, is above 125: side 102 gives 125 and is kept, side 101 gives 126 and is scaled
        // to 101.
        int boxWidth, boxHeight;
        int width, height;
    } cases[] = {
        {0, 0, 128, 128},     // no box
        {64, 64, 64, 64},     // 200 %: scaled to the box
        {110, 110, 128, 128}, // 116 %: kept
        {200, 64, 64, 64},    // the height side is larger
        {64, 200, 64, 64},    // the width side is larger
        {102, 102, 128, 128}, // 125 % in whole percent: kept
        {101, 101, 101, 101}, // 126 %: scaled
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store.LoadBuiltin(4, 128, c.boxWidth, c.boxHeight));
        CDIBDC32* image = store.GetBuiltin(4);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), c.width) << c.boxWidth << " x " << c.boxHeight;
        EXPECT_EQ(image->GetHeight(), c.height) << c.boxWidth << " x " << c.boxHeight;
    }
    // A resource the program does not have leaves the slot as it was.
    CDIBDC32* before = store.GetBuiltin(4);
    // The slot keeps the same object, so a failed load must not release the old image before the
    // new one is ready.
    EXPECT_FALSE(store.LoadBuiltin(4, 99, 0, 0));
    EXPECT_EQ(store.GetBuiltin(4), before);
    // Null for an index below or at the end of the range, and for 31, a slot this test has not
    // loaded.
    EXPECT_EQ(store.GetBuiltin(-1), nullptr);
    EXPECT_EQ(store.GetBuiltin(CGraphicStore::kMaxBuiltins), nullptr);
    EXPECT_EQ(store.GetBuiltin(31), nullptr);
}

TEST_F(StoreTest, ReleaseAllKeepsBuiltinsAndPrimitives)
{
    AddPng(1, 4, 4);
    AddPng(2, 4, 4);
    Send(CGraphicStore::kAddPrimitive, PrimitiveMessage(0x50, SolidECF(2, 2, 0xFFFFFFFFu), 4, 4));
    ASSERT_TRUE(store.LoadBuiltin(5, 116, 0, 0));
    store.ReleaseAll();
    EXPECT_EQ(store.GetImageCount(), 0);
    // Just the two images sent are reported; the primitive and the built-in image do not appear in
    // the list.
    EXPECT_EQ(host.releasedIds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(store.GetPrimitiveCount(), 1);
    EXPECT_NE(store.GetBuiltin(5), nullptr);
}

// The main thread draws under the render lock while another thread adds,
// replaces, scales and deletes: an image is never freed while a draw holds
// it (the sanitizers of the test build see any use after free).
TEST_F(StoreTest, DrawingWhileTheControllerChangesTheTable)
{
    std::atomic<bool> done{false};
    std::thread controller([&] {
        const auto small = kestrel_test::SolidRGBAPng(40, 20, 0xFF112233u);
        for (int round = 0; round < 150; ++round) {
            // Ids 0 to 4 come round again every five rounds, so most adds replace an image the
            // drawing loop may be looking at.
            const uint32_t id = uint32_t(round % 5);
            Send(CGraphicStore::kAddImage, AddData(id, 0, 0, small));
            if (round % 7 == 0)
                Send(CGraphicStore::kDeleteImage, IdData(id));
            if (round % 31 == 0)
                Send(CGraphicStore::kClearImages, {});
        }
        done = true;
    });
    int drawn = 0;
    // The second condition keeps the loop going if the controller finishes before anything was
    // drawn. It still ends: the last clear is in round 124 and round 149 stores id 4, so images
    // remain in the table.
    while (!done || drawn == 0) {
        // Held from the look-up to the last use of the image, so the controller cannot free it in
        // between.
        host.renderLock.Lock();
        for (uint32_t id = 0; id < 5; ++id) {
            // Odd ids ask for size 16, which is below the image's 40, so this thread adds variants
            // to the table while the other one changes it.
            CDIBDC32* image = store.GetItem(id, id % 2 == 0 ? 0 : 16);
            // The id may be deleted or not yet added at this moment, which is normal here and not
            // a failure.
            if (image == nullptr || image->GetDIB() == nullptr)
                continue;
            image->AddRef();
            // The last pixel lies at the far end of the data. Volatile keeps the compiler from
            // dropping a read whose value is not used.
            volatile uint32_t pixel = PixelAt(image, image->GetWidth() - 1, image->GetHeight() - 1);
            (void)pixel;
            image->Release();
            ++drawn;
        }
        host.renderLock.Unlock();
        // Gives the controller a chance to take the lock, which this loop would otherwise take
        // again at once.
        std::this_thread::yield();
    }
    // The thread uses locals of this test by reference, so it must end before they go; destroying
    // a thread not yet joined would also end the program.
    controller.join();
    EXPECT_GT(drawn, 0);
}

} // namespace
