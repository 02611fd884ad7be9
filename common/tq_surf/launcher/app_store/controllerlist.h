// The launcher's saved systems and the file that keeps them, mysystems.dat.
//
// File (little-endian; texts in the CTQFile string form: u32 length word,
// bit 31 set for UTF-16, then the bytes without terminator):
//   u32 version (6 when written; every value is read, with the gates below)
//   i32 connect automatically (version 3 and later)
//   i32 count (0-64; any other value fails the load)
//   count x system: name, password (texts); u32 flags (v2+); i32 kind and
//     display name (v4+; the kind is taken only when both were read);
//     i32 extra count (v5+, 0-16; any other value fails the record) and
//     that many extras: u32 number (v6+), label (text), f64 first,
//     f64 second, f32 value.
// Records read before a fault stay in the list; the next save rewrites the
// file from memory. Extras are carried through unchanged: nothing in the
// viewer interprets them.
//
// Where and how the file is kept: in the application-data folder given to
// the list (created with mode 0700), written whole to a temporary file with
// mode 0600 and renamed into place, so a failed save leaves the old file. A
// file that existed but failed to load is kept as "mysystems.dat.bad" when
// the next save replaces it ("mysystems.dat.bad.2" and so on when earlier
// copies are there: none is replaced). A FIFO, device or file over 16 MB in
// its place is not read and is kept aside the same way. Texts are written 8-bit when every character is
// below 0x80 and UTF-16 otherwise. An empty folder means "nowhere": nothing
// is loaded or saved.
//
// Threads: a list belongs to the main thread.
#pragma once

#include "tq_core/util/tqstring.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CControllerCell;
class CSavedSystemDef;
class CMemoryFile;
class CTQFile;

constexpr int kMaxSavedSystems = 64;
constexpr int kMaxSavedSystemExtras = 16;
constexpr uint32_t kSavedSystemsVersion = 6;

// CSavedSystemDef::m_flags
constexpr uint32_t SAVED_SYSTEM_SAVE_PASSWORD = 0x1;
// CSavedSystemDef::m_kind
constexpr int32_t SAVED_SYSTEM_KIND_ADDED = 0;
constexpr int32_t SAVED_SYSTEM_KIND_SYSTEM_ID = 1;

class CSavedSystemExtra {
public:
    virtual ~CSavedSystemExtra() = default;

    CSavedSystemDef* m_pOwner = nullptr;
    uint32_t m_number = 0;
    CTQString m_label;
    double m_second = 0;
    double m_first = 0;
    float m_value = 0;
};

class CSavedSystemDef {
public:
    CSavedSystemDef() = default;
    CSavedSystemDef(const CTQString& name, const CTQString& password, uint32_t flags);
    virtual ~CSavedSystemDef();
    CSavedSystemDef(const CSavedSystemDef&) = delete;
    CSavedSystemDef& operator=(const CSavedSystemDef&) = delete;

    // Copies every stored field (extras included), not the row.
    void CopyFrom(const CSavedSystemDef& other);

    // The record in the layout of file version `version` (1-6).
    int Write(CTQFile* file, uint32_t version) const;
    // Reads a record of file version `version`; 0 on a short read or an
    // extra count outside 0-16 (the fields read so far are kept).
    int Read(CTQFile* file, uint32_t version);

    bool SavesPassword() const { return (m_flags & SAVED_SYSTEM_SAVE_PASSWORD) != 0; }
    // Kind 1 stays 1; any other stored value counts as 0.
    int32_t GetKind() const { return m_kind == SAVED_SYSTEM_KIND_SYSTEM_ID ? m_kind : SAVED_SYSTEM_KIND_ADDED; }
    // The name the list shows: the display name for kind 1, else the name.
    CTQString GetTitle() const;

    CTQString m_name; // for kind 1 the system id
    CTQString m_displayName;
    CTQString m_password; // kept in plain text: the file format holds it so
    uint32_t m_flags = 0;
    CControllerCell* m_pRow = nullptr; // the list row showing it; never stored
    int32_t m_kind = SAVED_SYSTEM_KIND_ADDED;
    std::vector<std::unique_ptr<CSavedSystemExtra>> m_extras;
};

