// The on-screen text entry's controller messages: 21203 opens it over a
// text surf, 20132 opens a free-standing one, 20133 closes it and 21133
// goes to its header (voice input ended, or a new text).
#pragma once

class CDispatchTarget;
class CTQMSG;

void HandleTextEntryForSurf(CDispatchTarget& wnd, CTQMSG* msg, int items);
void HandleTextEntryOpen(CDispatchTarget& wnd, CTQMSG* msg, int items);
void HandleTextEntryClose(CDispatchTarget& wnd, CTQMSG* msg, int items);
void HandleTextEntryData(CDispatchTarget& wnd, CTQMSG* msg, int items);
