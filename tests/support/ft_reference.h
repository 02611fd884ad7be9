// Expected text metrics worked out with FreeType directly from the
// installed font file, for the tests of the font servers: the numbers come
// from the font, never from the servers' own code.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <string>

#include "platform/gfx/fonts.h"

namespace kestrel_test {

// The system's face for "Arial" (Liberation Sans with fonts-liberation2).
inline std::string ArialFile()
{
    return platform::FindFontFile("Arial");
}

class FtReference {
public:
    struct Metrics {
        int lineHeight = 0;
        int ascender = 0;
        int descent = 0;
    };

    explicit FtReference(const std::string& file)
    {
        if (FT_Init_FreeType(&m_library) != 0)
            return;
        if (FT_New_Face(m_library, file.c_str(), 0, &m_face) != 0)
            m_face = nullptr;
    }
    ~FtReference()
    {
        if (m_face)
            FT_Done_Face(m_face);
        if (m_library)
            FT_Done_FreeType(m_library);
    }
    FtReference(const FtReference&) = delete;
    FtReference& operator=(const FtReference&) = delete;

    bool Ok() const { return m_face != nullptr; }
    FT_Face Face() const { return m_face; }
    FT_Library Library() const { return m_library; }

    // FreeType's size request for `size` pixels of real dimension: the
    // FreeType server's line metrics.
    Metrics RealDim(int size)
    {
        FT_Size_RequestRec req = {};
        req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        req.width = req.height = FT_Long(size) * 64;
        Metrics m;
        if (FT_Request_Size(m_face, &req) == 0) {
            m.lineHeight = int(m_face->size->metrics.height >> 6);
            m.ascender = int(m_face->size->metrics.ascender >> 6);
            m.descent = int(-(m_face->size->metrics.descender >> 6));
        }
        return m;
    }

    // The glyph loaded at ppem pixels per em with the flags.
    bool Load(char32_t c, int ppem, FT_Int32 flags)
    {
        return FT_Set_Pixel_Sizes(m_face, FT_UInt(ppem), FT_UInt(ppem)) == 0 &&
               FT_Load_Char(m_face, FT_ULong(c), flags) == 0;
    }
    // Whole-pixel advance, rounded (what a small bitmap carries).
    int RoundedAdvance(char32_t c, int ppem, FT_Int32 flags)
    {
        return Load(c, ppem, flags) ? int((m_face->glyph->advance.x + 32) >> 6) : -1;
    }
    // Whole-pixel advance, cut (what a glyph image's 16.16 advance gives).
    int CutAdvance(char32_t c, int ppem, FT_Int32 flags)
    {
        return Load(c, ppem, flags) ? int(m_face->glyph->advance.x >> 6) : -1;
    }
    // Right edge of the glyph's outline ink, in pixels from the origin
    // (ceil of the control box).
    int InkRight(char32_t c, int ppem, FT_Int32 flags)
    {
        if (!Load(c, ppem, flags))
            return -1;
        FT_BBox box;
        FT_Outline_Get_CBox(&m_face->glyph->outline, &box);
        return int((box.xMax + 63) >> 6);
    }

    // ---- the GDI stand-in's metrics -------------------------------------
    int WinCell() const
    {
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
        return os2->usWinAscent + os2->usWinDescent;
    }
    int WinAscent() const { return static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2))->usWinAscent; }
    // round(size x unitsPerEm / (usWinAscent + usWinDescent))
    int WinPpem(int size) const
    {
        double ppem = double(size) * m_face->units_per_EM / WinCell();
        return int(ppem + 0.5);
    }
    // round(usWinAscent x ppem / unitsPerEm)
    int WinBaseline(int size) const { return int(double(WinAscent()) * WinPpem(size) / m_face->units_per_EM + 0.5); }
    // Hinted advance of the default load.
    int WinAdvance(char32_t c, int size) { return RoundedAdvance(c, WinPpem(size), FT_LOAD_DEFAULT); }
    int WinWidth(const std::u32string& text, int size)
    {
        int w = 0;
        for (char32_t c : text)
            w += WinAdvance(c, size);
        return w;
    }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

} // namespace kestrel_test
