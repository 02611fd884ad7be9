// Transformed copies of CTQDibDC and CAlphaDIB: nearest-neighbour, bilinear
// and area-averaged scaling, plain copies, mirroring and n x n reduction.
// Each returns a new heap context (a CAlphaDIB for a CAlphaDIB) that the
// caller owns, or null when the source has no pixels, a size is out of
// range or the new buffer cannot be allocated.
#include "tq_graphics/dibdc.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Takes ownership of a new context; null when it got no pixels.
template <class T>
T* Checked(T* dib)
{
    // A failed pixel allocation shows up as an invalid object. Deleting it here lets the callers
    // test for null alone.
    if (dib != nullptr && !dib->IsValid()) {
        delete dib;
        return nullptr;
    }
    return dib;
}

// The stride counts pixels, not bytes, and y is 64-bit so the offset is not computed in int. The
// row is not range checked, and the pointer is writable even for a const context.
uint32_t* Row(const CTQDibDC& dib, int64_t y)
{
    return dib.GetBits() + y * dib.GetStride();
}

// Averaging: the four bytes of each pixel summed apart, with a weight.
void AddChannels(uint64_t sums[4], uint32_t v, uint64_t weight)
{
    for (int c = 0; c < 4; c++) {
        sums[c] += ((v >> (8 * c)) & 0xFF) * weight;
    }
}

// total must not be zero and must be the sum of the weights passed to AddChannels. Then a mean
// cannot exceed 255 and stays within its own byte.
uint32_t PackMeans(const uint64_t sums[4], uint64_t total)
{
    uint32_t out = 0;
    for (int c = 0; c < 4; c++) {
        out |= static_cast<uint32_t>(sums[c] / total) << (8 * c);
    }
    return out;
}

// Digital differential walk: entry i is the source index of destination
// index i when `from` entries are stretched onto `to`.
std::vector<int> StepTable(int from, int to)
{
    // Needs to of at least 1, because of the division and remainder below.
    std::vector<int> table(static_cast<size_t>(to));
    int64_t index = 0;
    int64_t remainder = 0;
    int64_t step = from / to;
    int64_t extra = from % to;
    for (int i = 0; i < to; i++) {
        if (i > 0) {
            index += step;
            remainder += extra;
            // Carries the fraction without a division per entry. Stretching 5 onto 3 has step 1
            // and extra 2: the entries are 0, 1, then 2 plus a carry, 3, the same as i * 5 / 3
            // rounded down. The last entry stays below from.
            if (remainder >= to) {
                index++;
                remainder -= to;
            }
        }
        table[static_cast<size_t>(i)] = static_cast<int>(index);
    }
    return table;
}

void NearestInto(const CTQDibDC& src, CTQDibDC& dst)
{
    int srcW = src.GetWidth();
    int srcH = src.GetDY();
    int newW = dst.GetWidth();
    int newH = dst.GetDY();
    // Equal widths need no column table. The copy length is the destination's stride, so the
    // source rows must be at least that long.
    if (newW == srcW) {
        // Only the height changes: whole rows.
        for (int i = 0; i < newH; i++) {
            int64_t s = int64_t(i) * srcH / newH;
            std::memcpy(Row(dst, i), Row(src, s), size_t(dst.GetStride()) * sizeof(uint32_t));
        }
        return;
    }
    // Both tables are built once, so the pixel loop has only lookups left to do.
    std::vector<int> cols = StepTable(std::max(srcW, 1), newW);
    std::vector<int> rows = StepTable(srcH, newH);
    for (int i = 0; i < newH; i++) {
        const uint32_t* s = Row(src, rows[static_cast<size_t>(i)]);
        uint32_t* d = Row(dst, i);
        for (int j = 0; j < newW; j++) {
            d[j] = s[cols[static_cast<size_t>(j)]];
        }
    }
}

