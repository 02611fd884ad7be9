// Queued blocks of PCM and the lists that hold them.
//
// CAudioBlock is one buffer handed to the sound card (a played block or a
// buffer being recorded into) with its level and two tags that come back
// when it has been played. CAudioStream is a locked list of blocks in a
// format, plus the blocks the device has finished with (its completion
// list), which the device's own thread fills and the pumping thread empties.
//
// Threads: every method locks what it touches; the list lock guards the
// blocks, the completion lock guards the completion list, and the device's
// thread only ever takes the completion lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// The 18-byte wave format the controller sends and receives (a PCM format
// with its extra-size field), little-endian on the wire.
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};
constexpr size_t kWaveFormatBytes = 18;
constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatALaw = 6;
constexpr uint16_t kWaveFormatMuLaw = 7;

// Up to 18 bytes; missing bytes count as 0.
WaveFormat WaveFormatFromBytes(const uint8_t* bytes, size_t n);
void WaveFormatToBytes(const WaveFormat& format, uint8_t out[kWaveFormatBytes]);
// PCM with the given layout; block align and byte rate follow from it.
WaveFormat MakePcmFormat(int channels, int rate, int bits);

class CAudioStream;

class CAudioBlock {
public:
    enum : uint32_t {
        kFlagPlaying = 1,       // the head of the output list
        kFlagLevelReported = 2, // GetLevel has counted it
        kFlagInput = 4,         // a recording buffer
        kFlagNotPlayed = 8,     // handed back before the card took all of it
    };

    explicit CAudioBlock(CAudioStream* owner) : m_owner(owner) {}

    // Makes room for n bytes; buffers grow in 64-byte steps and never
    // shrink. False when memory ran out.
    bool Reserve(size_t n);
    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    size_t Capacity() const { return m_capacity; }

    // Largest |sample| / 327 (16-bit) or the mean distance from 128
    // scaled as the output's meter expects (8-bit): 0-100.
    static int MeasureLevel(const uint8_t* data, size_t bytes, int bits);

    CAudioStream* m_owner;
    size_t m_bytes = 0;
    uint32_t m_flags = 0;
    int m_level = 0;
    uint32_t m_tagA = 0;
    uint32_t m_tagB = 0;

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity = 0;
};

class CAudioStream {
public:
    explicit CAudioStream(const WaveFormat& format) : m_format(format) {}
    virtual ~CAudioStream() = default;
    CAudioStream(const CAudioStream&) = delete;
    CAudioStream& operator=(const CAudioStream&) = delete;

    const WaveFormat& GetFormat() const { return m_format; }
    void SetFormat(const WaveFormat& format) { m_format = format; }

    // Sum of the blocks' bytes / byte rate (0 without a byte rate).
    virtual double GetQueuedSeconds();
    // The same over the blocks the device has not finished.
    virtual double GetPendingSeconds();
    // A copy of the samples at the tail; null when memory ran out.
    virtual CAudioBlock* AddBlock(const uint8_t* data, size_t bytes, uint32_t tagA = 0, uint32_t tagB = 0);
    // An empty block of the given capacity at the tail (a recording buffer).
    virtual CAudioBlock* AddEmptyBlock(size_t capacity);
    // A copy of a finished recording buffer's bytes at the tail.
    virtual CAudioBlock* AddRecordedBlock(const CAudioBlock& recorded);
    // An existing block at the tail; the stream owns it from now on.
    virtual void Append(CAudioBlock* block);

    int GetCount();
    bool IsEmpty() { return GetCount() == 0; }
    // Takes the head block off the list (the caller owns it); null when empty.
    CAudioBlock* TakeHead();
    // Deletes a block of this list.
    void Delete(CAudioBlock* block);
    void DeleteAll();
    // Runs fn(block) for every block in order, under the list lock.
    template <typename Fn>
    void ForEach(Fn fn)
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto& b : m_blocks)
            fn(*b);
    }

    // The device's thread: a block it has finished with.
    void AddCompleted(CAudioBlock* block);
    // The completions in arrival order (the list is emptied).
    std::vector<CAudioBlock*> TakeCompleted();
    int GetCompletedCount();

private:
    WaveFormat m_format;
    std::recursive_mutex m_lock; // guards m_blocks
    std::list<std::unique_ptr<CAudioBlock>> m_blocks;
    std::mutex m_completedLock; // guards m_completed
    std::vector<CAudioBlock*> m_completed;
};
