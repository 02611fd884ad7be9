#include "kestrel_ts_opengl/file_exchange.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "platform/os/file.h"
#include "platform/os/file_dialog.h"
#include "platform/os/utf.h"
#include "tq_comm/morv_stun/file_download.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/md5.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/launcher/launcher_download.h"

namespace {

// Cached files are hashed in blocks of this size, never read whole.
constexpr int64_t kHashBlockBytes = 65536;

CTQString ProgramPath(const std::string& native)
{
    return CTQString(platform::NameFromNative(native).c_str());
}

// The cache folder's file of that name; empty when the name is not bare.
std::string CachedFilePath(const char* name)
{
    if (name == nullptr || !IsBareDownloadName(CTQString(name)))
        return std::string();
    return GetCacheFolderPath() + "/" + name;
}

// A record string: 8-bit when every unit is below 0x80, UTF-16 otherwise.
CTQString WireText(const std::u16string& text)
{
    CTQString out(text.c_str());
    bool ascii = true;
    for (char16_t c : text)
        ascii = ascii && c < 0x80;
    if (ascii)
        out.MakeAnsi();
    return out;
}

bool SameExtension(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

int64_t PaddedStringBytes(const CTQString& text)
{
    int64_t bytes = text.GetWidth() == TQSTR_ANSI ? text.GetLength() : 2 * int64_t(text.GetLength());
    return 4 + (bytes + 3) / 4 * 4;
}

std::string Utf8(const CTQString& text)
{
    CTQString copy(text);
    const char16_t* wide = copy.GetWide();
    return wide != nullptr ? platform::Utf16ToUtf8(wide) : std::string();
}

platform::FileDialogRequest DialogRequest(const CTQString& description, const CTQString& pattern,
                                          const CTQString& title, const CTQString& extension)
{
    return platform::FileDialogRequest{Utf8(title), Utf8(description), Utf8(pattern), Utf8(extension)};
}

// What the worker does for the controller (an open dialog, a download that
// pumps the link) ends when the worker is told to stop rather than hold up
// the program's end.
std::function<bool()> WorkerStop(CMainWnd& wnd)
{
    return [&wnd] { return (wnd.GetRunFlags() & RUN_WORKER) == 0; };
}

} // namespace

std::unique_ptr<CTQMSG> MakeFileUploadRecord(uint32_t requestId, const std::u16string& path,
                                             const std::u16string& extension)
{
    CTQFile file(CTQString(path.c_str()));
    if (!file.Open(TQFILE_READ))
        return nullptr;
    const int64_t size = file.GetLength();

    // The path as the dialog gave it: the base name without the last four
    // characters (".jpg"), the extension text the last three.
    const size_t slash = path.rfind(u'/');
    const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    const size_t baseEnd = path.size() >= 4 ? path.size() - 4 : 0;
    const std::u16string base = baseEnd > nameStart ? path.substr(nameStart, baseEnd - nameStart) : std::u16string();
    const std::u16string extensionText = path.size() >= 3 ? path.substr(path.size() - 3) : path;

    auto msg = std::make_unique<CTQMSG>(0, TQMSG_FILE_UPLOAD, 0, 1);
    const CTQString baseText = WireText(base);
    const CTQString extensionWire = WireText(extensionText);
    msg->PutU32(requestId);
    msg->PutString(baseText);
    msg->PutString(extensionWire);
    // The answer is one record: the size word and the padded bytes after
    // the fields must fit its data, which leaves a little less than
    // kUploadMaxBytes for the file.
    const int64_t fields = 4 + PaddedStringBytes(baseText) + PaddedStringBytes(extensionWire) + 1 + 4;
    const bool accepted = size >= 0 && size <= kUploadMaxBytes && SameExtension(extensionText, extension) &&
                          fields + (size + 3) / 4 * 4 <= kTQMsgMaxDataLength;
    msg->PutByte(accepted ? 1 : 0);
    if (!accepted)
        return msg;
    std::string bytes(size_t(size), '\0');
    if (size > 0 && !file.Read(bytes.data(), size_t(size))) {
        DebugTraceError("files: reading the file for the controller failed\n");
        msg->PutU32(0);
        return msg;
    }
    msg->PutU32(uint32_t(size));
    msg->PutBytes(bytes.data(), int(size));
    return msg;
}

// ---- the save target -------------------------------------------------------

CFileExchange::CFileExchange() = default;

CFileExchange::~CFileExchange()
{
    std::lock_guard<std::mutex> guard(m_lock);
    AbandonLocked();
}

void CFileExchange::AbandonLocked()
{
    if (!m_save)
        return;
    // An uncommitted replacement is deleted by Close.
    m_save->Close();
    m_save.reset();
    m_written = 0;
}

bool CFileExchange::BeginSave(const CTQString& path)
{
    auto file = std::make_unique<CTQFile>(path);
    std::lock_guard<std::mutex> guard(m_lock);
    AbandonLocked();
    if (!file->OpenReplace(false))
        return false;
    m_save = std::move(file);
    m_written = 0;
    return true;
}

void CFileExchange::OnChunk(CTQMSG* msg)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_save)
        return;
    const uint32_t total = msg->GetU32();
    const uint32_t offset = msg->GetU32();
    const uint32_t length = msg->GetU32();
    if (msg->GetError() || int64_t(length) > msg->GetRemaining()) {
        DebugTraceError("files: save chunk of %u bytes in a record of %d: save abandoned\n", length, msg->GetLength());
        AbandonLocked();
        return;
    }
    // The chunks come in order; one that leaves a gap or goes back would
    // make a file that is not the controller's.
    if (int64_t(offset) != m_written) {
        DebugTraceError("files: save chunk at %u after %lld bytes: save abandoned\n", offset,
                        static_cast<long long>(m_written));
        AbandonLocked();
        return;
    }
    if (length > 0 && !m_save->Write(msg->GetReadPointer(), length)) {
        DebugTraceError("files: writing the saved file failed: save abandoned\n");
        AbandonLocked();
        return;
    }
    m_written += length;
    if (int64_t(offset) + length < int64_t(total))
        return;
    if (total == 0) {
        AbandonLocked();
        return;
    }
    if (!m_save->Commit())
        DebugTraceError("files: the saved file could not be put in place\n");
    m_save.reset();
    m_written = 0;
}

