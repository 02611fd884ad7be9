// CMainWnd: the controller's font messages and the text-width request.
//
// - 20156 (after the shell's fields): the font the controller uses. A
//   checksum of 0 means it has no TrueType font: a FreeType server gives
//   way to the bitmap-bundle server. A local copy with the announced
//   checksum is loaded at once; any other is downloaded (8398 asks for it).
// - 8301: the TrueType file's chunks. At the end the new FreeType server
//   takes over (the bundle server when FreeType cannot load the file), and
//   20238 tells the controller that the transfer is over, whether it gave a
//   font or not.
// - 20123: the bundle's chunks; a complete bundle is loaded into the
//   bundle server (the start-up server takes no bundle).
// - 20131: text widths (dispatch.cpp reads and answers; MeasureTextWidth
//   here measures).
//
// The global font server is replaced only under the render lock, which the
// main thread holds while it draws, so no frame and no measurement uses a
// server being deleted. Fonts are loaded before the lock is taken.
#include "kestrel_ts_opengl/mainwnd.h"

#include "tq_graphics/ft_fontserver.h"
#include "tq_graphics/thin_client/win32/windows_fontserver.h"
#include "tq_graphics/tqfontserver.h"
#include "tq_util/tqtrace.h"

#include <algorithm>

namespace {

// State bit every surf gets when the font changes under it: text widgets
// measure their texts again.
constexpr uint32_t kFontChangedState = 0x200;

// A FreeType server with the file loaded, or (when FreeType cannot load it)
// an empty bundle server.
CFontServer* MakeTrueTypeServer(const std::string& path)
{
    CFT_FontServer* server = new CFT_FontServer();
    if (server->LoadFont(path.c_str()))
        return server;
    DebugTraceError("font: %s cannot be loaded; the bitmap-font server takes over\n", path.c_str());
    delete server;
    return new CTQFontServer();
}

} // namespace

void CMainWnd::HandleFontChoice(CTQMSG* msg)
{
    msg->GetU32(); // not used
    CTQString name = msg->GetStringValue();
    uint32_t checksum = msg->GetU32();
    if (msg->GetError())
        return;

    if (checksum == 0) {
        // Only a FreeType server gives way; the bundle goes into the new
        // server (loading it into a current bundle server would add its
        // fonts a second time).
        {
            CSurfLock lock(&m_renderLock);
            if (GetFontServer() == nullptr || GetFontServer()->GetKind() != FONT_SERVER_FREETYPE)
                return;
            CFontServer* next = new CTQFontServer();
            next->LoadFontBundle(0);
            delete SetFontServer(next);
        }
        SetRootBits(SURF_STATE_REDRAW);
        return;
    }

    const std::string path = GetFontFilePath(name);
    if (path.empty()) {
        DebugTraceError("font: file name refused (not a bare name in the font folder)\n");
        return;
    }
    if (FontFileChecksum(name) != checksum) {
        m_fontDownload.BeginDownload(name, checksum);
        return;
    }
    {
        // A FreeType server of this very file stays; one of another file
        // gives way, or the new font would never show.
        CSurfLock lock(&m_renderLock);
        CFontServer* current = GetFontServer();
        if (current != nullptr && current->GetKind() == FONT_SERVER_FREETYPE && current->IsFontFile(path.c_str()))
            return;
    }
    CFontServer* next = MakeTrueTypeServer(path);
    {
        CSurfLock lock(&m_renderLock);
        delete SetFontServer(next);
        MarkSubtree(kFontChangedState);
    }
    InvalidateCaches();
}

void CMainWnd::HandleFontFileChunk(CTQMSG* msg)
{
    CFontDownload::Chunk result = m_fontDownload.OnDownloadData(msg);
    if (result == CFontDownload::Chunk::Complete) {
        CFontServer* next = MakeTrueTypeServer(m_fontDownload.GetDownloadPath());
        {
            CSurfLock lock(&m_renderLock);
            delete SetFontServer(next);
        }
        InvalidateCaches();
    }
    // The transfer is over either way; a failed one keeps the old server.
    if (result == CFontDownload::Chunk::Complete || result == CFontDownload::Chunk::Failed) {
        CTQMSG done(0, TQMSG_FONT_LOADED, 0, 1);
        SendToController(&done);
    }
}

void CMainWnd::HandleFontBundleChunk(CTQMSG* msg)
{
    if (m_fontDownload.OnBundleChunk(msg) != CFontDownload::Chunk::Complete)
        return;
    {
        CSurfLock lock(&m_renderLock);
        if (GetFontServer() != nullptr && GetFontServer()->GetKind() != FONT_SERVER_BITMAP)
            delete SetFontServer(new CTQFontServer());
        // The start-up server's calls do nothing: the bundle shows once the
        // bundle server takes over.
        if (CFontServer* server = GetFontServer()) {
            server->UnloadFonts();
            server->LoadFontBundle(0);
        }
    }
    SetRootBits(SURF_STATE_REDRAW);
}

uint32_t CMainWnd::MeasureTextWidth(uint32_t fontSize, const CTQString& text)
{
    const int size = int(std::min<uint32_t>(fontSize, INT32_MAX));
    int width = 0;
    {
        CSurfLock lock(&m_renderLock);
        if (CFontServer* server = GetFontServer())
            width = server->MeasureText(size, 0, text, 1, 0, 1).width;
    }
    if (width == 0 && !text.IsEmpty()) {
        std::lock_guard<std::mutex> lock(m_measureLock);
        if (!m_pMeasureFallback)
            m_pMeasureFallback = std::make_unique<CWindowsFontServer>();
        width = m_pMeasureFallback->MeasureText(size, 0, text, 1, 0, 1).width;
    }
    return uint32_t(std::max(width, 0));
}
