#include "tq_comm/morv_stun/file_download.h"

#include "platform/os/file.h"
#include "platform/os/folders.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/barename.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

constexpr char kSource[] = "downloader";
constexpr char kCannotWrite[] = "ERROR: Cannot open file for writing";
constexpr char kUnexpected[] = "Unexpected message from system controller";

std::u16string Units(const CTQString& text)
{
    CTQString copy(text);
    const char16_t* wide = copy.GetWide();
    return wide != nullptr ? std::u16string(wide) : std::u16string();
}

bool IsFileData(uint16_t code)
{
    return code == TQMSG_FILE_DATA_A || code == TQMSG_FILE_DATA_B || code == TQMSG_FILE_DATA_C;
}

bool IsFileChunk(uint16_t code)
{
    return code == TQMSG_FILE_CHUNK_A || code == TQMSG_FILE_CHUNK_B;
}

} // namespace

void CDownloadTracker::OnProgress(int, int)
{}

void CDownloadTracker::OnError(CTQString)
{}

bool CDownloadTracker::IsCancelled()
{
    return false;
}

bool IsBareDownloadName(const CTQString& name)
{
    return IsBareFileName(Units(name));
}

std::string DownloadCachePath(const CTQString& name)
{
    if (!IsBareDownloadName(name))
        return std::string();
    std::string folder = platform::CacheFolder();
    if (folder.empty())
        return std::string();
    return folder + "/" + platform::NativePath(Units(name).c_str());
}

CFileDownloader::CFileDownloader(CDownloadTracker* tracker, const CTQString& localPath)
    : m_tracker(tracker), m_path(localPath), m_progressTick(TQGetTickCount())
{
    std::u16string units = Units(localPath);
    m_native = platform::NativePath(units.c_str());
    if (CTQServer* session = GetTQServer())
        m_registered = session->AddListener(this);
}

CFileDownloader::~CFileDownloader()
{
    if (CTQServer* session = GetTQServer())
        session->RemoveListener(this);
    Fail();
}

bool CFileDownloader::Download(CTQMSG* request)
{
    CTQServer* session = GetTQServer();
    if (request == nullptr || session == nullptr || !m_registered)
        return false;
    // The file's own name must be bare: the folder is the caller's, the
    // name may have come from the controller.
    size_t slash = m_native.rfind('/');
    CTQString name(m_native.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    if (!IsBareDownloadName(name)) {
        DebugTraceError("downloader: refused local name \"%s\"\n", m_native.c_str());
        Error(kCannotWrite);
        return false;
    }
    if (!session->Send(request))
        return false;
    m_progressTick = TQGetTickCount();
    for (;;) {
        if (m_state != STATE_RUNNING || (m_tracker != nullptr && m_tracker->IsCancelled()) || (m_stop && m_stop())) {
            if (m_state != STATE_DONE)
                Fail();
            return m_state == STATE_DONE;
        }
        if (TQGetTickCount() - m_progressTick > m_stallMs) {
            Fail();
            return false;
        }
        if (session->Pump(kDownloadPumpMs) == TQ_PUMP_LINK_DOWN) {
            session->RemoveListener(this);
            m_registered = false;
            Fail();
            return false;
        }
    }
}

void CFileDownloader::OnMessage(CTQMSG* msg)
{
    if (msg == nullptr || msg->GetFirstWord() != m_sinkId || m_state != STATE_RUNNING)
        return;
    msg->Rewind();
    if (IsFileData(msg->GetCode()))
        HandleData(msg);
    else if (IsFileChunk(msg->GetCode()))
        HandleChunk(msg);
    else {
        Error(kUnexpected);
        Fail();
    }
}

void CFileDownloader::HandleData(CTQMSG* msg)
{
    int32_t n = msg->GetS32();
    if (msg->GetError() || n < 0 || n > msg->GetRemaining()) {
        DebugTraceError("downloader: file of %d bytes in a record of %d\n", n, msg->GetLength());
        Fail();
        return;
    }
    if (!Create() || !Write(msg->GetReadPointer(), size_t(n)))
        return;
    Finish(-1);
}

void CFileDownloader::HandleChunk(CTQMSG* msg)
{
    m_progressTick = TQGetTickCount();
    int32_t total = msg->GetS32();
    int32_t m = msg->GetS32();
    if (msg->GetError() || m < 0 || m > msg->GetRemaining()) {
        DebugTraceError("downloader: chunk of %d bytes in a record of %d\n", m, msg->GetLength());
        Fail();
        return;
    }
    if (!m_chunked) {
        if (total < 0 || total > kMaxDownloadBytes) {
            DebugTraceError("downloader: refused a file of %d bytes\n", total);
            Fail();
            return;
        }
        if (!Create())
            return;
        m_chunked = true;
        m_total = total;
    } else if (total != m_total) {
        ReportAssert(kSource, 189, 1); // carries on with the first total
    }
    if (m_tracker != nullptr)
        m_tracker->OnProgress(int(m_received), int(m_total));
    if (m_received + m > m_total) {
        DebugTraceError("downloader: %lld bytes beyond the total of %lld\n",
                        static_cast<long long>(m_received + m - m_total), static_cast<long long>(m_total));
        Fail();
        return;
    }
    if (!Write(msg->GetReadPointer(), size_t(m)))
        return;
    m_received += m;
    if (m_received >= m_total)
        Finish(m_total);
}

bool CFileDownloader::Create()
{
    m_file = std::make_unique<CTQFile>(m_path);
    if (m_file->OpenReplace(false))
        return true;
    m_file.reset();
    Error(kCannotWrite);
    m_state = STATE_FAILED;
    return false;
}

bool CFileDownloader::Write(const void* data, size_t n)
{
    if (n == 0 || (m_file && m_file->Write(data, n)))
        return true;
    DebugTraceError("downloader: cannot write \"%s\"\n", m_native.c_str());
    Error(kCannotWrite);
    Fail();
    return false;
}

void CFileDownloader::Finish(int64_t total)
{
    if (total == 0) {
        Fail(); // an empty chunked file is no file
        return;
    }
    bool committed = m_file && m_file->Commit();
    m_file.reset();
    if (!committed) {
        Error(kCannotWrite);
        m_state = STATE_FAILED;
        return;
    }
    if (total >= 0) {
        // What landed must be what was announced.
        CTQFile check(m_path);
        if (check.GetLength() != total) {
            platform::RemoveFile(m_native);
            m_state = STATE_FAILED;
            return;
        }
    }
    m_state = STATE_DONE;
}

void CFileDownloader::Fail()
{
    if (m_file) {
        m_file->Close(); // an uncommitted temporary file is deleted
        m_file.reset();
    }
    if (m_state == STATE_RUNNING)
        m_state = STATE_FAILED;
}

void CFileDownloader::Error(const char* text)
{
    if (m_tracker != nullptr)
        m_tracker->OnError(CTQString(text));
}
