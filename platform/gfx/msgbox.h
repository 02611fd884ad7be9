// Message boxes: a text and an OK button, shown until the user answers.
//
// Threads: main thread only (the caller marshals to it); the call blocks
// until the box is closed. The window's own events wait meanwhile. The box
// is drawn by this process on a display connection of its own; no copy of
// the process is forked for it.
#pragma once

#include <cstdint>

enum GfxBoxIcon : int {
    GFX_BOX_INFORMATION = 0,
    GFX_BOX_WARNING = 1,
    GFX_BOX_ERROR = 2,
};

// false when no box could be shown (no display); the text is then traced.
// With an owner (an SDL window id, 0: none) the box is transient for that
// window and centred on it, and closing the owner while the box is up ends
// the box: the owner's close request stays queued for the main loop. The
// box also ends, as if OK was pressed, when another program destroys its
// window or cuts its connection to the X server. Enter, Escape or Space
// answer it; a key that was already held down when the box came up (its
// repeats reach the box once it has the focus) answers only once it has
// been let go and pressed again.
bool GfxShowMessageBox(const char* title, const char* text, GfxBoxIcon icon, uint32_t owner = 0);
