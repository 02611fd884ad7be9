// The image store's graphics-changed broadcast through its host on the surf
// root: at once for a record alone; once for a burst of records, owed under
// the render lock and settled by the next other thread that takes it (the
// main thread before it draws), never after that thread's own work.
#include "tq_surf/surf_image_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/png_writer.h"
#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"

namespace {

// A surf that counts the broadcasts reaching it.
class CountingSurf : public CSurf {
public:
    explicit CountingSurf(CSurf* parent) : CSurf(parent, 5, CTQRect(0, 0, 8, 8), CTQRect(0, 0, 8, 8), 0) {}
    void OnGraphicsChanged() override
    {
        ++told;
        CSurf::OnGraphicsChanged();
    }
    std::atomic<int> told{0};
};

void AddPng(CGraphicStore& store, uint32_t id)
{
    const auto png = kestrel_test::EncodeRGBAPng(2, 2, std::vector<uint32_t>(4, 0xFF00FF00u));
    CTQMSG msg(0, CGraphicStore::kAddImage, 0, 1);
    msg.PutU32(id);
    msg.PutU32(0);
    msg.PutU32(0);
    msg.PutU32(uint32_t(png.size()));
    msg.PutBytes(png.data(), int(png.size()));
    store.OnMessage(msg);
}

void Clear(CGraphicStore& store)
{
    CTQMSG msg(0, CGraphicStore::kClearImages, 0, 1);
    store.OnMessage(msg);
}

class GraphicsBroadcastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.SetHost(&host);
        surf = new CountingSurf(&root);
        root.AppendChild(surf);
        AddPng(store, 7);
    }
    void TearDown() override { root.ProcessGarbage(); }

    // Another thread takes the render lock: how many broadcasts the surf
    // had seen by the time that thread held it.
    int ToldWhenAnotherThreadTakesTheLock()
    {
        int seen = -1;
        std::thread([&] {
            CTQLock lock(root.GetRenderLock());
            seen = surf->told.load();
        }).join();
        return seen;
    }

    CTestRoot root{64, 64};
    CSurfGraphicStoreHost host;
    CGraphicStore store;
    CountingSurf* surf = nullptr;
};

TEST_F(GraphicsBroadcastTest, ARecordAloneTellsTheTreeAtOnce)
{
    AddPng(store, 7); // replaces the first
    EXPECT_EQ(surf->told.load(), 1);
    Clear(store);
    EXPECT_EQ(surf->told.load(), 2);
    EXPECT_FALSE(root.GetRenderLock().OwesWork());
}

TEST_F(GraphicsBroadcastTest, ABurstTellsTheTreeOnceBeforeAnyoneElseUsesIt)
{
    {
        CSurfGraphicStoreHost::BurstScope burst(true);
        for (int i = 0; i < 5; ++i)
            AddPng(store, 7);
        Clear(store);
        AddPng(store, 8);
    }
    EXPECT_EQ(surf->told.load(), 0);
    EXPECT_TRUE(root.GetRenderLock().OwesWork());
    EXPECT_EQ(ToldWhenAnotherThreadTakesTheLock(), 1);
    EXPECT_EQ(ToldWhenAnotherThreadTakesTheLock(), 1) << "settled twice";

    // Out of the burst the next change is told at once again.
    AddPng(store, 8);
    EXPECT_EQ(surf->told.load(), 2);
}

} // namespace
