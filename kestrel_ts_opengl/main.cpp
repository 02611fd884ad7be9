// Program entry: the command line is joined the way a Windows program
// receives it, and the shell takes over.
#include "kestrel_ts_opengl/cmdline.h"
#include "kestrel_ts_opengl/kestrel_ts_opengl.h"

int main(int argc, char** argv)
{
    std::string line = JoinArguments(argc, argv);
    return AppMain(line.c_str());
}
