#include "tq_graphics/rescache.h"

#include "platform/os/file.h"
#include "platform/os/folders.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqstring.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"

#include <cstring>
#include <new>
#include <set>
#include <string>

namespace {

const char kVersionFileName[] = "version.info";
const char kResourceSuffix[] = ".res";
constexpr int kResourceNameLength = kResourceKeyBytes * 2 + 4;

CTQString FilePath(const std::string& utf8)
{
    return CTQString(platform::NameFromNative(utf8).c_str());
}

std::string KeyHex(const uint8_t* key)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < kResourceKeyBytes; i++) {
        hex.push_back(kDigits[key[i] >> 4]);
        hex.push_back(kDigits[key[i] & 15]);
    }
    return hex;
}

bool IsHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// ---- CResourceData ----

CResourceData::CResourceData() = default;
CResourceData::~CResourceData() = default;

int CResourceData::Allocate(int size)
{
    m_data.reset();
    m_size = 0;
    if (size < 0 || size > kResourceMaxSize) {
        DebugTraceError("CResourceData: size %d outside 0..%d\n", size, kResourceMaxSize);
        return 0;
    }
    m_data.reset(new (std::nothrow) uint8_t[size_t(size) + 1]());
    if (!m_data) {
        DebugTraceError("CResourceData: cannot allocate %d bytes\n", size);
        return 0;
    }
    m_size = size;
    return 1;
}

void CResourceData::Reset()
{
    m_kind = 0;
    m_data.reset();
    m_size = 0;
}

// ---- CResourceManager ----

CResourceManager::CResourceManager(const char* folder)
{
    std::string path = folder != nullptr ? folder : "";
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    // An empty folder would put the files at the root of the file system.
    if (path.empty() || path.size() > size_t(kResourceFolderMax)) {
        DebugTraceError("Resource cache off: folder of %zu characters (1..%d)\n", path.size(), kResourceFolderMax);
        return;
    }
    if (!platform::MakeFolders(path)) {
        DebugTraceError("Resource cache off: cannot create %s\n", path.c_str());
        return;
    }
    m_folder = path;
}

CResourceManager::~CResourceManager() = default;

std::string CResourceManager::GetResourcePath(const uint8_t* key) const
{
    if (!IsEnabled() || key == nullptr) {
        return std::string();
    }
    return m_folder + "/" + KeyHex(key) + kResourceSuffix;
}

int CResourceManager::SaveResource(const uint8_t* key, int kind, const void* data, int size)
{
    if (!IsEnabled() || key == nullptr || size < 0 || (data == nullptr && size > 0)) {
        return 0;
    }
    std::string path = GetResourcePath(key);
    CTQFile file(FilePath(path));
    if (!file.OpenReplace(false)) {
        DebugTraceError("Resource cache: cannot create %s\n", path.c_str());
        return 0;
    }
    int ok = file.WriteValue(int32_t(kind)) && file.WriteValue(int32_t(size)) &&
             (size == 0 || file.WriteBytes(data, size_t(size)));
    if (!ok) {
        file.Close(); // deletes the temporary file
        return 0;
    }
    // Renamed into place without a sync: a sync waits for the disk (tens of
    // milliseconds each, on the thread that reads the controller's records,
    // for every picture a page caches). The rename alone keeps a partial
    // file from any reader while the program runs; only a crash of the
    // system can leave a file empty, short or with zeros in it, and each
    // reader takes such a file for a missing one and deletes it: the load
    // checks the size words and that every byte is there, and a resource
    // that does not decode is dropped (DiscardResource). Its key is then no
    // longer announced, and the controller sends the resource again.
    return file.CommitUnsynced();
}

void CResourceManager::DiscardResource(const uint8_t* key)
{
    const std::string path = GetResourcePath(key);
    if (path.empty())
        return;
    DebugTraceError("Resource cache: %s does not decode; deleted\n", path.c_str());
    platform::RemoveFile(path);
}

