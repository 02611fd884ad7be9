#include "platform/os/library.h"

#include "platform/os/trace.h"

#include <chrono>
#include <dlfcn.h>

namespace platform {

void LazyLibrary::Open()
{
    const auto start = std::chrono::steady_clock::now();
    // RTLD_LOCAL: the library's own symbols stay out of the program's
    // scope, so two libraries with a clashing name cannot bind to each
    // other. RTLD_NOW: a library with a missing dependency fails here, once,
    // rather than at some later call.
    m_handle = ::dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* reason = ::dlerror();
        TraceError("library %s is not available (%s): what needs it stays off\n", m_fileName,
                   reason != nullptr ? reason : "no reason given");
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    TraceInfo("library %s opened on first use in %.1f ms\n", m_fileName, ms);
}

bool LazyLibrary::IsAvailable()
{
    std::call_once(m_once, [this] { Open(); });
    return m_handle != nullptr;
}

void* LazyLibrary::Find(const char* symbol)
{
    if (!IsAvailable())
        return nullptr;
    // dlsym on the handle searches this library and its dependencies only:
    // never the program's own stand-in of the same name.
    void* address = ::dlsym(m_handle, symbol);
    if (address == nullptr)
        TraceError("library %s has no %s\n", m_fileName, symbol);
    return address;
}

} // namespace platform