void CFileExchange::Cancel()
{
    std::lock_guard<std::mutex> guard(m_lock);
    AbandonLocked();
}

bool CFileExchange::IsSaving()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_save != nullptr;
}

// ---- the main window's part ------------------------------------------------

void CMainWnd::OpenFileForController(uint32_t requestId, const CTQString& filterDescription,
                                     const CTQString& filterPattern, const CTQString& title, const CTQString& extension)
{
    const std::string chosen = platform::ShowOpenFileDialog(
        DialogRequest(filterDescription, filterPattern, title, extension), WorkerStop(*this));
    if (chosen.empty())
        return;
    CTQString wanted(extension);
    const char16_t* wide = wanted.GetWide();
    std::unique_ptr<CTQMSG> answer = MakeFileUploadRecord(requestId, platform::NameFromNative(chosen),
                                                          wide != nullptr ? std::u16string(wide) : std::u16string());
    if (!answer) {
        DebugTraceError("files: the chosen file cannot be opened\n");
        return;
    }
    SendToController(answer.get());
}

void CMainWnd::SaveFileForController(uint32_t requestId, const CTQString& filterDescription,
                                     const CTQString& filterPattern, const CTQString& title, const CTQString& extension)
{
    const std::string chosen = platform::ShowSaveFileDialog(
        DialogRequest(filterDescription, filterPattern, title, extension), WorkerStop(*this));
    if (chosen.empty())
        return;
    if (!m_fileExchange.BeginSave(ProgramPath(chosen))) {
        DebugTraceError("files: cannot write to the chosen place\n");
        return;
    }
    CTQMSG ready(0, TQMSG_FILE_SAVE_READY, 0, 1);
    ready.PutU32(requestId);
    SendToController(&ready);
}

