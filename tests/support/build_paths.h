// Where the build put the programs and folders that the tests and the
// benchmarks run and read. The paths are compiled into one small file of the
// build folder (kestrel_build_paths, cmake/kestrel.cmake), not into the
// sources that use them: a path names the checkout, and every source whose
// command line held one would miss the compiler cache in another clone. A
// program this configuration does not build is named by an empty string.
#pragma once

namespace kestrel_build {

// Programs.
const char* ViewerBinary();    // kestrel
const char* KeepLibraries();   // the library preloaded into viewers under test
const char* CloseWindowTool(); // closes a window as a window manager does
const char* FloorBinary();     // the start-up benchmark's floor program

// Folders and files.
const char* ShaderCacheDir();      // Mesa's shader cache of the whole-program tests
const char* ScreensDir();          // screenshots kept for people to look at
const char* ReproDir();            // the recorded controller streams
const char* GstRtspServerScript(); // GStreamer's RTSP server for the tests
const char* SourceDir();           // the checkout

} // namespace kestrel_build
