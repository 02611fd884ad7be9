/*
 * Keeps audio as a list of blocks that a stream owns, and converts and builds the wave formats
 * that describe them. Blocks are added at the tail and leave from the head or by address. Finished
 * blocks are noted in a second list of plain pointers, which GetPendingSeconds uses to leave them
 * out of its sum. Each list has its own lock, and no function here holds both at once.
 */
#include "tq_media/sound/astream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tq_core/util/byteorder.h"

WaveFormat WaveFormatFromBytes(const uint8_t* bytes, size_t n)
{
    // Input shorter than the structure leaves the missing fields 0, and longer input is cut.
    uint8_t b[kWaveFormatBytes] = {};
    std::memcpy(b, bytes, std::min(n, kWaveFormatBytes));
    WaveFormat f;
    f.formatTag = tqbytes::GetLE16(b);
    f.channels = tqbytes::GetLE16(b + 2);
    f.samplesPerSec = tqbytes::GetLE32(b + 4);
    f.avgBytesPerSec = tqbytes::GetLE32(b + 8);
    f.blockAlign = tqbytes::GetLE16(b + 12);
    f.bitsPerSample = tqbytes::GetLE16(b + 14);
    f.extraSize = tqbytes::GetLE16(b + 16);
    return f;
}

void WaveFormatToBytes(const WaveFormat& f, uint8_t out[kWaveFormatBytes])
{
    tqbytes::PutLE16(out, f.formatTag);
    tqbytes::PutLE16(out + 2, f.channels);
    tqbytes::PutLE32(out + 4, f.samplesPerSec);
    tqbytes::PutLE32(out + 8, f.avgBytesPerSec);
    tqbytes::PutLE16(out + 12, f.blockAlign);
    tqbytes::PutLE16(out + 14, f.bitsPerSample);
    tqbytes::PutLE16(out + 16, f.extraSize);
}

WaveFormat MakePcmFormat(int channels, int rate, int bits)
{
    WaveFormat f;
    f.formatTag = kWaveFormatPcm;
    f.channels = static_cast<uint16_t>(channels);
    f.samplesPerSec = static_cast<uint32_t>(rate);
    // Stereo at 44100 Hz and 16 bits gives a block of 2 * 16 / 8 = 4 bytes and 176400 bytes per
    // second.
    f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
    f.bitsPerSample = static_cast<uint16_t>(bits);
    return f;
}

bool CAudioBlock::Reserve(size_t n)
{
    if (n <= m_capacity)
        return true;
    // Rounds up to a multiple of 64, so 100 becomes 128. Growing moves the bytes to a new buffer,
    // so pointers from an earlier Data() call no longer hold. If the allocation fails, the old
    // buffer stays as it was.
    size_t capacity = (n + 63) & ~size_t(63);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
    if (!grown)
        return false;
    if (m_bytes > 0)
        std::memcpy(grown.get(), m_data.get(), std::min(m_bytes, m_capacity));
    m_data = std::move(grown);
    m_capacity = capacity;
    return true;
}

int CAudioBlock::MeasureLevel(const uint8_t* data, size_t bytes, int bits)
{
    if (bytes == 0)
        return 0;
    if (bits == 16) {
        int peak = 0;
        // The bound leaves out an odd last byte, and the memcpy allows data at any alignment.
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, data + i, 2);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        // The 16-bit level is the peak: 16384 / 327 gives 50, and 32768 gives 100.
        return std::min(peak / 327, 100);
    }
    if (bits == 8) {
        uint64_t sum = 0;
        for (size_t i = 0; i < bytes; ++i)
            sum += static_cast<uint64_t>(std::abs(static_cast<int>(data[i]) - 128));
        // The 8-bit level is the mean distance from the middle value 128, not the peak: a mean of
        // 16 gives 1600 >> 5 = 50, and 32 or more gives 100.
        return static_cast<int>(std::min<uint64_t>((sum / bytes * 100) >> 5, 100));
    }
    return 0;
}