// Bilinear interpolation with fractions in 1/scale: all four bytes of a
// pixel are interpolated with the same weights.
void BilinearInto(const CTQDibDC& src, CTQDibDC& dst, int64_t scale)
{
    int64_t srcW = std::max(src.GetWidth(), 1);
    int64_t srcH = src.GetDY();
    int newW = dst.GetWidth();
    int newH = dst.GetDY();
    struct Tap {
        int64_t i0, i1, f;
    };
    auto taps = [scale](int64_t from, int to) {
        std::vector<Tap> t(static_cast<size_t>(to));
        for (int i = 0; i < to; i++) {
            // i0 is the source pixel at or before the target position and f the way on to i1, from
            // 0 to scale - 1. Stretching 2 onto 4 at scale 100, entry 1 has i0 = 0 and f = 50.
            int64_t i0 = from * i / to;
            // The last source pixel has no right or lower neighbour and is paired with itself,
            // which keeps the reads inside the image.
            int64_t i1 = i0 + 1 < from ? i0 + 1 : i0;
            int64_t f = int64_t(i) * scale * from / to - i0 * scale;
            t[static_cast<size_t>(i)] = {i0, i1, f};
        }
        return t;
    };
    std::vector<Tap> cols = taps(srcW, newW);
    std::vector<Tap> rows = taps(srcH, newH);
    // The four weights of a pixel add up to scale * scale, so dividing by it brings the sum back
    // to 0-255.
    int64_t scale2 = scale * scale;
    for (int i = 0; i < newH; i++) {
        const Tap& ry = rows[static_cast<size_t>(i)];
        const uint32_t* s0 = Row(src, ry.i0);
        const uint32_t* s1 = Row(src, ry.i1);
        int64_t fy = ry.f;
        int64_t fy1 = scale - fy;
        uint32_t* d = Row(dst, i);
        for (int j = 0; j < newW; j++) {
            const Tap& cx = cols[static_cast<size_t>(j)];
            int64_t fx = cx.f;
            int64_t fx1 = scale - fx;
            uint32_t c00 = s0[cx.i0], c01 = s0[cx.i1], c10 = s1[cx.i0], c11 = s1[cx.i1];
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                // With fy = 0, fx = 50 and scale 100, neighbours of 10 and 20 give 100 * (500 +
                // 1000) / 10000 = 15. The division rounds down.
                int64_t v = fy1 * (fx1 * ((c00 >> shift) & 0xFF) + fx * ((c01 >> shift) & 0xFF)) +
                            fy * (fx1 * ((c10 >> shift) & 0xFF) + fx * ((c11 >> shift) & 0xFF));
                out |= static_cast<uint32_t>(v / scale2) << shift;
            }
            d[j] = out;
        }
    }
}

void ResampleInto(const CTQDibDC& src, CTQDibDC& dst)
{
    int newW = dst.GetWidth();
    int newH = dst.GetDY();
    for (int b = 0; b < newH; b++) {
        uint32_t* d = Row(dst, b);
        for (int a = 0; a < newW; a++) {
            // Passing the destination's own size along with a and b keeps them within the range
            // SampleArea expects.
            d[a] = src.SampleArea(a, b, newW, newH);
        }
    }
}

void MirrorInto(const CTQDibDC& src, CTQDibDC& dst, bool mirrorH, bool mirrorV)
{
    int w = src.GetWidth();
    int h = src.GetDY();
    if (mirrorH && mirrorV) {
        for (int i = 0; i < h; i++) {
            const uint32_t* s = Row(src, i);
            uint32_t* d = Row(dst, h - 1 - i);
            for (int k = 0; k < w; k++) {
                // Mirrors about the image width, not the stride, so padding at the end of a row is
                // not moved into the picture.
                d[k] = s[w - 1 - k];
            }
        }
    } else if (mirrorH) {
        for (int i = 0; i < h; i++) {
            const uint32_t* s = Row(src, i);
            uint32_t* d = Row(dst, i);
            for (int k = 0; k < w; k++) {
                d[w - 1 - k] = s[k];
            }
        }
    } else if (mirrorV) {
        for (int i = 0; i < h; i++) {
            // Rows are copied whole, with the source's stride as length, so the destination rows
            // must be at least as long.
            std::memcpy(Row(dst, h - 1 - i), Row(src, i), size_t(src.GetStride()) * sizeof(uint32_t));
        }
    }
}

