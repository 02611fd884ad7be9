// One font file behind FreeType's cache manager: the library, the manager
// (one face, four sizes, 1 MiB), and the character-map, small-bitmap and
// glyph-image caches that the FreeType and Windows font servers draw from.
//
// The face id handed to the caches is always 1 (there is one face); the
// face requester opens the file at the stored path. Glyphs are asked for by
// pixel size (width = height) and FreeType load flags.
//
// Threads: none of its own. FreeType's objects are not thread-safe: the
// owning font server calls all of this under its own lock.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H
#include FT_MODULE_H
#include FT_SYSTEM_H

#include <cstdint>
#include <string>
#include <utility>

// A cache node held while its glyph is in use; released at scope end.
class CFTNodeRef {
public:
    explicit CFTNodeRef(FTC_Manager manager) : m_manager(manager) {}
    ~CFTNodeRef()
    {
        if (m_node != nullptr)
            FTC_Node_Unref(m_node, m_manager);
    }
    CFTNodeRef(const CFTNodeRef&) = delete;
    CFTNodeRef& operator=(const CFTNodeRef&) = delete;
    FTC_Node* Out()
    {
        if (m_node != nullptr)
            FTC_Node_Unref(m_node, m_manager);
        m_node = nullptr;
        return &m_node;
    }

private:
    FTC_Manager m_manager;
    FTC_Node m_node = nullptr;
};

class CFTFaceCache {
public:
    // Budget of the cache manager: one face, four sizes, 1 MiB of glyphs.
    static constexpr FT_UInt kMaxFaces = 1;
    static constexpr FT_UInt kMaxSizes = 4;
    static constexpr FT_ULong kMaxBytes = 1048576;

    CFTFaceCache();
    ~CFTFaceCache();
    CFTFaceCache(const CFTFaceCache&) = delete;
    CFTFaceCache& operator=(const CFTFaceCache&) = delete;

    // The library and caches exist.
    bool IsReady() const { return m_manager != nullptr; }
    FT_Library GetLibrary() const { return m_library; }
    FTC_Manager GetManager() const { return m_manager; }

    // The font file's bytes, which every face is made from. Set once,
    // before the first look-up: faces and caches point into them. The file
    // is read once, under the viewer's file rule, and never opened again by
    // FreeType (a name that became a FIFO or a device later would block or
    // feed it without end).
    void SetFontBytes(std::string bytes) { m_bytes = std::move(bytes); }

    // A face of its own, outside the caches (the caller calls FT_Done_Face);
    // null when the file cannot be opened as a font.
    FT_Face NewFace();
    // The cached face at a pixel size, for direct glyph loads; null on
    // failure. Valid until the next look-up.
    FT_Face LookupSizedFace(int pixels);
    // Glyph index of a character in the face's selected character map; 0
    // when the font has none (or the face cannot be opened).
    FT_UInt GlyphIndex(uint32_t code);
    // The glyph's small bitmap at a pixel size; the node keeps it alive.
    FT_Error LookupSBit(FT_UInt glyph, int pixels, FT_Int32 loadFlags, FTC_SBit* sbit, CFTNodeRef* node);
    // The glyph's image (an outline for outline fonts); the node keeps it
    // alive.
    FT_Error LookupImage(FT_UInt glyph, int pixels, FT_Int32 loadFlags, FT_Glyph* image, CFTNodeRef* node);

private:
    static FT_Error RequestFace(FTC_FaceID id, FT_Library library, FT_Pointer data, FT_Face* face);
    void FillType(int pixels, FT_Int32 loadFlags, FTC_ImageTypeRec* type) const;

    // The library's allocator: every block zero-filled. FreeType 2.12's
    // cache manager takes its record without zeroing and leaves its weight
    // counter unset; on a heap that held other data (the font
    // configuration's, for one) the cache then looks full and every look-up
    // flushes it and loads the glyph again.
    FT_MemoryRec_ m_memory = {};
    FT_Library m_library = nullptr;
    FTC_Manager m_manager = nullptr;
    FTC_CMapCache m_cmapCache = nullptr;
    FTC_SBitCache m_sbitCache = nullptr;
    FTC_ImageCache m_imageCache = nullptr;
    std::string m_bytes;
};
