// CMediaDownload: a media file the controller sends in chunks, cached under
// the XDG cache folder's "media" folder.
//
// The cache name is the bare name after the URL's last '/': a name with a
// separator, "..", a leading dot or nothing at all is refused. The bytes go
// to a new temporary file beside the cache file (created exclusively, mode
// 0600, never through a link) and are renamed into place only when exactly
// the expected size has arrived; a chunk that would pass it, a total that
// disagrees or an abandoned transfer deletes the temporary file.
//
// Threads: one owner at a time (the surf's download lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/file.h"

class CMediaDownload {
public:
    enum class Result { More, Done, Failed };

    CMediaDownload() = default;
    ~CMediaDownload() { Abort(); }
    CMediaDownload(const CMediaDownload&) = delete;
    CMediaDownload& operator=(const CMediaDownload&) = delete;

    // The media cache folder (created 0700 when missing); empty when there
    // is none.
    static std::string MediaFolder();
    // folder + "/" + the URL's bare name; empty when the name is not bare.
    static std::string CachePath(const std::string& folder, const std::string& url);
    // Whether `path` is a file of exactly `size` bytes.
    static bool HasSize(const std::string& path, uint64_t size);

    // Starts a transfer into a temporary file beside `path`.
    bool Begin(const std::string& path, uint64_t expectedSize);
    // One chunk: its bytes and the total the controller gives. Done once
    // the file is complete and in place; Failed deletes it.
    Result Append(const uint8_t* data, size_t n, uint64_t total);
    void Abort();

    bool IsOpen() const { return m_file != platform::kNoFile; }
    uint64_t GetReceived() const { return m_received; }
    const std::string& GetPath() const { return m_path; }

private:
    platform::FileHandle m_file = platform::kNoFile;
    std::string m_path;
    std::string m_tempPath;
    uint64_t m_expected = 0;
    uint64_t m_received = 0;
};
