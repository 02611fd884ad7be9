// mysystems.dat and passcode.dat: the bytes written, every older layout
// read, files cut anywhere, damaged files kept as ".bad", modes, and saves
// that fail without changing what the user sees.
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/app_store/passcode.h"

#include "support/fifo_guard.h"
#include "support/temp_folder.h"
#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Builds the expected bytes by shifts, low byte first, so the result does not depend on the host's
// byte order: 6 gives 06 00 00 00.
Bytes Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Copies the host's own representation of the number, so the expected bytes are the file's on a
// little-endian host with IEEE doubles. F32 works the same way in 4 bytes.
Bytes F64(double v)
{
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

Bytes F32(float v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// An 8-bit text: byte length, then the bytes.
Bytes Text8(const std::string& s)
{
    // The length comes without a terminator: "Home" gives 04 00 00 00 and four letters, and an
    // empty text is just four zero bytes.
    Bytes b = Le32(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// A UTF-16 text: byte length with bit 31, then the units.
Bytes Text16(const std::u16string& s)
{
    // The length counts bytes, not units, and bit 31 tells the two text forms apart. "Küche" has 5
    // units, so 10 bytes, and its length word is 0x8000000A, written 0A 00 00 80.
    Bytes b = Le32(uint32_t(2 * s.size()) | 0x80000000u);
    for (char16_t c : s) {
        // Low byte first again: ü (U+00FC) becomes FC 00.
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    return b;
}

// Joins the parts into a new vector, so a caller may assign the result to a variable that is
// itself one of the parts, as the loop building the 64 systems does.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A missing file reads as empty, which no expected value in these tests equals. It must not be
// used on a FIFO, where opening for reading waits for a writer.
Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The folder has to exist already, since a stream creates a file
// but no folders.
void WriteAll(const fs::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Keeps the permission bits and drops the file type. When stat fails, the zeroed struct gives 0,
// which matches no expected mode, so the caller's check fails too.
unsigned Mode(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Gives a plain string for comparing ASCII texts. Every unit from 0x80 up becomes '?', so "Küche"
// and "K?che" look alike here; tests of such texts use CTQString::Compare instead.
std::string Ansi(const CTQString& s)
{
    // MakeWide converts the object it is called on, and the argument is const, so a copy is
    // converted.
    CTQString copy(s);
    copy.MakeWide();
    std::string out;
    for (const char16_t* p = copy.GetWide(); *p != 0; ++p)
        out.push_back(*p < 0x80 ? char(*p) : '?');
    return out;
}

// GoogleTest makes a new fixture for each test, so each one starts with its own temporary folder
// and no stored files. Cases looped over inside one test share that folder and have to clear or
// overwrite what the case before left.
class StoredFilesTest : public ::testing::Test {
protected:
    // The application-data folder does not exist yet: the first save makes it.
    fs::path Folder() const { return m_temp.Path() / "config" / "Vantor"; }
    CTQString FolderText() const { return CTQString(Folder().string().c_str()); }
    fs::path Systems() const { return Folder() / "mysystems.dat"; }
    fs::path Passcode() const { return Folder() / "passcode.dat"; }
    // Puts a file in place as if an earlier run had left it. Other files in the folder stay, so
    // ".bad" copies pile up over repeated calls.
    void PutSystems(const Bytes& data) const
    {
        fs::create_directories(Folder());
        WriteAll(Systems(), data);
    }

    kestrel_test::TempFolder m_temp{"kestrel-appstore"};
};

// ---------------------------------------------------------------------------
// mysystems.dat

// The file a list of two systems gives: one all ASCII, one whose display
// name needs UTF-16, with one extra record.
Bytes TwoSystemsFile()
{
    // The header is the version, the connect flag and the system count, 12 bytes in all. A record
    // is name, password, flags, kind, display name and extra count, then for every extra its
    // number, label, two doubles and a float. The first record takes 31 bytes and the second 70,
    // so the file has 113.
    return Cat({Le32(6), Le32(0), Le32(2),
                // "Home": password saved, kind 0, no display name, no extras
                Text8("Home"), Text8("pw1"), Le32(1), Le32(0), Text8(""), Le32(0),
                // "S-42": known by system id, shown as "Küche", one extra
                Text8("S-42"), Text8(""), Le32(0), Le32(1), Text16(u"K\u00fcche"), Le32(1), Le32(7), Text8("zone"),
                F64(1.5), F64(-2.25), F32(0.5f)});
}

TEST_F(StoredFilesTest, SavedSystemsAreWrittenByteForByteAndPrivately)
{
    {
        CControllerList list(FolderText());
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetConnectAutomatically(), 1); // no file: on
        // Set away from the default of 1, so that the 0 in the file and after reading back must
        // come from the saved value.
        list.SetConnectAutomatically(0);
        // The test never deletes what it hands over here: once added, the object belongs to the
        // list.
        list.Add(new CSavedSystemDef("Home", "pw1", SAVED_SYSTEM_SAVE_PASSWORD));
        auto* byId = new CSavedSystemDef("S-42", "", 0);
        byId->m_kind = SAVED_SYSTEM_KIND_SYSTEM_ID;
        byId->m_displayName = CTQString(u"K\u00fcche");
        auto extra = std::make_unique<CSavedSystemExtra>();
        extra->m_number = 7;
        extra->m_label = "zone";
        extra->m_first = 1.5;
        extra->m_second = -2.25;
        extra->m_value = 0.5f;
        byId->m_extras.push_back(std::move(extra));
        list.Add(byId);
        ASSERT_EQ(list.Save(), 1);
    }
    EXPECT_EQ(ReadAll(Systems()), TwoSystemsFile());
    // Both modes leave group and others without any access.
    EXPECT_EQ(Mode(Systems()), 0600u);
    EXPECT_EQ(Mode(Folder()), 0700u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);

    // And it reads back whole.
    CControllerList again(FolderText());
    EXPECT_FALSE(again.LoadFailed());
    ASSERT_EQ(again.GetCount(), 2);
    EXPECT_EQ(again.GetConnectAutomatically(), 0);
    const CSavedSystemDef* s = again.GetAt(1);
    EXPECT_EQ(Ansi(s->m_name), "S-42");
    EXPECT_EQ(s->GetKind(), SAVED_SYSTEM_KIND_SYSTEM_ID);
    // Compared as a CTQString because Ansi would turn the ü into '?'.
    EXPECT_EQ(CTQString(s->GetTitle()).Compare(CTQString(u"K\u00fcche")), 0);
    ASSERT_EQ(s->m_extras.size(), 1u);
    EXPECT_EQ(s->m_extras[0]->m_number, 7u);
    // Exact comparison works because 1.5 and -2.25 have exact binary forms.
    EXPECT_EQ(s->m_extras[0]->m_first, 1.5);
    EXPECT_EQ(s->m_extras[0]->m_second, -2.25);
    EXPECT_TRUE(again.GetAt(0)->SavesPassword());
    EXPECT_EQ(Ansi(again.GetAt(0)->m_password), "pw1");
}

// The rows show how the layout grew: flags per system came with v2, the connect flag with v3, kind
// and display name with v4, extras with v5 and their number with v6. Fields a version lacks take
// defaults: the connect flag is 1, numbers are 0 and texts are empty.
TEST_F(StoredFilesTest, EveryOlderLayoutLoadsAndIsRewrittenAsVersion6)
{
    const Bytes extraV5 = Cat({Text8("x"), F64(1), F64(2), F32(3)}); // no number before v6
    struct Case {
        const char* name;
        Bytes file;
        int flag;       // connect automatically after the load
        uint32_t flags; // of the one system
        int32_t kind;
        const char* display;
        size_t extras;
        Bytes rewritten; // the system record as the next save writes it
    } cases[] = {
        {"v1", Cat({Le32(1), Le32(1), Text8("A"), Text8("p")}), 1, 0, 0, "", 0,
         Cat({Text8("A"), Text8("p"), Le32(0), Le32(0), Text8(""), Le32(0)})},
        {"v2 has no flag word", Cat({Le32(2), Le32(1), Text8("A"), Text8("p"), Le32(1)}), 1, 1, 0, "", 0,
         Cat({Text8("A"), Text8("p"), Le32(1), Le32(0), Text8(""), Le32(0)})},
        {"v3", Cat({Le32(3), Le32(0), Le32(1), Text8("A"), Text8(""), Le32(1)}), 0, 1, 0, "", 0,
         Cat({Text8("A"), Text8(""), Le32(1), Le32(0), Text8(""), Le32(0)})},
        {"v4", Cat({Le32(4), Le32(1), Le32(1), Text8("id9"), Text8("p"), Le32(0), Le32(1), Text8("Shown")}), 1, 0, 1,
         "Shown", 0, Cat({Text8("id9"), Text8("p"), Le32(0), Le32(1), Text8("Shown"), Le32(0)})},
        {"v4 unknown kind kept", Cat({Le32(4), Le32(1), Le32(1), Text8("A"), Text8(""), Le32(0), Le32(9), Text8("")}),
         1, 0, 9, "", 0, Cat({Text8("A"), Text8(""), Le32(0), Le32(9), Text8(""), Le32(0)})},
        {"v5 extras get number 0",
         Cat({Le32(5), Le32(1), Le32(1), Text8("A"), Text8(""), Le32(0), Le32(0), Text8(""), Le32(1), extraV5}), 1, 0,
         0, "", 1,
         Cat({Text8("A"), Text8(""), Le32(0), Le32(0), Text8(""), Le32(1), Le32(0), Text8("x"), F64(1), F64(2),
              F32(3)})},
    };
    // Every round overwrites the file with an older layout, loads it, checks the fields and then
    // saves, so the migration is checked in memory and on disk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutSystems(c.file);
        CControllerList list(FolderText());
        EXPECT_FALSE(list.LoadFailed());
        ASSERT_EQ(list.GetCount(), 1);
        EXPECT_EQ(list.GetConnectAutomatically(), c.flag);
        const CSavedSystemDef* s = list.GetAt(0);
        EXPECT_EQ(s->m_flags, c.flags);
        EXPECT_EQ(s->m_kind, c.kind);
        // GetKind maps a kind it does not know to 0, while m_kind keeps the stored number. For the
        // row with kind 9 it returns 0, yet the save below writes 9 again.
        EXPECT_EQ(s->GetKind(), c.kind == 1 ? 1 : 0);
        EXPECT_EQ(Ansi(s->m_displayName), c.display);
        EXPECT_EQ(s->m_extras.size(), c.extras);
        ASSERT_EQ(list.Save(), 1);
        // The expected header uses the loaded flag, so a v2 file, which has none, is rewritten
        // with 1.
        EXPECT_EQ(ReadAll(Systems()), Cat({Le32(6), Le32(uint32_t(c.flag)), Le32(1), c.rewritten}));
    }
}

TEST_F(StoredFilesTest, CountsAndExtraCountsOutOfRangeFailTheLoad)
{
    // A version 2 record, the shortest that still carries flags: name, password, flags.
    auto system = [](const std::string& name) { return Cat({Text8(name), Text8(""), Le32(0)}); };
    Bytes sixtyFour = Cat({Le32(2), Le32(64)});
    for (int i = 0; i < 64; ++i)
        sixtyFour = Cat({sixtyFour, system("s" + std::to_string(i))});
    Bytes sixtyFive = sixtyFour;
    // A version 2 header has the count right after the version, so byte 4 is its low byte and 64
    // becomes 65.
    sixtyFive[4] = 65;
    // The 65th record is really there, so the load must fail on the count and not because the data
    // runs out.
    sixtyFive = Cat({sixtyFive, system("s64")});
    // Ends just before the second system's extra count, which the rows append. The first system is
    // complete and must survive; "bad" must be dropped when its extra count is refused.
    const Bytes v5head = Cat({Le32(5), Le32(1), Le32(2), Text8("kept"), Text8(""), Le32(0), Le32(0), Text8(""), Le32(0),
                              Text8("bad"), Text8(""), Le32(0), Le32(0), Text8("")});
    struct Case {
        const char* name;
        Bytes file;
        // 0xFFFFFFFF in the rows is -1 when read as a signed count.
        int loaded; // Load's result
        int count;  // systems kept
    } cases[] = {
        {"64 systems", sixtyFour, 1, 64},
        {"65 systems", sixtyFive, 0, 0},
        {"negative count", Cat({Le32(2), Le32(0xFFFFFFFF)}), 0, 0},
        {"17 extras", Cat({v5head, Le32(17)}), 0, 1},
        {"negative extras", Cat({v5head, Le32(0xFFFFFFFF)}), 0, 1},
        {"empty file", Bytes(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutSystems(c.file);
        CControllerList list(FolderText());
        // The constructor has loaded the file once already. A second Load must start afresh, so 64
        // systems stay 64 and are not added to the first ones.
        EXPECT_EQ(list.Load(), c.loaded);
        EXPECT_EQ(list.GetCount(), c.count);
        EXPECT_EQ(list.LoadFailed(), c.loaded == 0);
        if (c.count == 1) {
            EXPECT_EQ(Ansi(list.GetAt(0)->m_name), "kept");
        }
    }
}

TEST_F(StoredFilesTest, AFileCutAnywhereFailsAndKeepsTheWholeRecordsBeforeTheCut)
{
    const Bytes file = TwoSystemsFile();
    // Where the first system's record ends.
    const size_t firstEnd = 12 + Cat({Text8("Home"), Text8("pw1"), Le32(1), Le32(0), Text8(""), Le32(0)}).size();
    // Stops one short of the full size, so every length tried, from 0 to 112, is a damaged file.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE(cut);
        PutSystems(Bytes(file.begin(), file.begin() + long(cut)));
        CControllerList list(FolderText());
        EXPECT_TRUE(list.LoadFailed());
        // The first record ends at 12 + 31 = 43. A cut at 42 leaves no system; cuts from 43 to 112
        // leave "Home" and never a half-read second one.
        EXPECT_EQ(list.GetCount(), cut >= firstEnd ? 1 : 0);
    }
}

TEST_F(StoredFilesTest, ADamagedFileIsKeptAsBadWhenTheNextSaveReplacesIt)
{
    const Bytes damaged = Cat(
        {Le32(6), Le32(1), Le32(3), Text8("only"), Text8(""), Le32(0), Le32(0), Text8(""), Le32(0)}); // says 3, holds 1
    PutSystems(damaged);
    CControllerList list(FolderText());
    ASSERT_TRUE(list.LoadFailed());
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_FALSE(fs::exists(Folder() / "mysystems.dat.bad")); // loading alone changes nothing
    // This saves the list, and it is the first save after the failed load, so the damaged file is
    // put aside here.
    ASSERT_EQ(AddDemoSystem(&list), 1);
    EXPECT_EQ(ReadAll(Folder() / "mysystems.dat.bad"), damaged);
    CControllerList reread(FolderText());
    EXPECT_FALSE(reread.LoadFailed());
    // The system rescued from the damaged file and the demo system.
    EXPECT_EQ(reread.GetCount(), 2);
    // A sound file is simply replaced.
    ASSERT_EQ(reread.Save(), 1);
    // Had this save also made a copy, the name would now hold the sound file with two systems, not
    // the damaged bytes.
    EXPECT_EQ(ReadAll(Folder() / "mysystems.dat.bad"), damaged);
}

TEST_F(StoredFilesTest, EachDamagedFileKeepsItsOwnCopy)
{
    // Two bad starts in a row, then a third: no earlier copy is replaced.
    const Bytes damaged[] = {{6, 0, 0}, {6, 0, 0, 0, 1}, {7}};
    for (const Bytes& d : damaged) {
        PutSystems(d);
        CControllerList list(FolderText());
        ASSERT_TRUE(list.LoadFailed());
        // The save puts the damaged file aside and leaves a sound one, which the next round
        // overwrites with new damage.
        ASSERT_EQ(AddDemoSystem(&list), 1);
    }
    EXPECT_EQ(ReadAll(Folder() / "mysystems.dat.bad"), damaged[0]);
    EXPECT_EQ(ReadAll(Folder() / "mysystems.dat.bad.2"), damaged[1]);
    EXPECT_EQ(ReadAll(Folder() / "mysystems.dat.bad.3"), damaged[2]);
    CControllerList reread(FolderText());
    EXPECT_FALSE(reread.LoadFailed());
    // Just the demo system of the last round, since every round began with an empty list.
    EXPECT_EQ(reread.GetCount(), 1);

    // The pass code the same way.
    fs::create_directories(Folder());
    // The first stops inside the version, the second inside the length of the code.
    const Bytes badCodes[] = {{1, 0}, {1, 0, 0, 0, 9}};
    for (const Bytes& d : badCodes) {
        WriteAll(Passcode(), d);
        // Nothing has called ReadPasscode for this file, so WritePasscode must find the damage
        // itself before replacing it.
        ASSERT_EQ(WritePasscode(FolderText(), "4321"), 1);
    }
    EXPECT_EQ(ReadAll(Folder() / "passcode.dat.bad"), badCodes[0]);
    EXPECT_EQ(ReadAll(Folder() / "passcode.dat.bad.2"), badCodes[1]);
}

// What is not a regular file of at most 16 MB is not read (a FIFO would hold
// the reader until something writes to it) and is kept aside at the next
// save like a damaged file.
TEST_F(StoredFilesTest, AFifoOrAHugeFileInTheirPlaceIsNotReadAndIsKeptAside)
{
    constexpr int kLimitMs = 5000;
    // isIt looks at the type and size instead of the contents, because reading a FIFO back would
    // block the test.
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make;
        std::function<bool(const fs::path&)> isIt;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { return kestrel_test::MakeFifo(p.string()); },
         [](const fs::path& p) { return kestrel_test::IsFifo(p.string()); }},
        {"over 16 MB",
         [](const fs::path& p) {
             // These 12 bytes are a sound file with no systems, so its size alone is what makes
             // the load fail.
             WriteAll(p, Cat({Le32(6), Le32(1), Le32(0)}));
             // The limit is 16777216 bytes; this is one more.
             fs::resize_file(p, 16 * 1024 * 1024 + 1);
             return fs::file_size(p) == 16 * 1024 * 1024 + 1;
         },
         [](const fs::path& p) { return fs::is_regular_file(p) && fs::file_size(p) == 16 * 1024 * 1024 + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copies of the case before, so that this one's are again named ".bad" without
        // a number.
        fs::remove_all(Folder());
        fs::create_directories(Folder());
        ASSERT_TRUE(c.make(Systems()));
        ASSERT_TRUE(c.make(Passcode()));

        // Created empty out here because the timed call below builds the list, which has to
        // outlive that call.
        std::unique_ptr<CControllerList> list;
        EXPECT_TRUE(kestrel_test::ReturnsWithin(kLimitMs, Systems().string(),
                                                [&] { list = std::make_unique<CControllerList>(FolderText()); }));
        EXPECT_TRUE(list->LoadFailed());
        EXPECT_EQ(list->GetCount(), 0);
        EXPECT_TRUE(kestrel_test::ReturnsWithin(kLimitMs, Systems().string(),
                                                [&] { EXPECT_EQ(AddDemoSystem(list.get()), 1); }));
        EXPECT_TRUE(c.isIt(Folder() / "mysystems.dat.bad"));
        EXPECT_EQ(CControllerList(FolderText()).GetCount(), 1);

        // Starts non-empty, so the check for an empty code proves that ReadPasscode's result was
        // assigned.
        CTQString code("x");
        EXPECT_TRUE(
            kestrel_test::ReturnsWithin(kLimitMs, Passcode().string(), [&] { code = ReadPasscode(FolderText()); }));
        EXPECT_TRUE(code.IsEmpty());
        EXPECT_TRUE(kestrel_test::ReturnsWithin(kLimitMs, Passcode().string(),
                                                [&] { EXPECT_EQ(WritePasscode(FolderText(), "1234"), 1); }));
        EXPECT_TRUE(c.isIt(Folder() / "passcode.dat.bad"));
        EXPECT_EQ(Ansi(ReadPasscode(FolderText())), "1234");
    }
}

TEST_F(StoredFilesTest, TheDemoAccountSavesOneSystemWithItsPassword)
{
    CControllerList list(FolderText());
    ASSERT_EQ(AddDemoSystem(&list), 1);
    // The connect flag is 1 because no file was there to say otherwise; the system's flags are 1,
    // which SavesPassword reads as a saved password.
    EXPECT_EQ(ReadAll(Systems()), Cat({Le32(6), Le32(1), Le32(1), Text8("MORV Demo"), Text8("tulip"), Le32(1), Le32(0),
                                       Text8(""), Le32(0)}));
    EXPECT_EQ(Mode(Systems()), 0600u);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_TRUE(list.GetAt(0)->SavesPassword());
}

TEST_F(StoredFilesTest, RemovingKeepsTheOrderOfTheOthers)
{
    CControllerList list(FolderText());
    for (const char* name : {"one", "two", "three"})
        ASSERT_EQ(list.AddAndSave(new CSavedSystemDef(name, "", 0)), 1);
    ASSERT_EQ(list.RemoveAndSave(list.GetAt(1)), 1);
    // Reading the file again shows that the order holds on disk as well as in memory.
    CControllerList reread(FolderText());
    ASSERT_EQ(reread.GetCount(), 2);
    EXPECT_EQ(Ansi(reread.GetAt(0)->m_name), "one");
    EXPECT_EQ(Ansi(reread.GetAt(1)->m_name), "three");
}

TEST_F(StoredFilesTest, IndexesOutsideTheListAndASixtyFifthSystemAreReported)
{
    CControllerList list(FolderText());
    // The count may already include earlier reports, so the test checks the difference.
    const unsigned long before = GetReportCount();
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    for (int i = 0; i < kMaxSavedSystems + 1; ++i)
        list.Add(new CSavedSystemDef(CTQString(i), "", 0));
    EXPECT_EQ(list.GetCount(), kMaxSavedSystems);
    // Two reports come from the GetAt calls on the empty list and one from adding the 65th system.
    EXPECT_EQ(GetReportCount(), before + 3);
    // A local object works here because a refused add leaves it with the caller; a list that took
    // it would share it with this scope.
    CSavedSystemDef extra("x", "", 0);
    EXPECT_EQ(list.AddAndSave(&extra), 0); // full: the caller keeps it
    EXPECT_EQ(list.GetCount(), kMaxSavedSystems);
}

TEST_F(StoredFilesTest, WithoutAFolderNothingIsReadOrWritten)
{
    // The braces matter: with parentheses this line would declare a function instead of a list.
    CControllerList list{CTQString()};
    EXPECT_TRUE(list.GetFilePath().IsEmpty());
    EXPECT_EQ(AddDemoSystem(&list), 0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(WritePasscode(CTQString(), "1234"), 0);
    EXPECT_TRUE(ReadPasscode(CTQString()).IsEmpty());
}

// The ways a save can fail: each leaves the list and the file as they were.
struct BrokenFolder {
    const char* name;
    // Called with the data folder after a good save, so both stored files exist at that point.
    std::function<void(const fs::path& folder)> breakIt;
};

std::vector<BrokenFolder> BrokenFolders()
{
    std::vector<BrokenFolder> cases = {
        {"the file's name is taken by a folder",
         [](const fs::path& f) {
             // The files go first because a folder cannot be created under a name that is in use.
             // A save cannot then put a file where the folder stands.
             fs::remove(f / "mysystems.dat");
             fs::remove(f / "passcode.dat");
             fs::create_directory(f / "mysystems.dat");
             fs::create_directory(f / "passcode.dat");
         }},
    };
    // Permissions do not hold back the superuser.
    if (::geteuid() != 0)
        cases.push_back({"read-only folder",
                         [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec); }});
    // In the read-only folder the files can still be read, but no entry can be created, renamed or
    // removed.
    return cases;
}

TEST_F(StoredFilesTest, AFailedSaveChangesNothing)
{
    for (const BrokenFolder& c : BrokenFolders()) {
        SCOPED_TRACE(c.name);
        fs::create_directories(Folder());
        fs::permissions(Folder(), fs::perms::owner_all);
        fs::remove_all(Folder());
        CControllerList list(FolderText());
        ASSERT_EQ(list.AddAndSave(new CSavedSystemDef("one", "a", 0)), 1);
        ASSERT_EQ(list.AddAndSave(new CSavedSystemDef("two", "b", 0)), 1);
        ASSERT_EQ(WritePasscode(FolderText(), "1234"), 1);
        // Taken after the two good saves, for comparison once all the failing ones have run.
        const Bytes onDisk = ReadAll(Systems());
        c.breakIt(Folder());

        CSavedSystemDef added("three", "", 0);
        EXPECT_EQ(list.AddAndSave(&added), 0);
        EXPECT_EQ(list.GetCount(), 2);

        // Differs from "one" in name, password and flags, so a failed update that left some of
        // them changed would show in the checks below.
        CSavedSystemDef values("renamed", "c", SAVED_SYSTEM_SAVE_PASSWORD);
        EXPECT_EQ(list.UpdateAndSave(list.GetAt(0), values), 0);
        EXPECT_EQ(Ansi(list.GetAt(0)->m_name), "one");
        EXPECT_EQ(list.GetAt(0)->m_flags, 0u);

        // Remembers the pointer, so the test can tell that the same object is back at its old
        // index and not a copy or its neighbour.
        CSavedSystemDef* first = list.GetAt(0);
        EXPECT_EQ(list.RemoveAndSave(first), 0);
        ASSERT_EQ(list.GetCount(), 2);
        EXPECT_EQ(list.GetAt(0), first);

        EXPECT_EQ(list.SetConnectAutomaticallyAndSave(0), 0);
        EXPECT_EQ(list.GetConnectAutomatically(), 1);

        EXPECT_EQ(WritePasscode(FolderText(), ""), 0);
        // False when the name is taken by a folder, as there is then no file left to compare.
        if (fs::is_regular_file(Systems())) {
            EXPECT_EQ(ReadAll(Systems()), onDisk);
            EXPECT_EQ(Ansi(ReadPasscode(FolderText())), "1234");
        }
        // Gives write access back, without which neither the next round nor the clean-up could
        // delete the folder's contents.
        fs::permissions(Folder(), fs::perms::owner_all);
    }
}

// ---------------------------------------------------------------------------
// passcode.dat

TEST_F(StoredFilesTest, ThePassCodeIsWrittenByteForByteAndReadBack)
{
    EXPECT_TRUE(ReadPasscode(FolderText()).IsEmpty()); // no file: no code
    ASSERT_EQ(WritePasscode(FolderText(), "1234"), 1);
    // The file has no flag word: the version, then the code as text, 12 bytes for "1234".
    EXPECT_EQ(ReadAll(Passcode()), Cat({Le32(1), Text8("1234")}));
    EXPECT_EQ(Mode(Passcode()), 0600u);
    EXPECT_EQ(Mode(Folder()), 0700u);
    EXPECT_EQ(Ansi(ReadPasscode(FolderText())), "1234");

    ASSERT_EQ(WritePasscode(FolderText(), ""), 1); // turned off
    // Turning the code off does not delete the file; it leaves 8 bytes with a text length of 0.
    EXPECT_EQ(ReadAll(Passcode()), Cat({Le32(1), Le32(0)}));
    EXPECT_TRUE(ReadPasscode(FolderText()).IsEmpty());

    // Any version is read; a UTF-16 code too.
    WriteAll(Passcode(), Cat({Le32(77), Text16(u"12\u00e934")}));
    EXPECT_EQ(CTQString(ReadPasscode(FolderText())).Compare(CTQString(u"12\u00e934")), 0);
}

TEST_F(StoredFilesTest, APassCodeFileCutAnywhereMeansNoCodeAndIsKeptAsBad)
{
    const Bytes file = Cat({Le32(1), Text8("1234")});
    fs::create_directories(Folder());
    for (size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteAll(Passcode(), Bytes(file.begin(), file.begin() + long(cut)));
        // A cut at 11 still holds "123" but announces 4 bytes; the result must be no code, never a
        // shortened one.
        EXPECT_TRUE(ReadPasscode(FolderText()).IsEmpty());
    }
    const Bytes damaged = {1, 0, 0, 0, 9};
    WriteAll(Passcode(), damaged);
    ASSERT_EQ(WritePasscode(FolderText(), "4321"), 1);
    // The twelve reads of cut files above made no copies, or this name would hold one of those
    // files.
    EXPECT_EQ(ReadAll(Folder() / "passcode.dat.bad"), damaged);
    EXPECT_EQ(Ansi(ReadPasscode(FolderText())), "4321");
}

} // namespace
