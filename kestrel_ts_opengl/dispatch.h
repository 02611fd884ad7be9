// The dispatcher's table: one entry per controller code the main window
// handles, {code, name, owner, handler}.
//
// CMainWnd::HandleControllerMessage reads the item count (the first word as
// a signed 16-bit value, plus 1: 0xFFFF holds no item) and calls the
// entry's handler with it; per-item handlers loop over that many items. A
// code without an entry is ignored. An entry without a handler belongs to
// an owner that is not built yet: the record is traced by name and dropped.
//
// Adding codes: name each in uimsg.h, write the handler (a function of the
// DispatchHandler type in the owner's own file, declared in its header, or
// a group handler for several codes), then give each code one entry in the
// table in dispatch.cpp, or fill in the handler of the entry that is there.
//
// Handlers run on the thread that dispatches controller records (the
// worker's session pump, the message thread in queue mode, a relayed
// stream's thread) and take the root's locks as their codes need; they
// never draw. They reach the window only through the operations of
// CDispatchTarget (dispatch_target.h).
#pragma once

#include <cstddef>
#include <cstdint>

class CDispatchTarget;
class CTQMSG;

// Who handles a code. The shell and the surf framework are built; the others
// are filled in as their parts arrive.
enum class MsgOwner : uint8_t {
    Shell,        // the main window itself
    Surf,         // the surf tree and its properties
    Images,       // the image store
    Fonts,        // font servers, downloads and bundles
    Text,         // the on-screen text entry
    Scroll,       // scroll views and their controls
    Media,        // the stream server and pictures and video
    Sound,        // the click sound and the sound slots
    Audio,        // the audio output and the controller's audio
    Camera,       // the local camera
    Files,        // file exchange with the controller
    Voice,        // the voice path
    RelayStreams, // relayed streams and the relay-server table
    Plan,         // the floor plans
    Dialogs,      // the launcher's dialogs
};

// The short name of an owner ("images").
const char* GetOwnerName(MsgOwner owner);

// items: the record's item count as above (0 or less: no item).
using DispatchHandler = void (*)(CDispatchTarget& wnd, CTQMSG* msg, int items);

struct DispatchEntry {
    uint16_t code;
    const char* name; // the code's name in uimsg.h
    MsgOwner owner;
    DispatchHandler handler; // null: the owner is not built yet
};

// The entry of a code; null for a code the dispatcher ignores.
const DispatchEntry* FindDispatchEntry(uint16_t code);
// The whole table, in table order.
const DispatchEntry* GetDispatchTable(size_t* count);
