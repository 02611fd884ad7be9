// Stand-ins for the functions of the media libraries (codecs, the echo
// canceller, the speech recogniser) in the viewer program.
//
// The program defines each function it calls from those libraries itself;
// the linker then binds every call to the stand-in and, linking with
// --as-needed, leaves the libraries out of the program's list of needed
// libraries, so nothing of them is loaded at start-up. A stand-in finds the
// real function once the library is open (platform::LazyLibrary) and calls
// it. While the library cannot be opened, it returns the value that library
// itself returns for a failure of that call (a null context, an error code),
// so the code above takes its existing path for a codec or decoder that
// cannot be made; a library that failed for a cause that passes is tried
// again at a later call.
//
// Only the viewer program links the stand-ins: the tests and benchmarks link
// the libraries as usual. The definitions are hidden, so no library loaded
// later can bind to a stand-in in place of its own dependency.
//
// Each function is spelled out with its parameters as the library's header
// declares them; a mismatch is a compile error (a second declaration of a C
// function with other parameters).
#pragma once

#include "platform/os/library.h"

// KESTREL_LAZY_FIND(library, Fn, symbol): the library's function `symbol` as
// a Fn, or null while the library is not open. Every stand-in finds its
// function this way and no other: each use keeps its own LazyFunction,
// which looks the function up only once the library is open, so a call
// made while the library could not be opened (no descriptors for a moment)
// is never remembered as a missing function, and the function is found at
// the first call after the library's retry succeeds.
#define KESTREL_LAZY_FIND(library, Fn, symbol)                                                                         \
    ([]() -> Fn {                                                                                                      \
        static platform::LazyFunction function;                                                                        \
        return reinterpret_cast<Fn>(function.Get((library), (symbol)));                                                \
    }())

// KESTREL_LAZY(library, failed, ret, name, (parameters), (arguments)):
// defines ret name(parameters) as a call of the library's own function, or
// `return failed` when the library or the function is missing.
#define KESTREL_LAZY(library, failed, ret, name, params, args)                                                         \
    ret name params                                                                                                    \
    {                                                                                                                  \
        const auto real = KESTREL_LAZY_FIND(library, decltype(&name), #name);                                          \
        if (real == nullptr)                                                                                           \
            return failed;                                                                                             \
        return real args;                                                                                              \
    }
