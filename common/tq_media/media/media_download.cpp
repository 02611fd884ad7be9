/*
 * Finds the cache path for a media URL and writes a file arriving in chunks, so that it appears
 * there only when complete. MediaFolder and CachePath give the path, and HasSize can tell whether
 * the file is already present. Begin opens a temporary file, Append fills it and renames it at the
 * last byte, and Abort discards it. After Done or Failed a new Begin is needed.
 */
#include "tq_media/media/media_download.h"

#include "platform/os/folders.h"
#include "tq_core/util/tqtrace.h"

std::string CMediaDownload::MediaFolder()
{
    std::string cache = platform::CacheFolder();
    // An empty folder is passed on as failure: CachePath refuses it in turn.
    if (cache.empty())
        return std::string();
    std::string folder = cache + "/media";
    return platform::MakeFolders(folder) ? folder : std::string();
}

std::string CMediaDownload::CachePath(const std::string& folder, const std::string& url)
{
    // "a/b/clip.mp4" gives "clip.mp4"; a URL ending in '/' gives an empty name and is refused.
    size_t slash = url.find_last_of('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (folder.empty() || name.empty() || name[0] == '.' || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos || name.find('\0') != std::string::npos)
        return std::string();
    return folder + "/" + name;
}

bool CMediaDownload::HasSize(const std::string& path, uint64_t size)
{
    platform::FileHandle h = platform::OpenFile(path, platform::FileAccess::Read);
    if (h == platform::kNoFile)
        return false;
    int64_t actual = platform::FileSize(h);
    platform::CloseFile(h);
    // The sign is tested first, since a negative error result cast to unsigned would become a huge
    // size.
    return actual >= 0 && uint64_t(actual) == size;
}

bool CMediaDownload::Begin(const std::string& path, uint64_t expectedSize)
{
    Abort();
    m_file = platform::CreateTempBeside(path, true, &m_tempPath);
    if (m_file == platform::kNoFile) {
        DebugTraceError("media: %s cannot be created\n", path.c_str());
        return false;
    }
    m_path = path;
    m_expected = expectedSize;
    m_received = 0;
    return true;
}

CMediaDownload::Result CMediaDownload::Append(const uint8_t* data, size_t n, uint64_t total)
{
    if (!IsOpen())
        return Result::Failed;
    // With 10 bytes expected and 6 received, a chunk of 4 completes the file and one of 5 fails.
    if (total != m_expected || m_received + n > m_expected) {
        DebugTraceError("media: %s: %llu + %zu bytes of %llu, expected %llu; dropped\n", m_path.c_str(),
                        static_cast<unsigned long long>(m_received), n, static_cast<unsigned long long>(total),
                        static_cast<unsigned long long>(m_expected));
        Abort();
        return Result::Failed;
    }
    if (n > 0 && platform::WriteFile(m_file, data, n) != int64_t(n)) {
        DebugTraceError("media: %s: write failed\n", m_path.c_str());
        Abort();
        return Result::Failed;
    }
    m_received += n;
    if (m_received < m_expected)
        return Result::More;
    // The file is closed before the rename, and the result counts because a write error may only
    // surface here.
    bool closed = platform::CloseFile(m_file);
    m_file = platform::kNoFile;
    if (!closed || !platform::RenameFile(m_tempPath, m_path)) {
        platform::RemoveFile(m_tempPath);
        m_tempPath.clear();
        return Result::Failed;
    }
    // With the handle and the temporary name both cleared, a later Abort, also the destructor's,
    // leaves the finished file alone.
    m_tempPath.clear();
    return Result::Done;
}

void CMediaDownload::Abort()
{
    if (m_file != platform::kNoFile) {
        platform::CloseFile(m_file);
        m_file = platform::kNoFile;
    }
    if (!m_tempPath.empty()) {
        platform::RemoveFile(m_tempPath);
        m_tempPath.clear();
    }
}
