// The program's own resources: the built-in images, PNG files drawn for
// this program (made by scripts/make-builtin-images), embedded at build
// time under the resource numbers the start-up registers them with.
//
// Threads: the table is constant; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct CProgramResource {
    int id;
    const uint8_t* data;
    size_t size;
};

// The PNG resource of that number; false when the program has none.
bool FindPNGResource(int id, const uint8_t** data, size_t* size);

// The whole table (generated at build time).
extern const CProgramResource kProgramPNGResources[];
extern const int kProgramPNGResourceCount;
