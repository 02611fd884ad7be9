#include "kestrel_ts_opengl/dispatch_images.h"

#include "tq_comm/tqserver.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_surf/surf_image_store.h"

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

void HandleImageStoreMessage(CDispatchTarget& wnd, CTQMSG* msg, int items)
{
    (void)wnd;
    (void)items; // the store's records hold one item whatever the first word says
    CGraphicStore* store = GetGraphicStore();
    if (store == nullptr || msg == nullptr)
        return;
    // A record of a burst the session is working through leaves the
    // tree's graphics-changed broadcast to the burst's end (or to the next
    // frame, whichever comes first).
    CTQServer* session = GetTQServer();
    CSurfGraphicStoreHost::BurstScope burst(session != nullptr && session->IsDispatchingBurst());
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