void ReduceInto(const CTQDibDC& src, CTQDibDC& dst, int n)
{
    int newW = dst.GetWidth();
    int newH = dst.GetHeight();
    uint64_t count = uint64_t(n) * uint64_t(n);
    for (int i = 0; i < newH; i++) {
        uint32_t* d = Row(dst, i);
        for (int j = 0; j < newW; j++) {
            uint64_t sums[4] = {0, 0, 0, 0};
            for (int64_t r = 0; r < n; r++) {
                // The top left pixel of the block is (j * n, i * n), multiplied in 64 bits. Blocks
                // do not overlap, and each source pixel in them counts once.
                const uint32_t* s = Row(src, int64_t(i) * n + r) + int64_t(j) * n;
                for (int64_t c = 0; c < n; c++) {
                    AddChannels(sums, s[c], 1);
                }
            }
            d[j] = PackMeans(sums, count);
        }
    }
}

// Refuses sizes below 1 and reports them. Callers use it after their null test, so an empty source
// returns null without a report, and before dividing by a size. The line argument merely labels
// the report.
bool SizeOk(int newWidth, int newHeight, int line)
{
    if (newWidth < 1 || newHeight < 1) {
        DebugTraceError("dibdc: copy to %d x %d refused\n", newWidth, newHeight);
        ReportAssert("dibdc", line, 1);
        return false;
    }
    return true;
}

} // namespace

// --- area averaging ---

uint32_t CTQDibDC::SampleArea(int a, int b, int newWidth, int newHeight) const
{
    int64_t w = m_width;
    int64_t h = m_bufHeight;
    if (m_bits == nullptr || newWidth < 1 || newHeight < 1 || w < 1) {
        return 0;
    }
    // Source span of the destination pixel in 1/256 pixel. Products are
    // 64-bit: a + 1 times the source width passes 2^23 on large images.
    int64_t x0 = int64_t(a) * w * 256 / newWidth;
    // The end of one span is the start of the next, so neighbouring target pixels leave no gap.
    // Reducing 5 columns to 2 gives the spans 0-640 and 640-1280.
    int64_t x1 = (int64_t(a) + 1) * w * 256 / newWidth;
    int64_t y0 = int64_t(b) * h * 256 / newHeight;
    int64_t y1 = (int64_t(b) + 1) * h * 256 / newHeight;
    int64_t firstCol = x0 / 256;
    // x1 is exclusive. Without the - 1 a span ending exactly on a pixel border would take in the
    // next column, which for the last target pixel lies outside the image.
    int64_t lastCol = (x1 - 1) / 256;
    int64_t firstRow = y0 / 256;
    int64_t lastRow = (y1 - 1) / 256;
    // Reached for example when a is at or beyond newWidth. The read is refused here because the
    // loops below index the buffer unchecked.
    if (lastCol < 0 || lastCol >= w || firstCol < 0 || firstCol > lastCol) {
        ReportAssert("dibdc", 818, 1);
        return 0;
    }
    if (lastRow < 0 || lastRow >= h || firstRow < 0 || firstRow > lastRow) {
        ReportAssert("dibdc", 819, 1);
        return 0;
    }
    // Edge weights in 1/256: the covered part of the first and last column
    // (row); a span inside one column (row) weighs its own length.
    auto weight = [](int64_t i, int64_t first, int64_t last, int64_t from, int64_t to) -> int64_t {
        // Enlarging 2 columns to 4, target 1 spans 128-256 within column 0 and weighs 128. Tested
        // first, because the two edge formulas assume that the span crosses a pixel border.
        if (first == last) {
            return to - from;
        }
        if (i == first) {
            return 256 - from % 256;
        }
        if (i == last) {
            // For the span 0-640 the columns weigh 256, 256 and 640 - 512 = 128. In the next span
            // column 2 is the first one and weighs the other 128.
            return to - 256 * last;
        }
        return 256;
    };
    uint64_t sums[4] = {0, 0, 0, 0};
    uint64_t total = 0;
    for (int64_t r = firstRow; r <= lastRow; r++) {
        uint64_t wr = static_cast<uint64_t>(weight(r, firstRow, lastRow, y0, y1));
        const uint32_t* row = m_bits + r * m_bufWidth;
        for (int64_t c = firstCol; c <= lastCol; c++) {
            uint64_t wc = static_cast<uint64_t>(weight(c, firstCol, lastCol, x0, x1));
            uint64_t wt = wc * wr / 256;
            AddChannels(sums, row[c], wt);
            // The rounded weights are summed, not the nominal area, so the mean matches what was
            // really added up.
            total += wt;
        }
    }
    // Very small weights can round to zero, as in 10 * 10 / 256, so an enlarged pixel may end up
    // with no weight at all. The test prevents a division by zero.
    return total == 0 ? 0 : PackMeans(sums, total);
}

