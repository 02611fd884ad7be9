/*
 * Keeps the saved systems in memory and mirrors them to one file. Loading pulls the whole file
 * into a memory file and parses it record by record into the list. Saving runs the other way: the
 * list is handed as an opaque context to a replace routine, which calls back to have a temporary
 * file filled. A failed load sets a flag that makes the next successful save move the old file
 * aside first. The methods that change and save alter memory first, then undo the change if the
 * save fails.
 */
#include "tq_surf/launcher/app_store/controllerlist.h"

#include "platform/os/file.h"
#include "platform/os/folders.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

#include <algorithm>
#include <string>

namespace {

// Line numbers of the list's reports, as the controller's report log knows
// them.
constexpr int kReportBadIndex = 1000;
constexpr int kReportListFull = 1013;

constexpr char kDemoName[] = "MORV Demo";
constexpr char kDemoPassword[] = "tulip";

std::string Native(const CTQString& path)
{
    CTQString copy(path);
    return platform::NativePath(copy.GetWide());
}

// Reads the version-gated tail of an extra record.
int ReadExtra(CTQFile* file, uint32_t version, CSavedSystemExtra* extra)
{
    // Files before version 6 have no number, so it keeps its default of 0.
    if (version >= 6 && !file->ReadValue(&extra->m_number))
        return 0;
    // The chain fixes the order on disk: label, first, second, value. The class declares m_second
    // ahead of m_first, so the declaration order is no guide here.
    return file->ReadString(&extra->m_label) && file->ReadValue(&extra->m_first) && file->ReadValue(&extra->m_second) &&
           file->ReadValue(&extra->m_value);
}

int WriteList(CTQFile* file, const void* list)
{
    // The cast holds only because Save passes its own list as the context along with this
    // function.
    return static_cast<const CControllerList*>(list)->WriteTo(file);
}

} // namespace

int WriteStoredText(CTQFile* file, const CTQString& text)
{
    // MakeAnsi converts in place, so it works on a copy and the caller's text keeps its form.
    CTQString copy(text);
    const char16_t* wide = copy.GetWide();
    bool ascii = true;
    // A null pointer or an empty text counts as ASCII. A single unit such as 0xE9 is enough to
    // keep the whole text in UTF-16.
    for (const char16_t* p = wide; p != nullptr && *p != 0; ++p)
        ascii = ascii && *p < 0x80;
    if (ascii)
        copy.MakeAnsi();
    return file->WriteString(copy);
}

// The difference between 0 and -1 matters to Load: 0 means there is nothing to preserve, while -1
// marks the file to be kept aside.
int ReadStoredFile(const CTQString& path, CMemoryFile* into)
{
    const std::string native = Native(path);
    std::string text;
    const platform::FileRead result = platform::ReadWholeFile(native, platform::kMaxSettingsFileBytes, &text);
    switch (result) {
    case platform::FileRead::Ok:
        break;
    case platform::FileRead::Missing:
    case platform::FileRead::Folder:
        // A folder in the file's place is left where it is, as a missing
        // file is: it may hold anything of the user's.
        return 0;
    default:
        DebugTraceError("launcher: %s is %s; it is kept aside at the next save\n", native.c_str(),
                        platform::FileReadText(result));
        return -1;
    }
    // An empty file skips the write and still returns 1; the parser then fails on the absent
    // version, so Load treats it as damaged.
    if (!text.empty() && !into->Write(text.data(), text.size()))
        return -1;
    into->Open(TQFILE_READ);
    return 1;
}

std::string StoredFileAsideName(const CTQString& path)
{
    if (path.IsEmpty())
        return std::string();
    // This is only a forecast and reserves nothing: ReplaceStoredFile picks the free name again
    // when it renames.
    return platform::FirstFreeName(Native(path) + ".bad");
}

