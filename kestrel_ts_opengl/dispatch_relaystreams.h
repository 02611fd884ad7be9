// The relayed streams' part of the shell: the stream pool that the
// controller opens and closes streams in, and the relay-server table of the
// media paths.
//
// Threads: the handlers run on the thread that dispatches controller
// messages (the session's pump, the message thread, a relayed stream's
// thread); CloseRelayStreams on the main thread as the window goes.
#pragma once

class CMainWnd;
class CTQMSG;

// 21222 and 21223: handed to the window's stream pool (made on the first
// start). The pool's records reach the window's OnMessage with the stream
// flag set.
void HandleTurnStreamMessage(CMainWnd& wnd, CTQMSG* msg, int items);

// 20300 sub-code 8: the relay-server table follows the sub-code (the read
// position); a record too short for it changes nothing.
void HandleRelayServerTable(CMainWnd& wnd, CTQMSG* msg);

// Ends the window's streams; once it returns none of them calls the window
// again.
void CloseRelayStreams(CMainWnd& wnd);
