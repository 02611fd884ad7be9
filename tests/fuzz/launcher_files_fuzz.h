// The entry function of the launcher-files fuzz program: the readers of
// the saved-systems file and the pass-code file.
//
// Input: one byte choosing the reader (bit 0 clear: saved systems, set:
// pass code), then the file's bytes. Whatever the reader takes in is
// written out, read again and written again; both writings must be the
// same bytes, and a list never holds more than 64 systems or a system
// more than 16 extras.
//
// The fuzz program (launcher_files_fuzz.cpp) and the corpus replay test
// (tests/corpus/corpus_replay_test.cpp) both run it. Seeds:
// tests/fuzz/make_launcher_files_corpus.py.
#pragma once

#include "tq_core/os/tqfile.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/app_store/passcode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace launcher_files_fuzz {

inline void Fail(int line)
{
    std::fprintf(stderr, "launcher_files_fuzz: check at line %d failed\n", line);
    std::abort();
}

#define CHECK(ok) ((ok) ? void(0) : Fail(__LINE__))

inline std::vector<uint8_t> Bytes(const CMemoryFile& f)
{
    return std::vector<uint8_t>(f.GetData(), f.GetData() + f.GetWrittenSize());
}

// A memory file holding the bytes, positioned at their start.
inline void Fill(CMemoryFile* f, const uint8_t* data, size_t size)
{
    if (size > 0)
        f->Write(data, size);
    f->Open(TQFILE_READ);
}

inline std::vector<uint8_t> WriteList(const CControllerList& list)
{
    CMemoryFile out(1024, 0);
    CHECK(list.WriteTo(&out));
    return Bytes(out);
}

inline void RunSystems(const uint8_t* data, size_t size)
{
    CMemoryFile in(int64_t(size) + 1, 0);
    Fill(&in, data, size);
    CControllerList list{CTQString()}; // no folder: nothing touches the disk
    list.ReadFrom(&in);
    CHECK(list.GetCount() <= kMaxSavedSystems);
    for (int i = 0; i < list.GetCount(); ++i)
        CHECK(list.GetAt(i)->m_extras.size() <= size_t(kMaxSavedSystemExtras));

    const std::vector<uint8_t> first = WriteList(list);
    CMemoryFile again(int64_t(first.size()) + 1, 0);
    Fill(&again, first.data(), first.size());
    CControllerList copy{CTQString()};
    CHECK(copy.ReadFrom(&again));
    CHECK(copy.GetCount() == list.GetCount());
    CHECK(WriteList(copy) == first);
}

inline void RunPasscode(const uint8_t* data, size_t size)
{
    CMemoryFile in(int64_t(size) + 1, 0);
    Fill(&in, data, size);
    CTQString code;
    ReadPasscodeFrom(&in, &code);

    CMemoryFile first(64, 0);
    CHECK(WritePasscodeTo(&first, code));
    const std::vector<uint8_t> firstBytes = Bytes(first);
    CMemoryFile again(int64_t(firstBytes.size()) + 1, 0);
    Fill(&again, firstBytes.data(), firstBytes.size());
    CTQString reread;
    CHECK(ReadPasscodeFrom(&again, &reread));
    CMemoryFile second(64, 0);
    CHECK(WritePasscodeTo(&second, reread));
    CHECK(Bytes(second) == firstBytes);
}

inline void RunInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    if (data[0] & 1)
        RunPasscode(data + 1, size - 1);
    else
        RunSystems(data + 1, size - 1);
}

} // namespace launcher_files_fuzz

#undef CHECK
