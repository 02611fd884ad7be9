/*
 * Keeps one text, the pass code, in a small versioned file. A read builds the path, loads the file
 * into memory and parses it there, giving separate results for a damaged file and a missing one. A
 * write runs the same read first, because the replace step needs to know whether the old file is
 * damaged.
 */
#include "tq_surf/launcher/app_store/passcode.h"

#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/launcher/app_store/controllerlist.h"

#include <cstdint>

namespace {

constexpr uint32_t kPasscodeVersion = 1;

int WriteCode(CTQFile* file, const void* code)
{
    return WritePasscodeTo(file, *static_cast<const CTQString*>(code));
}

} // namespace

CTQString GetPasscodeFilePath(const CTQString& folder)
{
    if (folder.IsEmpty())
        return CTQString();
    CTQString path(folder);
    path.AppendAnsi("/passcode.dat");
    return path;
}

int ReadPasscodeFrom(CTQFile* file, CTQString* code)
{
    uint32_t version = 0;
    if (file->ReadValue(&version) && file->ReadString(code))
        return 1;
    // Emptied on every failure, so a file that ends after its version gives no code rather than
    // whatever the caller's string held.
    code->Empty();
    return 0;
}

int WritePasscodeTo(CTQFile* file, const CTQString& code)
{
    // The version goes first, as ReadPasscodeFrom expects; a failed write skips the text and gives
    // 0.
    return file->WriteValue(kPasscodeVersion) && WriteStoredText(file, code);
}

namespace {

// Reads the file at path: 1 read, 0 missing or unreadable, -1 damaged.
int ReadCodeFile(const CTQString& path, CTQString* code)
{
    code->Empty();
    if (path.IsEmpty())
        return 0;
    CMemoryFile file(0, 0);
    const int read = ReadStoredFile(path, &file);
    if (read <= 0)
        return read;
    return ReadPasscodeFrom(&file, code) ? 1 : -1;
}

} // namespace

CTQString ReadPasscode(const CTQString& folder)
{
    CTQString code;
    if (ReadCodeFile(GetPasscodeFilePath(folder), &code) < 0)
        DebugTraceError("launcher: the pass-code file is damaged; no code is set\n");
    return code;
}

int WritePasscode(const CTQString& folder, const CTQString& code)
{
    // A damaged file is kept aside rather than overwritten.
    CTQString old;
    const CTQString path = GetPasscodeFilePath(folder);
    // Only -1 counts as damaged; a missing file gives 0 and is simply written anew.
    return ReplaceStoredFile(folder, path, ReadCodeFile(path, &old) < 0, WriteCode, &code);
}
