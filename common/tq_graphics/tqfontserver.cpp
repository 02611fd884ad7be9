/*
 * Loads bitmap fonts from a packed bundle, measures text with them and renders it into 8-bit
 * coverage bitmaps. LoadFontBundle reads the file and passes it to LoadFontBundleBytes, which has
 * ReadFontBundle parse it and then appends the fonts to m_fonts. RenderText has RenderCoverage
 * choose a font, wrap or shorten the text and draw its lines, then hands the pixels to
 * UploadCoverage. Font pointers lead into m_fonts, so the lock must be held for as long as one is
 * used; it is recursive because locked methods call each other.
 */
#include "tq_graphics/tqfontserver.h"

#include "platform/os/file.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_ez/ezcompress.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Bytes of a font record's fixed part after its length word: line height,
// coding, data width and height, and the metric words.
constexpr uint64_t kFontHeadBytes = 16 + uint64_t(CTQFont::kMetricCount) * 4;
// A bundle file is its name, five words and the packed stream; the name
// takes at most this much (the file string limit of the core library).
constexpr uint64_t kMaxNameBytes = 25000;
// The 4 is the name's length word and the 20 the five words after the name.
constexpr uint64_t kMaxBundleFileBytes = 4 + kMaxNameBytes + 20 + kFontBundleMaxPacked;

// Reads little-endian words from a byte range; a read past the end fails
// and every later one too.
class ByteReader {
public:
    // The reader borrows the bytes; the caller keeps them alive while it and the pointers from
    // Take are in use.
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool U32(uint32_t* v)
    {
        if (!m_ok || m_size - m_pos < 4) {
            m_ok = false;
            return false;
        }
        *v = tqbytes::GetLE32(m_data + m_pos);
        m_pos += 4;
        return true;
    }
    const uint8_t* Take(uint64_t n)
    {
        // Comparing with the bytes left avoids a sum that could overflow, and m_pos never passes
        // m_size, so the subtraction cannot wrap.
        if (!m_ok || n > m_size - m_pos) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += size_t(n);
        return p;
    }
    size_t Remaining() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Characters at which FitCount may end a line. The break character is not part of the line it
// ends: RenderCoverage drops a space, while a slash, dash or comma opens the next line.
bool IsBreakChar(char16_t c)
{
    return c == u' ' || c == u'/' || c == u'-' || c == u',';
}

bool IsLineEnd(char16_t c)
{
    return c == u'\n' || c == u'\r';
}

// Folds the letters a to z only, without regard to locale; other characters must match exactly.
bool EqualNoCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// ---- the bundle -----------------------------------------------------------------

bool ReadFontBundle(const uint8_t* data, size_t size, std::u16string* name,
                    std::vector<std::unique_ptr<CTQFont>>* fonts)
{
    // The outputs are written after the last check has passed, so a failure leaves both name and
    // fonts as they were. On success the name is replaced and the fonts are appended.
    ByteReader in(data, size);
    uint32_t nameWord = 0;
    if (!in.U32(&nameWord))
        return false;
    // The top bit marks two-byte characters and the rest counts bytes, not characters: 0x8000000A
    // is a wide name of 10 bytes, or 5 characters.
    const bool wide = (nameWord & 0x80000000u) != 0;
    const uint32_t nameBytes = nameWord & 0x7FFFFFFFu;
    const uint8_t* nameData = in.Take(nameBytes);
    if (nameData == nullptr || nameBytes > kMaxNameBytes || (wide && nameBytes % 2 != 0))
        return false;
    uint32_t unused1, unused2, count, unpacked, packed;
    if (!in.U32(&unused1) || !in.U32(&unused2) || !in.U32(&count) || !in.U32(&unpacked) || !in.U32(&packed))
        return false;
    // The announced sizes are checked before anything is allocated from them.
    if (packed > kFontBundleMaxPacked || unpacked > kFontBundleMaxUnpacked) {
        DebugTraceError("font bundle: packed %u / unpacked %u bytes over the limits %u / %u\n", packed, unpacked,
                        kFontBundleMaxPacked, kFontBundleMaxUnpacked);
        return false;
    }
    // Every font takes its length word and fixed part at least.
    if (uint64_t(count) * (4 + kFontHeadBytes) > unpacked)
        return false;
    const uint8_t* stream = in.Take(packed);
    if (stream == nullptr)
        return false;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[std::max<uint32_t>(unpacked, 1)]);
    if (!bytes)
        return false;
    // length carries the buffer size in and the number of bytes produced out.
    int length = int(unpacked);
    int result = ezuncompress(bytes.get(), &length, stream, int(packed));
    DebugTrace("ezUncompress:%d\n", result);
    // The stream must give exactly the announced bytes: a shorter one would
    // leave records reading bytes that were never there.
    if (result != 0 || length != int(unpacked))
        return false;

