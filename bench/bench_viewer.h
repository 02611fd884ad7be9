// The benchmarks that run the real viewer against the test controller: the
// viewer binary they start and the controller's answer to its hello.
#pragma once

#include <cstdlib>
#include <vector>

#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace kestrel_bench {

// KESTREL_BENCH_VIEWER names another viewer binary to measure (an older
// build, for a comparison); `built` otherwise.
inline const char* ViewerBinaryOr(const char* built)
{
    const char* other = std::getenv("KESTREL_BENCH_VIEWER");
    return other != nullptr && *other != 0 ? other : built;
}

// Makes the controller answer each hello with the page of rectangles that
// `page` makes at that moment.
inline void AnswerHelloWithPage(kestrel_test::CTestController& controller, std::vector<kestrel_demo::Rect> (*page)())
{
    controller.SetRecordHook([&controller, page](const kestrel_test::WireRecord& rec) {
        if (rec.code == kestrel_demo::kMsgHello) {
            std::vector<kestrel_demo::Rect> items = page();
            controller.SendRecord(kestrel_demo::ItemWord(items.size()), kestrel_demo::kMsgSurfTreeAppend,
                                  kestrel_demo::PageItems(0, items));
        }
    });
}

} // namespace kestrel_bench
