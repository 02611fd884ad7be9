// The levels the rectangle surf's meters follow, read from the global audio
// player: the input level while the microphone records, else the level of
// what is playing, and the playback progress. The stream server's own
// microphone recorder is not part of this viewer yet, so there is none.
//
// Threads: the main thread (the meters' timers); the player locks itself.
#pragma once

#include "tq_graphics/thin_client/surf/surf_rect.h"

class CAudioLevelSource : public CSurfLevelSource {
public:
    bool HasMicRecorder() override { return false; }
    bool IsPlayerActive() override;
    bool GetMicLevel(int* percent) override { return false; }
    bool GetDeviceLevel(int* percent) override;
    bool GetPlaybackProgress(int* percent) override;
};
