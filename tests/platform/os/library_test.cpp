#include "platform/os/library.h"

#include "platform/os/trace.h"
#include "support/no_descriptors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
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

// The clock the libraries below space their attempts by, moved by hand.
platform::LazyLibrary::Clock::time_point s_now{};
platform::LazyLibrary::Clock::time_point Now()
{
    return s_now;
}

using Sample = int (*)(int);

TEST(LazyLibraryTest, FindsTheFunctionsOfALibraryOpenedAtFirstUse)
{
    ErrorTrace trace;
    platform::LazyLibrary math("libm.so.6");
    platform::LazyFunction cos, missing;
    using Cos = double (*)(double);
    const auto cosine = reinterpret_cast<Cos>(cos.Get(math, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));
    EXPECT_TRUE(math.IsAvailable());
    EXPECT_TRUE(ErrorTrace::Take().empty());

    // A missing function is null and reported with the library's name.
    EXPECT_EQ(missing.Get(math, "kestrel_no_such_function"), nullptr);
    const std::vector<std::string> errors = ErrorTrace::Take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("libm.so.6"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("kestrel_no_such_function"), std::string::npos) << errors[0];
}

TEST(LazyLibraryTest, AMissingLibraryIsReportedOnceAndAnswersNull)
{
    ErrorTrace trace;
    platform::LazyLibrary missing("libkestrel-no-such-library.so.0", &Now);
    platform::LazyFunction first, later;
    EXPECT_EQ(first.Get(missing, "anything"), nullptr);
    EXPECT_FALSE(missing.IsAvailable());
    // Its absence does not pass: it is not looked for again, however long
    // after.
    s_now += std::chrono::hours(1);
    EXPECT_EQ(later.Get(missing, "anything_else"), nullptr);
    EXPECT_EQ(first.Get(missing, "anything"), nullptr);
    const std::vector<std::string> errors = ErrorTrace::Take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("libkestrel-no-such-library.so.0 is not available"), std::string::npos) << errors[0];
}

// Out of file descriptors the library cannot be opened; once they are back
// it opens at the first use a second or more after the failed attempt, and
// the function a stand-in keeps is found then. A missing function of an
// open library stays missing, reported once.
TEST(LazyLibraryTest, ALibraryThatFailedForWantOfDescriptorsOpensOnceTheyAreBack)
{
    ASSERT_EQ(::dlopen(KESTREL_LAZY_LIBRARY_SAMPLE, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the sample library is loaded already: opening it would read no file";
    ErrorTrace trace;
    platform::LazyLibrary library(KESTREL_LAZY_LIBRARY_SAMPLE, &Now);
    platform::LazyFunction sample, missing;
    {
        kestrel_test::NoDescriptors none;
        ASSERT_TRUE(none.Holds());
        EXPECT_EQ(sample.Get(library, "kestrel_lazy_sample"), nullptr);
        EXPECT_FALSE(library.IsAvailable());
    }
    std::vector<std::string> errors = ErrorTrace::Take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::strerror(EMFILE)), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("tried again"), std::string::npos) << errors[0];

    // Descriptors are back, but within a second of the attempt the library
    // is not tried.
    s_now += std::chrono::milliseconds(platform::LazyLibrary::kRetryMs - 1);
    EXPECT_EQ(sample.Get(library, "kestrel_lazy_sample"), nullptr);
    EXPECT_EQ(::dlopen(KESTREL_LAZY_LIBRARY_SAMPLE, RTLD_NOW | RTLD_NOLOAD), nullptr);

    s_now += std::chrono::milliseconds(1);
    const auto function = reinterpret_cast<Sample>(sample.Get(library, "kestrel_lazy_sample"));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function(4), 13);
    EXPECT_TRUE(library.IsAvailable());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(missing.Get(library, "kestrel_no_such_function"), nullptr);
    errors = ErrorTrace::Take();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("kestrel_no_such_function"), std::string::npos) << errors[0];
}

} // namespace
