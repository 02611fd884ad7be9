/*
 * Provides a base font server that draws nothing, the global pointer to the server in use, the
 * paths and checksums of font files, and the upload of 8-bit coverage bitmaps as GL textures. File
 * names pass the bare-name check and are joined to one folder kept behind a lock; an empty path
 * means that there is no file to use. Drawing receives an earlier texture through CTextParams and
 * must take it over: it is either reused or queued for release, and then marked as gone with -1.
 */
#include "tq_graphics/fontserver.h"

#include "platform/gfx/gl.h"
#include "platform/os/file.h"
#include "tq_core/util/barename.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"

#include <atomic>
#include <cstring>

namespace {

std::mutex g_folderLock; // guards g_folder
std::string g_folder;
// Only the pointer is atomic. Nothing here owns or deletes the server, so whoever replaces it must
// know that no thread still uses the old one.
std::atomic<CFontServer*> g_server{nullptr};

// Adds up all bytes modulo 2^32. The result 0 stands for a file that is missing, refused or not
// read whole, but an empty file gives 0 as well.
uint32_t FileByteSum(const std::string& path)
{
    platform::FileRead why;
    int64_t size = 0;
    platform::FileHandle h = platform::OpenFileToRead(path, kMaxFontFileBytes, &why, &size);
    if (h == platform::kNoFile) {
        if (why == platform::FileRead::Missing)
            DebugTrace("ERROR Cannot open %s for reading\n", path.c_str());
        else
            DebugTraceError("font: %s is %s (limit %llu bytes); taken as missing\n", path.c_str(),
                            platform::FileReadText(why), static_cast<unsigned long long>(kMaxFontFileBytes));
        return 0;
    }
    uint32_t sum = 0;
    int64_t total = 0;
    uint8_t block[65536];
    // Never past the size the open file had, and one block more: a file
    // that grows meanwhile is not the one that was measured.
    while (total <= size) {
        // For a file measured at 65536 bytes, the first block brings total to 65536 and the loop
        // reads once more. If that read finds 100 new bytes, total becomes 65636, differs from
        // size, and the result is 0.
        int64_t n = platform::ReadFile(h, block, sizeof block);
        if (n <= 0)
            break;
        for (int64_t i = 0; i < n; ++i)
            sum += block[i];
        total += n;
    }
    platform::CloseFile(h);
    // A file that could not be read whole has no checksum.
    if (total != size)
        return 0;
    return sum;
}

} // namespace

// ---- CFontServer -----------------------------------------------------------

CTextExtent CFontServer::MeasureChars(int size, int nominal, const char16_t* chars, int count, int reserved,
                                      uint32_t flags, int scale)
{
    return CTextExtent();
}

CTextExtent CFontServer::MeasureText(int size, int nominal, const CTQString& text, int reserved, uint32_t flags,
                                     int scale)
{
    // The local string has to live through the call, since MeasureChars gets a pointer into it.
    // The count is in UTF-16 units, so a character outside the basic plane counts as two.
    std::u16string units = TextUnits(text);
    return MeasureChars(size, nominal, units.c_str(), static_cast<int>(units.size()), reserved, flags, scale);
}

CGLDIB* CFontServer::RenderText(const CTQString& text, CTextParams* params)
{
    // Nothing drawn; the texture handed over is still given up.
    if (params != nullptr)
        ReleasePreviousTexture(params);
    return nullptr;
}

// ---- the font folder -------------------------------------------------------

void SetFontFolder(const char* path)
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    // A null path clears the folder, and GetFontFilePath then refuses every name. It also refuses
    // every name for a folder cut to kFontPathMax, because the separator alone passes the limit.
    g_folder.assign(path != nullptr ? path : "");
    if (g_folder.size() > kFontPathMax)
        g_folder.resize(kFontPathMax);
}

std::string GetFontFolder()
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    // Returns a copy made under the lock, so callers can build paths without holding it.
    return g_folder;
}

bool IsBareFontFileName(const CTQString& name)
{
    return IsBareFileName(TextUnits(name));
}

std::string GetFontFilePath(const CTQString& name)
{
    if (!IsBareFontFileName(name))
        return std::string();
    std::string folder = GetFontFolder();
    if (folder.empty())
        return std::string(); // no folder yet: no font files
    std::u16string units = TextUnits(name);
    std::string path = folder + "/" + platform::NativePath(units.c_str());
    // The folder buffer of the font layer holds kFontPathMax bytes; a
    // longer path is refused rather than cut to another file's name.
    if (path.size() > kFontPathMax)
        return std::string();
    return path;
}