CTQDibDC* CTQDibDC::CreateResampled(int newWidth, int newHeight, uint32_t flags)
{
    // A CAlphaDIB stays a CAlphaDIB, whichever class the caller holds it by.
    if (CAlphaDIB* alpha = GetAlphaDIB()) {
        return alpha->CreateResampled(newWidth, newHeight, flags);
    }
    if (m_bits == nullptr || !SizeOk(newWidth, newHeight, 837)) {
        return nullptr;
    }
    CTQDibDC* out = Checked(new CTQDibDC(newWidth, newHeight, 0, 0, 0, flags));
    if (out != nullptr) {
        ResampleInto(*this, *out);
    }
    return out;
}

CAlphaDIB* CAlphaDIB::CreateResampled(int newWidth, int newHeight, uint32_t flags)
{
    if (m_bits == nullptr || !SizeOk(newWidth, newHeight, 837)) {
        return nullptr;
    }
    // The flags argument is not used here: the copy takes the alpha flags of the source.
    CAlphaDIB* out = Checked(new CAlphaDIB(newWidth, newHeight, 0, 0, 0, m_alphaFlags));
    if (out != nullptr) {
        ResampleInto(*this, *out);
    }
    return out;
}

// --- nearest neighbour ---

CTQDibDC* CTQDibDC::CreateScaledCopy(int newWidth, int newHeight, uint32_t flags, int unused)
{
    // A size of zero is raised to 1, so a strong reduction still yields a picture. Negative sizes
    // pass through and are refused by SizeOk.
    newWidth = newWidth == 0 ? 1 : newWidth;
    newHeight = newHeight == 0 ? 1 : newHeight;
    if (m_bits == nullptr || !SizeOk(newWidth, newHeight, 838)) {
        return nullptr;
    }
    // At equal size the copy gets the source's m_flags, and the flags argument has no effect.
    if (newWidth == m_width && newHeight == m_bufHeight) {
        return CreateCopy(static_cast<int>(m_flags));
    }
    CTQDibDC* out = Checked(new CTQDibDC(newWidth, newHeight, 0, 0, 0, flags));
    if (out != nullptr) {
        NearestInto(*this, *out);
    }
    return out;
}

CTQDibDC* CAlphaDIB::CreateScaledCopy(int newWidth, int newHeight, uint32_t flags, int unused)
{
    newWidth = newWidth == 0 ? 1 : newWidth;
    newHeight = newHeight == 0 ? 1 : newHeight;
    if (m_bits == nullptr || !SizeOk(newWidth, newHeight, 838)) {
        return nullptr;
    }
    // The equal-size copy keeps the complete alpha flags, whereas the scaled one below keeps just
    // the premultiplied bit.
    if (newWidth == m_width && newHeight == m_bufHeight) {
        return CreateCopy(static_cast<int>(m_flags));
    }
    // Copied pixels keep their premultiplication, so the copy keeps the flag.
    CAlphaDIB* out = Checked(new CAlphaDIB(newWidth, newHeight, 0, 0, 0, m_alphaFlags & kAlphaPremultiplied));
    if (out != nullptr) {
        NearestInto(*this, *out);
    }
    return out;
}

// --- smooth scaling ---

CTQDibDC* CTQDibDC::CreateSmoothScaledCopy(int newWidth, int newHeight, uint32_t flags)
{
    if (m_bits == nullptr || !SizeOk(newWidth, newHeight, 839)) {
        return nullptr;
    }
    // Bilinear reads at most 2 x 2 source pixels and would skip some when an axis shrinks to half
    // or less. The division is integral: 300 to 150 gives 2 and is averaged, 300 to 151 gives 1
    // and is interpolated.
    if (m_width / newWidth > 1 || m_bufHeight / newHeight > 1) {
        return CreateResampled(newWidth, newHeight, flags);
    }
    CTQDibDC* out = Checked(new CTQDibDC(newWidth, newHeight, 0, 0, 0, flags));
    if (out != nullptr) {
        BilinearInto(*this, *out, 100);
    }
    return out;
}

