#include "platform/os/library.h"

#include "platform/os/trace.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace platform {

namespace {

// Whether the loader's reason names a cause that passes. The loader ends its
// reason with the system's text for the error of the call that failed (an
// open out of descriptors, a map out of memory); errno itself is not part
// of dlopen's contract.
bool PassingCause(const char* reason)
{
    if (reason == nullptr)
        return false;
    const size_t length = std::strlen(reason);
    for (int code : {EMFILE, ENFILE, ENOMEM}) {
        const char* text = std::strerror(code);
        const size_t n = std::strlen(text);
        if (length >= n && std::strcmp(reason + length - n, text) == 0)
            return true;
    }
    return false;
}

} // namespace

void LazyLibrary::Open()
{
    const auto start = std::chrono::steady_clock::now();
    // RTLD_LOCAL: the library's own symbols stay out of the program's
    // scope, so two libraries with a clashing name cannot bind to each
    // other. RTLD_NOW: a library with a missing dependency fails here, once,
    // rather than at some later call.
    void* handle = ::dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        const std::string reason = error != nullptr ? error : "no reason given";
        if (!PassingCause(error)) {
            TraceError("library %s is not available (%s): what needs it stays off\n", m_fileName, reason.c_str());
            m_gone.store(true, std::memory_order_release);
            return;
        }
        // Traced once for a run of such failures: a storm would otherwise
        // write a line a second for every library.
        if (!m_reported)
            TraceError("library %s could not be opened (%s): tried again at a later use\n", m_fileName, reason.c_str());
        m_reported = true;
        m_tried = true;
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    TraceInfo("library %s opened %s in %.1f ms\n", m_fileName, m_tried ? "on a later try" : "on first use", ms);
    m_handle.store(handle, std::memory_order_release);
}

bool LazyLibrary::IsAvailable()
{
    if (m_handle.load(std::memory_order_acquire) != nullptr)
        return true;
    if (m_gone.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_handle.load(std::memory_order_relaxed) != nullptr)
        return true;
    if (m_gone.load(std::memory_order_relaxed))
        return false;
    const Clock::time_point now = m_now();
    if (m_tried && now - m_lastTry < std::chrono::milliseconds(kRetryMs))
        return false;
    m_lastTry = now;
    Open();
    return m_handle.load(std::memory_order_relaxed) != nullptr;
}

void* LazyLibrary::Find(const char* symbol)
{
    if (!IsAvailable())
        return nullptr;
    // dlsym on the handle searches this library and its dependencies only:
    // never the program's own stand-in of the same name.
    void* address = ::dlsym(m_handle.load(std::memory_order_acquire), symbol);
    if (address == nullptr)
        TraceError("library %s has no %s\n", m_fileName, symbol);
    return address;
}

} // namespace platform