std::string GetFontBundlePath()
{
    std::string folder = GetFontFolder();
    return folder.empty() ? std::string() : folder + "/" + kFontBundleName;
}

uint32_t FontFileChecksum(const CTQString& name)
{
    std::string path = GetFontFilePath(name);
    if (path.empty())
        return 0;
    return FileByteSum(path);
}

// ---- the global server -----------------------------------------------------

CFontServer* GetFontServer()
{
    // Acquire pairs with the release half of the exchange below: a thread that sees a new pointer
    // also sees the object as it was when it was published.
    return g_server.load(std::memory_order_acquire);
}

// Hands back the previous server, or null if there was none, so that the caller can dispose of it.
CFontServer* SetFontServer(CFontServer* server)
{
    return g_server.exchange(server, std::memory_order_acq_rel);
}

// ---- shared helpers ----------------------------------------------------------

int FontTextureLimit()
{
    // Zero means that the limit is unknown, not that nothing fits; UploadCoverage then skips its
    // size test.
    return GfxIsContextCurrent() ? GLMaxTextureSize() : 0;
}

// Any value below 0 means no texture. Setting -1 after queueing makes a second call do nothing, so
// one texture is not queued twice.
void ReleasePreviousTexture(CTextParams* params)
{
    if (params->prevTexture >= 0)
        GetGLReleaseQueues().ReleaseTexture(static_cast<GLuint>(params->prevTexture));
    params->prevTexture = -1;
}

// On every path params->prevTexture is used up and reads -1 on return, so the caller must not
// release it again. The width and height describe the bitmap, while textWidth and textHeight are
// only passed on to the result.
CGLDIB* UploadCoverage(const uint8_t* coverage, int width, int height, int textWidth, int textHeight, int middle,
                       CTextParams* params, bool mayReuse)
{
    const int limit = FontTextureLimit();
    if (width < 1 || height < 1 || (limit > 0 && (width > limit || height > limit))) {
        DebugTraceError("ERROR: text texture %dx%d refused (limit %d)\n", width, height, limit);
        ReleasePreviousTexture(params);
        return nullptr;
    }
    // Coverage rows are packed at one byte per pixel. With GL's default alignment of 4, a row 5
    // pixels wide would be read as 8 bytes and the text would shear. The other three settings
    // clear what earlier uploads may have left.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // The old texture must be at least as large both ways and hold coverage, as the update below
    // writes GL_ALPHA data. A 100x20 text fits a 128x32 texture; the texels outside 100x20 keep
    // their old content.
    if (mayReuse && params->prevTexture >= 0 && params->prevTextureWidth >= uint32_t(width) &&
        params->prevTextureHeight >= uint32_t(height) && (params->prevFlags & TEXT_PREV_COVERAGE) != 0) {
        GLuint texture = static_cast<GLuint>(params->prevTexture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_ALPHA, GL_UNSIGNED_BYTE, coverage);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The texture now belongs to the result, so it is marked as gone without being queued for
        // release.
        params->prevTexture = -1;
        CGLDIB* result =
            new CGLDIB(texture, textWidth, textHeight, int(params->prevTextureWidth), int(params->prevTextureHeight));
        // The result was given the reused texture's full size rather than the bitmap's, since
        // texture coordinates are relative to the whole texture.
        result->m_flags |= CGLDIB::kFlagAlpha;
        result->m_textOffset = middle;
        return result;
    }
    ReleasePreviousTexture(params);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) {
        DebugTraceError("ERROR: no texture for a %dx%d text\n", width, height);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        return nullptr;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL's default minifying filter expects mipmaps; with only level 0 loaded the texture would be
    // incomplete. Clamping is also what OpenGL ES 2 requires for sizes that are not powers of two.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, coverage);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    CGLDIB* result = new CGLDIB(texture, textWidth, textHeight, width, height);
    result->m_flags |= CGLDIB::kFlagAlpha;
    result->m_textOffset = middle;
    return result;
}

std::u16string TextUnits(const CTQString& text)
{
    CTQString copy(text);
    const char16_t* wide = copy.GetWide();
    // A null pointer becomes an empty string, as constructing a string from null is undefined. The
    // length is passed along rather than found by a search for the terminator.
    return wide != nullptr ? std::u16string(wide, static_cast<size_t>(copy.GetLength())) : std::u16string();
}
