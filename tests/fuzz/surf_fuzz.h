// The entry function of the surf-tree fuzz program (surf_fuzz.cpp): the
// controller's records that build and change the widget tree, run against a
// test root on a manual clock. The corpus replay test
// (tests/corpus/corpus_replay_test.cpp) calls it on every committed corpus
// file under the sanitizers of the test build.
//
// The input is a script of operations:
//   byte op < 0xF0: one controller record. The code is kCodes[op % count];
//       u16 first word, u16 data length, then that many data bytes (fewer
//       when the input ends first).
//   byte op >= 0xF0: one main-loop pass after u8 n * 10 ms of clock time:
//       deferred deletion, timers, animation step.
// After the script, passes run until the animations settle (bounded), then
// the root goes with its whole tree.
//
// Drawing is not run: it needs a GL context. A batch (20121) that waits for
// its animations moves the manual clock instead of sleeping, stepping the
// main loop's work meanwhile as the main thread would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/os/clock.h"
#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_property.h"
#include "tq_surf/surf_types.h"
#include "tq_surf/surf_audio_fft.h"

namespace surf_fuzz {

// The tree and property codes the dispatcher hands to the surf framework.
constexpr uint16_t kCodes[] = {
    20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20121, 20122,
    20124, 20136, 20152, 20153, 20154, 20168, 20184, 21215, 21226,
};
constexpr int kCodeCount = int(sizeof(kCodes) / sizeof(kCodes[0]));
constexpr uint8_t kStepOp = 0xF0;

// Frame interval of the main loop while something animates.
constexpr uint32_t kFrameMs = 20;
// A batch may ask for up to 65535 ms of play time; its wait is stepped in
// at most this many slices, so that one input stays fast.
constexpr uint32_t kMaxSleepSlices = 64;
// Passes after the script, at most, for the animations to settle.
constexpr int kSettlePasses = 200;

class FuzzRoot : public CTestRoot {
public:
    explicit FuzzRoot(platform::ManualClock* clock) : m_pClock(clock) {}

    // One pass of the main loop's surf work.
    void Pass()
    {
        ProcessGarbage();
        RunTimers(m_pClock->PerfCounter());
        StepAnimations(m_pClock->PerfCounter());
    }
    void Advance(uint32_t ms)
    {
        m_pClock->AdvanceMs(ms);
        Pass();
    }

    // The dispatching thread waits while the batch plays; here the clock
    // moves on and the main loop's passes run in between.
    void SleepMs(uint32_t ms) override
    {
        uint32_t slice = ms / kMaxSleepSlices > kFrameMs ? ms / kMaxSleepSlices + 1 : kFrameMs;
        for (uint32_t slept = 0; slept < ms; slept += slice)
            Advance(ms - slept < slice ? ms - slept : slice);
    }

private:
    platform::ManualClock* m_pClock;
};

// The widget classes the records may build. Spectrum surfs subscribe to
// the address in their record: only addresses on this machine are sent to.
inline void RegisterWidgets()
{
    SetSurfSpectrumLoopbackOnly(true);
    RegisterAllSurfTypes();
}

// What the dispatcher runs for one record.
inline void HandleRecord(FuzzRoot& root, CTQMSG* msg)
{
    msg->Rewind();
    uint16_t code = msg->GetCode();
    int items = int16_t(msg->GetFirstWord()) + 1;
    if (IsSurfPropertyMessage(code)) {
        bool oneItem = code == 20121 || code == 20122 || code == 20124 || code == 21226;
        if (!oneItem && items <= 0)
            return;
        HandleSurfPropertyMessage(&root, msg);
        return;
    }
    switch (code) {
    case 20113:
    case 20114:
        AddSurfTrees(&root, msg, code == 20113 ? 1 : 0);
        break;
    case 20115: {
        CTQLock render(&root.GetRenderLock());
        CTQLock animation(&root.GetAnimationLock());
        for (int i = 0; i < items; ++i) {
            uint32_t parentId = msg->GetU32();
            uint32_t childId = msg->GetU32();
            if (msg->GetError())
                break;
            CSurf* parent = root.FindSurf(parentId);
            if (!parent)
                continue;
            root.AddToGarbage(parent->RemoveChildById(childId));
        }
        root.OnTreeChanged();
        break;
    }
    case 20116: {
        CTQLock render(&root.GetRenderLock());
        for (int i = 0; i < items; ++i) {
            uint32_t id = msg->GetU32();
            if (msg->GetError())
                break;
            CSurf* s = root.FindSurf(id);
            if (!s)
                break;
            s->DiscardChildren();
        }
        break;
    }
    default:
        break;
    }
}

inline uint16_t ReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Reads the script: onRecord(CTQMSG*) for each record, onStep(ms) for each
// pass. The dispatch fuzz program reads its inputs the same way.
template <class OnRecord, class OnStep>
void ReadScript(const uint8_t* data, size_t size, const uint16_t* codes, int codeCount, OnRecord onRecord,
                OnStep onStep)
{
    size_t pos = 0;
    while (pos < size) {
        uint8_t op = data[pos++];
        if (op >= kStepOp) {
            if (pos >= size)
                break;
            onStep(uint32_t(data[pos++]) * 10);
            continue;
        }
        if (size - pos < 4)
            break;
        uint16_t firstWord = ReadU16(data + pos);
        size_t length = ReadU16(data + pos + 2);
        pos += 4;
        if (length > size - pos)
            length = size - pos;
        // A received record is borrowed from an exact-sized buffer, so a
        // read past its end shows up under the address sanitizer.
        uint16_t code = codes[op % codeCount];
        std::vector<uint8_t> record(kTQMsgHeaderBytes + length);
        uint32_t length32 = uint32_t(length);
        std::memcpy(record.data(), &firstWord, 2);
        std::memcpy(record.data() + 2, &code, 2);
        std::memcpy(record.data() + 4, &length32, 4);
        if (length > 0)
            std::memcpy(record.data() + kTQMsgHeaderBytes, data + pos, length);
        pos += length;
        CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
        onRecord(&msg);
    }
}

inline void RunInput(const uint8_t* data, size_t size)
{
    RegisterWidgets();
    platform::ManualClock clock(5000, 50'000'000);
    platform::ScopedClockOverride clockOverride(&clock);
    FuzzRoot root(&clock);

    ReadScript(
        data, size, kCodes, kCodeCount, [&root](CTQMSG* msg) { HandleRecord(root, msg); },
        [&root](uint32_t ms) { root.Advance(ms); });

    for (int i = 0; i < kSettlePasses && !root.IsAnimatingListEmpty(); ++i)
        root.Advance(kFrameMs);
    root.Pass();
}

} // namespace surf_fuzz
