// The controller's audio stream (RTSP_AUDIO_COMMAND 20158, its relayed form
// 21225, and the peer address of 20300 sub-code 3): one receiver per
// window, made at the first command, played through the audio player.
//
// Threads: the handlers run on the thread that dispatches controller
// messages; ResetControllerAudio on the worker when the connection
// changes; CloseControllerAudio on the main thread as the window goes.
#pragma once

class CMainWnd;
class CTQMSG;

// 20158 and 21225.
void HandleControllerAudioCommand(CMainWnd& wnd, CTQMSG* msg, int items);
// 20300 sub-code 3: the peer's address pair follows the sub-code.
void HandleControllerAudioPeer(CMainWnd& wnd, CTQMSG* msg);
// The connection changed: the stream stops and is forgotten.
void ResetControllerAudio(CMainWnd& wnd);
// Ends the window's receiver; once it returns its thread is gone.
void CloseControllerAudio(CMainWnd& wnd);
