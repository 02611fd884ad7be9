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
// the file and the loader's reason); every later look-up answers null at
// once, and the stand-ins turn that into the library's own failure result,
// so the feature that needed it reports itself unavailable as it would for
// a missing codec.
//
// Threads: any thread. The library is opened once (std::call_once); the
// handle is never closed, so a function found stays valid for the process.
#pragma once

#include <mutex>

namespace platform {

class LazyLibrary {
public:
    // fileName: the name the system's loader searches for (the soname, e.g.
    // "libopus.so.0"), or a path. A LazyLibrary at namespace scope is
    // initialised before any code runs (constant initialisation).
    explicit constexpr LazyLibrary(const char* fileName) : m_fileName(fileName) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of the named symbol, opening the library first if need
    // be; null when the library or the symbol is missing (traced).
    void* Find(const char* symbol);
    // Opens the library if need be; false when it cannot be opened.
    bool IsAvailable();
    const char* GetFileName() const { return m_fileName; }

private:
    void Open();

    const char* m_fileName;
    std::once_flag m_once;
    void* m_handle = nullptr; // written once under m_once
};

} // namespace platform
