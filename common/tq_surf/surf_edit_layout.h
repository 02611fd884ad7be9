// The two other layouts of an edit field (CSurfEditText):
//
// Multi-line (style 0x400000): the text broken at line breaks and cut to
// the field's width into CEditTextLine objects, each with a texture of its
// own that is kept while the line's characters stay the same; the caret
// moves between lines, the wheel scrolls whole lines and the selection is
// drawn per line.
//
// Hexadecimal grid (style 0x800000: groups of two digits and a space;
// 0x100000: four and a space): every character in a fixed cell, rows of
// whole groups; the digits come from one texture of the 16 hex digit
// glyphs (CHexGlyphs).
//
// Threads: main thread (textures are made and released in the draw pass).
#pragma once

#include <cstdint>
#include <string>

class CFontServer;
class CGLDIB;

// One laid-out line: its characters (a line break stays at its end), the
// texture of them and whether it must be rendered again.
class CEditTextLine {
public:
    CEditTextLine() = default;
    virtual ~CEditTextLine();
    CEditTextLine(const CEditTextLine&) = delete;
    CEditTextLine& operator=(const CEditTextLine&) = delete;

    // Takes the characters; an unchanged line keeps its texture.
    void Set(const char16_t* chars, int count, int fontSize);
    const std::u16string& GetChars() const { return m_chars; }
    int GetCount() const { return int(m_chars.size()); }
    bool EndsWithBreak() const { return !m_chars.empty() && m_chars.back() == u'\n'; }
    // The width of the first n characters.
    int WidthOf(CFontServer* fs, int n) const;
    // The character boundary nearest to x (a tie takes the right edge);
    // past the end the count, less one before a closing line break.
    int IndexAtX(CFontServer* fs, int x) const;
    // The line's texture, rendered when the line changed (null for an
    // empty line). Main thread, GL context current.
    CGLDIB* GetTexture(CFontServer* fs);

private:
    std::u16string m_chars;
    int m_fontSize = 0;
    CGLDIB* m_texture = nullptr;
    bool m_rerender = true;
};

// The 16 hex digits rendered once into one texture.
struct CHexGlyphs {
    CGLDIB* texture = nullptr; // one reference, owned
    int cellWidth = 0;         // the widest digit
    int offset[16] = {};       // each digit's x in the texture
    int width[16] = {};

    CHexGlyphs() = default;
    ~CHexGlyphs();
    CHexGlyphs(const CHexGlyphs&) = delete;
    CHexGlyphs& operator=(const CHexGlyphs&) = delete;
    // Measures the digits (no GL).
    void Measure(CFontServer* fs, int fontSize);
    // Renders the texture (main thread, GL context current).
    void Render(CFontServer* fs, int fontSize);
};

// The grid's metrics for a field of width x height at a font size and a
// group of 3 or 5 cells.
struct CEditGridMetrics {
    int cellWidth = 0;
    int group = 3;
    int groups = 1;
    int perRow = 3; // characters per row
    int rows = 1;
    int capacity = 3;
};
CEditGridMetrics MakeGridMetrics(int cellWidth, int group, int width, int height, int fontSize);

// The digit's glyph index (0-15), or -1 for any other character.
int HexDigitIndex(char16_t c);