int CResourceManager::ReadResourceFile(CTQFile& file, CResourceData* data)
{
    int32_t kind = 0;
    int32_t size = 0;
    if (data == nullptr) {
        return 0;
    }
    if (file.ReadValue(&kind) && file.ReadValue(&size) && size > 0 && size < kResourceMaxSize) {
        data->SetKind(kind);
        if (data->Allocate(size) && file.Read(data->GetData(), size_t(size))) {
            return 1;
        }
    }
    data->Reset();
    return 0;
}

int CResourceManager::LoadResource(const uint8_t* key, CResourceData* data)
{
    if (!IsEnabled() || key == nullptr || data == nullptr) {
        return 0;
    }
    std::string path = GetResourcePath(key);
    CTQFile file(FilePath(path));
    const bool opened = file.OpenToRead(kResourceFileMaxBytes) == 1;
    int loaded = opened && ReadResourceFile(file, data);
    file.Close();
    if (!loaded) {
        // Anything but a regular file of a resource's size (a FIFO, a
        // device, a link to one) goes as a damaged file does; unlinking
        // takes the name away, never what a link leads to.
        if (!opened && file.GetReadResult() != platform::FileRead::Missing)
            DebugTraceError("Resource cache: %s is %s (limit %d bytes)\n", path.c_str(),
                            platform::FileReadText(file.GetReadResult()), kResourceFileMaxBytes);
        DebugTraceError("Error Could not load resource: %s\n", path.c_str());
        platform::RemoveFile(path);
    }
    return loaded;
}

int CResourceManager::ParseResourceName(const char16_t* name, uint8_t* key)
{
    if (name == nullptr || key == nullptr) {
        return 0;
    }
    int length = 0;
    while (length <= kResourceNameLength && name[length] != 0) {
        length++;
    }
    if (length != kResourceNameLength) {
        return 0;
    }
    char digits[kResourceKeyBytes * 2];
    for (int i = 0; i < kResourceKeyBytes * 2; i++) {
        if (!IsHexDigit(name[i])) {
            return 0;
        }
        digits[i] = static_cast<char>(name[i]);
    }
    for (int i = 0; i < 4; i++) {
        char16_t c = name[kResourceKeyBytes * 2 + i];
        char16_t want = static_cast<char16_t>(kResourceSuffix[i]);
        if (c != want && !(c >= 'A' && c <= 'Z' && c + ('a' - 'A') == want)) {
            return 0;
        }
    }
    for (int i = 0; i < kResourceKeyBytes; i++) {
        key[i] = static_cast<uint8_t>(ParseHex(digits + i * 2, 2));
    }
    return 1;
}

void CResourceManager::ScanCache()
{
    m_keys.clear();
    if (!IsEnabled()) {
        return;
    }

    CTQFile version(FilePath(m_folder + "/" + kVersionFileName));
    CTQString versionText(kReportVersionText);
    if (!versionText.MakeAnsi() || !version.OpenReplace(false) || !version.WriteString(versionText) ||
        !version.Commit()) {
        DebugTraceError("Resource cache: cannot write %s/%s\n", m_folder.c_str(), kVersionFileName);
    }

    std::set<std::string> listed;
    CTQFileFinder finder(FilePath(m_folder), CTQString("*.*"));
    TQFileEntry entry;
    while (finder.FindNextFile(&entry)) {
        uint8_t key[kResourceKeyBytes];
        if (entry.size == 0 || !ParseResourceName(entry.name, key)) {
            continue;
        }
        std::string hex = KeyHex(key);
        if (!listed.insert(hex).second) {
            continue;
        }
        std::u16string name(entry.name);
        std::u16string canonical = platform::NameFromNative(hex + kResourceSuffix);
        if (name != canonical) {
            std::string from = m_folder + "/" + platform::NativePath(name.c_str());
            if (!platform::RenameFile(from, GetResourcePath(key))) {
                DebugTraceError("Resource cache: cannot rename %s\n", from.c_str());
                continue;
            }
        }
        m_keys.insert(m_keys.end(), key, key + kResourceKeyBytes);
    }
}

void CResourceManager::WriteKeyList(CTQMSG& msg) const
{
    msg.PutU32(static_cast<uint32_t>(GetKeyCount()));
    for (int i = 0; i < GetKeyCount(); i++) {
        msg.PutBytes(GetKey(i), kResourceKeyBytes);
    }
}
