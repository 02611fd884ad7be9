// What the desktop shows of the main window besides its pages: its icon.
// (The smallest size the user can give the window is the launcher's while
// the launcher's pages are shown, and none on the controller's: the main
// window sets it as the pages change.)
//
// Threads: main thread.
#pragma once

// Gives the window made next the icon, built-in image 100
// (scripts/make-builtin-images).
void DressMainWindow();
