// The leak checker runs at exit in the sanitizer build. SDL's video start-up
// opens a session-bus connection that libdbus keeps for the process, and the
// X and Mesa driver libraries keep their own caches; none of it is ours.
//
// Every test program links this (tests/CMakeLists.txt asks the linker for
// the symbol), whether or not it draws: any program that starts SDL's video
// needs it.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n";
}
