// The controller's font messages and the text-width request, as the
// dispatch table's handlers (dispatch.h):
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
// - 20131: text widths, measured by CMainWnd::MeasureTextWidth.
//
// The global font server is replaced only under the render lock, which the
// main thread holds while it draws, so no frame and no measurement uses a
// server being deleted. Fonts are loaded before the lock is taken.
#include "kestrel_ts_opengl/dispatch_fonts.h"

#include <algorithm>
#include <vector>

#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "kestrel_ts_opengl/uimsg.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/ft_fontserver.h"
#include "tq_graphics/tqfontserver.h"
#include "tq_graphics/win32/windows_fontserver.h"

// The font transfer's codes are its own (it sits below the shell); they
// are the table's.
static_assert(fontmsg::kFileChunk == TQMSG_FILE_CHUNK && fontmsg::kBundleChunk == TQMSG_FONT_BUNDLE);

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

void CFontDispatch::HandleFontChoice(CDispatchTarget& w, CTQMSG* msg, int)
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
            CTQLock lock = w.LockRender();
            if (GetFontServer() == nullptr || GetFontServer()->GetKind() != FONT_SERVER_FREETYPE)
                return;
            CFontServer* next = new CTQFontServer();
            next->LoadFontBundle(0);
            delete SetFontServer(next);
        }
        w.SetRootBits(SURF_STATE_REDRAW);
        return;
    }

    const std::string path = GetFontFilePath(name);
    if (path.empty()) {
        DebugTraceError("font: file name refused (not a bare name in the font folder)\n");
        return;
    }
    if (FontFileChecksum(name) != checksum) {
        w.GetFontDownload().BeginDownload(name, checksum);
        return;
    }
    {
        // A FreeType server of this very file stays; one of another file
        // gives way, or the new font would never show.
        CTQLock lock = w.LockRender();
        CFontServer* current = GetFontServer();
        if (current != nullptr && current->GetKind() == FONT_SERVER_FREETYPE && current->IsFontFile(path.c_str()))
            return;
    }
    CFontServer* next = MakeTrueTypeServer(path);
    {
        CTQLock lock = w.LockRender();
        delete SetFontServer(next);
        w.GetRootSurf()->MarkSubtree(kFontChangedState);
    }
    w.InvalidateCaches();
}

void CFontDispatch::HandleFontFileChunk(CDispatchTarget& w, CTQMSG* msg, int)
{
    CFontDownload::Chunk result = w.GetFontDownload().OnDownloadData(msg);
    if (result == CFontDownload::Chunk::Complete) {
        CFontServer* next = MakeTrueTypeServer(w.GetFontDownload().GetDownloadPath());
        {
            CTQLock lock = w.LockRender();
            delete SetFontServer(next);
        }
        w.InvalidateCaches();
    }
    // The transfer is over either way; a failed one keeps the old server.
    if (result == CFontDownload::Chunk::Complete || result == CFontDownload::Chunk::Failed) {
        CTQMSG done(0, TQMSG_FONT_LOADED, 0, 1);
        w.SendToController(&done);
    }
}

void CFontDispatch::HandleFontBundleChunk(CDispatchTarget& w, CTQMSG* msg, int)
{
    if (w.GetFontDownload().OnBundleChunk(msg) != CFontDownload::Chunk::Complete)
        return;
    {
        CTQLock lock = w.LockRender();
        if (GetFontServer() != nullptr && GetFontServer()->GetKind() != FONT_SERVER_BITMAP)
            delete SetFontServer(new CTQFontServer());
        // The start-up server's calls do nothing: the bundle shows once the
        // bundle server takes over.
        if (CFontServer* server = GetFontServer()) {
            server->UnloadFonts();
            server->LoadFontBundle(0);
        }
    }
    w.SetRootBits(SURF_STATE_REDRAW);
}

void CFontDispatch::HandleMeasureText(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t a = msg->GetU32();
    uint32_t b = msg->GetU32();
    uint32_t fontSize = msg->GetU32();
    uint32_t count = msg->GetU32();
    if (msg->GetError())
        return;
    // Every text takes at least its 4-byte length word.
    uint32_t fits = static_cast<uint32_t>(msg->GetRemaining()) / 4;
    if (count > fits || count > static_cast<uint32_t>(kMeasureTextMax)) {
        DebugTraceError("dispatch: 20131 asks for %u texts; %u bytes left, limit %d\n", count, msg->GetRemaining(),
                        kMeasureTextMax);
        count = count > fits ? fits : count;
        if (count > static_cast<uint32_t>(kMeasureTextMax))
            count = kMeasureTextMax;
    }
    std::vector<uint32_t> widths;
    widths.reserve(count);
    for (uint32_t n = 0; n < count; ++n) {
        CTQString text;
        if (!msg->GetString(text))
            break;
        widths.push_back(w.MeasureTextWidth(fontSize, text));
    }
    CTQMSG reply(0, TQMSG_UI_MEASURE_TEXT, 0, 1);
    reply.PutU32(a);
    reply.PutU32(b);
    reply.PutU32(static_cast<uint32_t>(widths.size()));
    for (uint32_t width : widths)
        reply.PutU32(width);
    w.SendToController(&reply);
}

uint32_t CMainWnd::MeasureTextWidth(uint32_t fontSize, const CTQString& text)
{
    const int size = int(std::min<uint32_t>(fontSize, INT32_MAX));
    int width = 0;
    {
        CTQLock lock(m_renderLock);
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
