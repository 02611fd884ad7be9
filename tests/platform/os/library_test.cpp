#include "platform/os/library.h"

#include "platform/os/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Collects the platform layer's error reports while it lives.
class ErrorTrace {
public:
    ErrorTrace() { m_previous = platform::SetTraceHook(&Hook); }
    ~ErrorTrace() { platform::SetTraceHook(m_previous); }

    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(s_lock);
        return std::move(s_errors);
    }

private:
    static void Hook(platform::TraceLevel level, const char* text)
    {
        if (level != platform::TraceLevel::Error)
            return;
        std::lock_guard<std::mutex> lock(s_lock);
        s_errors.emplace_back(text);
    }

    platform::TraceHook m_previous;
    static inline std::mutex s_lock;
    static inline std::vector<std::string> s_errors;
};

TEST(LazyLibraryTest, FindsTheFunctionsOfALibraryOpenedAtFirstUse)
{
    ErrorTrace trace;
    platform::LazyLibrary math("libm.so.6");
    using Cos = double (*)(double);
    const auto cosine = reinterpret_cast<Cos>(math.Find("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));
    EXPECT_TRUE(math.IsAvailable());
    EXPECT_TRUE(ErrorTrace::Take().empty());

    // A missing function is null and reported with the library's name.
    EXPECT_EQ(math.Find("kestrel_no_such_function"), nullptr);
    const std::vector<std::string> errors = ErrorTrace::Take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("libm.so.6"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("kestrel_no_such_function"), std::string::npos) << errors[0];
}

TEST(LazyLibraryTest, AMissingLibraryIsReportedOnceAndAnswersNull)
{
    ErrorTrace trace;
    platform::LazyLibrary missing("libkestrel-no-such-library.so.0");
    EXPECT_EQ(missing.Find("anything"), nullptr);
    EXPECT_FALSE(missing.IsAvailable());
    EXPECT_EQ(missing.Find("anything_else"), nullptr);
    const std::vector<std::string> errors = ErrorTrace::Take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("libkestrel-no-such-library.so.0 is not available"), std::string::npos) << errors[0];
}

} // namespace
