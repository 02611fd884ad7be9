// The frame of the tests that build the launcher's root page without
// drawing: test time on a manual clock, the app data folder of the test's
// own, a test root of the window's size and, at the end, the launcher's
// animation ended and every surf gone before the clock is given back.
#pragma once

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "support/temp_folder.h"
#include "support/test_root.h"
#include "tq_comm/tqserver.h"
#include "tq_surf/launcher/launch_page.h"
#include "tq_surf/launcher/launcher_widgets.h"

namespace launcher_test {

constexpr int kW = 1024;
constexpr int kH = 576;

class PageFixture : public ::testing::Test {
protected:
    // `folderName` names the temporary app data folder.
    explicit PageFixture(const char* folderName) : folder(folderName) {}

    void SetUp() override
    {
        previousClock = platform::SetClockOverride(&clock);
        clock.Set(1000, 1000 * (platform::kPerfCounterFrequency / 1000));
        root.SetAppDataFolder(CTQString(folder.Path().u16string().c_str()));
    }
    void TearDown() override
    {
        if (GetLauncherAnimationMs() >= 0)
            EndLauncherAnimation();
        root.DeleteChildren();
        root.ProcessGarbage();
        platform::SetClockOverride(previousClock);
    }
    // The root page, filling the root, linked under it.
    CUserLaunchPage* MakePage(CTQServer* session = nullptr)
    {
        auto* page = new CUserLaunchPage(&root, CTQRect(0, 0, kW, kH), CTQRect(0, 0, kW, kH), 1, session);
        root.AppendChild(page);
        return page;
    }
    // Runs every animation to its end, then the framework's purge.
    void Settle()
    {
        for (int i = 0; i < 20; ++i) {
            clock.AdvanceMs(100);
            root.StepAnimations(platform::PerfCounter());
        }
        root.PurgeChildren();
    }
    // What a frame does before it draws: each launcher surf places its
    // children (top down).
    static void LayOut(CSurf* s)
    {
        if (auto* launcher = dynamic_cast<CLauncherSurf*>(s))
            launcher->Relayout();
        for (CSurf* c = s->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            LayOut(c);
    }

    kestrel_test::TempFolder folder;
    platform::ManualClock clock;
    platform::Clock* previousClock = nullptr;
    CTestRoot root{kW, kH};
};

} // namespace launcher_test