class CControllerList {
public:
    // folder: the application-data folder (empty: nowhere). Loads the file.
    explicit CControllerList(const CTQString& folder);
    virtual ~CControllerList();
    CControllerList(const CControllerList&) = delete;
    CControllerList& operator=(const CControllerList&) = delete;

    // 1 when the whole file was read. A missing file gives 0 with the list
    // empty and the flag unchanged; a faulty one keeps what was read before
    // the fault and is kept as ".bad" by the next save.
    int Load();
    // Rewrites the file from memory; 0 when it could not be (the file on
    // disk is then as it was).
    int Save();

    // The same from and to an open file (the fuzz target and the tests
    // read through memory).
    int ReadFrom(CTQFile* file);
    int WriteTo(CTQFile* file) const;

    int GetCount() const { return int(m_systems.size()); }
    // Null (and a report) for an index outside the list.
    CSavedSystemDef* GetAt(int index) const;
    // Takes the record; a 65th is reported and deleted.
    void Add(CSavedSystemDef* record);
    // Deletes the record and closes the gap.
    void Remove(CSavedSystemDef* record);
    void Clear();

    int GetConnectAutomatically() const { return m_connectAutomatically; }
    void SetConnectAutomatically(int on) { m_connectAutomatically = on ? 1 : 0; }

    // A change followed by a save, undone when the save fails, so that what
    // the user sees is what the file holds. 1 saved, 0 not:
    // - AddAndSave: the list takes the record; on 0 the caller keeps it
    //   (also when the list is full);
    // - UpdateAndSave: the record takes the new values;
    // - RemoveAndSave: the record is deleted; on 0 it stays in its place;
    // - SetConnectAutomaticallyAndSave: the list-wide flag.
    int AddAndSave(CSavedSystemDef* record);
    int UpdateAndSave(CSavedSystemDef* record, const CSavedSystemDef& values);
    int RemoveAndSave(CSavedSystemDef* record);
    int SetConnectAutomaticallyAndSave(int on);

    // The folder + "/mysystems.dat"; empty when there is no folder.
    CTQString GetFilePath() const;
    // The last load found a file that it could not read to the end.
    bool LoadFailed() const { return m_keepBadFile; }

private:
    int IndexOf(const CSavedSystemDef* record) const;

    CTQString m_folder;
    std::vector<CSavedSystemDef*> m_systems;
    int m_connectAutomatically = 1;
    bool m_keepBadFile = false;
};

// Writes a text as saved systems and the pass code store it: 8-bit when
// every character is below 0x80, UTF-16 otherwise.
int WriteStoredText(CTQFile* file, const CTQString& text);

// Reads the stored file at path into a memory file positioned at its start:
// 1 read, 0 missing (or a folder in its place), -1 not readable (not a
// regular file, over 16 MB, a read error; traced).
int ReadStoredFile(const CTQString& path, CMemoryFile* into);
// The name an unreadable file at path would be kept under now (the first
// free ".bad" name); empty when there is none.
std::string StoredFileAsideName(const CTQString& path);

// Writes `file` (under folder, created 0700 when missing) through a
// temporary file of mode 0600: `write` fills it; 1 when it is in place. A
// file that failed to load (keepBad) is first kept as "<file>.bad" (or the
// first free "<file>.bad.<n>", n from 2: an earlier copy stays); if the
// new file then cannot be put in place the old one is put back.
int ReplaceStoredFile(const CTQString& folder, const CTQString& path, bool keepBad, int (*write)(CTQFile*, const void*),
                      const void* context);

// What "Continue with Demo Account" saves: the demo system ("MORV Demo",
// password "tulip", password saved, kind 0) added to the list and the file
// rewritten. 1 saved; 0 and the list unchanged when the save failed.
int AddDemoSystem(CControllerList* list);