    std::vector<std::unique_ptr<CTQFont>> parsed;
    ByteReader body(bytes.get(), unpacked);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t recordLength = 0;
        if (!body.U32(&recordLength))
            return false;
        const uint8_t* record = body.Take(recordLength);
        if (record == nullptr || recordLength < kFontHeadBytes)
            return false;
        // A reader of its own confines each font to its record. The record holds at least
        // kFontHeadBytes, so the four words and the metric table cannot run short and their reads
        // go unchecked. Bytes after the glyph data are ignored.
        ByteReader r(record, recordLength);
        auto font = std::make_unique<CTQFont>();
        r.U32(&font->lineHeight);
        r.U32(&font->coding);
        r.U32(&font->dataWidth);
        r.U32(&font->dataHeight);
        // RenderCoverage divides by the line height, so zero must not get in.
        if (font->lineHeight < 1 || font->lineHeight > kFontBundleMaxLineHeight)
            return false;
        // The product needs 64 bits: 65536 by 65536 would come out as 0 in 32 bits and pass the
        // size check.
        const uint64_t dataBytes = uint64_t(font->dataWidth) * font->dataHeight;
        if (dataBytes > recordLength - kFontHeadBytes)
            return false;
        const uint8_t* metrics = r.Take(uint64_t(CTQFont::kMetricCount) * 4);
        font->metrics.reserve(CTQFont::kMetricCount);
        for (int c = 0; c < CTQFont::kMetricCount; ++c)
            font->metrics.push_back(tqbytes::GetLE32(metrics + size_t(c) * 4));
        const uint8_t* glyphs = r.Take(dataBytes);
        font->data.assign(glyphs, glyphs + dataBytes);
        parsed.push_back(std::move(font));
    }

    name->clear();
    if (wide) {
        for (uint32_t i = 0; i + 1 < nameBytes; i += 2)
            name->push_back(char16_t(tqbytes::GetLE16(nameData + i)));
    } else {
        // In a narrow name each byte becomes one character of the same value.
        for (uint32_t i = 0; i < nameBytes; ++i)
            name->push_back(char16_t(nameData[i]));
    }
    for (auto& f : parsed)
        fonts->push_back(std::move(f));
    return true;
}

// ---- CTQFontServer ---------------------------------------------------------------

CTQFontServer::CTQFontServer() : CFontServer(FONT_SERVER_BITMAP)
{}

CTQFontServer::~CTQFontServer() = default;

int CTQFontServer::GetFontCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return int(m_fonts.size());
}

// Index of the last font no taller than size. With heights 10, 14 and 20, size 15 gives 1; size 5
// fits none and gives 0. Only an empty list gives -1.
int CTQFontServer::SizeToIndex(int size)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_fonts.empty())
        return -1;
    int index = 0;
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        if (int64_t(m_fonts[i]->lineHeight) <= size)
            index = int(i);
    }
    return index;
}

int CTQFontServer::IndexToSize(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || size_t(index) >= m_fonts.size())
        return 0;
    return int(m_fonts[size_t(index)]->lineHeight);
}

// Rounds down to a loaded height: with 10, 14 and 20, size 15 gives 14, 5 gives the smallest, 10,
// and 30 gives the largest, 20. An empty list gives 0.
int CTQFontServer::NearestSize(int size)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_fonts.empty())
        return 0;
    // The list is taken to be in ascending height (the sender's order).
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        if (int64_t(m_fonts[i]->lineHeight) > size)
            return int(m_fonts[i == 0 ? 0 : i - 1]->lineHeight);
    }
    return int(m_fonts.back()->lineHeight);
}

// The font stays owned by m_fonts and the pointer dies with UnloadFonts. Where several fonts share
// a height, the one loaded first wins.
const CTQFont* CTQFontServer::FindFont(int size)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int nearest = NearestSize(size);
    for (const auto& f : m_fonts) {
        if (int(f->lineHeight) == nearest)
            return f.get();
    }
    return nullptr;
}

