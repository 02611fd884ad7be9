// The controller's font transfers, as the dispatcher drives them:
// - a TrueType file: after the controller announced a font (20156) whose
//   local copy differs, BeginDownload asks for it (8398, first word 3456,
//   the file name) and the file arrives as 8301 chunks (first word 3456:
//   u32 total size, u32 chunk length, the bytes);
// - the bitmap-font bundle "KESTREL.FONT": 20123 chunks (u32 total size,
//   u32 offset, u32 chunk length, the bytes).
//
// The state lives here, in an object the dispatcher owns, not in the font
// server that the finished transfer replaces. Files are written to a
// temporary file beside the target and renamed into place only when
// complete, so FreeType and the bundle loader never read a file being
// written; a partial file is deleted when the transfer fails, is restarted
// or the link drops (Abort).
//
// Checks on what the controller sends:
// - a file name must be a bare name in the font folder (fontserver.h);
// - a chunk's length must fit in its record; a total above
//   kMaxFontTransferBytes is refused; counts are 64-bit;
// - a TrueType file whose byte sum differs from the announced checksum is
//   deleted (the transfer ends as failed);
// - a bundle chunk is taken only at the offset already written; offset 0
//   starts the bundle over.
//
// Threads: any thread that dispatches controller messages, and the one that
// reports a lost link; one lock guards the state. The send function is
// called with that lock held.
#pragma once

#include "tq_comm/tqserver.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqstring.h"
#include "tq_graphics/fontserver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The records of the transfers.
namespace fontmsg {
// Sink id (first word) of the TrueType request and its chunks; the session
// never hands it to a listener.
constexpr uint16_t kSinkId = SINK_FONT_DATA;
constexpr uint16_t kFileRequest = 8398; // to the controller: the file name
constexpr uint16_t kFileChunk = 8301;   // from it: the TrueType file's chunks
constexpr uint16_t kBundleChunk = 20123;
} // namespace fontmsg

// Largest file a font transfer may announce: the largest font file the
// viewer takes (fontserver.h); the bundle's packed stream is at most
// 20,000,000 bytes.
constexpr uint64_t kMaxFontTransferBytes = kMaxFontFileBytes;

class CFontDownload {
public:
    // What a chunk did.
    enum class Chunk {
        Ignored,  // no transfer runs, or the chunk does not belong to it
        Accepted, // written; more to come
        Complete, // the file is in place
        Failed,   // the transfer ended without a file (the partial one is gone)
    };

    // send: writes a record to the controller; true when it went out.
    explicit CFontDownload(std::function<bool(CTQMSG*)> send);
    ~CFontDownload();
    CFontDownload(const CFontDownload&) = delete;
    CFontDownload& operator=(const CFontDownload&) = delete;

    // ---- TrueType ------------------------------------------------------
    // Opens the temporary file and sends 8398. false when the name is not
    // bare, a download already runs ("ERROR: Download in progress"), the
    // file cannot be made or the request cannot be sent.
    bool BeginDownload(const CTQString& name, uint32_t checksum);
    bool IsDownloading();
    // One 8301 record.
    Chunk OnDownloadData(CTQMSG* msg);
    // The path of the file being (or last) downloaded.
    std::string GetDownloadPath();

    // ---- the bundle ------------------------------------------------------
    // One 20123 record.
    Chunk OnBundleChunk(CTQMSG* msg);
    bool IsReceivingBundle();

    // The link dropped: both transfers end and their partial files go.
    void Abort();

private:
    struct Transfer {
        std::unique_ptr<CTQFile> file;
        uint64_t written = 0;
        uint32_t sum = 0;
    };
    static bool Open(Transfer* t, const std::string& path);
    static bool Write(Transfer* t, const uint8_t* data, uint32_t n);
    static void Drop(Transfer* t);

    std::function<bool(CTQMSG*)> m_send;
    std::mutex m_lock; // guards everything below
    Transfer m_font;
    std::string m_fontPath;
    uint32_t m_checksum = 0;
    Transfer m_bundle;
};
