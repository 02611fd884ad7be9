#include "kestrel_ts_opengl/dispatch_images.h"

#include "tq_comm/tqmsg.h"
#include "tq_graphics/thin_client/graphstore/graphstore.h"
#include "tq_graphics/thin_client/surf/surf_image_store.h"

namespace {

// Built-in image slots and the resource numbers of their PNG files; every
// image is kept at its own size (no box).
struct BuiltinImage {
    int index;
    int resource;
};
constexpr BuiltinImage kBuiltinImages[] = {
    {4, 128},  {5, 116},  {7, 125},  {8, 104},  {9, 108},  {10, 113}, {11, 112}, {12, 111},
    {13, 114}, {14, 115}, {15, 117}, {16, 118}, {17, 119}, {18, 120}, {19, 121}, {20, 122},
    {21, 123}, {22, 124}, {25, 126}, {26, 127}, {27, 129}, {28, 130},
};

} // namespace

const uint16_t kImageStoreCodes[] = {
    TQMSG_GRAPHIC_STORE_ADD,      TQMSG_GRAPHIC_STORE_DELETE,     TQMSG_GRAPHIC_STORE_CLEAR,
    TQMSG_GRAPHIC_STORE_LOAD,     TQMSG_GRAPHIC_STORE_ADD_CACHED, TQMSG_PRIMITIVE_STORE_ADD,
    TQMSG_PRIMITIVE_STORE_DELETE, TQMSG_PRIMITIVE_STORE_CLEAR,    TQMSG_CACHE_RESOURCE,
};
const int kImageStoreCodeCount = static_cast<int>(sizeof kImageStoreCodes / sizeof kImageStoreCodes[0]);

bool IsImageStoreMessage(uint16_t code)
{
    for (uint16_t c : kImageStoreCodes)
        if (c == code)
            return true;
    return false;
}

void HandleImageStoreMessage(CMainWnd* root, CTQMSG* msg)
{
    (void)root;
    CGraphicStore* store = GetGraphicStore();
    if (store == nullptr || msg == nullptr)
        return;
    store->OnMessage(*msg);
}

CGraphicStoreHost* GetImageStoreHost()
{
    static CSurfGraphicStoreHost host;
    return &host;
}

void RegisterBuiltinImages(CGraphicStore& store)
{
    for (const BuiltinImage& b : kBuiltinImages)
        store.LoadBuiltin(b.index, b.resource, 0, 0);
}
