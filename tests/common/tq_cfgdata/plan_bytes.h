// Byte-level builders for floor-plan records, written without the code
// under test: little-endian values appended one by one, entity records as
// kind code, length, blob and padding, and the common part with its
// fields spelled out. Plus the messages, matrices and fakes the tests share.
#pragma once

#include "tq_cfgdata/planlayout.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace planbytes {

using Bytes = std::vector<uint8_t>;

inline void U8(Bytes& b, uint8_t v)
{
    b.push_back(v);
}
inline void U32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void I32(Bytes& b, int32_t v)
{
    U32(b, uint32_t(v));
}
inline void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}
// A file string: u32 byte count, the 8-bit bytes, no terminator or padding.
inline void Str(Bytes& b, const std::string& s)
{
    U32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// The common part of a blob at version 1610, without a value list.
struct Common {
    int32_t linkId = 0;
    int32_t auxValue = 0;
    uint32_t flags = 0;
    uint32_t lineColor = 0xFFFFFF;
    uint32_t fillColor = 0xFFFFFF;
    int32_t extraValue = 0x10000;
    int32_t group = 0;
    int32_t lineAlpha = 255;
    int32_t fillAlpha = 255;
    uint8_t linePressBoost = 0;
    uint8_t fillPressBoost = 0;
    uint8_t elevation = 255;
    uint8_t auxByte = 255;
};

// 4 x 10 + 4 bytes.
constexpr size_t kCommonBytes = 44;

inline Bytes CommonPart(const Common& c = Common())
{
    Bytes b;
    I32(b, c.linkId);
    I32(b, c.auxValue);
    U32(b, c.flags);
    U32(b, c.lineColor);
    U32(b, c.fillColor);
    I32(b, c.extraValue);
    I32(b, c.group);
    I32(b, c.lineAlpha);
    I32(b, c.fillAlpha);
    U8(b, c.linePressBoost);
    U8(b, c.fillPressBoost);
    U8(b, c.elevation);
    U8(b, c.auxByte);
    return b;
}

// Kind blobs after the common part.
inline Bytes PolygonFields(const std::vector<CPlanPoint>& pts)
{
    Bytes b;
    U32(b, uint32_t(pts.size()));
    for (const CPlanPoint& p : pts) {
        I32(b, p.x);
        I32(b, p.y);
    }
    return b;
}

inline Bytes Blob(const Common& c, const Bytes& fields)
{
    Bytes b = CommonPart(c);
    Append(b, fields);
    return b;
}

// One entity record: u32 kind, u32 length, the blob, pad bytes to 4 (0xFF,
// as CTQMSG leaves fresh space).
inline Bytes Record(uint32_t kind, const Bytes& blob)
{
    Bytes b;
    U32(b, kind);
    U32(b, uint32_t(blob.size()));
    Append(b, blob);
    while (b.size() % 4 != 0)
        b.push_back(0xFF);
    return b;
}

inline Bytes Floor(const std::vector<Bytes>& records, int32_t baseZ = 0, int32_t height = 320, int32_t tag = -1)
{
    Bytes b;
    U32(b, uint32_t(records.size()));
    for (const Bytes& r : records)
        Append(b, r);
    I32(b, baseZ);
    I32(b, height);
    I32(b, tag);
    return b;
}

// A received message whose data are exactly the bytes (no padding added).
struct Wire {
    std::vector<uint8_t> buffer;
    std::unique_ptr<CTQMSG> msg;
    CTQMSG& operator*() { return *msg; }
    CTQMSG* operator->() { return msg.get(); }
};

inline Wire Message(const Bytes& data)
{
    Wire w;
    w.buffer.resize(8);
    w.buffer[2] = uint8_t(20113 & 0xFF);
    w.buffer[3] = uint8_t(20113 >> 8);
    for (int i = 0; i < 4; ++i)
        w.buffer[size_t(4 + i)] = uint8_t(data.size() >> (8 * i));
    Append(w.buffer, data);
    w.msg = std::make_unique<CTQMSG>(std::span<uint8_t>(w.buffer));
    return w;
}

// The exact bytes of a message's data.
inline Bytes DataOf(const CTQMSG& msg)
{
    const uint8_t* d = msg.GetData();
    return d ? Bytes(d, d + msg.GetLength()) : Bytes();
}

// Plan units straight to the pixels of a w x h root: (x, y) lands on pixel
// (x, y); heights are flattened (z does not reach clip space).
inline void PixelMatrix(int w, int h, float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2.0f / float(w);
    m[5] = -2.0f / float(h);
    m[12] = -1.0f;
    m[13] = 1.0f;
    m[15] = 1.0f;
}

// A video source that counts what the map asks of it.
class FakeVideoSource : public CPlanVideoSource {
public:
    bool hasPicture = true;
    int prepared = 0;
    int drawn = 0;
    int detached = 0;
    int lastAlpha = -1;
    int lastCount = 0;
    GLuint lastBuffer = 0;

    bool PrepareFrame() override
    {
        ++prepared;
        return hasPicture;
    }
    bool DrawPicture(const CSurfDrawState*, const float*, int alpha, GLuint buffer, int vertexCount) override
    {
        ++drawn;
        lastAlpha = alpha;
        lastBuffer = buffer;
        lastCount = vertexCount;
        return true;
    }
    void DetachRenderSink() override { ++detached; }
};

// A host with one video source under id 77 and optional pictures.
class FakeHost : public CPlanLayoutHost {
public:
    static constexpr uint32_t kSourceId = 77;
    FakeVideoSource video;
    bool sourceAlive = true;
    CDIBDC32* storeImage = nullptr; // handed out with a reference added
    std::vector<std::vector<uint8_t>> keysAsked;

    CDIBDC32* GetResourceImage(const uint8_t* key) override
    {
        keysAsked.emplace_back(key, key + kPlanResourceKeyBytes);
        if (storeImage != nullptr)
            storeImage->AddRef();
        return storeImage;
    }
    // A fresh 2 x 2 picture for every key that starts with byte 0xAB.
    CDIBDC32* LoadResourcePicture(const uint8_t* key) override
    {
        keysAsked.emplace_back(key, key + kPlanResourceKeyBytes);
        return key[0] == 0xAB ? new CDIBDC32(new CTQDibDC(2, 2)) : nullptr;
    }
    CPlanVideoSource* FindVideoSource(uint32_t id) override
    {
        return id == kSourceId && sourceAlive ? &video : nullptr;
    }
};

} // namespace planbytes
