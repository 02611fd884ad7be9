// The dispatch table's handlers of the sound and audio-output messages
// (dispatch_sound.cpp): the click sound, the sound slots, MP3 clips, the
// controller's PCM and mu-law streams and the microphone stream, all
// through the global audio player.
#pragma once

class CDispatchTarget;
class CTQMSG;

// The sounds and the volumes are the window's.
struct CSoundDispatch {
    static void ClickSound(CDispatchTarget& w, CTQMSG* msg, int items);    // 20128
    static void PlayClick(CDispatchTarget& w, CTQMSG* msg, int items);     // 21211
    static void SlotSound(CDispatchTarget& w, CTQMSG* msg, int items);     // 20159, 20164
    static void SlotLoad(CDispatchTarget& w, CTQMSG* msg, int items);      // 20163
    static void SlotPlay(CDispatchTarget& w, CTQMSG* msg, int items);      // 20160
    static void SlotStop(CDispatchTarget& w, CTQMSG* msg, int items);      // 20187
    static void Clip(CDispatchTarget& w, CTQMSG* msg, int items);          // 20171
    static void ClipRemove(CDispatchTarget& w, CTQMSG* msg, int items);    // 20199
    static void OutputFormat(CDispatchTarget& w, CTQMSG* msg, int items);  // 20129
    static void OutputStop(CDispatchTarget& w, CTQMSG* msg, int items);    // 20130
    static void StreamOpen(CDispatchTarget& w, CTQMSG* msg, int items);    // 5067, 5511
    static void StreamPCM(CDispatchTarget& w, CTQMSG* msg, int items);     // 6004, 6006
    static void StreamData(CDispatchTarget& w, CTQMSG* msg, int items);    // 5013
    static void StreamSoundOn(CDispatchTarget& w, CTQMSG* msg, int items); // 5014
    static void StreamClose(CDispatchTarget& w, CTQMSG* msg, int items);   // 5071
    static void PCMOpen(CDispatchTarget& w, CTQMSG* msg, int items);       // 20141
    static void PCMClose(CDispatchTarget& w, CTQMSG* msg, int items);      // 20142
};
