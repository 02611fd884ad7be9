#include "platform/gfx/msgbox.h"

#include "platform/os/end_signals.h"
#include "platform/os/trace.h"

#include <SDL2/SDL.h>

bool GfxShowMessageBox(const char* title, const char* text, GfxBoxIcon icon)
{
    platform::TraceInfo("message box \"%s\": %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if (icon == GFX_BOX_WARNING)
        flags = SDL_MESSAGEBOX_WARNING;
    else if (icon == GFX_BOX_ERROR)
        flags = SDL_MESSAGEBOX_ERROR;
    // The box holds the main thread (SDL shows it from a forked copy of the
    // process and waits for it): no event is taken meanwhile, so an end
    // signal ends the program at once instead of asking the loop.
    bool orderly = platform::SetOrderlyClose(false);
    int shown = SDL_ShowSimpleMessageBox(flags, title != nullptr ? title : "", text != nullptr ? text : "", nullptr);
    platform::SetOrderlyClose(orderly);
    if (shown != 0) {
        platform::TraceError("ERROR: message box not shown (%s): %s\n", SDL_GetError(), text != nullptr ? text : "");
        return false;
    }
    return true;
}
