/*
 * Checks that a named lock has one holder at a time. Two lock objects of the same name play the
 * rivals within one process.
 */
#include "platform/os/lockfile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>

namespace {

// The process id and a random number keep test runs side by side from contending for one lock.
std::string UniqueName()
{
    std::random_device random;
    return "kestrel-lock-test-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

TEST(NamedLockTest, HolderExcludesOthersUntilItGoes)
{
    std::string name = UniqueName();
    auto first = std::make_unique<platform::NamedLock>(name);
    platform::NamedLock second(name);
    ASSERT_TRUE(first->Open());
    ASSERT_TRUE(second.Open());
    EXPECT_EQ(first->GetPath(), second.GetPath());

    ASSERT_TRUE(first->Acquire(0));
    EXPECT_FALSE(second.Acquire(30));
    EXPECT_FALSE(second.IsHeld());

    first->Release();
    EXPECT_TRUE(second.Acquire(0));
    second.Release();

    // A holder that goes away (closes, or its process ends) frees the lock.
    ASSERT_TRUE(first->Acquire(0));
    // Destroyed while still holding the lock, with no Release before it.
    first.reset();
    EXPECT_TRUE(second.Acquire(0));
    ::unlink(second.GetPath().c_str());
}

TEST(NamedLockTest, AcquireWithoutOpenFails)
{
    platform::NamedLock lock(UniqueName());
    EXPECT_FALSE(lock.Acquire(0));
}

} // namespace
