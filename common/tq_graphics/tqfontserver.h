// CTQFontServer: text drawn from the pre-rendered bitmap fonts of the
// bundle "KESTREL.FONT" that the controller sends.
//
// The bundle holds fonts of one line height each, with a metric word for
// every UTF-16 code unit (bits 0-7 the advance, bits 8-31 where the glyph's
// data starts) and the glyph pixels, 2 bits a pixel or run-length coded.
// A size is drawn with the font of the largest line height not above it
// (the smallest font for smaller sizes); lines break at ' ', '/', '-' and
// ',' and a cut text ends in "...".
//
// File layout (little-endian):
//   string   bundle name: u32 length word (bit 31: UTF-16; bits 0-30: bytes), the bytes
//   u32, u32 not used
//   u32      number of fonts
//   u32      unpacked size (at most 40,000,000)
//   u32      packed size (at most 20,000,000)
//   packed   a zlib stream that inflates to exactly the font records:
//            u32 record length L (the next record starts L bytes after
//            this word), u32 line height, u32 coding (1 run-length, else 2
//            bits a pixel), u32 data width W, u32 data height H, 65,535
//            u32 metric words, W x H glyph bytes.
// Glyph coding: 2 bits a pixel, row i of a glyph at byte i x W + offset,
// four pixels a byte from the low bits, values 0-3 = coverage 0, 85, 170,
// 255; or run-length bytes from the offset on, low nibble the level
// (coverage level x 255 >> 3), high nibble + 1 the run, filling the glyph
// (advance x line height) row by row.
//
// Every size and offset of a record is checked against the unpacked bytes,
// and every glyph against its font's data when it is drawn: a glyph that
// points outside draws nothing past the data.
//
// Threads: every operation holds the server's lock; RenderText makes GL
// calls (main thread, context current).
#pragma once

#include "tq_graphics/fontserver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One font of the bundle.
struct CTQFont {
    static constexpr int kMetricCount = 65535; // code units 0 ... 65534

    uint32_t lineHeight = 0;
    uint32_t coding = 0; // kCodingRunLength or 2 bits a pixel
    uint32_t dataWidth = 0;
    uint32_t dataHeight = 0;
    std::vector<uint32_t> metrics; // kMetricCount words
    std::vector<uint8_t> data;     // dataWidth x dataHeight bytes

    static constexpr uint32_t kCodingRunLength = 1;

    // Advance of a code unit (65535 has none).
    int Advance(char16_t c) const { return c < kMetricCount ? int(metrics[c] & 0xFF) : 0; }
};

// Limits of the bundle, from the sender's own limits.
constexpr uint32_t kFontBundleMaxUnpacked = 40000000;
constexpr uint32_t kFontBundleMaxPacked = 20000000;
// Line heights a font may have.
constexpr uint32_t kFontBundleMaxLineHeight = 1024;

// Reads a whole bundle file from memory. false (and nothing in the
// outputs) for anything that is not a complete, consistent bundle.
bool ReadFontBundle(const uint8_t* data, size_t size, std::u16string* name,
                    std::vector<std::unique_ptr<CTQFont>>* fonts);

class CTQFontServer : public CFontServer {
public:
    // Sizes that MeasureText measures with (smaller and larger ones take
    // these).
    static constexpr int kMinMeasureSize = 11;
    static constexpr int kMaxMeasureSize = 199;
    // Characters looked back for a break when a line is wrapped.
    static constexpr int kWrapWindow = 8;

    CTQFontServer();
    ~CTQFontServer() override;

    int SizeToIndex(int size) override;
    int IndexToSize(int index) override;
    int NearestSize(int size) override;
    CTextExtent MeasureText(int size, int nominal, const CTQString& text, int reserved, uint32_t flags,
                            int scale) override;
    void UnloadFonts() override;
    // Reads "KESTREL.FONT" of the font folder and appends its fonts. With
    // verify, the file's length and the bundle name must be the expected
    // ones (the dispatcher passes 0). Anything but a regular file of a size
    // a bundle can have counts as no bundle (platform::OpenFileToRead).
    bool LoadFontBundle(int verify) override;
    CGLDIB* RenderText(const CTQString& text, CTextParams* params) override;

    // The same from bytes in memory (the loader and the fuzz target).
    bool LoadFontBundleBytes(const uint8_t* data, size_t size, int verify);
    // The CPU half of RenderText: the text laid out and drawn as coverage.
    bool RenderCoverage(const CTQString& text, CTextParams* params, CTextBitmap* out);
    int GetFontCount();

    // The first font of the line height NearestSize picks, or null.
    const CTQFont* FindFont(int size);
    // Widest line and all lines' height; lines end at LF.
    void MeasureLines(const CTQFont* font, const char16_t* chars, int count, int* width, int* height);
    // Characters of one line of maxWidth: all when they fit; else a break
    // character (' ', '/', '-', ',') among the last `window` before the one
    // that did not fit, or the characters that fit. With stopAtBreak an LF
    // or CR ends the line.
    int FitCount(const CTQFont* font, const char16_t* chars, int count, int maxWidth, int window, bool stopAtBreak);
    // Draws one line's glyphs at (x, y) of a width x height byte buffer.
    void DrawCharsLine(const CTQFont* font, const char16_t* chars, int count, uint8_t* bits, int width, int height,
                       int x, int y);

private:
    std::vector<std::unique_ptr<CTQFont>> m_fonts;
    // For LoadFontBundle's verify flag only.
    std::u16string m_expectedName = u"Arial";
    uint64_t m_expectedLength = 0;
};
