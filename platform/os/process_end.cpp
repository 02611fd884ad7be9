/*
 * Flushes stdio by hand before _exit(), which would drop buffered output; sanitizer builds,
 * recognised through __has_feature or the __SANITIZE macros, return to the caller instead.
 */
#include "platform/os/process_end.h"

#include <cstdio>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KESTREL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTREL_SANITIZED 1
#endif

namespace platform {

void EndProcessAfterTeardown(int code)
{
#ifndef KESTREL_SANITIZED
    std::fflush(nullptr);
    ::_exit(code);
#else
    (void)code;
#endif
}

} // namespace platform
