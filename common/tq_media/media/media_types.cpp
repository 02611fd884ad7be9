/*
 * Makes the media surf types known by calling their three registration functions in turn.
 */
#include "tq_media/media/media_types.h"

#include "tq_media/media/surf_image_local.h"
#include "tq_media/media/surf_mediaplayback.h"
#include "tq_media/media/surf_rtsp.h"

void RegisterMediaSurfTypes()
{
    RegisterSurfImageLocalTypes();
    RegisterSurfMediaPlaybackTypes();
    RegisterSurfRTSPTypes();
}
