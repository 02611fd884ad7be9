// File exchange with the controller: the file the user picks for it, the
// file it streams down to a place the user picks, and the files it keeps in
// the cache folder (CMainWnd's DownloadFile, DownloadToCache and
// CheckCachedFile, in file_exchange.cpp).
//
// Files are read only when they are regular files (platform::OpenFileToRead):
// the file the user picks is not sent when it is a FIFO or a device, and a
// cached file that is none, or is larger than any download
// (kMaxDownloadBytes), fails its check and is downloaded anew.
//
// A save goes to a temporary file in the chosen folder and takes the chosen
// name only once its last chunk has been written, so an aborted transfer
// (21128, a new save, a broken chunk, the root going away) never leaves a
// partial file, and a file the user agreed to replace stays intact until
// the new one is complete.
//
// Threads: CFileExchange's operations may come from the worker and from a
// relayed stream's thread at once; one lock keeps the chunks in order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tq_core/util/tqstring.h"

class CTQFile;
class CTQMSG;

// The largest file the controller takes as an upload.
constexpr int64_t kUploadMaxBytes = 1000000;

// The TQMSG_FILE_UPLOAD answer for a chosen file (path in the program's
// form): the request id, the base name (the path's last part without its
// last four characters), the extension text (the last three characters),
// accepted, and when accepted the size and the bytes padded to 4. A file is
// accepted when its extension text matches the requested one (ignoring
// case), it is at most kUploadMaxBytes and the answer fits one record; a
// file that cannot be read whole answers with size 0 and no bytes. Null
// when the file cannot be opened.
std::unique_ptr<CTQMSG> MakeFileUploadRecord(uint32_t requestId, const std::u16string& path,
                                             const std::u16string& extension);

// The save target between TQMSG_FILE_SAVE_READY and its last chunk.
class CFileExchange {
public:
    CFileExchange();
    // An unfinished save is abandoned (its temporary file removed).
    ~CFileExchange();
    CFileExchange(const CFileExchange&) = delete;
    CFileExchange& operator=(const CFileExchange&) = delete;

    // Abandons an unfinished save and starts one for path (the program's
    // path form). false when the temporary file cannot be made.
    bool BeginSave(const CTQString& path);
    // One chunk at the record's read position: u32 total, u32 offset, u32
    // length, the bytes. Without a save: nothing. The bytes must lie in the
    // record and continue what was written; anything else abandons the
    // save. The chunk that reaches the total puts the file in place (a
    // total of 0 leaves no file).
    void OnChunk(CTQMSG* msg);
    // 21128: the unfinished save is abandoned.
    void Cancel();
    bool IsSaving();

private:
    void AbandonLocked();

    std::mutex m_lock; // guards m_save and m_written
    std::unique_ptr<CTQFile> m_save;
    int64_t m_written = 0;
};
