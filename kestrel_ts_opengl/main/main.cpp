// Program entry: the arguments are checked the way a Linux program's are
// (--help, --version, an argument no option takes is refused), then joined
// the way a Windows program receives its command line, and the shell takes
// over.
#include <cstdio>

#include "kestrel_ts_opengl/cmdline.h"
#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "platform/gfx/events.h"
#include "platform/os/process_end.h"

#ifndef KESTREL_VERSION
#define KESTREL_VERSION "unknown"
#endif

namespace {

// The usual exit code of a command-line mistake.
constexpr int kUsageExitCode = 2;

} // namespace

int main(int argc, char** argv)
{
    ArgumentsCheck check = CheckArguments(argc, argv);
    switch (check.action) {
    case ArgumentsAction::Help:
        std::fputs(UsageText(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case ArgumentsAction::Version:
        std::printf("kestrel %s\n", KESTREL_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case ArgumentsAction::Refuse:
        std::fprintf(stderr, "kestrel: %s\n", check.message.c_str());
        return kUsageExitCode;
    case ArgumentsAction::Run:
        break;
    }
    // Before anything starts SDL or a thread.
    if (!GfxInstallEndSignals())
        std::fputs("kestrel: the end signals could not be set up; SIGTERM may leave a process behind\n", stderr);
    std::string line = JoinArguments(argc, argv);
    int result = AppMain(line.c_str());
    // Everything of ours is down by now; the libraries' own exit work is
    // skipped (the sanitizer builds return and run it, leak check and all).
    platform::EndProcessAfterTeardown(result);
    return result;
}
