#include "platform/gfx/msgbox.h"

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
    if (SDL_ShowSimpleMessageBox(flags, title != nullptr ? title : "", text != nullptr ? text : "", nullptr) != 0) {
        platform::TraceError("ERROR: message box not shown (%s): %s\n", SDL_GetError(), text != nullptr ? text : "");
        return false;
    }
    return true;
}