// The order protects the old file: the new content is written completely to the temporary before
// the old file is moved or replaced, so a failure up to then leaves it untouched.
int ReplaceStoredFile(const CTQString& folder, const CTQString& path, bool keepBad, int (*write)(CTQFile*, const void*),
                      const void* context)
{
    if (folder.IsEmpty() || path.IsEmpty())
        return 0;
    const std::string native = Native(path);
    if (!platform::MakeFolders(Native(folder))) {
        DebugTraceError("launcher: cannot make the folder of %s\n", native.c_str());
        return 0;
    }
    CTQFile file(path);
    if (!file.OpenReplace(true)) {
        DebugTraceError("launcher: cannot write %s\n", native.c_str());
        return 0;
    }
    if (!write(&file, context)) {
        file.Close(); // deletes the temporary
        DebugTraceError("launcher: writing %s failed\n", native.c_str());
        return 0;
    }
    // An unreadable file that has gone since (the user moved it away) has
    // nothing left to keep. An earlier ".bad" copy stays: the file goes to
    // the first free name of ".bad", ".bad.2" ...
    keepBad = keepBad && platform::PathExists(native);
    std::string bad;
    // Without a copy set aside, the commit would overwrite the unreadable file, so a failed rename
    // ends the save. The chosen name comes back in `bad`, which the undo below needs.
    if (keepBad && !platform::RenameToFreeName(native, native + ".bad", &bad)) {
        file.Close();
        DebugTraceError("launcher: cannot keep the unreadable %s aside; not replaced\n", native.c_str());
        return 0;
    }
    if (keepBad)
        DebugTraceError("launcher: the unreadable %s is kept as %s\n", native.c_str(), bad.c_str());
    if (!file.Commit()) {
        if (keepBad)
            platform::RenameFile(bad, native);
        DebugTraceError("launcher: cannot put %s in place\n", native.c_str());
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// CSavedSystemDef

CSavedSystemDef::CSavedSystemDef(const CTQString& name, const CTQString& password, uint32_t flags)
    : m_name(name), m_password(password), m_flags(flags)
{}

CSavedSystemDef::~CSavedSystemDef() = default;

void CSavedSystemDef::CopyFrom(const CSavedSystemDef& other)
{
    // Copying a record onto itself must stop here, as clearing m_extras below would also empty the
    // source.
    if (&other == this)
        return;
    m_name = other.m_name;
    m_displayName = other.m_displayName;
    m_password = other.m_password;
    m_flags = other.m_flags;
    m_kind = other.m_kind;
    m_extras.clear();
    for (const auto& e : other.m_extras) {
        // Extras are owned through unique_ptr, so each is duplicated, and its owner pointer is set
        // to this record rather than the source.
        auto copy = std::make_unique<CSavedSystemExtra>();
        copy->m_pOwner = this;
        copy->m_number = e->m_number;
        copy->m_label = e->m_label;
        copy->m_first = e->m_first;
        copy->m_second = e->m_second;
        copy->m_value = e->m_value;
        m_extras.push_back(std::move(copy));
    }
}

CTQString CSavedSystemDef::GetTitle() const
{
    return GetKind() == SAVED_SYSTEM_KIND_SYSTEM_ID ? m_displayName : m_name;
}

// The version gates and field order must match Read exactly, since the file has no field tags to
// resynchronise on.
int CSavedSystemDef::Write(CTQFile* file, uint32_t version) const
{
    if (!WriteStoredText(file, m_name) || !WriteStoredText(file, m_password))
        return 0;
    if (version >= 2 && !file->WriteValue(m_flags))
        return 0;
    // The raw kind is written, not GetKind(), so an unknown kind such as 7 survives a load and
    // save although it is treated as 0 in use.
    if (version >= 4 && (!file->WriteValue(m_kind) || !WriteStoredText(file, m_displayName)))
        return 0;
    if (version < 5)
        return 1;
    // Read rejects a count above the limit, so the surplus is cut here: with 20 extras in memory,
    // 16 is written as the count and 16 records follow.
    const size_t count = std::min<size_t>(m_extras.size(), kMaxSavedSystemExtras);
    if (!file->WriteValue(int32_t(count)))
        return 0;
    for (size_t i = 0; i < count; ++i) {
        const CSavedSystemExtra& e = *m_extras[i];
        if (version >= 6 && !file->WriteValue(e.m_number))
            return 0;
        if (!WriteStoredText(file, e.m_label) || !file->WriteValue(e.m_first) || !file->WriteValue(e.m_second) ||
            !file->WriteValue(e.m_value))
            return 0;
    }
    return 1;
}

// Expects a newly made record, because extras are appended to those already there.
int CSavedSystemDef::Read(CTQFile* file, uint32_t version)
{
    if (!file->ReadString(&m_name) || !file->ReadString(&m_password))
        return 0;
    if (version >= 2 && !file->ReadValue(&m_flags))
        return 0;
    if (version >= 4) {
        int32_t kind = 0;
        if (!file->ReadValue(&kind) || !file->ReadString(&m_displayName))
            return 0;
        m_kind = kind;
    }
    if (version < 5)
        return 1;
    int32_t count = 0;
    if (!file->ReadValue(&count) || count < 0 || count > kMaxSavedSystemExtras)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        auto extra = std::make_unique<CSavedSystemExtra>();
        extra->m_pOwner = this;
        if (!ReadExtra(file, version, extra.get()))
            return 0;
        m_extras.push_back(std::move(extra));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// CControllerList

CControllerList::CControllerList(const CTQString& folder) : m_folder(folder)
{
    Load();
}

CControllerList::~CControllerList()
{
    Clear();
}

CTQString CControllerList::GetFilePath() const
{
    if (m_folder.IsEmpty())
        return CTQString();
    CTQString path(m_folder);
    path.AppendAnsi("/mysystems.dat");
    return path;
}

int CControllerList::Load()
{
    Clear();
    m_keepBadFile = false;
    const CTQString path = GetFilePath();
    if (path.IsEmpty())
        return 0;
    CMemoryFile file(0, 0);
    const int read = ReadStoredFile(path, &file);
    if (read == 0)
        return 0;
    // A file that could not be read (-1) skips the parser and ends in the same branch as one that
    // fails to parse.
    const int ok = read > 0 && ReadFrom(&file);
    if (!ok) {
        m_keepBadFile = true;
        DebugTraceError("launcher: %s is damaged; %d systems read\n", Native(path).c_str(), GetCount());
    }
    return ok;
}

// Appends to the list without clearing it; Load does that beforehand. The connect flag is applied
// as soon as it is read, so it stays changed even if a later record fails.
int CControllerList::ReadFrom(CTQFile* file)
{
    uint32_t version = 0;
    if (!file->ReadValue(&version))
        return 0;
    if (version >= 3) {
        int32_t flag = 0;
        if (!file->ReadValue(&flag))
            return 0;
        m_connectAutomatically = flag;
    }
    int32_t count = 0;
    if (!file->ReadValue(&count) || count < 0 || count > kMaxSavedSystems)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        auto record = std::make_unique<CSavedSystemDef>();
        // The faulty record is freed with whatever it had read, and earlier ones stay. If the
        // third of five fails, the list holds two.
        if (!record->Read(file, version))
            return 0;
        Add(record.release());
    }
    return 1;
}

int CControllerList::WriteTo(CTQFile* file) const
{
    // The count passes the check in ReadFrom because both Add and AddAndSave refuse to go beyond
    // kMaxSavedSystems.
    if (!file->WriteValue(kSavedSystemsVersion) || !file->WriteValue(int32_t(m_connectAutomatically)) ||
        !file->WriteValue(int32_t(m_systems.size())))
        return 0;
    for (const CSavedSystemDef* record : m_systems)
        if (!record->Write(file, kSavedSystemsVersion))
            return 0;
    return 1;
}

int CControllerList::Save()
{
    if (!ReplaceStoredFile(m_folder, GetFilePath(), m_keepBadFile, WriteList, this))
        return 0;
    // Cleared only after success, so that a retry after a failed save still keeps the unreadable
    // file.
    m_keepBadFile = false;
    return 1;
}

CSavedSystemDef* CControllerList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount()) {
        ReportAssert("controllerlist", kReportBadIndex, 1);
        return nullptr;
    }
    return m_systems[size_t(index)];
}

