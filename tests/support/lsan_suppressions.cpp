// The leak checker runs at exit in the sanitizer build. SDL's video start-up
// opens a session-bus connection that libdbus keeps for the process, and the
// X and Mesa driver libraries keep their own caches; none of it is ours.
//
// Every test program links this (tests/CMakeLists.txt asks the linker for
// the symbol), whether or not it draws: any program that starts SDL's video
// needs it.
//
// One of the software GL driver's blocks cannot be named here: the heap of
// executable memory it keeps for generated vertex code (swrast_dri.so: a
// 10 MiB mapping and the allocator state for it, a heap sentinel and one
// free block of 56 bytes each, pointing at each other) is made on first use
// and never destroyed. It stays reachable from the driver's globals for as
// long as the driver is loaded (no leak then); but when the window layer closes the display at exit the driver is unloaded,
// the globals go with it, and the leak checker finds a two-block cycle of
// 112 bytes whose allocating frame lies in a module that is no longer
// mapped (shown with no name, or with the name of whatever module the
// symbolizer picks for the address), so no entry can match it. The
// whole-program tests keep every library loaded until exit (e2e/keep_libraries.c
// preloaded into the viewer), which leaves the cycle reachable: a viewer run
// outside them needs the same preload for a clean leak report.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n";
}
