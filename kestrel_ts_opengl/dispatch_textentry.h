// The on-screen text entry's controller messages: 21203 opens it over a
// text surf, 20132 opens a free-standing one, 20133 closes it and 21133
// goes to its header (voice input ended, or a new text).
#pragma once

class CMainWnd;
class CTQMSG;

void HandleTextEntryForSurf(CMainWnd& wnd, CTQMSG* msg, int items);
void HandleTextEntryOpen(CMainWnd& wnd, CTQMSG* msg, int items);
void HandleTextEntryClose(CMainWnd& wnd, CTQMSG* msg, int items);
void HandleTextEntryData(CMainWnd& wnd, CTQMSG* msg, int items);
