// The dispatch table's handlers of the font messages (dispatch_fonts.cpp).
#pragma once

class CDispatchTarget;
class CTQMSG;

// The font transfer and the measuring server are the window's.
struct CFontDispatch {
    // 20156 after the shell's fields (the volumes and the window title): the
    // font the controller uses.
    static void HandleFontChoice(CDispatchTarget& w, CTQMSG* msg, int items);
    // 8301: a chunk of the TrueType file.
    static void HandleFontFileChunk(CDispatchTarget& w, CTQMSG* msg, int items);
    // 20123: a chunk of the bitmap-font bundle.
    static void HandleFontBundleChunk(CDispatchTarget& w, CTQMSG* msg, int items);
    // 20131: the widths of texts at a font size, answered in one record.
    static void HandleMeasureText(CDispatchTarget& w, CTQMSG* msg, int items);
};
