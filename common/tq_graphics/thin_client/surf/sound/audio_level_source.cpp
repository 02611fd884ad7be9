/*
 * Asks the global audio player afresh on every query and turns its answers into success flags.
 * Without a player each query returns false and leaves *percent untouched.
 */
#include "tq_graphics/thin_client/surf/sound/audio_level_source.h"

#include "tq_sound/caplayer.h"

bool CAudioLevelSource::IsPlayerActive()
{
    CClientAudioPlayer* player = GetAudioPlayer();
    return player != nullptr && player->IsActive();
}

bool CAudioLevelSource::GetDeviceLevel(int* percent)
{
    CClientAudioPlayer* player = GetAudioPlayer();
    return player != nullptr && player->GetLevel(percent) == 1;
}

bool CAudioLevelSource::GetPlaybackProgress(int* percent)
{
    CClientAudioPlayer* player = GetAudioPlayer();
    if (player == nullptr)
        return false;
    *percent = player->GetProgress();
    return true;
}
