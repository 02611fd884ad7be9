// The entry functions of the WAVE reader and media transfer fuzz programs
// (wav_fuzz.cpp, media_chunks_fuzz.cpp); the corpus replay test calls them
// on every committed corpus file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tq_media/media/media_download.h"
#include "tq_media/sound/tqwav.h"

namespace sound_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// RIFF/WAVE bytes: the chunk walk stays inside them and the sound copies
// no more than they hold.
inline void Wave(const uint8_t* data, size_t size)
{
    WaveData w = ReadWaveChunks(data, size);
    if (w.hasData)
        Check(w.dataOffset <= size && w.dataSize <= size - w.dataOffset);
    CTQWAV sound(50, data, size);
    size_t limit = w.dataSize;
    if (w.format.formatTag == kWaveFormatMuLaw || w.format.formatTag == kWaveFormatALaw)
        limit *= 2;
    Check(sound.GetSamples().size() <= limit);
    Check(sound.IsUsable() == (w.hasData && w.dataSize > 0));
}

// A transfer as the controller might send it: u8 name length and the URL's
// last part, u32 expected size (below 1 MB), then chunks of u32 length (cut
// to what is left), u32 total and the bytes. The cache file exists in the
// end exactly when all of the expected bytes came, and holds them; no
// temporary file stays behind.
inline void MediaChunks(const uint8_t* data, size_t size)
{
    size_t at = 0;
    auto u32 = [&]() -> uint32_t {
        uint32_t v = 0;
        if (size - at >= 4) {
            std::memcpy(&v, data + at, 4);
            at += 4;
        } else {
            at = size;
        }
        return v;
    };
    if (size < 1)
        return;
    size_t nameLength = std::min<size_t>(data[0], size - 1);
    std::string url = "https://controller.invalid/" + std::string(reinterpret_cast<const char*>(data + 1), nameLength);
    at = 1 + nameLength;
    uint32_t expected = u32() % (1u << 20);

    kestrel_test::TempFolder folder("kestrel-media-fuzz");
    std::string path = CMediaDownload::CachePath(folder.Path().string(), url);
    if (path.empty())
        return;
    // A bare name stays in the folder.
    Check(std::filesystem::path(path).parent_path() == folder.Path());
    std::vector<uint8_t> sent;
    bool done = false;
    {
        CMediaDownload download;
        if (!download.Begin(path, expected))
            return;
        while (at < size && download.IsOpen()) {
            uint32_t n = std::min<uint32_t>(u32(), uint32_t(size - at));
            uint32_t total = u32();
            n = std::min<uint32_t>(n, uint32_t(size - at));
            CMediaDownload::Result r = download.Append(data + at, n, total);
            if (r != CMediaDownload::Result::Failed)
                sent.insert(sent.end(), data + at, data + at + n);
            at += n;
            done = r == CMediaDownload::Result::Done;
        }
    }
    bool exists = std::filesystem::exists(path);
    Check(exists == done);
    if (exists) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Check(kept == sent && kept.size() == expected);
    }
    for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
        Check(e.path().string() == path);
}

} // namespace sound_fuzz
