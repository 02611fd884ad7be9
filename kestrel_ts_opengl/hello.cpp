#include "kestrel_ts_opengl/hello.h"

#include "kestrel_ts_opengl/uimsg.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/rescache.h"

void SetCachedKeys(HelloFields& fields, CResourceManager* cache)
{
    fields.cachedKeys.clear();
    if (cache == nullptr)
        return;
    cache->ScanCache();
    for (int i = 0; i < cache->GetKeyCount(); ++i) {
        const uint8_t* key = cache->GetKey(i);
        fields.cachedKeys.emplace_back(key, key + kResourceKeyBytes);
    }
}

CTQMSG* BuildHelloMessage(const HelloFields& f)
{
    CTQMSG* msg = new CTQMSG(f.sinkId, TQMSG_UI_HELLO, 0, 1);
    int ok = 1;
    ok &= msg->PutU32(f.sessionTag);
    ok &= msg->PutU32(kHelloFeatures1);
    ok &= msg->PutU32(f.width0);
    ok &= msg->PutU32(f.height0);
    ok &= msg->PutU32(f.width1);
    ok &= msg->PutU32(f.height1);
    ok &= msg->PutU32(f.layoutIndex);
    ok &= msg->PutU32(f.fontBundleBytes);
    ok &= msg->PutU32(static_cast<uint32_t>(kHelloValue));
    ok &= msg->PutU32(static_cast<uint32_t>(kHelloValue));
    ok &= msg->PutU32(0);
    ok &= msg->PutU32(0);
    ok &= msg->PutU32(kHelloFeatures2);
    ok &= AppendStreamProfiles(msg, f.cameraSizes);
    ok &= msg->PutU32(static_cast<uint32_t>(f.cachedKeys.size()));
    for (const std::vector<uint8_t>& key : f.cachedKeys) {
        uint8_t k[16] = {};
        for (size_t i = 0; i < key.size() && i < sizeof k; ++i)
            k[i] = key[i];
        ok &= msg->PutBytes(k, sizeof k);
    }
    ok &= msg->PutU32(f.address);
    ok &= msg->PutU32(f.mask);
    ok &= msg->PutU32(kHelloFeatures3);
    if (!ok) {
        delete msg;
        return nullptr;
    }
    return msg;
}
