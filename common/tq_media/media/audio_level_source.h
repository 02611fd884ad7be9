// The levels the rectangle surf's meters follow, read from the global audio
// player and the stream server: the microphone's level while the server's
// recorder runs, else the level of what is playing, and the playback
// progress.
//
// Threads: the main thread (the meters' timers); the player and the server
// lock themselves.
#pragma once

#include "tq_surf/surf_rect.h"

class CAudioLevelSource : public CSurfLevelSource {
public:
    bool HasMicRecorder() override;
    bool IsPlayerActive() override;
    bool GetMicLevel(int* percent) override;
    bool GetDeviceLevel(int* percent) override;
    bool GetPlaybackProgress(int* percent) override;
};
