// The resource cache: images and sounds the controller asked the viewer to
// keep on disk under a 16-byte key, so that later connections send only the
// key. One file per key in the cache folder:
//
//   name  the 16 key bytes as 32 upper-case hex digits + ".res"
//   data  i32 kind (2 PNG, 3 JPEG, 4 GIF, 0 unknown; other users of the
//         cache store kinds of their own), i32 size, then the size bytes,
//         all little-endian.
//
// "version.info" beside them holds the program's version text as a string
// record; it is rewritten at every scan and never read.
//
// Files are written under a temporary name and renamed into place once
// complete, so a reader never sees a partial file and a failed save leaves
// none. They are not synced to the disk (see SaveResource): what a crash
// of the system may leave is found by the readers, which check every file
// and delete a bad one. A file that cannot be loaded (short, a size out of range, or not a
// regular file of at most kResourceFileMaxBytes: a FIFO, a device, a link
// to one) is deleted, so the next hello no longer announces it and the
// controller sends the resource again.
//
// The folder is created when missing. A folder that is empty, longer than
// kResourceFolderMax characters or cannot be created turns caching off:
// saves and loads fail and the key list stays empty.
//
// Linux file names are case-sensitive while the cache's names are not: a
// scan renames a listed file whose name differs from its key's own name
// only in case, so that the key it announces can be loaded.
//
// Threads: no lock. SaveResource and LoadResource may run on the thread
// that handles controller messages and on the main thread at once (each
// works on its own file; a load sees a whole old or a whole new file).
// ScanCache and WriteKeyList run on the thread that builds the hello; the
// key list is touched by nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTQFile;
class CTQMSG;

constexpr int kResourceKeyBytes = 16;
// Largest cache folder path in characters.
constexpr int kResourceFolderMax = 510;
// Resource data sizes: a record holds 0..kResourceMaxSize bytes; a stored
// file is accepted when 0 < size < kResourceMaxSize (a controller record
// carries at most 1,000,000 bytes).
constexpr int kResourceMaxSize = 1000000;
// Largest resource file: the kind and size words and the data.
constexpr int kResourceFileMaxBytes = 8 + kResourceMaxSize;

enum : int {
    kResourceUnknown = 0,
    kResourcePNG = 2,
    kResourceJPEG = 3,
    kResourceGIF = 4,
};

// One loaded resource.
class CResourceData {
public:
    CResourceData();
    virtual ~CResourceData();
    CResourceData(const CResourceData&) = delete;
    CResourceData& operator=(const CResourceData&) = delete;

    // Replaces the data by `size` zeroed bytes. Sizes outside
    // 0..kResourceMaxSize, and a failed allocation, leave no data and size 0
    // (result 0).
    int Allocate(int size);
    void Reset();

    int GetKind() const { return m_kind; }
    void SetKind(int kind) { m_kind = kind; }
    uint8_t* GetData() const { return m_data.get(); }
    int GetSize() const { return m_size; }

private:
    int m_kind = 0;
    std::unique_ptr<uint8_t[]> m_data;
    int m_size = 0;
};

class CResourceManager {
public:
    // folder: the cache folder as UTF-8 text (trailing '/' ignored).
    explicit CResourceManager(const char* folder);
    virtual ~CResourceManager();
    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;

    // False when caching is off (see the top of this file).
    bool IsEnabled() const { return !m_folder.empty(); }
    const std::string& GetFolder() const { return m_folder; }

    // Writes the resource file of the key. 1 when all of it was written and
    // put in place, else 0 (and no file is left behind).
    int SaveResource(const uint8_t* key, int kind, const void* data, int size);
    // Fills the record from the key's file: 1 when loaded. 0 when there is
    // no such file or it is bad; a bad file is traced and deleted.
    int LoadResource(const uint8_t* key, CResourceData* data);
    // A loaded resource that turned out bad (it does not decode): its file
    // is traced and deleted as a bad load's is.
    void DiscardResource(const uint8_t* key);
    // Rewrites "version.info" and rebuilds the key list from the folder.
    void ScanCache();
    // Appends u32 count, then each 16-byte key in list order.
    void WriteKeyList(CTQMSG& msg) const;

    int GetKeyCount() const { return static_cast<int>(m_keys.size() / kResourceKeyBytes); }
    const uint8_t* GetKey(int i) const { return m_keys.data() + size_t(i) * kResourceKeyBytes; }

    // "<folder>/<32 hex digits>.res"; empty when caching is off.
    std::string GetResourcePath(const uint8_t* key) const;

    // Reads kind, size and data from an open file into the record. 1 when
    // both header values were read, 0 < size < kResourceMaxSize and all
    // size bytes followed; otherwise 0 and the record is reset.
    static int ReadResourceFile(CTQFile& file, CResourceData* data);
    // The key of a cache file name: 32 hex digits (either case) followed by
    // ".res" (any case), nothing else. 1 with the key filled, else 0.
    static int ParseResourceName(const char16_t* name, uint8_t* key);

private:
    std::string m_folder;        // UTF-8, no trailing '/'; empty: caching off
    std::vector<uint8_t> m_keys; // kResourceKeyBytes per key
};