// Width is that of the widest line and height is the line count times the line height. Counting
// starts at one line, so empty text measures 0 wide but one line high.
void CTQFontServer::MeasureLines(const CTQFont* font, const char16_t* chars, int count, int* width, int* height)
{
    int64_t widest = 0, line = 0;
    int lines = 1;
    for (int i = 0; i < count; ++i) {
        if (chars[i] == u'\n') {
            widest = std::max(widest, line);
            line = 0;
            ++lines;
        }
        // An LF's own advance starts the next line's sum.
        line += font->Advance(chars[i]);
    }
    // No LF follows the last line, so its sum is compared here.
    widest = std::max(widest, line);
    *width = int(std::min<int64_t>(widest, INT32_MAX));
    *height = int(std::min<int64_t>(int64_t(lines) * font->lineHeight, INT32_MAX));
}

CTextExtent CTQFontServer::MeasureText(int size, int nominal, const CTQString& text, int reserved, uint32_t flags,
                                       int scale)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CTextExtent e;
    if (size < 1)
        return e;
    // The clamp comes before the font lookup, so an extreme size is measured as the nearest
    // permitted one. Text is measured as it stands, without wrapping.
    size = std::clamp(size, kMinMeasureSize, kMaxMeasureSize);
    const CTQFont* font = FindFont(size);
    if (font == nullptr)
        return e;
    std::u16string units = TextUnits(text);
    MeasureLines(font, units.data(), int(units.size()), &e.width, &e.height);
    e.middle = e.height / 2;
    return e;
}

// Returns how many leading characters fit in maxWidth. With advances of 5 and a width of 22, "ab
// cdef" overflows at index 4: window 0 gives 4, while a window of 2 or more steps back to the
// space and gives 2. A negative width gives 0.
int CTQFontServer::FitCount(const CTQFont* font, const char16_t* chars, int count, int maxWidth, int window,
                            bool stopAtBreak)
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        if (stopAtBreak && IsLineEnd(chars[i]))
            return i;
        sum += font->Advance(chars[i]);
        if (sum > maxWidth) {
            const int summed = i + 1;
            // A break among the last `window` characters before the one
            // that did not fit (never the first character).
            for (int k = summed - 2, looked = 0; k >= 1 && looked < window; --k, ++looked) {
                if (IsBreakChar(chars[k]))
                    return k;
            }
            return summed - 1;
        }
    }
    return count;
}

void CTQFontServer::DrawCharsLine(const CTQFont* font, const char16_t* chars, int count, uint8_t* bits, int width,
                                  int height, int x, int y)
{
    const int lineHeight = int(font->lineHeight);
    const size_t dataSize = font->data.size();
    const uint8_t* data = font->data.data();
    int pen = x;
    // Nothing right of the bitmap can show, so drawing stops once the pen reaches its edge; put
    // clips glyphs that are partly outside.
    for (int i = 0; i < count && pen < width; ++i) {
        const char16_t c = chars[i];
        const int advance = font->Advance(c);
        // The run-length branch divides by the advance, so zero must be skipped here.
        if (advance == 0)
            continue;
        // The metric word above its low byte is the byte offset of the glyph in the font data.
        // Characters outside the table use offset 0.
        const size_t offset = c < CTQFont::kMetricCount ? size_t(font->metrics[c] >> 8) : 0;
        auto put = [&](int px, int row, uint8_t value) {
            const int cx = pen + px, cy = y + row;
            if (cx >= 0 && cx < width && cy >= 0 && cy < height)
                bits[size_t(cy) * size_t(width) + size_t(cx)] = value;
        };
        if (font->coding == CTQFont::kCodingRunLength) {
            // Runs fill the glyph row by row; the stream ends at the data.
            const int64_t pixels = int64_t(advance) * lineHeight;
            int64_t done = 0;
            for (size_t b = offset; b < dataSize && done < pixels; ++b) {
                // The high four bits hold the run length less one, the low four the level. Byte
                // 0x34 is four pixels of level 4, and 4 * 255 >> 3 gives 127. Level 8 already
                // gives 255; higher levels are capped there.
                const uint8_t run = data[b];
                const int level = run & 0x0F;
                const uint8_t coverage = uint8_t(std::min(level * 255 >> 3, 255));
                // A run may cross rows: with an advance of 6, pixel 8 falls in column 2 of row 1.
                for (int n = (run >> 4) + 1; n > 0 && done < pixels; --n, ++done)
                    put(int(done % advance), int(done / advance), coverage);
            }
        } else {
            for (int row = 0; row < lineHeight; ++row) {
                // Glyphs lie side by side in one sheet, so a glyph's rows are dataWidth bytes
                // apart.
                const uint64_t start = uint64_t(row) * font->dataWidth + offset;
                for (int px = 0; px < advance; ++px) {
                    const uint64_t at = start + uint64_t(px) / 4;
                    // Offsets come from the bundle and are not checked at load, so each read is
                    // held to the data size here.
                    if (at >= dataSize)
                        break;
                    // Four pixels share a byte, lowest bits first: 0xE4 gives levels 0, 1, 2, 3,
                    // which become 0, 85, 170 and 255.
                    put(px, row, uint8_t(((data[at] >> (2 * (px % 4))) & 3) * 85));
                }
            }
        }
        pen += advance;
    }
}

