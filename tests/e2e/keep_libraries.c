/* Preloaded into the viewer under test. Mesa unloads its driver when the
 * window's display closes, before the leak checker runs at exit; blocks the
 * driver keeps for itself can then no longer be traced to its library, so the
 * suppressions by library name miss them. Keeping every library loaded until
 * the process ends lets them match. */
#include <dlfcn.h>

int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
