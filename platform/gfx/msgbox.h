// Message boxes: a text and an OK button, shown until the user answers.
//
// Threads: main thread only (the caller marshals to it); the call blocks
// until the box is closed. The window's own events wait meanwhile. The box
// is drawn by this process on a display connection of its own; no copy of
// the process is forked for it.
#pragma once

enum GfxBoxIcon : int {
    GFX_BOX_INFORMATION = 0,
    GFX_BOX_WARNING = 1,
    GFX_BOX_ERROR = 2,
};

// false when no box could be shown (no display); the text is then traced.
bool GfxShowMessageBox(const char* title, const char* text, GfxBoxIcon icon);