// Lays the text out, then allocates a bitmap to its final size and draws into it. Returns false
// when there is nothing to show (size 0, no fonts, empty text) or the bitmap is too large or
// cannot be allocated.
bool CTQFontServer::RenderCoverage(const CTQString& text, CTextParams* r, CTextBitmap* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (r->size < 1)
        return false;
    // Capping first keeps a huge unsigned size from turning negative as an int.
    const CTQFont* font = FindFont(int(std::min<uint32_t>(r->size, INT32_MAX)));
    if (font == nullptr)
        return false;
    std::u16string t = TextUnits(text);
    int w = 0, h = 0;
    MeasureLines(font, t.data(), int(t.size()), &w, &h);
    // Text is changed only when its widest line exceeds the box; otherwise it keeps its own line
    // breaks.
    if (r->width < w) {
        static const char16_t kDots[] = u"...";
        int e = 0, eh = 0;
        MeasureLines(font, kDots, 3, &e, &eh);
        if (r->wrapMode == kTextWrap && r->maxLines > 1) {
            std::u16string done;
            std::u16string rest = t;
            uint32_t lines = 1;
            // Each pass moves one line from rest to done. At advance 5 and width 22, "ab cdef" is
            // cut at the space when kWrapWindow reaches it; "cdef" is 20 wide and fits, so the
            // result is "ab", LF, "cdef".
            while (!rest.empty()) {
                int k = FitCount(font, rest.data(), int(rest.size()), r->width, kWrapWindow, true);
                if (size_t(k) >= rest.size())
                    break;
                // A character wider than the box still takes a line of its
                // own; a line of nothing would never end the loop early.
                if (k == 0 && !IsLineEnd(rest[0]) && rest[0] != u' ')
                    k = 1;
                // If k was raised to 1 on a one-character rest, this reads the string's
                // terminating null, which matches no separator.
                const char16_t c = rest[size_t(k)];
                done.append(rest, 0, size_t(k));
                done.push_back(u'\n');
                if (IsLineEnd(c) || c == u' ') {
                    size_t next = size_t(k) + 1;
                    // The whole run of spaces and line ends goes, so blank lines collapse when
                    // text is wrapped and the next line starts with a visible character.
                    while (next < rest.size() && (IsLineEnd(rest[next]) || rest[next] == u' '))
                        ++next;
                    rest.erase(0, next);
                } else {
                    rest.erase(0, size_t(k));
                }
                ++lines;
                int rw = 0, rh = 0;
                MeasureLines(font, rest.data(), int(rest.size()), &rw, &rh);
                // lines already counts the line that rest begins. With maxLines 2 this applies
                // after the first cut, and dots are added only if the remainder is too wide.
                if (lines >= r->maxLines && rw > r->width) {
                    int keep = FitCount(font, rest.data(), int(rest.size()), r->width - e, 0, false);
                    rest.resize(size_t(keep));
                    rest.append(kDots);
                    break;
                }
            }
            t = done + rest;
        } else {
            // Room for the dots is set aside first: width 30 with advances of 5 leaves 15, so
            // three characters and the dots remain. A box narrower than the dots keeps no
            // characters, just the dots.
            int keep = FitCount(font, t.data(), int(t.size()), r->width - e, 0, false);
            t.resize(size_t(keep));
            t.append(kDots);
        }
        // The bitmap is sized from the final text, so the earlier measurements no longer serve.
        MeasureLines(font, t.data(), int(t.size()), &w, &h);
    }
    if (w <= 0 || h <= 0)
        return false;
    // Rounds up to a multiple of 4 with at least two spare columns: 10 becomes 12 and 11 becomes
    // 16.
    const int64_t tw = (int64_t(w) + 2 + 3) / 4 * 4;
    const int64_t th = int64_t(h) + 1;
    if (tw > kMaxTextBufferSide || th > kMaxTextBufferSide) {
        DebugTraceError("ERROR: text of %dx%d pixels refused\n", w, h);
        return false;
    }
    // The trailing parentheses zero the buffer, so pixels no glyph touches have no coverage.
    out->pixels.reset(new (std::nothrow) uint8_t[size_t(tw) * size_t(th)]());
    if (!out->pixels)
        return false;
    out->width = int(tw);
    out->height = int(th);
    out->textWidth = w;
    out->textHeight = h;
    out->middle = h / 2;
    out->rgba = false;

    const int lineHeight = int(font->lineHeight);
    // A single row starts at column 0; centring applies to text of several rows.
    if (h / lineHeight <= 1) {
        DrawCharsLine(font, t.data(), int(t.size()), out->pixels.get(), out->width, out->height, 0, 0);
        return true;
    }
    // Lines end at every LF and every CR, so a CR LF pair takes two rows.
    size_t start = 0;
    // The condition admits start == size so that text ending in a line end still gets its empty
    // last row; start then passes the size and the loop ends.
    for (int j = 0; start <= t.size(); ++j) {
        size_t end = start;
        while (end < t.size() && !IsLineEnd(t[end]))
            ++end;
        const int64_t row = int64_t(j) * lineHeight;
        int lw = 0, lh = 0;
        MeasureLines(font, t.data() + start, int(end - start), &lw, &lh);
        // Each row is centred by its own width: 20 pixels in a bitmap of 40 start at column 10.
        const int column = (r->flags & TEXT_FLAG_NO_CENTER_WRAPPED) != 0 ? 0 : out->width / 2 - lw / 2;
        if (row >= out->height) {
            ReportAssert("tqfontserver", 400, 1);
        } else if (column >= out->width) {
            ReportAssert("tqfontserver", 401, 1);
        } else {
            DrawCharsLine(font, t.data() + start, int(end - start), out->pixels.get(), out->width, out->height, column,
                          int(row));
        }
        start = end + 1;
    }
    return true;
}