// Ownership passes in every case, so the caller must not use the pointer after a refusal. The
// record must not be in the list already, as Clear deletes each entry.
void CControllerList::Add(CSavedSystemDef* record)
{
    if (record == nullptr)
        return;
    if (GetCount() >= kMaxSavedSystems) {
        ReportAssert("controllerlist", kReportListFull, 1);
        delete record;
        return;
    }
    m_systems.push_back(record);
}

// Compares addresses, not names: two records with equal names are different entries. Callers use
// -1 to turn away null or foreign pointers before dereferencing or deleting them.
int CControllerList::IndexOf(const CSavedSystemDef* record) const
{
    auto it = std::find(m_systems.begin(), m_systems.end(), record);
    return it == m_systems.end() ? -1 : int(it - m_systems.begin());
}

void CControllerList::Remove(CSavedSystemDef* record)
{
    const int index = IndexOf(record);
    if (index < 0)
        return;
    m_systems.erase(m_systems.begin() + index);
    delete record;
}

void CControllerList::Clear()
{
    for (CSavedSystemDef* record : m_systems)
        delete record;
    m_systems.clear();
}

int CControllerList::AddAndSave(CSavedSystemDef* record)
{
    // A record listed twice would be deleted twice, so one already present is refused.
    if (record == nullptr || GetCount() >= kMaxSavedSystems || IndexOf(record) >= 0)
        return 0;
    m_systems.push_back(record);
    if (Save())
        return 1;
    // The record was appended last, so this removes exactly it, without deleting it.
    m_systems.pop_back();
    return 0;
}

