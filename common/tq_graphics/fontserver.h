// The font-server interface: every text the viewer shows is measured and
// drawn through one global CFontServer.
//
// Three servers exist. CWindowsFontServer (win32/) is the one
// the program starts with: one fixed face found through the system's font
// configuration. CFT_FontServer (ft_fontserver.h) renders a TrueType file
// that the controller sends; CTQFontServer (tqfontserver.h) draws from the
// packed bitmap-font bundle "KESTREL.FONT". The controller's font messages
// replace the global server (kestrel_ts_opengl/dispatch_fonts.cpp); the
// download itself is font_download.h.
//
// A text request (CTextParams) goes into RenderText and DrawTextToDib; the
// result of RenderText is a CGLDIB with one reference that the caller owns.
// Text textures are 8-bit coverage (GL_ALPHA) that the text shader tints,
// except the FreeType server's outlined text (RGBA). The caller hands its
// previous texture over in the request (previous texture, its size and its
// CGLDIB's flags word); the server either refills it or releases it through
// the GL release queues, so the caller never deletes it itself.
//
// Threads and locks:
// - every operation of a server holds that server's own recursive lock, so
//   measuring on the thread that dispatches controller messages never
//   overlaps drawing on the main thread on the same FreeType caches;
// - the global server is read and replaced only under the root's render
//   lock (the main thread holds it while it draws), so no caller uses a
//   server that another thread is deleting: take the render lock, get the
//   server, use it, release the lock;
// - RenderText makes GL calls: main thread, context current. Measuring,
//   counting and DrawTextToDib make none.
#pragma once

#include "tq_core/util/tqstring.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CGLDIB;
class CTQDibDC;

// Extent of a measured text, in pixels.
struct CTextExtent {
    int32_t width = 0;  // widest line
    int32_t height = 0; // all lines
    int32_t middle = 0; // from the top of the text to its vertical middle
};

// CTextParams flags word.
enum : uint32_t {
    TEXT_FLAG_NO_CENTER_WRAPPED = 0x1, // bitmap server: wrapped lines start at the left
    TEXT_FLAG_CENTER = 0x2,            // FreeType: centre each line
    TEXT_FLAG_RIGHT = 0x4,             // FreeType: right-align each line
    TEXT_FLAG_NO_CENTER = 0x40,        // FreeType: overrides TEXT_FLAG_CENTER
    TEXT_FLAG_PASSWORD = 0x2000,       // FreeType: every '*' is a round dot
    TEXT_FLAG_TRIM = 0x4000,           // FreeType: the result is cut to its ink
};

// CTextParams previous-flags word (the previous CGLDIB's flags).
enum : uint32_t {
    TEXT_PREV_COVERAGE = 0x1,      // the previous texture is a font server's coverage texture
    TEXT_PREV_NO_ELLIPSIS = 0x100, // FreeType: a cut text gets no "..."
};

// CTextParams output word.
enum : int32_t {
    TEXT_OUTPUT_MEMORY = 0x1,    // keep the 8-bit pixels in memory (CGLDIBMem), no texture
    TEXT_OUTPUT_UNDERLINE = 0x2, // Windows server: underline
};

// Wrap mode 1 breaks into lines; any other value keeps one line and cuts it
// with "..." when it is too wide.
constexpr uint32_t kTextWrap = 1;

// The text request. Text widgets fill what they need; the rest stays 0
// (previous texture -1: none). Fields marked out are written by the server.
struct CTextParams {
    uint32_t size = 0;             // pixel height of one line
    uint32_t nominalSize = 0;      // FreeType: a second size form, 26.6 fixed point; 0 none
    uint32_t flags = 0;            // TEXT_FLAG_*
    uint32_t colour = 0;           // 0x00BBGGRR (outlined text and DrawTextToDib)
    uint32_t wrapMode = 0;         // kTextWrap or one line
    uint32_t maxLines = 0;         // upper bound of lines in wrap mode
    int32_t width = 0;             // in: available width; out (FreeType): the natural width
    uint32_t height = 0;           // available height; also bounds the lines to height / size
    int32_t outlineWidth = 0;      // FreeType stroker radius in pixels; 0 none
    uint32_t outlineColour = 0;    // 0x00BBGGRR
    int32_t outlineAlpha = 0;      // 0-255; 0 none
    int32_t prevTexture = -1;      // GL name the server may reuse or must release; -1 none
    uint32_t prevTextureWidth = 0; // its width; also the row pitch of `buffer`
    uint32_t prevTextureHeight = 0;
    uint32_t prevFlags = 0;    // TEXT_PREV_*
    int32_t output = 0;        // TEXT_OUTPUT_*
    uint8_t* buffer = nullptr; // FreeType: render the coverage here instead (null: a texture)
    int32_t textWidth = 0;     // out (FreeType): width of the rendered text
    int32_t textHeight = 0;    // out (FreeType): lines x size
};

// Server kinds; the dispatcher replaces a server by its kind.
enum : int {
    FONT_SERVER_BITMAP = 0, // the Windows and bundle servers
    FONT_SERVER_FREETYPE = 1,
};

class CFontServer {
public:
    explicit CFontServer(int kind) : m_kind(kind) {}
    virtual ~CFontServer() = default;
    CFontServer(const CFontServer&) = delete;
    CFontServer& operator=(const CFontServer&) = delete;

    int GetKind() const { return m_kind; }

