/*
 * Each question is passed on to the stream server or the audio player, whose pointer is fetched
 * afresh on each call; while that pointer is null the answer is false.
 */
#include "tq_media/media/audio_level_source.h"

#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/rtsp_server.h"

bool CAudioLevelSource::HasMicRecorder()
{
    CRTSPServer* server = GetStreamServer();
    return server != nullptr && server->HasMicRecorder();
}

bool CAudioLevelSource::GetMicLevel(int* percent)
{
    CRTSPServer* server = GetStreamServer();
    return server != nullptr && server->GetMicLevel(percent);
}

bool CAudioLevelSource::IsPlayerActive()
{
    CClientAudioPlayer* player = GetAudioPlayer();
    return player != nullptr && player->IsActive();
}

bool CAudioLevelSource::GetDeviceLevel(int* percent)
{
    CClientAudioPlayer* player = GetAudioPlayer();
    // Only a result of exactly 1 counts as a level.
    return player != nullptr && player->GetLevel(percent) == 1;
}

bool CAudioLevelSource::GetPlaybackProgress(int* percent)
{
    CClientAudioPlayer* player = GetAudioPlayer();
    // Without a player, percent is left unwritten.
    if (player == nullptr)
        return false;
    *percent = player->GetProgress();
    return true;
}
