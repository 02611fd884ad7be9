/*
 * Receives files from the controller in chunks and puts each one in place only once it is whole.
 * The font and the bundle are separate Transfer records under one lock; each goes through Open, a
 * number of Write calls and then Commit, or Drop on failure. A font transfer is started by
 * BeginDownload and checked against a byte sum, while a bundle starts with a chunk at offset 0 and
 * is judged by its size alone. A non-null file pointer is what marks a transfer as running, so
 * each ending resets it.
 */
#include "tq_graphics/font_download.h"

#include "platform/os/file.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/fontserver.h"

CFontDownload::CFontDownload(std::function<bool(CTQMSG*)> send) : m_send(std::move(send))
{}

CFontDownload::~CFontDownload()
{
    Abort();
}

// Drops whatever t held, so opening again starts over. The new file is handed to t only after
// OpenReplace succeeds; a failure therefore leaves t idle.
bool CFontDownload::Open(Transfer* t, const std::string& path)
{
    Drop(t);
    auto file = std::make_unique<CTQFile>(CTQString(platform::NameFromNative(path).c_str()));
    if (!file->OpenReplace(false))
        return false;
    t->file = std::move(file);
    t->written = 0;
    t->sum = 0;
    return true;
}

// Needs an open t->file. The sum is the plain total of the bytes modulo 2^32 (FF 02 adds 257), the
// same rule as FileByteSum in fontserver.cpp. Count and sum move only after the bytes were
// written.
bool CFontDownload::Write(Transfer* t, const uint8_t* data, uint32_t n)
{
    if (n > 0 && !t->file->Write(data, n))
        return false;
    for (uint32_t i = 0; i < n; ++i)
        t->sum += data[i];
    t->written += n;
    return true;
}

// Works on an idle transfer too, which lets Open and Abort call it without a test.
void CFontDownload::Drop(Transfer* t)
{
    // Closing an uncommitted replacement deletes its temporary file.
    if (t->file)
        t->file->Close();
    t->file.reset();
    t->written = 0;
    t->sum = 0;
}

// ---- TrueType ---------------------------------------------------------------------

bool CFontDownload::BeginDownload(const CTQString& name, uint32_t checksum)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CTQString copy(name);
    DebugTrace("Begin ttf download: %s\n", copy.GetAnsi());
    // A second request is refused rather than restarting, so the running download keeps its file,
    // path and checksum.
    if (m_font.file) {
        DebugTraceError("ERROR: Download in progress\n");
        return false;
    }
    std::string path = GetFontFilePath(name);
    if (path.empty()) {
        DebugTraceError("ERROR: font file name refused (not a bare name, or too long)\n");
        return false;
    }
    if (!Open(&m_font, path))
        return false;
    m_fontPath = path;
    m_checksum = checksum;
    DebugTrace("FontFile %s opened for download\n", path.c_str());

    CTQMSG request(fontmsg::kSinkId, fontmsg::kFileRequest, 0, 1);
    // The file is open and the checksum stored before the request goes out, and the lock is still
    // held, so a chunk handled on another thread waits for complete state. The send function must
    // not call back into this object: std::mutex is not recursive.
    if (!request.PutString(name) || !m_send || !m_send(&request)) {
        DebugTraceError("ERROR: font request not sent; download abandoned\n");
        Drop(&m_font);
        return false;
    }
    return true;
}

bool CFontDownload::IsDownloading()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_font.file != nullptr;
}

std::string CFontDownload::GetDownloadPath()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fontPath;
}