    // The base versions are what a server without that feature answers.
    // Paths are system paths (UTF-8).
    virtual bool IsFontFile(const char* path) { return false; }
    virtual bool LoadFont(const char* path) { return false; }
    virtual int SizeToIndex(int size) { return size; }
    virtual int IndexToSize(int index) { return index; }
    virtual int NearestSize(int size) { return size; }
    virtual int GetLineHeight(int size, int nominal) { return size; }
    virtual int CountLines(int size, int nominal, int width, int maxLines, const CTQString& text) { return 1; }
    // Characters are UTF-16 code units; reserved is ignored; of the flags
    // only TEXT_FLAG_PASSWORD counts (FreeType). Callers pass scale 1.
    virtual CTextExtent MeasureChars(int size, int nominal, const char16_t* chars, int count, int reserved,
                                     uint32_t flags, int scale);
    // The text's UTF-16 units through MeasureChars.
    virtual CTextExtent MeasureText(int size, int nominal, const CTQString& text, int reserved, uint32_t flags,
                                    int scale);
    // How many leading characters fit into maxWidth.
    virtual int FitChars(int size, const char16_t* chars, int count, int maxWidth, int reserved1, int reserved2)
    {
        return 0;
    }
    virtual void UnloadFonts() {}
    virtual bool LoadFontBundle(int verify) { return false; }
    // A new CGLDIB (one reference, the caller's) or null for an empty or
    // unmeasurable text. Main thread, context current.
    virtual CGLDIB* RenderText(const CTQString& text, CTextParams* params);
    // Draws the text in the request's colour into a software image at
    // (x, y); callers pass alpha 255. false when nothing was drawn.
    virtual bool DrawTextToDib(const CTQString& text, CTextParams* params, int x, int y, CTQDibDC* dib, int alpha)
    {
        return false;
    }
    virtual bool MatchesFontPath(const char* path) { return false; }

protected:
    // Held by every operation of a derived server (recursive: operations
    // call each other).
    std::recursive_mutex m_lock;

private:
    const int m_kind;
};

// ---- the font folder --------------------------------------------------------

// Longest font-folder path, and longest path of a file in it (the folder
// buffer's size less its terminator).
constexpr size_t kFontPathMax = 511;
// The bundle's file name in the font folder.
constexpr char kFontBundleName[] = "KESTREL.FONT";
// Largest TrueType file the viewer takes: a transfer that announces more is
// refused (font_download.h), so a larger file in the folder is none the
// viewer wrote and is not read. Fonts a controller serves are far smaller.
constexpr uint64_t kMaxFontFileBytes = 32u << 20;

// Stores the folder (UTF-8 system path), cut to kFontPathMax bytes. Called
// at start-up with the cache folder, before any other thread runs.
void SetFontFolder(const char* path);
std::string GetFontFolder();
// A font file name from the controller must be a bare name
// (IsBareFileName of all its units, an embedded NUL included).
bool IsBareFontFileName(const CTQString& name);
// "<folder>/<name>"; empty when the name is not bare, the path would be
// longer than kFontPathMax or no folder was set.
std::string GetFontFilePath(const CTQString& name);
// "<folder>/KESTREL.FONT"; empty when no folder was set.
std::string GetFontBundlePath();
// Sum of the file's bytes as unsigned values, modulo 2^32: the checksum the
// controller announces. 0 when the name is refused or the file cannot be
// read whole: missing, or not a regular file of at most kMaxFontFileBytes
// (a FIFO, a device, a link to one), which the viewer then asks for anew.
uint32_t FontFileChecksum(const CTQString& name);

// ---- the global server ------------------------------------------------------

// The caller holds the root's render lock while it uses the result (the
// start-up and shutdown code, which run before and after the other
// threads, excepted). Null before start-up and after shutdown.
CFontServer* GetFontServer();
// Installs a server and returns the previous one, which the caller deletes.
CFontServer* SetFontServer(CFontServer* server);

// ---- helpers the servers share ----------------------------------------------

// A text drawn in software, before it becomes a texture: the CPU half of
// RenderText, which tests and benchmarks call without GL.
struct CTextBitmap {
    std::unique_ptr<uint8_t[]> pixels; // width x height coverage bytes, or RGBA pixels
    int width = 0;                     // buffer (texture) size
    int height = 0;
    int textWidth = 0; // the text's own size within it
    int textHeight = 0;
    int middle = 0; // the result's text offset
    bool rgba = false;

    uint8_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Largest side of a text buffer the servers draw in software (the program's
// image cap); a larger text is refused before anything is allocated.
constexpr int kMaxTextBufferSide = 8192;

// GL_MAX_TEXTURE_SIZE of the current context; texture sides above it are
// refused (0 without a context: then nothing is refused here).
int FontTextureLimit();
// Hands the request's previous texture (when there is one) to the GL
// release queues and marks the request as having none.
void ReleasePreviousTexture(CTextParams* params);
// Uploads width x height coverage bytes (rows tight) as a GL_ALPHA texture
// with linear filtering and clamp-to-edge. With mayReuse the request's
// previous texture is refilled when it is a coverage texture at least that
// large (glTexSubImage2D into its corner); otherwise it is released. The
// result covers textWidth x textHeight of the texture, has flags word 1 and
// a text offset of `middle`. Null when a side passes the texture limit or
// no texture could be made (the previous one is released then too).
CGLDIB* UploadCoverage(const uint8_t* coverage, int width, int height, int textWidth, int textHeight, int middle,
                       CTextParams* params, bool mayReuse);
// The UTF-16 units of a text (any width).
std::u16string TextUnits(const CTQString& text);
