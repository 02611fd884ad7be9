#include "platform/gfx/fonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>

namespace platform {

namespace {

std::mutex g_lock;                          // guards g_found
std::map<std::string, std::string> g_found; // family -> file

// One match against a configuration of our own, destroyed afterwards: the
// process keeps no fontconfig state between look-ups.
std::string MatchFile(const std::string& family)
{
    std::string file;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return file;
    FcPattern* pattern = FcPatternCreate();
    if (pattern != nullptr) {
        // Added as a value, not parsed: a family name may hold characters
        // that the pattern syntax reads as separators.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        if (match != nullptr) {
            FcChar8* path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
                file = reinterpret_cast<const char*>(path);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return file;
}

} // namespace

std::string FindFontFile(const std::string& family)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_found.find(family);
    if (it != g_found.end())
        return it->second;
    std::string file = MatchFile(family);
    if (!file.empty())
        g_found[family] = file;
    return file;
}

} // namespace platform