CFontDownload::Chunk CFontDownload::OnDownloadData(CTQMSG* msg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Chunks still on their way after a failure or an Abort end here.
    if (!m_font.file)
        return Chunk::Ignored;
    if (msg->GetCode() != fontmsg::kFileChunk) {
        DebugTraceError("FontServer: error, not file data message\n");
        return Chunk::Ignored;
    }
    if (msg->GetFirstWord() != fontmsg::kSinkId) {
        DebugTraceError("FontServer: error, wrong sender id\n");
        return Chunk::Ignored;
    }
    msg->Rewind();
    uint32_t total = msg->GetU32();
    uint32_t length = msg->GetU32();
    if (msg->GetError() || uint64_t(length) > uint64_t(msg->GetRemaining())) {
        DebugTraceError("ERROR: font chunk of %u bytes in a record with %d left; download abandoned\n", length,
                        msg->GetRemaining());
        Drop(&m_font);
        return Chunk::Failed;
    }
    // The total is repeated in each chunk and not remembered, so both it and the amount really
    // written are held to the limit.
    if (total > kMaxFontTransferBytes || m_font.written + length > kMaxFontTransferBytes) {
        DebugTraceError("ERROR: font file of %u bytes over the limit %llu; download abandoned\n", total,
                        static_cast<unsigned long long>(kMaxFontTransferBytes));
        Drop(&m_font);
        return Chunk::Failed;
    }
    if (!Write(&m_font, msg->GetReadPointer(), length)) {
        DebugTraceError("ERROR: font file %s not written; download abandoned\n", m_fontPath.c_str());
        Drop(&m_font);
        return Chunk::Failed;
    }
    DebugTrace("ttf download %llu of %u bytes\n", static_cast<unsigned long long>(m_font.written), total);
    if (m_font.written > total)
        DebugTraceError("ERROR Received more data than expected!\n");
    // With a total of 1000 and chunks of 600 and 400, the first returns Accepted and the second
    // goes on to the checksum.
    if (m_font.written < total)
        return Chunk::Accepted;

    if (m_font.sum != m_checksum) {
        DebugTraceError("ERROR: font file %s has checksum %u, %u announced; deleted\n", m_fontPath.c_str(), m_font.sum,
                        m_checksum);
        Drop(&m_font);
        return Chunk::Failed;
    }
    const bool placed = m_font.file->Commit() == 1;
    // The transfer becomes idle whether or not Commit worked. m_fontPath is kept, so
    // GetDownloadPath still answers afterwards.
    m_font.file.reset();
    m_font.written = 0;
    return placed ? Chunk::Complete : Chunk::Failed;
}

// ---- the bundle ----------------------------------------------------------------------

bool CFontDownload::IsReceivingBundle()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bundle.file != nullptr;
}

CFontDownload::Chunk CFontDownload::OnBundleChunk(CTQMSG* msg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    msg->Rewind();
    uint32_t total = msg->GetU32();
    uint32_t offset = msg->GetU32();
    uint32_t length = msg->GetU32();
    if (msg->GetError() || uint64_t(length) > uint64_t(msg->GetRemaining())) {
        DebugTraceError("font bundle: chunk of %u bytes in a record with %d left; dropped\n", length,
                        msg->GetRemaining());
        return Chunk::Ignored;
    }
    // Widened before adding: offset 4294967295 plus length 2 would wrap to 1 in 32 bits and pass
    // the limit.
    const uint64_t end = uint64_t(offset) + length;
    if (total > kMaxFontTransferBytes || end > kMaxFontTransferBytes) {
        DebugTraceError("font bundle: %u bytes over the limit; transfer dropped\n", total);
        if (!m_bundle.file)
            return Chunk::Ignored;
        Drop(&m_bundle);
        return Chunk::Failed;
    }
    if (offset == 0) {
        if (!Open(&m_bundle, GetFontBundlePath())) {
            DebugTraceError("font bundle: %s cannot be written; chunk dropped\n", GetFontBundlePath().c_str());
            return Chunk::Ignored;
        }
    } else if (!m_bundle.file || offset != m_bundle.written) {
        // Chunks arrive in order; one that does not continue what was
        // written would leave a hole or an overlap.
        DebugTraceError("font bundle: chunk at %u, %llu written; dropped\n", offset,
                        static_cast<unsigned long long>(m_bundle.written));
        // The transfer stays open, so the chunk that does fit can still continue it. After 4096
        // bytes, only offsets 4096 and 0 are taken.
        return Chunk::Ignored;
    }
    if (!Write(&m_bundle, msg->GetReadPointer(), length)) {
        Drop(&m_bundle);
        return Chunk::Failed;
    }
    // Here end equals m_bundle.written, because the chunk began at the written offset. A bundle
    // sent as one chunk goes straight on to Commit.
    if (end < total)
        return Chunk::Accepted;
    const bool placed = m_bundle.file->Commit() == 1;
    m_bundle.file.reset();
    m_bundle.written = 0;
    return placed ? Chunk::Complete : Chunk::Failed;
}

void CFontDownload::Abort()
{
    // One hold of the lock covers both drops, so no chunk can be handled between them.
    std::lock_guard<std::mutex> lock(m_lock);
    Drop(&m_font);
    Drop(&m_bundle);
}
