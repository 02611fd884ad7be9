// Program entry. The application shell takes over from here once it exists.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::puts("kestrel: the application shell is not built yet");
    return 0;
}
