#include "tq_media/sound/tqwav.h"

#include <algorithm>
#include <cstring>

#include "tq_core/util/byteorder.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/g711.h"

namespace {

constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;

} // namespace

WaveData ReadWaveChunks(const uint8_t* bytes, size_t length)
{
    WaveData out;
    uint64_t pos = kRiffHeaderBytes;
    while (bytes != nullptr && pos + kChunkHeaderBytes <= length) {
        const uint8_t* chunk = bytes + pos;
        uint64_t size = tqbytes::GetLE32(chunk + 4);
        uint64_t body = pos + kChunkHeaderBytes;
        uint64_t present = length - body;
        if (std::memcmp(chunk, "fmt", 3) == 0) {
            // A 16-byte PCM format keeps an extra-size field of 0.
            size_t n = static_cast<size_t>(std::min<uint64_t>({size, kWaveFormatBytes, present}));
            out.format = WaveFormatFromBytes(bytes + body, n);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            out.hasData = true;
            out.dataOffset = static_cast<size_t>(body);
            out.dataSize = static_cast<size_t>(std::min(size, present));
        }
        if (size == 0 || size > present)
            break;
        pos = body + size; // no pad byte after odd sizes
    }
    return out;
}

CTQWAV::CTQWAV(int volume, const uint8_t* bytes, size_t length) : m_volume(volume)
{
    WaveData wave = ReadWaveChunks(bytes, length);
    if (!wave.hasData || wave.dataSize == 0)
        return; // stays busy: never plays
    m_format = wave.format;
    const uint8_t* data = bytes + wave.dataOffset;
    if (m_format.formatTag == kWaveFormatMuLaw || m_format.formatTag == kWaveFormatALaw) {
        std::vector<int16_t> pcm(wave.dataSize);
        if (m_format.formatTag == kWaveFormatMuLaw)
            ULawBlockToLinear(data, wave.dataSize, pcm.data());
        else
            ALawBlockToLinear(data, wave.dataSize, pcm.data());
        m_samples.resize(pcm.size() * 2);
        std::memcpy(m_samples.data(), pcm.data(), m_samples.size());
        m_format = MakePcmFormat(m_format.channels, static_cast<int>(m_format.samplesPerSec), 16);
    } else {
        m_samples.assign(data, data + wave.dataSize);
    }
    m_busy = false;
}

int CTQWAV::Play(CClientAudioPlayer* player)
{
    if (player == nullptr || m_busy || !m_ready)
        return 0;
    if (m_volume <= 0)
        return 1;
    if (player->OpenOutput(m_format, m_volume, 0, 0, false) != 1)
        return 0;
    player->SetSoundOutput(true);
    player->Write(m_samples.data(), m_samples.size());
    return 1;
}

int CTQWAV::Stop(CClientAudioPlayer* player)
{
    if (player == nullptr || !m_ready || m_busy)
        return 0;
    player->StopOutput();
    return 1;
}
