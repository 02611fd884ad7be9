// An image store with a recording host and a resource cache in a folder of
// its own, and writers for the store's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/png_writer.h"
#include "support/temp_folder.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/rescache.h"

// Records what the store asks of the program around it. Images are
// released at once, as the program's host does.
class RecordingHost : public CGraphicStoreHost {
public:
    CTQCritical* GetRenderLock() override { return &renderLock; }
    void ReleaseImageLater(CDIBDC32* image) override
    {
        // The id is read before Release, as the image may be gone once its reference is dropped.
        releasedIds.push_back(image->GetId());
        image->Release();
    }
    void OnGraphicsChanged() override { ++changes; }

    CTQCritical renderLock;
    std::vector<uint32_t> releasedIds;
    int changes = 0;
};

// Little-endian message data, field by field.
class StoreMessage {
public:
    StoreMessage& U32(uint32_t v)
    {
        // Shifting sends the low byte first whatever the machine's byte order: 0x11223344 is
        // stored as 44 33 22 11.
        for (int i = 0; i < 4; ++i)
            m_data.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    StoreMessage& U16(uint16_t v)
    {
        m_data.push_back(uint8_t(v));
        m_data.push_back(uint8_t(v >> 8));
        return *this;
    }
    StoreMessage& Bytes(const std::vector<uint8_t>& b, bool pad = false)
    {
        m_data.insert(m_data.end(), b.begin(), b.end());
        // Padding counts from the start of the whole message, not of b: with 10 bytes stored in
        // all, two zeros bring it to 12.
        while (pad && m_data.size() % 4 != 0)
            m_data.push_back(0);
        return *this;
    }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

// A received record over the first `length` data bytes (all when -1).
class ReceivedRecord {
public:
    ReceivedRecord(uint16_t code, const std::vector<uint8_t>& data, int length = -1)
    {
        // A length above data.size() is not allowed, as the copy below would read past the end of
        // data. A length of 0 gives a header alone.
        const size_t n = length < 0 ? data.size() : size_t(length);
        m_bytes.resize(kTQMsgHeaderBytes + n);
        const uint16_t sink = 0;
        const int32_t len = int32_t(n);
        // The header holds the sink at 0, the code at 2 and the data length at 4. The length
        // written is the shortened one, so a cut record still agrees with its own header.
        std::memcpy(m_bytes.data(), &sink, 2);
        std::memcpy(m_bytes.data() + 2, &code, 2);
        std::memcpy(m_bytes.data() + 4, &len, 4);
        if (n > 0)
            std::memcpy(m_bytes.data() + kTQMsgHeaderBytes, data.data(), n);
        // The message works on a span over m_bytes, so m_bytes must not be resized from here on.
        // It is declared before m_msg and therefore outlives it.
        m_msg = std::make_unique<CTQMSG>(std::span<uint8_t>(m_bytes));
    }
    CTQMSG& Msg() { return *m_msg; }

private:
    std::vector<uint8_t> m_bytes;
    std::unique_ptr<CTQMSG> m_msg;
};

using Key = std::vector<uint8_t>;

inline Key MakeKey(uint8_t first)
{
    Key key(kResourceKeyBytes);
    // Values wrap past 255 to 0, and different first bytes give different keys.
    for (int i = 0; i < kResourceKeyBytes; ++i)
        key[size_t(i)] = uint8_t(first + i);
    return key;
}

// 20110 (no key) or 20167 (with one).
inline std::vector<uint8_t> AddData(uint32_t id, uint32_t flags, uint32_t format, const std::vector<uint8_t>& image,
                                    const Key* key = nullptr, int32_t x = 0, int32_t y = 0)
{
    StoreMessage m;
    m.U32(id).U32(flags);
    // The two position fields exist only when the flag is set, so x and y are dropped without it.
    // A negative value goes out in two's complement: -1 becomes FF FF FF FF.
    if (flags & kImageFlagPosition)
        m.U32(uint32_t(x)).U32(uint32_t(y));
    m.U32(format);
    if (key != nullptr)
        m.Bytes(*key);
    m.U32(uint32_t(image.size())).Bytes(image);
    return m.Data();
}

inline std::vector<uint8_t> LoadData(uint32_t id, uint32_t flags, const Key& key)
{
    StoreMessage m;
    m.U32(id).U32(flags);
    if (flags & kImageFlagPosition)
        m.U32(0).U32(0);
    // Same order as AddData up to the key, with format 0, but no size or image bytes follow.
    return m.U32(0).Bytes(key).Data();
}

inline std::vector<uint8_t> CacheData(uint32_t kind, const Key& key, const std::vector<uint8_t>& bytes)
{
    StoreMessage m;
    // The byte count comes before the key here, while AddData puts it after.
    return m.U32(kind).U32(0).U32(0).U32(uint32_t(bytes.size())).Bytes(key).Bytes(bytes).Data();
}

inline std::vector<uint8_t> IdData(uint32_t id)
{
    return StoreMessage().U32(id).Data();
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A derived fixture with its own SetUp must call this one, or the store runs without its
        // host and cache.
        store.SetHost(&host);
        store.SetResourceManager(&cache);
    }

    void Send(uint16_t code, const std::vector<uint8_t>& data, int length = -1)
    {
        // The record lives only for this call, so tests look at the store, the host or the cache
        // afterwards.
        ReceivedRecord rec(code, data, length);
        store.OnMessage(rec.Msg());
    }
    void AddPng(uint32_t id, int width, int height, uint32_t pixel = 0xFF336699u, uint32_t flags = 0)
    {
        Send(CGraphicStore::kAddImage, AddData(id, flags, 0, kestrel_test::SolidRGBAPng(width, height, pixel)));
    }
    // The cache file of a key, whole; empty when there is none.
    std::vector<uint8_t> CacheFile(const Key& key) const
    {
        std::vector<uint8_t> bytes;
        FILE* f = std::fopen(cache.GetResourcePath(key.data()).c_str(), "rb");
        if (f == nullptr)
            return bytes;
        // An int keeps EOF apart from a 0xFF byte, which a char could confuse.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(uint8_t(c));
        std::fclose(f);
        return bytes;
    }

    // Order matters: the cache needs the folder's path when it is built, and destruction runs
    // backwards, so the store goes while host and cache still exist.
    kestrel_test::TempFolder folder{"kestrel-graphstore"};
    CResourceManager cache{folder.Path().c_str()};
    RecordingHost host;
    CGraphicStore store;
};
