// The image store's part of the shell: the handler of its controller
// messages, the store's host on the root, and the built-in images.
//
// Threads: HandleImageStoreMessage on the thread that dispatches controller
// messages; the rest on the main thread at start-up.
#pragma once

#include <cstdint>

class CGraphicStore;
class CGraphicStoreHost;
class CMainWnd;
class CTQMSG;

// The image-store codes: 20110-20112, 20166, 20167, 20173-20175, 20186.
extern const uint16_t kImageStoreCodes[];
extern const int kImageStoreCodeCount;
bool IsImageStoreMessage(uint16_t code);

// One image-store message: the program's store reads it (nothing without a
// store). The store takes the root's locks itself.
void HandleImageStoreMessage(CMainWnd* root, CTQMSG* msg);

// The host that connects the store to the surf root.
CGraphicStoreHost* GetImageStoreHost();

// Registers the program's built-in images (their resource numbers) with
// the store; nothing needs the GL context yet.
void RegisterBuiltinImages(CGraphicStore& store);
