/*
 * Sets up a FreeType library with its own allocator, puts one cache manager and three caches on
 * top of it, and answers glyph look-ups from them. The look-ups pass the same face id; when the
 * manager does not hold the face, it calls RequestFace, which builds it from the stored bytes. The
 * bytes must therefore be in place before the first look-up, though not at construction. A part
 * that could not be created stays null, and the methods that need it test for that and report
 * failure.
 */
#include "tq_graphics/ft_facecache.h"

#include "tq_core/util/tqtrace.h"

#include <cstdlib>

namespace {

// The caches know the one face by this id.
FTC_FaceID FaceId()
{
    return reinterpret_cast<FTC_FaceID>(static_cast<uintptr_t>(1));
}

} // namespace

CFTFaceCache::CFTFaceCache()
{
    m_memory.alloc = [](FT_Memory, long size) -> void* { return std::calloc(1, size_t(size)); };
    m_memory.free = [](FT_Memory, void* block) { std::free(block); };
    m_memory.realloc = [](FT_Memory, long, long size, void* block) -> void* {
        return std::realloc(block, size_t(size));
    };
    // FT_New_Library takes the custom allocator but registers no modules, so the font drivers and
    // rasterizers have to be added separately below.
    if (FT_New_Library(&m_memory, &m_library) != 0) {
        DebugTraceError("ERROR Initializing FT Library\n");
        m_library = nullptr;
        return;
    }
    FT_Add_Default_Modules(m_library);
    FT_Set_Default_Properties(m_library);
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(m_library, &major, &minor, &patch);
    DebugTrace("FT_Init_FreeType() OK, FT_VERSION %d.%d.%d\n", major, minor, patch);
    // No face is opened here. If this fails, the library stays usable: NewFace still works while
    // the cached look-ups fail.
    if (FTC_Manager_New(m_library, kMaxFaces, kMaxSizes, kMaxBytes, RequestFace, this, &m_manager) != 0) {
        m_manager = nullptr;
        return;
    }
    // Each cache that cannot be made leaves its look-ups failing.
    if (FTC_CMapCache_New(m_manager, &m_cmapCache) != 0)
        m_cmapCache = nullptr;
    if (FTC_SBitCache_New(m_manager, &m_sbitCache) != 0)
        m_sbitCache = nullptr;
    if (FTC_ImageCache_New(m_manager, &m_imageCache) != 0)
        m_imageCache = nullptr;
}

CFTFaceCache::~CFTFaceCache()
{
    // The manager goes first because its faces, sizes and caches live in the library; m_bytes, a
    // member, outlives both calls.
    if (m_manager != nullptr)
        FTC_Manager_Done(m_manager);
    if (m_library != nullptr)
        FT_Done_Library(m_library);
}

FT_Error CFTFaceCache::RequestFace(FTC_FaceID id, FT_Library library, FT_Pointer data, FT_Face* face)
{
    CFTFaceCache* self = static_cast<CFTFaceCache*>(data);
    FT_Error error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(self->m_bytes.data()),
                                        FT_Long(self->m_bytes.size()), 0, face);
    if (error != 0 || *face == nullptr)
        DebugTraceError("Error allocating face (%zu bytes: %d)\n", self->m_bytes.size(), error);
    return error;
}

FT_Face CFTFaceCache::NewFace()
{
    if (m_library == nullptr || m_bytes.empty())
        return nullptr;
    FT_Face face = nullptr;
    if (RequestFace(FaceId(), m_library, this, &face) != 0)
        return nullptr;
    return face;
}

FT_Face CFTFaceCache::LookupSizedFace(int pixels)
{
    if (m_manager == nullptr || pixels < 1)
        return nullptr;
    FTC_ScalerRec scaler = {};
    scaler.face_id = FaceId();
    scaler.width = FT_UInt(pixels);
    scaler.height = FT_UInt(pixels);
    // Marks width and height as whole pixels: 20 means 20 pixels, whereas with 0 it would be read
    // as 20/64 of a point.
    scaler.pixel = 1;
    FT_Size size = nullptr;
    if (FTC_Manager_LookupSize(m_manager, &scaler, &size) != 0 || size == nullptr)
        return nullptr;
    return size->face;
}

FT_UInt CFTFaceCache::GlyphIndex(uint32_t code)
{
    if (m_cmapCache == nullptr)
        return 0;
    // -1: the face's selected character map.
    return FTC_CMapCache_Lookup(m_cmapCache, FaceId(), -1, code);
}

void CFTFaceCache::FillType(int pixels, FT_Int32 loadFlags, FTC_ImageTypeRec* type) const
{
    // The load flags are part of the cache key, so one glyph asked for with two sets of flags is
    // cached twice.
    type->face_id = FaceId();
    type->width = FT_UInt(pixels);
    type->height = FT_UInt(pixels);
    type->flags = loadFlags;
}

FT_Error CFTFaceCache::LookupSBit(FT_UInt glyph, int pixels, FT_Int32 loadFlags, FTC_SBit* sbit, CFTNodeRef* node)
{
    *sbit = nullptr;
    if (m_sbitCache == nullptr || pixels < 1)
        return FT_Err_Invalid_Argument;
    FTC_ImageTypeRec type;
    FillType(pixels, loadFlags, &type);
    // Out() first releases the node held from an earlier look-up, so reusing one reference ends
    // the hold on the previous glyph.
    return FTC_SBitCache_Lookup(m_sbitCache, &type, glyph, sbit, node->Out());
}

FT_Error CFTFaceCache::LookupImage(FT_UInt glyph, int pixels, FT_Int32 loadFlags, FT_Glyph* image, CFTNodeRef* node)
{
    *image = nullptr;
    if (m_imageCache == nullptr || pixels < 1)
        return FT_Err_Invalid_Argument;
    FTC_ImageTypeRec type;
    FillType(pixels, loadFlags, &type);
    return FTC_ImageCache_Lookup(m_imageCache, &type, glyph, image, node->Out());
}
