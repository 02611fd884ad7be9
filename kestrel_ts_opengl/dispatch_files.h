// The handlers of the file-exchange messages: the open request (21205), the
// save request (20134), its data chunks (20135) and its abort (21128).
//
// Threads: the thread that dispatches controller records; the two dialog
// requests block it until the user answers.
#pragma once

class CDispatchTarget;
class CTQMSG;

// 21205 and 20134: u32 request id, then four strings: filter description,
// filter pattern, dialog title, extension.
void HandleFileOpen(CDispatchTarget& wnd, CTQMSG* msg, int items);
void HandleFileSave(CDispatchTarget& wnd, CTQMSG* msg, int items);
// 20135: u32 total, u32 offset, u32 length, the bytes.
void HandleFileSaveData(CDispatchTarget& wnd, CTQMSG* msg, int items);
// 21128.
void HandleFileSaveCancel(CDispatchTarget& wnd, CTQMSG* msg, int items);
