/*
 * Checks a file name unit by unit; a dot fails only in first place.
 */
#include "tq_core/util/barename.h"

bool IsBareFileName(std::u16string_view units)
{
    if (units.empty() || units[0] == u'.')
        return false;
    for (char16_t c : units) {
        if (c == u'/' || c == u'\\' || c < 0x20)
            return false;
    }
    return true;
}
