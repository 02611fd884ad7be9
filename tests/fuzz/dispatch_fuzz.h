// The entry function of the dispatcher fuzz program (dispatch_fuzz.cpp): the
// main window's reading of the controller's UI records
// (CMainWnd::HandleControllerMessage), on a window that was never opened and
// has no session, so nothing is drawn or sent. The replay test
// (tests/corpus/corpus_replay_test.cpp) runs the committed corpus through
// it.
//
// The input is the script of surf_fuzz.h with the dispatcher's code table
// below; a step op moves the manual clock and runs the deferred deletion
// (timers and animations belong to the main loop, which needs the window).
// 20226 (start a program) is left out: it would run programs of the host.
// The image store is the program's, with its resource cache in a folder of
// the process's own below the temporary folder, emptied after each input.
#pragma once

#include "fuzz/cache_home.h"
#include "fuzz/surf_fuzz.h"
#include "kestrel_ts_opengl/dispatch_images.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_surf/surf_image_store.h"

namespace dispatch_fuzz {

constexpr uint16_t kCodes[] = {
    20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20121, 20122, 20124, 20136, 20152, 20153, 20154, 20168,
    20184, 21215, 21226, 20125, 20140, 20165, 20148, 20149, 20145, 20146, 20147, 20185, 20131, 20001, 20155, 20190,
    5500,  20139, 20161, 20156, 20300, 14043, 20110, 20111, 20112, 20166, 20167, 20173, 20174, 20175, 20186,
};
constexpr int kCodeCount = int(sizeof(kCodes) / sizeof(kCodes[0]));

// No desktop: the hooks record nothing, and a batch's wait moves the clock.
class FuzzMainWnd : public CMainWnd {
public:
    FuzzMainWnd(const CTQRect& r, platform::ManualClock* clock) : CMainWnd(r, r, 0, 0, nullptr), m_pClock(clock) {}
    void SleepMs(uint32_t ms) override { m_pClock->AdvanceMs(ms); }

protected:
    void ShowMessageBox(const char*, const char*, int) override {}
    void PostDestroy() override {}
    bool GetClientSize(int* width, int* height) override
    {
        *width = 1024;
        *height = 576;
        return true;
    }

private:
    platform::ManualClock* m_pClock;
};

// The cache folder of this process, emptied after each input.
struct CacheHome : fuzz_cache::CacheHome {
    CacheHome() : fuzz_cache::CacheHome("kestrel-dispatch-fuzz-") {}
};

inline void RunInput(const uint8_t* data, size_t size)
{
    surf_fuzz::RegisterWidgets();
    static const CacheHome cacheHome;
    platform::ManualClock clock(5000, 50'000'000);
    platform::ScopedClockOverride clockOverride(&clock);
    CGraphicStore store;
    store.SetHost(GetImageStoreHost());
    SetGraphicStore(&store);
    FuzzMainWnd wnd(CTQRect(0, 0, 1024, 576), &clock);

    surf_fuzz::ReadScript(
        data, size, kCodes, kCodeCount, [&wnd](CTQMSG* msg) { wnd.HandleControllerMessage(msg); },
        [&wnd, &clock](uint32_t ms) {
            clock.AdvanceMs(ms);
            wnd.ProcessDeferred();
        });
    wnd.ProcessDeferred();
    store.ReleaseAll();
    SetGraphicStore(nullptr);
    cacheHome.Empty();
}

} // namespace dispatch_fuzz
