// What the desktop shows of the main window besides its pages: its icon and
// the smallest size the user can give it.
//
// Threads: main thread.
#pragma once

// Gives the window made next the icon, built-in image 100
// (scripts/make-builtin-images), and the launcher's minimum size
// (kLaunchMinWidth x kLaunchMinHeight), lowered to the size the window is to
// be made at when that is smaller: a size asked on the command line, or a
// small screen's, stays reachable.
void DressMainWindow(int width, int height);
