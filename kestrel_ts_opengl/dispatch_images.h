// The image store's part of the shell: the handler of its controller
// messages (registered in the dispatcher's table), the store's host on the
// root, and the built-in images.
//
// Threads: HandleImageStoreMessage on the thread that dispatches controller
// messages; the rest on the main thread at start-up.
#pragma once

class CGraphicStore;
class CGraphicStoreHost;
class CDispatchTarget;
class CTQMSG;

// 20110-20112, 20166, 20167, 20173-20175 and 20186: the program's store
// reads the record (nothing without a store) and takes the root's locks
// itself.
void HandleImageStoreMessage(CDispatchTarget& wnd, CTQMSG* msg, int items);

// The host that connects the store to the surf root.
CGraphicStoreHost* GetImageStoreHost();

// Registers the program's built-in images (their resource numbers) with
// the store; nothing needs the GL context yet.
void RegisterBuiltinImages(CGraphicStore& store);
