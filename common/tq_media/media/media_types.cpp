#include "tq_graphics/thin_client/surf/media/media_types.h"

#include "tq_graphics/thin_client/surf/media/surf_image_local.h"
#include "tq_graphics/thin_client/surf/media/surf_mediaplayback.h"
#include "tq_graphics/thin_client/surf/media/surf_rtsp.h"

void RegisterMediaSurfTypes()
{
    RegisterSurfImageLocalTypes();
    RegisterSurfMediaPlaybackTypes();
    RegisterSurfRTSPTypes();
}