void CMainWnd::OnSaveFileData(CTQMSG* msg)
{
    m_fileExchange.OnChunk(msg);
}

void CMainWnd::CancelSaveFile()
{
    m_fileExchange.Cancel();
}

int CMainWnd::DownloadFile(const char* name, const char* localPath, uint16_t requestCode)
{
    if (name == nullptr || localPath == nullptr || GetTQServer() == nullptr)
        return 0;
    {
        CTQLock lock(&m_renderLock);
        if (m_pDownloadOverlay != nullptr) {
            AddToGarbage(m_pDownloadOverlay);
            m_pDownloadOverlay = nullptr;
        }
    }
    CTQString title(name);
    // The panel covers the window, not a root the controller made larger
    // (its dialog would be centred beyond the window).
    CDXYRect r[2];
    for (int l = 0; l < 2; ++l) {
        const CDXYRect area = GetWindowArea(l);
        r[l] = CDXYRect(GetRect(l).x, GetRect(l).y, area.dx, area.dy);
    }
    auto* tracker = new CSurfDownloadTracker(this, r[0], r[1], std::u16string(title.GetWide()));
    bool done = false;
    {
        CFileDownloader downloader(tracker, ProgramPath(localPath));
        downloader.SetStop(WorkerStop(*this));
        CTQMSG request(downloader.GetSinkId(), requestCode);
        request.PutString(CTQString(name));
        {
            CTQLock lock(&m_renderLock);
            m_pDownloadOverlay = tracker;
        }
        SetRootBits(SURF_STATE_REDRAW);
        Wake();
        done = downloader.Download(&request);
        CTQLock lock(&m_renderLock);
        if (m_pDownloadOverlay == tracker)
            m_pDownloadOverlay = nullptr;
    }
    // The panel's parts are released on the main thread.
    AddToGarbage(tracker);
    SetRootBits(SURF_STATE_REDRAW);
    Wake();
    return done ? 1 : 0;
}

int CMainWnd::DownloadToCache(const char* name)
{
    std::string path = CachedFilePath(name);
    if (path.empty())
        return 0;
    return DownloadFile(name, path.c_str(), TQMSG_CACHE_FILE_REQUEST);
}

int CMainWnd::CheckCachedFile(const char* name, const uint8_t* digest)
{
    std::string path = CachedFilePath(name);
    if (path.empty() || digest == nullptr)
        return 0;
    CTQFile file(ProgramPath(path));
    // Only a regular file of a size a download can have is hashed; anything
    // else by the name (a FIFO, a device, a link to one) counts as missing,
    // and the fresh download takes the name.
    if (!file.OpenToRead(uint64_t(kMaxDownloadBytes))) {
        if (file.GetReadResult() != platform::FileRead::Missing)
            DebugTraceError("File: %s is %s (limit %lld bytes); fetched anew\n", path.c_str(),
                            platform::FileReadText(file.GetReadResult()), static_cast<long long>(kMaxDownloadBytes));
        return 0;
    }
    int64_t left = file.GetLength();
    if (left < 0)
        return 0;
    CMD5 md5;
    std::string block(size_t(std::min(left, kHashBlockBytes)), '\0');
    while (left > 0) {
        const size_t n = size_t(std::min(left, kHashBlockBytes));
        if (!file.Read(block.data(), n))
            return 0;
        md5.Update(block.data(), n);
        left -= int64_t(n);
    }
    md5.Final();
    if (std::memcmp(md5.GetDigest(), digest, 16) != 0)
        return 0;
    DebugTrace("File: %s md5 check Ok\n", path.c_str());
    return 1;
}
