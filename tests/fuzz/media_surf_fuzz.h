// The entry function of the camera and media playback fuzz program
// (media_surf_fuzz.cpp): the records of the camera view (surf type 19) and
// the media playback surf (type 50) with everything the controller sends
// them afterwards: properties, animations, data (the camera's labelled
// boxes, zoom and jog; the media file's chunks and the play commands) and
// stream information, each tree drawn as in surf_draw_fuzz.h. The corpus
// replay test (tests/corpus/corpus_replay_test.cpp) calls it on every
// committed corpus file under the sanitizers of the test build.
//
// The input is the script of surf_fuzz.h with the code table below; 20185
// and 20300 go to the surf they name as the dispatcher hands them over. A
// media file the record names by URL is cached from the chunks the script
// sends, in a cache folder of this process emptied after each input; a
// playing surf runs its threads until the tree goes.
//
// A camera view that is shown and enabled connects to the camera its
// record names, and a relayed-path style asks the relay servers: the corpus
// names only cameras on this machine and no relayed path, and the fuzz
// program is run in a network namespace that has only the loopback device
// (unshare -n sh -c 'ip link set lo up; ...').
#pragma once

#include "fuzz/cache_home.h"
#include "fuzz/surf_draw_fuzz.h"
#include "tq_media/media/media_types.h"
#include "tq_media/media/surf_mediaplayback.h"
#include "tq_media/media/surf_rtsp.h"

namespace media_surf_fuzz {

constexpr uint16_t kCodes[] = {20113, 20114, 20115, 20116, 20120, 20121, 20122, 20124, 20185, 20300};
constexpr int kCodeCount = int(sizeof(kCodes) / sizeof(kCodes[0]));

// The cache folder of this process, emptied after each input.
struct CacheHome : fuzz_cache::CacheHome {
    CacheHome() : fuzz_cache::CacheHome("kestrel-media-surf-fuzz-") {}
};

// 20185 and 20300 (with a surf id) as the dispatcher hands them to a surf.
inline void HandleRecord(surf_fuzz::FuzzRoot& root, CTQMSG* msg)
{
    msg->Rewind();
    const int items = int(int16_t(msg->GetFirstWord())) + 1;
    if (msg->GetCode() == 20185) {
        for (int i = 0; i < items; ++i) {
            const uint32_t id = msg->GetU32();
            if (msg->GetError())
                break;
            CTQLock lock(&root.GetRenderLock());
            CSurf* s = root.FindSurf(id);
            if (s == nullptr)
                break;
            s->OnDataMessage(msg);
        }
        return;
    }
    if (msg->GetCode() == 20300) {
        const uint32_t id = msg->GetU32();
        if (msg->GetError() || id == 0)
            return;
        CTQLock lock(&root.GetRenderLock());
        if (CSurf* s = root.FindSurf(id))
            s->OnStreamInfo(msg);
        return;
    }
    surf_fuzz::HandleRecord(root, msg);
}

inline void RunInput(const uint8_t* data, size_t size)
{
    static const CacheHome cacheHome;
    static const bool registered = [] {
        surf_fuzz::RegisterWidgets();
        RegisterMediaSurfTypes();
        return true;
    }();
    (void)registered;
    GLHarness* gl = gl_fuzz::Context();
    if (gl != nullptr) {
        gl->Clear(0, 0, 0, 1);
        ResetSurfStencilCache();
    }
    platform::ManualClock clock(5000, 50'000'000);
    platform::ScopedClockOverride clockOverride(&clock);
    {
        surf_draw_fuzz::DrawingRoot root(&clock, gl, size > 0 ? data[0] & 1 : 0);
        surf_fuzz::ReadScript(
            data, size, kCodes, kCodeCount,
            [&root](CTQMSG* msg) {
                media_surf_fuzz::HandleRecord(root, msg);
                root.Frame();
            },
            [&root](uint32_t ms) {
                root.Advance(ms);
                root.Frame();
            });
        for (int i = 0; i < surf_fuzz::kSettlePasses && !root.IsAnimatingListEmpty(); ++i)
            root.Advance(surf_fuzz::kFrameMs);
        root.Pass();
        root.Frame();
        // The views cut their threads off as the tree goes; a camera view's
        // or a media playback's threads may finish a little later, on their
        // own, and end before the test clock and the GL context they could
        // still read go.
        root.DeleteChildren();
        root.ProcessGarbage();
        CSurfRTSP::WaitForFinishingViews(60000);
        CSurfMediaPlayback::WaitForFinishingPlaybacks(60000);
    }
    if (gl != nullptr)
        gl_fuzz::EndFrame();
    cacheHome.Empty();
}

} // namespace media_surf_fuzz