CTQDibDC* CAlphaDIB::CreateSmoothScaledCopy(int newWidth, int newHeight, uint32_t flags)
{
    if (m_bits == nullptr || !SizeOk(newWidth, newHeight, 839)) {
        return nullptr;
    }
    // One axis shrinking this far is enough to have both averaged. SizeOk has already ruled out a
    // zero divisor.
    if (m_width / newWidth > 1 || m_bufHeight / newHeight > 1) {
        return CreateResampled(newWidth, newHeight, flags);
    }
    CAlphaDIB* out = Checked(new CAlphaDIB(newWidth, newHeight, 0, 0, 0, m_alphaFlags));
    if (out != nullptr) {
        // Interpolates in 128ths where the base class uses 100ths, so the two classes can differ
        // slightly in rounding for the same picture.
        BilinearInto(*this, *out, 128);
    }
    return out;
}

// --- plain copies ---

CTQDibDC* CTQDibDC::CreateCopy(int flags)
{
    if (m_bits == nullptr) {
        return nullptr;
    }
    // A value of -1 stands for the source's own flags; any other value replaces them.
    uint32_t f = flags == -1 ? m_flags : static_cast<uint32_t>(flags);
    CTQDibDC* out = Checked(new CTQDibDC(m_width, m_bufHeight, 0, 0, 0, f));
    if (out != nullptr) {
        out->BlitAll(this, 0, 0);
    }
    return out;
}

CTQDibDC* CAlphaDIB::CreateCopy(int flags)
{
    if (m_bits == nullptr) {
        return nullptr;
    }
    CAlphaDIB* out = Checked(new CAlphaDIB(m_width, m_bufHeight, 0, 0, 0, m_alphaFlags));
    if (out != nullptr) {
        // Copies the buffer unchanged, alpha bytes and row padding included. This relies on the
        // new context having the same stride, which is not checked. The flags argument plays no
        // part.
        std::memcpy(out->m_bits, m_bits, size_t(m_bufWidth) * size_t(m_bufHeight) * sizeof(uint32_t));
    }
    return out;
}

// --- mirroring ---

CTQDibDC* CTQDibDC::CreateRotatedCopy(bool mirrorH, bool mirrorV)
{
    if (m_bits == nullptr) {
        return nullptr;
    }
    // Width and height stay as they are: the picture is mirrored, and both mirrors together make a
    // half turn. The extra flag marks the result as turned.
    CTQDibDC* out = Checked(new CTQDibDC(m_width, m_bufHeight, 0, 0, 0, m_flags | kDCFlagRotated));
    if (out != nullptr) {
        MirrorInto(*this, *out, mirrorH, mirrorV);
    }
    return out;
}

CTQDibDC* CAlphaDIB::CreateRotatedCopy(bool mirrorH, bool mirrorV)
{
    if (m_bits == nullptr) {
        return nullptr;
    }
    // The alpha flags are carried over unchanged, without a mark for the mirroring.
    CAlphaDIB* out = Checked(new CAlphaDIB(m_width, m_bufHeight, 0, 0, 0, m_alphaFlags));
    if (out != nullptr) {
        MirrorInto(*this, *out, mirrorH, mirrorV);
    }
    return out;
}

// --- reduction ---

CTQDibDC* CTQDibDC::CreateReducedCopy(int n)
{
    // n is passed as both sizes so that SizeOk refuses values below 1 before the divisions by n.
    if (m_bits == nullptr || !SizeOk(n, n, 840)) {
        return nullptr;
    }
    // Rounds down, so columns and rows that do not fill a block are dropped: width 10 with n = 4
    // gives 2, and source columns 8 and 9 are not read.
    CTQDibDC* out = Checked(new CTQDibDC(m_width / n, m_bufHeight / n, 0, 0, 0, m_flags));
    if (out != nullptr) {
        ReduceInto(*this, *out, n);
    }
    return out;
}

CTQDibDC* CAlphaDIB::CreateReducedCopy(int n)
{
    if (m_bits == nullptr || !SizeOk(n, n, 840)) {
        return nullptr;
    }
    // Averages of premultiplied pixels are premultiplied: the flag is kept.
    CAlphaDIB* out = Checked(new CAlphaDIB(m_width / n, m_bufHeight / n, 0, 0, 0, m_alphaFlags & kAlphaPremultiplied));
    if (out != nullptr) {
        ReduceInto(*this, *out, n);
    }
    return out;
}