double CAudioStream::GetQueuedSeconds()
{
    if (m_format.avgBytesPerSec == 0)
        return 0;
    // Finished blocks still in the list count too, unlike in GetPendingSeconds.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    uint64_t bytes = 0;
    for (auto& b : m_blocks)
        bytes += b->m_bytes;
    return static_cast<double>(bytes) / m_format.avgBytesPerSec;
}

double CAudioStream::GetPendingSeconds()
{
    if (m_format.avgBytesPerSec == 0)
        return 0;
    std::vector<CAudioBlock*> done;
    {
        // The copy lets this lock go before the other is taken. Its pointers are only compared,
        // never followed.
        std::lock_guard<std::mutex> lock(m_completedLock);
        done = m_completed;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    uint64_t bytes = 0;
    for (auto& b : m_blocks)
        if (std::find(done.begin(), done.end(), b.get()) == done.end())
            bytes += b->m_bytes;
    return static_cast<double>(bytes) / m_format.avgBytesPerSec;
}

CAudioBlock* CAudioStream::AddBlock(const uint8_t* data, size_t bytes, uint32_t tagA, uint32_t tagB)
{
    auto block = std::make_unique<CAudioBlock>(this);
    // Until the push below, the block belongs to this call alone, so filling it needs no lock and
    // a failure leaves the list unchanged.
    if (!block->Reserve(bytes))
        return nullptr;
    if (bytes > 0)
        std::memcpy(block->Data(), data, bytes);
    block->m_bytes = bytes;
    block->m_tagA = tagA;
    block->m_tagB = tagB;
    block->m_level = CAudioBlock::MeasureLevel(data, bytes, m_format.bitsPerSample);
    CAudioBlock* raw = block.get();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_blocks.push_back(std::move(block));
    // The stream still owns the block; the pointer holds until Delete or DeleteAll frees it, or
    // until whoever takes it with TakeHead does.
    return raw;
}

CAudioBlock* CAudioStream::AddEmptyBlock(size_t capacity)
{
    auto block = std::make_unique<CAudioBlock>(this);
    if (!block->Reserve(capacity))
        return nullptr;
    // Only room is reserved: byte count, tags and level are not set here.
    CAudioBlock* raw = block.get();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_blocks.push_back(std::move(block));
    return raw;
}

CAudioBlock* CAudioStream::AddRecordedBlock(const CAudioBlock& recorded)
{
    // The copy's level is measured anew, with this stream's sample size.
    return AddBlock(recorded.Data(), recorded.m_bytes, recorded.m_tagA, recorded.m_tagB);
}

void CAudioStream::Append(CAudioBlock* block)
{
    if (block == nullptr)
        return;
    block->m_owner = this;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The list takes ownership, so the block must not belong to another list any more, as after
    // TakeHead.
    m_blocks.emplace_back(block);
}

int CAudioStream::GetCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int>(m_blocks.size());
}

CAudioBlock* CAudioStream::TakeHead()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_blocks.empty())
        return nullptr;
    // release() passes ownership to the caller; without it, pop_front would destroy the block.
    CAudioBlock* head = m_blocks.front().release();
    m_blocks.pop_front();
    return head;
}

void CAudioStream::Delete(CAudioBlock* block)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_blocks.remove_if([block](const std::unique_ptr<CAudioBlock>& b) { return b.get() == block; });
}

void CAudioStream::DeleteAll()
{
    {
        // The plain pointers go before the blocks they point to are freed.
        std::lock_guard<std::mutex> lock(m_completedLock);
        m_completed.clear();
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_blocks.clear();
}

void CAudioStream::AddCompleted(CAudioBlock* block)
{
    // Takes only the completed list's lock, so reporting a block does not wait for work on the
    // block list.
    std::lock_guard<std::mutex> lock(m_completedLock);
    m_completed.push_back(block);
}

std::vector<CAudioBlock*> CAudioStream::TakeCompleted()
{
    std::lock_guard<std::mutex> lock(m_completedLock);
    std::vector<CAudioBlock*> out;
    // The swap empties the list in the same step, so each entry is handed out once, in the order
    // it was added.
    out.swap(m_completed);
    return out;
}

int CAudioStream::GetCompletedCount()
{
    std::lock_guard<std::mutex> lock(m_completedLock);
    return static_cast<int>(m_completed.size());
}
