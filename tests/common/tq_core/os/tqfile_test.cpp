#include "tq_core/os/tqfile.h"
#include "support/temp_folder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

class TQFileTest : public ::testing::Test {
protected:
    std::string PathOf(const char* name) const { return m_folder + "/" + name; }
    CTQString TQPath(const char* name) const { return CTQString(PathOf(name).c_str()); }

    Bytes Contents(const char* name) const
    {
        std::ifstream in(PathOf(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Put(const char* name, const Bytes& data) const
    {
        std::ofstream out(PathOf(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    // 0, 1, 2, ... 250, 0, 1, ...: every offset recognisable.
    static Bytes Pattern(size_t n)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = static_cast<uint8_t>(i % 251);
        return b;
    }

    kestrel_test::TempFolder m_temp{"kestrel-file"};
    const std::string m_folder = m_temp.Path().string();
};

Bytes Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- strings -----------------------------------------------------------------------

TEST_F(TQFileTest, StringsInBothWidthsByteForByte)
{
    struct Case {
        CTQString text;
        Bytes bytes;
    } cases[] = {
        {CTQString(u"ab"), {0x04, 0x00, 0x00, 0x80, 0x61, 0x00, 0x62, 0x00}},
        {CTQString("ab"), {0x02, 0x00, 0x00, 0x00, 0x61, 0x62}},
        {CTQString(u"\u20ac"), {0x02, 0x00, 0x00, 0x80, 0xAC, 0x20}},
        {CTQString("\xE9"), {0x01, 0x00, 0x00, 0x00, 0xE9}},
        {CTQString(TQSTR_WIDE), {0x00, 0x00, 0x00, 0x80}},
        {CTQString(TQSTR_ANSI), {0x00, 0x00, 0x00, 0x00}},
    };

    for (Case& c : cases) {
        // Disk and memory write the same bytes.
        CTQFile file(TQPath("s.bin"));
        ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
        ASSERT_EQ(file.WriteString(c.text), 1);
        ASSERT_EQ(file.WriteValue(uint32_t(0x11223344)), 1);
        ASSERT_EQ(file.Close(), 1);
        const Bytes expected = Concat({c.bytes, Le32(0x11223344)});
        EXPECT_EQ(Contents("s.bin"), expected);

        CMemoryFile mem(0, 64);
        ASSERT_EQ(mem.WriteString(c.text), 1);
        EXPECT_EQ(Bytes(mem.GetData(), mem.GetData() + mem.GetWrittenSize()), c.bytes);

        // And read back the text in its width, with the next field in place.
        CTQFile in(TQPath("s.bin"));
        ASSERT_EQ(in.Open(TQFILE_READ), 1);
        CTQString back(u"old");
        ASSERT_EQ(in.ReadString(&back), 1);
        EXPECT_EQ(back.Compare(c.text), 0);
        if (!c.text.IsEmpty()) {
            EXPECT_EQ(back.GetWidth(), c.text.GetWidth());
        }
        uint32_t next = 0;
        ASSERT_EQ(in.ReadValue(&next), 1);
        EXPECT_EQ(next, 0x11223344u);
    }
}

TEST(CTQFileStrings, LengthLimits)
{
    // A string word, its text bytes (as many as announced), then a u32 field
    // that must be read from its own place afterwards.
    struct Case {
        const char* what;
        uint32_t word;
        int result;
        int length; // characters read
    } cases[] = {
        {"8-bit, largest a string holds", 19999, 1, 19999},
        {"8-bit, one byte too many for a string", 20000, 0, 0},
        {"UTF-16, largest a string holds", 0x80000000u | 19998, 1, 9999},
        {"UTF-16, too large for a string", 0x80000000u | 20000, 0, 0},
        {"8-bit, at the file limit", 25000, 0, 0},
        {"8-bit, over the file limit: empty but accepted", 25001, 1, 0},
        {"UTF-16, far over the limit", 0x80000000u | 30000, 1, 0},
        {"odd UTF-16 byte count", 0x80000000u | 5, 1, 2},
    };
    for (const Case& c : cases) {
        const uint32_t bytes = c.word & 0x7FFFFFFF;
        CMemoryFile mem(0, 4096);
        mem.WriteValue(c.word);
        Bytes text(bytes, 'x');
        mem.Write(text.data(), text.size());
        mem.WriteValue(uint32_t(0xCAFEF00D));

        CTQString target(u"previous");
        EXPECT_EQ(mem.ReadString(&target), c.result) << c.what;
        EXPECT_EQ(target.GetLength(), c.length) << c.what;
        uint32_t next = 0;
        ASSERT_EQ(mem.ReadValue(&next), 1) << c.what;
        EXPECT_EQ(next, 0xCAFEF00Du) << c.what;
    }
}

TEST(CTQFileStrings, ShortReadsFail)
{
    CMemoryFile mem(0, 64);
    mem.WriteValue(uint32_t(10));
    mem.Write("abc", 3);
    CTQString target("x");
    EXPECT_EQ(mem.ReadString(&target), 0);
    EXPECT_TRUE(target.IsEmpty());

    CMemoryFile half(0, 64);
    half.Write("\x05\x00", 2);
    EXPECT_EQ(half.ReadString(nullptr), 0);

    // A null target reads into scratch and still moves on.
    CMemoryFile two(0, 64);
    two.WriteString(CTQString("first"));
    two.WriteString(CTQString("second"));
    EXPECT_EQ(two.ReadString(nullptr), 1);
    CTQString second;
    EXPECT_EQ(two.ReadString(&second), 1);
    EXPECT_STREQ(second.GetAnsi(), "second");
}

// ---- buffering ---------------------------------------------------------------------

TEST_F(TQFileTest, WritesAreBufferedUpToTheBufferSize)
{
    const Bytes data = Pattern(20000);
    CTQFile file(TQPath("w.bin"));
    ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
    ASSERT_EQ(file.Write(data.data(), 4999), 1);
    EXPECT_EQ(fs::file_size(PathOf("w.bin")), 0u);
    EXPECT_EQ(file.GetPosition(), 4999);
    // The next byte reaches the limit: the 4999 go out first.
    ASSERT_EQ(file.Write(data.data() + 4999, 1), 1);
    EXPECT_EQ(fs::file_size(PathOf("w.bin")), 4999u);
    EXPECT_EQ(file.GetPosition(), 5000);
    // More than a buffer at once is written directly, after the buffered byte.
    ASSERT_EQ(file.Write(data.data() + 5000, 6000), 1);
    EXPECT_EQ(fs::file_size(PathOf("w.bin")), 11000u);
    ASSERT_EQ(file.Write(data.data() + 11000, 9000), 1);
    ASSERT_EQ(file.Close(), 1);
    EXPECT_EQ(Contents("w.bin"), data);
}

TEST_F(TQFileTest, ReadsThroughTheBufferAndDirectly)
{
    const Bytes data = Pattern(23000);
    Put("r.bin", data);
    CTQFile file(TQPath("r.bin"));
    ASSERT_EQ(file.Open(TQFILE_READ), 1);
    EXPECT_EQ(file.GetLength(), 23000);

    Bytes got(23000);
    size_t at = 0;
    // Small reads, a read across a refill, a read larger than the buffer.
    for (size_t n : {10u, 100u, 4890u, 3000u, 12000u}) {
        ASSERT_EQ(file.ReadBuffered(got.data() + at, n), 1) << at;
        at += n;
        EXPECT_EQ(file.GetPosition(), static_cast<int64_t>(at));
    }
    ASSERT_EQ(file.Read(got.data() + at, 3000), 1);
    at += 3000;
    EXPECT_EQ(at, data.size());
    EXPECT_EQ(got, data);

    // At the end: nothing more, whichever reader.
    uint8_t b;
    EXPECT_EQ(file.ReadBuffered(&b, 1), 0);
    EXPECT_EQ(file.Read(&b, 1), 0);
}

TEST_F(TQFileTest, ShortReadsAtTheEndFail)
{
    Put("short.bin", Pattern(7000));
    CTQFile file(TQPath("short.bin"));
    ASSERT_EQ(file.Open(TQFILE_READ), 1);
    Bytes got(8000);
    // More than a buffer is wanted and fewer bytes are left: not a success.
    EXPECT_EQ(file.ReadBuffered(got.data(), 8000), 0);

    ASSERT_EQ(file.Open(TQFILE_READ), 1); // reported, then reopened
    EXPECT_EQ(file.Read(got.data(), 7001), 0);

    uint32_t v = 0x12345678;
    file.Seek(-2, TQFILE_END);
    EXPECT_EQ(file.ReadValue(&v), 0);
    EXPECT_EQ(v, 0x12345678u) << "no partial value";
}

TEST_F(TQFileTest, SeeksWithReadAhead)
{
    const Bytes data = Pattern(12000);
    Put("s.bin", data);
    CTQFile file(TQPath("s.bin"));
    ASSERT_EQ(file.Open(TQFILE_READ), 1);
    uint8_t b = 0;
    ASSERT_EQ(file.ReadBuffered(&b, 1), 1); // fills the buffer with 0..4999

    struct Step {
        int64_t distance;
        int origin;
        int64_t position;
    } steps[] = {
        {0, TQFILE_CURRENT, 1},       {100, TQFILE_CURRENT, 101}, // inside the read-ahead
        {4000, TQFILE_BEGIN, 4000},   {50, TQFILE_BEGIN, 50},     // back: the buffer is dropped
        {6000, TQFILE_CURRENT, 6050}, {-10, TQFILE_END, 11990},
        {-11990, TQFILE_CURRENT, 0},  {11999, TQFILE_BEGIN, 11999},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(file.SeekTell(s.distance, s.origin), s.position) << s.distance << "/" << s.origin;
        EXPECT_EQ(file.GetPosition(), s.position);
        if (s.position < 12000) {
            ASSERT_EQ(file.ReadBuffered(&b, 1), 1);
            EXPECT_EQ(b, data[static_cast<size_t>(s.position)]) << s.position;
            file.Seek(-1, TQFILE_CURRENT);
        }
    }

    // A seek before the start fails and leaves the position, read-ahead and
    // all, where it was.
    file.Seek(20, TQFILE_BEGIN);
    ASSERT_EQ(file.ReadBuffered(&b, 1), 1);
    EXPECT_EQ(file.SeekTell(-100, TQFILE_CURRENT), -1);
    EXPECT_EQ(file.GetPosition(), 21);
    ASSERT_EQ(file.ReadBuffered(&b, 1), 1);
    EXPECT_EQ(b, data[21]);
}

TEST_F(TQFileTest, SeekInWriteModeFlushesFirst)
{
    CTQFile file(TQPath("ws.bin"));
    ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
    file.Write("abcdef", 6);
    EXPECT_EQ(file.SeekTell(2, TQFILE_BEGIN), 2);
    file.Write("XY", 2);
    EXPECT_EQ(file.GetPosition(), 4);
    file.Close();
    const Bytes expected = {'a', 'b', 'X', 'Y', 'e', 'f'};
    EXPECT_EQ(Contents("ws.bin"), expected);
}

// ---- opening ------------------------------------------------------------------------

TEST_F(TQFileTest, OpenModes)
{
    CTQFile file(TQPath("m.bin"));
    EXPECT_EQ(file.Open(TQFILE_READ), 0) << "read needs an existing file";
    EXPECT_EQ(file.IsOpen(), 0);

    ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
    file.Write("one", 3);
    file.Close();
    ASSERT_EQ(file.Open(TQFILE_APPEND), 1);
    EXPECT_EQ(file.GetPosition(), 3);
    file.Write("two", 3);
    file.Close();
    const Bytes appended = {'o', 'n', 'e', 't', 'w', 'o'};
    EXPECT_EQ(Contents("m.bin"), appended);
    ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
    file.Close();
    EXPECT_EQ(fs::file_size(PathOf("m.bin")), 0u) << "write truncates";

    CTQFile append(TQPath("new.bin"));
    ASSERT_EQ(append.Open(TQFILE_APPEND), 1) << "append creates";
    append.Close();
    EXPECT_TRUE(fs::exists(PathOf("new.bin")));

    // Writing a file opened for reading, or reading one opened for writing.
    Put("r.bin", Pattern(10));
    CTQFile reader(TQPath("r.bin"));
    ASSERT_EQ(reader.Open(TQFILE_READ), 1);
    EXPECT_EQ(reader.Write("x", 1), 0);
    uint8_t b;
    CTQFile writer(TQPath("w.bin"));
    ASSERT_EQ(writer.Open(TQFILE_WRITE), 1);
    writer.Write("abc", 3);
    EXPECT_EQ(writer.Read(&b, 1), 0);

    CTQFile closed(TQPath("r.bin"));
    EXPECT_EQ(closed.Write("x", 1), 0);
    EXPECT_EQ(closed.WriteBytes("x", 1), 0);
    EXPECT_EQ(closed.Read(&b, 1), 0);
}

TEST_F(TQFileTest, OpenReportsMisuse)
{
    CTQFile file(TQPath("rep.bin"));
    unsigned long before = GetReportCount();
    EXPECT_EQ(file.Open(7), 0);
    EXPECT_EQ(GetReportCount(), before + 1);
    ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
    file.Write("abc", 3);
    // Open while open: reported, the first is closed (and flushed) first.
    ASSERT_EQ(file.Open(TQFILE_READ), 1);
    EXPECT_EQ(GetReportCount(), before + 2);
    uint8_t got[3];
    ASSERT_EQ(file.Read(got, 3), 1);
    EXPECT_EQ(got[2], 'c');
}

TEST_F(TQFileTest, LengthOfClosedFiles)
{
    EXPECT_EQ(CTQFile(TQPath("missing.bin")).GetLength(), 0);
    Put("seven.bin", Pattern(7));
    CTQFile file(TQPath("seven.bin"));
    EXPECT_EQ(file.GetLength(), 7);
    EXPECT_EQ(file.IsOpen(), 0);
}

TEST_F(TQFileTest, WindowsStylePathsAreMapped)
{
    fs::create_directory(PathOf("sub"));
    std::u16string path;
    for (char c : m_folder)
        path.push_back(static_cast<char16_t>(c));
    path += u"\\sub\\caf\u00e9.bin";
    CTQFile file{CTQString(path.c_str())};
    ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
    file.Write("z", 1);
    file.Close();
    EXPECT_TRUE(fs::exists(PathOf("sub/caf\xC3\xA9.bin")));
}

TEST_F(TQFileTest, TypedValuesAreLittleEndian)
{
    CTQFile file(TQPath("v.bin"));
    ASSERT_EQ(file.Open(TQFILE_WRITE), 1);
    file.WriteValue(uint32_t(0x01020304));
    file.WriteValue(int32_t(-2));
    file.WriteValue(uint8_t(0xAB));
    file.WriteValue(1.5f);
    file.WriteValue(-0.25);
    file.WriteValue(int64_t(0x0102030405060708));
    file.Close();
    const Bytes expected = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xAB, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Contents("v.bin"), expected);

    ASSERT_EQ(file.Open(TQFILE_READ), 1);
    uint32_t u = 0;
    int32_t i = 0;
    uint8_t b = 0;
    float f = 0;
    double d = 0;
    int64_t l = 0;
    EXPECT_EQ(file.ReadValue(&u) & file.ReadValue(&i) & file.ReadValue(&b) & file.ReadValue(&f) & file.ReadValue(&d) &
                  file.ReadValue(&l),
              1);
    EXPECT_EQ(u, 0x01020304u);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(l, 0x0102030405060708);
}

// ---- whole-file replacement ---------------------------------------------------------

TEST_F(TQFileTest, ReplacementAppearsOnlyWhenCommitted)
{
    Put("saved.dat", {'o', 'l', 'd'});
    {
        CTQFile file(TQPath("saved.dat"));
        ASSERT_EQ(file.OpenReplace(true), 1);
        file.Write("new contents", 12);
        const Bytes old = {'o', 'l', 'd'};
        EXPECT_EQ(Contents("saved.dat"), old) << "the target is untouched while writing";
        ASSERT_EQ(file.Commit(), 1);
        EXPECT_EQ(file.IsOpen(), 0);
    }
    EXPECT_EQ(Contents("saved.dat").size(), 12u);
    struct stat st;
    ASSERT_EQ(::stat(PathOf("saved.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Abandoned: closed (or destroyed) without commit, the partial file goes
    // and the old contents stay.
    for (bool destroy : {false, true}) {
        CTQFile* file = new CTQFile(TQPath("saved.dat"));
        ASSERT_EQ(file->OpenReplace(false), 1);
        file->Write("partial", 7);
        if (destroy) {
            delete file;
        } else {
            EXPECT_EQ(file->Close(), 0);
            EXPECT_EQ(file->Commit(), 0);
            delete file;
        }
        EXPECT_EQ(Contents("saved.dat").size(), 12u);
        size_t entries = 0;
        for (auto it = fs::directory_iterator(m_folder); it != fs::directory_iterator(); ++it)
            ++entries;
        EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    }

    // Into a folder that does not exist: nothing to open, nothing to commit.
    CTQFile nowhere(TQPath("missing/saved.dat"));
    EXPECT_EQ(nowhere.OpenReplace(false), 0);
    EXPECT_EQ(nowhere.Commit(), 0);
}

// ---- memory file --------------------------------------------------------------------

TEST(CMemoryFile, CapacityGrowthAndOverrun)
{
    CMemoryFile mem(100, 1000);
    EXPECT_EQ(mem.GetCapacity(), 1024);
    EXPECT_EQ(mem.IsOpen(), 1);
    ASSERT_EQ(mem.Write("ab", 2), 1);
    uint8_t buf[4];
    EXPECT_EQ(mem.Read(buf, 4), 0);
    EXPECT_EQ(mem.GetPosition(), 0) << "a failed read does not move";
    EXPECT_EQ(mem.HasOverrun(), 1);

    // Growth in whole steps, keeping what was written.
    Bytes big(3000, 0x5A);
    ASSERT_EQ(mem.Write(big.data(), big.size()), 1);
    EXPECT_EQ(mem.GetCapacity(), 3024);
    EXPECT_EQ(mem.GetWrittenSize(), 3002);
    EXPECT_EQ(mem.GetData()[0], 'a');
    EXPECT_EQ(mem.GetData()[3001], 0x5A);
    EXPECT_EQ(mem.GetLength(), 3002);

    // A zero step grows by what the write needs.
    CMemoryFile exact(0, 0);
    ASSERT_EQ(exact.Write(big.data(), big.size()), 1);
    EXPECT_EQ(exact.GetCapacity(), 3000);
    ASSERT_EQ(exact.Write("x", 1), 1);
    EXPECT_EQ(exact.GetWrittenSize(), 3001);
}

TEST(CMemoryFile, SeekStaysWithinWhatWasWritten)
{
    CMemoryFile mem(0, 64);
    const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    mem.Write(data.data(), data.size());
    struct Step {
        int64_t start;
        int64_t distance;
        int origin;
        int64_t position;
    } steps[] = {
        {4, -10, TQFILE_CURRENT, 0},
        {14, -10, TQFILE_CURRENT, 4},
        {0, 7, TQFILE_BEGIN, 7},
        {0, 5, TQFILE_END, 15},
        {3, 0, TQFILE_END, 20},
        {0, 25, TQFILE_BEGIN, 20},
        {0, -3, TQFILE_BEGIN, 0},
        {18, 10, TQFILE_CURRENT, 20},
        {0, 30, TQFILE_END, 0},
        {0, -5, TQFILE_END, 20},
        {5, INT64_MAX, TQFILE_CURRENT, 20},
    };
    for (const Step& s : steps) {
        mem.Seek(s.start, TQFILE_BEGIN);
        EXPECT_EQ(mem.SeekTell(s.distance, s.origin), s.position) << s.start << " " << s.distance << "/" << s.origin;
        EXPECT_EQ(mem.GetPosition(), s.position);
    }
    // Reads follow the position; writes append whatever it is.
    mem.Seek(5, TQFILE_BEGIN);
    uint8_t b = 0;
    ASSERT_EQ(mem.ReadBuffered(&b, 1), 1);
    EXPECT_EQ(b, 5);
    mem.Write("\x63", 1);
    EXPECT_EQ(mem.GetPosition(), 6);
    EXPECT_EQ(mem.GetData()[20], 0x63);

    mem.Open(TQFILE_READ);
    EXPECT_EQ(mem.GetPosition(), 0);
    EXPECT_EQ(mem.Close(), 1);
    EXPECT_EQ(mem.GetWrittenSize(), 21) << "closing keeps the memory";
}

TEST(CMemoryFile, DeclaredSize)
{
    CMemoryFile mem(0, 64, 8);
    EXPECT_EQ(mem.GetLength(), 8);
    EXPECT_EQ(mem.IsComplete(), 0);
    mem.WriteValue(uint64_t(42));
    uint32_t v;
    mem.ReadValue(&v);
    EXPECT_EQ(mem.IsComplete(), 0);
    mem.ReadValue(&v);
    EXPECT_EQ(mem.IsComplete(), 1);
    EXPECT_EQ(mem.HasOverrun(), 0);

    CMemoryFile none(0, 64);
    EXPECT_EQ(none.IsComplete(), 0);
    CTQFile disk;
    EXPECT_EQ(disk.IsComplete(), 1);
    EXPECT_EQ(disk.HasOverrun(), 0);
}

// ---- folder listing -----------------------------------------------------------------

std::string Narrow(const char16_t* s)
{
    std::string out;
    for (; *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

TEST_F(TQFileTest, FinderListsVisibleFilesOnly)
{
    Put("one.ecf", Pattern(5));
    Put("two.ecf", Pattern(6));
    Put("three.txt", Pattern(1));
    Put(".hidden.ecf", Pattern(1));
    fs::create_directory(PathOf("folder.ecf"));

    std::set<std::string> names;
    TQFileEntry entry;
    CTQFileFinder all(CTQString((m_folder + "/").c_str()), CTQString("*.*"));
    while (all.FindNextFile(&entry)) {
        names.insert(Narrow(entry.name));
        EXPECT_EQ(entry.flags, TQFILE_ENTRY_VISIBLE);
    }
    EXPECT_EQ(names, (std::set<std::string>{"one.ecf", "two.ecf", "three.txt"}));
    EXPECT_EQ(all.FindNextFile(&entry), 0) << "the end stays the end";

    // Raw entries include the dot entries and folders, with their flags.
    std::set<std::string> raw;
    CTQFileFinder entries(CTQString((m_folder + "\\").c_str()), CTQString("*.ecf"));
    while (entries.FindNextEntry(&entry)) {
        std::string name = Narrow(entry.name);
        raw.insert(name);
        if (name == "folder.ecf") {
            EXPECT_EQ(entry.flags, TQFILE_ENTRY_VISIBLE | TQFILE_ENTRY_FOLDER);
            EXPECT_EQ(entry.size, 0u);
        } else if (name == ".hidden.ecf") {
            EXPECT_EQ(entry.flags, 0);
        } else if (name == "two.ecf") {
            EXPECT_EQ(entry.size, 6u);
        }
    }
    EXPECT_EQ(raw, (std::set<std::string>{"one.ecf", "two.ecf", ".hidden.ecf", "folder.ecf"}));

    CTQFileFinder missing(CTQString((m_folder + "/nothing").c_str()), CTQString("*"));
    EXPECT_EQ(missing.FindNextFile(&entry), 0);
}

} // namespace
