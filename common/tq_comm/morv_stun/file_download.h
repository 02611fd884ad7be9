// File downloads from the controller: voice models and other cache files.
//
// The caller builds the request record addressed from the downloader's own
// sink id (the first word), with the code and the remote name, and calls
// Download, which sends it and pumps the session until the file has come,
// whole (TQMSG_FILE_DATA: int32 n, n bytes) or in chunks (TQMSG_FILE_CHUNK:
// int32 total, int32 m, m bytes padded to 4), or until the link drops, the
// tracker cancels, the caller's stop check says the file is no longer
// wanted (the thread that runs the download was told to end) or nothing
// arrives for 45 s.
//
// The file's name (the last part of the local path) must be a bare name:
// no separators, not empty, no leading dot; DownloadCachePath makes such a
// path in the cache folder. The bytes go to a temporary file beside the
// target, every write checked, and the file is renamed into place only
// when complete; a chunked file is then checked against the announced
// total. A download that fails for any reason leaves no file behind. The
// announced total is capped at kMaxDownloadBytes and counted in 64 bits;
// chunks beyond it, or lengths beyond the bytes a record holds, fail the
// download.
//
// Threads: Download pumps the session on the calling thread (the worker's,
// while no other pump runs); the replies and the tracker's calls come on
// that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tq_comm/tqserver.h"
#include "tq_core/util/tqstring.h"

class CTQFile;

// Reply codes.
constexpr uint16_t TQMSG_FILE_DATA_A = 8131;
constexpr uint16_t TQMSG_FILE_DATA_B = 8132;
constexpr uint16_t TQMSG_FILE_DATA_C = 8149;
constexpr uint16_t TQMSG_FILE_CHUNK_A = 8301;
constexpr uint16_t TQMSG_FILE_CHUNK_B = 8333;

// Largest file a download takes.
constexpr int64_t kMaxDownloadBytes = int64_t(512) << 20;
// A download with no progress for this long gives up.
constexpr uint32_t kDownloadStallMs = 45000;
constexpr int kDownloadPumpMs = 100;

// Progress of a download; every operation has an empty default.
class CDownloadTracker {
public:
    virtual ~CDownloadTracker() = default;
    // Bytes received before the chunk that has just arrived, and the total.
    virtual void OnProgress(int received, int total);
    virtual void OnError(CTQString text);
    virtual bool IsCancelled();
};

class CFileDownloader : public CSocketSink {
public:
    enum State : int {
        STATE_RUNNING = 0,
        STATE_FAILED = 1,
        STATE_DONE = 2,
    };

    // A fresh sink id, registered with the program's session (which must
    // exist). tracker may be null.
    CFileDownloader(CDownloadTracker* tracker, const CTQString& localPath);
    ~CFileDownloader() override;
    CFileDownloader(const CFileDownloader&) = delete;
    CFileDownloader& operator=(const CFileDownloader&) = delete;

    // Sends the request and waits for the file; true when it was stored
    // (and, in chunks, checked).
    bool Download(CTQMSG* request);

    void OnMessage(CTQMSG* msg) override;

    int GetState() const { return m_state; }
    // Asked between pump steps: true ends the download as failed. A step
    // waits kDownloadPumpMs at most, less when the session's receiver is
    // woken (CTQServer::WakeReceiver), so a stop that wakes it is seen at
    // once.
    void SetStop(std::function<bool()> stop) { m_stop = std::move(stop); }
    // Tests: the no-progress limit.
    void SetStallLimit(uint32_t ms) { m_stallMs = ms; }

private:
    void HandleData(CTQMSG* msg);
    void HandleChunk(CTQMSG* msg);
    // Opens the temporary file; false (reported, failed) when it cannot.
    bool Create();
    // Writes to the temporary file; false (reported, failed) on error.
    bool Write(const void* data, size_t n);
    // Puts the temporary file in place; checks the size when total >= 0.
    void Finish(int64_t total);
    // Failed: the temporary file goes.
    void Fail();
    void Error(const char* text);

    CDownloadTracker* m_tracker;
    std::function<bool()> m_stop;
    CTQString m_path;
    std::string m_native;
    int m_state = STATE_RUNNING;
    std::unique_ptr<CTQFile> m_file;
    bool m_chunked = false;
    int64_t m_total = 0;
    int64_t m_received = 0;
    uint32_t m_progressTick;
    uint32_t m_stallMs = kDownloadStallMs;
    bool m_registered = false;
};

// A bare file name (IsBareFileName of its units up to the first NUL, the
// same units DownloadCachePath puts in the path).
bool IsBareDownloadName(const CTQString& name);
// The cache folder + "/" + name; empty for a name that is not bare or
// without a cache folder.
std::string DownloadCachePath(const CTQString& name);
