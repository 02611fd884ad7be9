/*
 * Scans the embedded table in order and hands out its own pointers, never copies.
 */
#include "tq_graphics/graphstore/resources.h"

bool FindPNGResource(int id, const uint8_t** data, size_t* size)
{
    for (int i = 0; i < kProgramPNGResourceCount; ++i) {
        if (kProgramPNGResources[i].id == id) {
            *data = kProgramPNGResources[i].data;
            *size = kProgramPNGResources[i].size;
            return true;
        }
    }
    // A miss leaves both outputs unwritten.
    return false;
}
