// The dispatch table's handlers of the sound and audio-output messages
// (dispatch_sound.cpp): the click sound, the sound slots, MP3 clips, the
// controller's PCM and mu-law streams and the microphone stream, all
// through the global audio player.
#pragma once

class CMainWnd;
class CTQMSG;

// A friend of the main window: the sounds and the volumes live in it.
struct CSoundDispatch {
    static void ClickSound(CMainWnd& w, CTQMSG* msg, int items);    // 20128
    static void PlayClick(CMainWnd& w, CTQMSG* msg, int items);     // 21211
    static void SlotSound(CMainWnd& w, CTQMSG* msg, int items);     // 20159, 20164
    static void SlotLoad(CMainWnd& w, CTQMSG* msg, int items);      // 20163
    static void SlotPlay(CMainWnd& w, CTQMSG* msg, int items);      // 20160
    static void SlotStop(CMainWnd& w, CTQMSG* msg, int items);      // 20187
    static void Clip(CMainWnd& w, CTQMSG* msg, int items);          // 20171
    static void ClipRemove(CMainWnd& w, CTQMSG* msg, int items);    // 20199
    static void OutputFormat(CMainWnd& w, CTQMSG* msg, int items);  // 20129
    static void OutputStop(CMainWnd& w, CTQMSG* msg, int items);    // 20130
    static void StreamOpen(CMainWnd& w, CTQMSG* msg, int items);    // 5067, 5511
    static void StreamPCM(CMainWnd& w, CTQMSG* msg, int items);     // 6004, 6006
    static void StreamData(CMainWnd& w, CTQMSG* msg, int items);    // 5013
    static void StreamSoundOn(CMainWnd& w, CTQMSG* msg, int items); // 5014
    static void StreamClose(CMainWnd& w, CTQMSG* msg, int items);   // 5071
    static void PCMOpen(CMainWnd& w, CTQMSG* msg, int items);       // 20141
    static void PCMClose(CMainWnd& w, CTQMSG* msg, int items);      // 20142
};