int CControllerList::UpdateAndSave(CSavedSystemDef* record, const CSavedSystemDef& values)
{
    if (IndexOf(record) < 0)
        return 0;
    // The snapshot allows a full undo while the record keeps its address and row. Its extras are
    // rebuilt by each copy, so pointers to them do not survive this call.
    CSavedSystemDef before;
    before.CopyFrom(*record);
    record->CopyFrom(values);
    if (Save())
        return 1;
    record->CopyFrom(before);
    return 0;
}

int CControllerList::RemoveAndSave(CSavedSystemDef* record)
{
    const int index = IndexOf(record);
    if (index < 0)
        return 0;
    // The record leaves the list but is not deleted until the save succeeds. On failure it returns
    // to the same index, so the order is unchanged.
    m_systems.erase(m_systems.begin() + index);
    if (!Save()) {
        m_systems.insert(m_systems.begin() + index, record);
        return 0;
    }
    delete record;
    return 1;
}

int CControllerList::SetConnectAutomaticallyAndSave(int on)
{
    const int before = m_connectAutomatically;
    SetConnectAutomatically(on);
    if (Save())
        return 1;
    // Assigned directly, since the setter would turn a loaded value other than 0 or 1 into 1.
    m_connectAutomatically = before;
    return 0;
}

int AddDemoSystem(CControllerList* list)
{
    auto demo =
        std::make_unique<CSavedSystemDef>(CTQString(kDemoName), CTQString(kDemoPassword), SAVED_SYSTEM_SAVE_PASSWORD);
    if (list == nullptr || !list->AddAndSave(demo.get()))
        return 0;
    // Released only once the list has taken the record; on the failure path above, unique_ptr
    // still owns it and frees it.
    demo.release();
    return 1;
}
