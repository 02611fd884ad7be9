// The controller's remote-access error (14043): a value below 150 asks the
// user whether to reset remote access (the main window's dialog handler
// runs the answer); 150 and above show nothing.
#pragma once

class CDispatchTarget;
class CTQMSG;

void HandleRemoteAccessError(CDispatchTarget& wnd, CTQMSG* msg, int items);
