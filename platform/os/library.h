// Shared libraries of the system opened on first use.
//
// The codecs, the echo canceller and the speech recogniser pull in more than
// a hundred libraries between them, and a page without cameras, sound or
// voice needs none of them: opening them at start-up costs the dynamic
// loader most of its time. The viewer links to thin stand-ins for their
// functions instead (platform/medialibs), and each stand-in finds the real
// function here at its first call.
//
// A library that cannot be opened is reported once (an error trace naming
// the file and the loader's reason). When the cause passes (the process was
// out of file descriptors or of memory: a storm of cameras can use up the
// descriptors for a moment) the library is tried again at a later use, at
// most once every kRetryMs, and what needs it comes back once it opens.
// For any other cause (the file or one of its dependencies is missing or
// broken) every later look-up answers null at once, and the stand-ins turn
// that into the library's own failure result, so the feature that needed
// it reports itself unavailable as it would for a missing codec.
//
// Threads: any thread. Attempts are serialised by the library's lock; an
// open library is read without it. The handle is never closed, so a
// function found stays valid for the process.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace platform {

class LazyLibrary {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    // Time between two attempts to open a library that failed for a cause
    // that passes: a stand-in may be called for every picture, and a
    // failed dlopen walks the loader's whole search path.
    static constexpr int kRetryMs = 1000;

    // fileName: the name the system's loader searches for (the soname, e.g.
    // "libopus.so.0"), or a path. `now`: the clock that spaces the attempts
    // (a test's own). A LazyLibrary at namespace scope is initialised before
    // any code runs (constant initialisation).
    explicit constexpr LazyLibrary(const char* fileName, Now now = &Clock::now) : m_fileName(fileName), m_now(now) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library if need be (or tries again, see above); false when
    // it is not open.
    bool IsAvailable();
    const char* GetFileName() const { return m_fileName; }

private:
    // Only a LazyFunction looks a function up: a pointer kept from a look-up
    // made while the library was not open would stay null for good, however
    // soon the library opened.
    friend class LazyFunction;

    // The address of the named symbol, opening the library first if need
    // be; null when the library or the symbol is missing (traced).
    void* Find(const char* symbol);
    void Open();

    const char* m_fileName;
    Now m_now;
    std::atomic<void*> m_handle{nullptr}; // set once, under m_lock
    std::atomic<bool> m_gone{false};      // failed for a cause that stays
    std::mutex m_lock;
    bool m_tried = false;    // under m_lock: an attempt failed for a passing cause
    bool m_reported = false; // under m_lock: that failure was traced
    Clock::time_point m_lastTry{};
};

// One function of a LazyLibrary, as a stand-in keeps it: looked up once the
// library is open (a missing symbol stays null, traced once); null while
// the library is not open.
class LazyFunction {
public:
    constexpr LazyFunction() = default;
    LazyFunction(const LazyFunction&) = delete;
    LazyFunction& operator=(const LazyFunction&) = delete;

    void* Get(LazyLibrary& library, const char* symbol)
    {
        if (!library.IsAvailable())
            return nullptr;
        std::call_once(m_once, [&] { m_address = library.Find(symbol); });
        return m_address;
    }

private:
    std::once_flag m_once;
    void* m_address = nullptr; // written once under m_once
};

} // namespace platform
