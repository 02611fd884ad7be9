// CTQWAV: one sound (the click sound, a sound slot) built from RIFF/WAVE
// bytes in memory and played through the audio player.
//
// The reader walks the chunks after the 12-byte RIFF header: "fmt" gives
// the format (at most 18 bytes), "data" the samples; a chunk size of 0 ends
// the walk, and so does a chunk that reaches past the end of the bytes (a
// "data" chunk is still taken, cut to the bytes present). Sizes are added in
// 64 bits, so a size near 2^32 cannot wrap the walk back. Mu-law and A-law
// samples are expanded to 16-bit PCM here, since the card takes PCM only.
//
// Threads: one owner; Play and Stop reach the player, which locks itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tq_media/sound/astream.h"

class CClientAudioPlayer;

struct WaveData {
    WaveFormat format;
    size_t dataOffset = 0;
    size_t dataSize = 0;
    bool hasData = false;
};

// Reads the chunk layout of RIFF/WAVE bytes; nothing is copied.
WaveData ReadWaveChunks(const uint8_t* bytes, size_t length);

class CTQWAV {
public:
    CTQWAV(int volume, const uint8_t* bytes, size_t length);

    // Whether the sound can play (a non-empty data chunk was found).
    bool IsUsable() const { return m_ready && !m_busy; }
    // 1 played (or silent at volume 0), 0 not played.
    int Play(CClientAudioPlayer* player);
    int Stop(CClientAudioPlayer* player);
    void SetVolume(int volume) { m_volume = volume; }
    int GetVolume() const { return m_volume; }
    const WaveFormat& GetFormat() const { return m_format; }
    const std::vector<uint8_t>& GetSamples() const { return m_samples; }

private:
    WaveFormat m_format;
    std::vector<uint8_t> m_samples;
    int m_volume;
    bool m_ready = true;
    bool m_busy = true;
};