CGLDIB* CTQFontServer::RenderText(const CTQString& text, CTextParams* params)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CTextBitmap b;
    if (!RenderCoverage(text, params, &b)) {
        ReleasePreviousTexture(params);
        return nullptr;
    }
    // b owns the pixels and frees them when this method returns.
    return UploadCoverage(b.pixels.get(), b.width, b.height, b.textWidth, b.textHeight, b.middle, params, false);
}

void CTQFontServer::UnloadFonts()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_fonts.clear();
}

bool CTQFontServer::LoadFontBundleBytes(const uint8_t* data, size_t size, int verify)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::u16string name;
    std::vector<std::unique_ptr<CTQFont>> fonts;
    if (!ReadFontBundle(data, size, &name, &fonts))
        return false;
    // With verify set, the length of the whole packed bundle and its name must match the expected
    // ones. The check precedes the append, so a mismatch leaves the loaded fonts alone.
    if (verify != 0 && (size != m_expectedLength || !EqualNoCase(name, m_expectedName)))
        return false;
    // Fonts are added to those already loaded; replacing them takes UnloadFonts first.
    for (auto& f : fonts)
        m_fonts.push_back(std::move(f));
    return true;
}

bool CTQFontServer::LoadFontBundle(int verify)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::string path = GetFontBundlePath();
    // Only a regular file of a size a bundle can have; anything else in its
    // place counts as no bundle (the next transfer replaces it).
    platform::FileRead why;
    int64_t size = 0;
    platform::FileHandle h = platform::OpenFileToRead(path, kMaxBundleFileBytes, &why, &size);
    if (h == platform::kNoFile) {
        // A missing bundle is not logged; other reasons for refusing the file are.
        if (why != platform::FileRead::Missing)
            DebugTraceError("font bundle: %s is %s (limit %llu bytes)\n", path.c_str(), platform::FileReadText(why),
                            static_cast<unsigned long long>(kMaxBundleFileBytes));
        return false;
    }
    bool ok = false;
    if (size > 0) {
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(size)]);
        // A short read or a failed allocation leaves ok false, and the file is still closed below.
        if (bytes && platform::ReadFile(h, bytes.get(), size_t(size)) == size)
            ok = LoadFontBundleBytes(bytes.get(), size_t(size), verify);
    } else {
        DebugTraceError("font bundle: %s is empty\n", path.c_str());
    }
    platform::CloseFile(h);
    return ok;
}
