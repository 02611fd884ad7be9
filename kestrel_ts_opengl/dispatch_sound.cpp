// The sound and audio-output messages. Every length read from a record is
// checked against the bytes that remain before it is used; a record that
// is too short changes nothing.
#include "kestrel_ts_opengl/dispatch_sound.h"

#include <algorithm>
#include <vector>

#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/rescache.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/g711.h"
#include "tq_media/sound/tqwav.h"

namespace {

// The largest sound a slot takes.
constexpr uint32_t kSlotSoundMaxBytes = 1'000'000;
constexpr int kResourceKindSound = 1;

// The PCM layouts the card plays: what 20129 may ask for.
constexpr int kOutputRateMin = 8000;
constexpr int kOutputRateMax = 48000;

// The bytes of a block of `n` that follows in the record; null when fewer
// remain. The position moves past the block (and its pad to 4).
const uint8_t* TakeBlock(CTQMSG* msg, uint32_t n)
{
    if (msg->GetError() || n > static_cast<uint32_t>(msg->GetRemaining()))
        return nullptr;
    const uint8_t* at = msg->GetReadPointer();
    msg->GetBytes(nullptr, static_cast<int>(n));
    return at;
}

bool IsPlayableFormat(const WaveFormat& f)
{
    return f.formatTag == kWaveFormatPcm && (f.channels == 1 || f.channels == 2) &&
           (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec >= uint32_t(kOutputRateMin) &&
           f.samplesPerSec <= uint32_t(kOutputRateMax) && f.avgBytesPerSec == f.samplesPerSec * f.blockAlign;
}

} // namespace

void CMainWnd::PlayClickSound()
{
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (!m_clickSound)
        return;
    m_deviceVolume = m_clickSound->GetVolume();
    m_clickSound->Play(GetAudioPlayer());
}

void CMainWnd::SetClickSound(std::unique_ptr<CTQWAV> sound)
{
    std::lock_guard<std::mutex> lock(m_soundLock);
    m_clickSound = std::move(sound);
}

void CMainWnd::SetSlotSound(int slot, std::unique_ptr<CTQWAV> sound)
{
    std::lock_guard<std::mutex> lock(m_soundLock);
    m_soundSlots[slot] = std::move(sound);
}

void CMainWnd::PlaySlotSound(int slot, int volume)
{
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (CTQWAV* sound = m_soundSlots[slot].get()) {
        sound->SetVolume(volume);
        sound->Play(GetAudioPlayer());
    }
}

void CMainWnd::StopSlotSound(int slot)
{
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (CTQWAV* sound = m_soundSlots[slot].get())
        sound->Stop(GetAudioPlayer());
}

void CSoundDispatch::ClickSound(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t volume = msg->GetU32();
    uint32_t size = msg->GetU32();
    const uint8_t* bytes = TakeBlock(msg, size);
    if (bytes == nullptr)
        return;
    auto sound = std::make_unique<CTQWAV>(static_cast<int>(volume), bytes, size);
    w.SetClickSound(std::move(sound));
}

void CSoundDispatch::PlayClick(CDispatchTarget& w, CTQMSG*, int)
{
    w.PlayClickSound();
}

void CSoundDispatch::SlotSound(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t slot = msg->GetU32();
    uint32_t size = msg->GetU32();
    if (msg->GetError() || slot >= uint32_t(kSoundSlots) || size > kSlotSoundMaxBytes)
        return;
    const uint8_t* bytes = TakeBlock(msg, size);
    if (bytes == nullptr)
        return;
    if (msg->GetCode() == AUDIO_SOUND_SLOT_CACHED) {
        const uint8_t* key = TakeBlock(msg, kResourceKeyBytes);
        if (key == nullptr)
            return;
        if (CResourceManager* resources = w.GetResourceManager())
            resources->SaveResource(key, kResourceKindSound, bytes, static_cast<int>(size));
    }
    auto sound = std::make_unique<CTQWAV>(w.GetSoundVolume(), bytes, size);
    w.SetSlotSound(static_cast<int>(slot), std::move(sound));
}

void CSoundDispatch::SlotLoad(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t slot = msg->GetU32();
    const uint8_t* key = TakeBlock(msg, kResourceKeyBytes);
    CResourceManager* resources = w.GetResourceManager();
    if (key == nullptr || slot >= uint32_t(kSoundSlots) || resources == nullptr)
        return;
    CResourceData data;
    if (resources->LoadResource(key, &data) != 1)
        return;
    auto sound = std::make_unique<CTQWAV>(w.GetSoundVolume(), data.GetData(), size_t(data.GetSize()));
    w.SetSlotSound(static_cast<int>(slot), std::move(sound));
}

void CSoundDispatch::SlotPlay(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t slot = msg->GetU32();
    uint32_t volume = msg->GetU32();
    if (msg->GetError() || slot >= uint32_t(kSoundSlots))
        return;
    w.PlaySlotSound(static_cast<int>(slot), static_cast<int>(volume));
}

void CSoundDispatch::SlotStop(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t slot = msg->GetU32();
    if (msg->GetError() || slot >= uint32_t(kSoundSlots))
        return;
    w.StopSlotSound(static_cast<int>(slot));
}

void CSoundDispatch::Clip(CDispatchTarget&, CTQMSG* msg, int)
{
    uint32_t unused = msg->GetU32();
    uint32_t length = msg->GetU32();
    uint32_t report = msg->GetU32();
    uint32_t id = msg->GetU32();
    const uint8_t* bytes = TakeBlock(msg, length);
    CClientAudioPlayer* player = GetAudioPlayer();
    if (bytes != nullptr && player != nullptr)
        player->QueueClip(bytes, length, unused, report, id);
}

void CSoundDispatch::ClipRemove(CDispatchTarget&, CTQMSG* msg, int)
{
    uint32_t id = msg->GetU32();
    CClientAudioPlayer* player = GetAudioPlayer();
    if (!msg->GetError() && player != nullptr)
        player->RemoveClip(id);
}

void CSoundDispatch::OutputFormat(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint8_t channels = msg->GetU8();
    uint8_t bits = msg->GetU8();
    uint32_t rate = msg->GetU32();
    uint32_t byteRate = msg->GetU32();
    CClientAudioPlayer* player = GetAudioPlayer();
    if (msg->GetError() || player == nullptr)
        return;
    WaveFormat f;
    f.formatTag = kWaveFormatPcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = byteRate;
    f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.bitsPerSample = bits;
    f.extraSize = 18;
    if (!IsPlayableFormat(f)) {
        DebugTraceError("dispatch: output format %u channels, %u bits, %u Hz, %u bytes/s refused\n", channels, bits,
                        rate, byteRate);
        return;
    }
    int ui = w.GetVolume();
    w.SetDeviceVolume(ui);
    player->OpenOutput(f, ui, 0, 0, false);
}

void CSoundDispatch::OutputStop(CDispatchTarget&, CTQMSG*, int)
{
    if (CClientAudioPlayer* player = GetAudioPlayer())
        player->StopOutput();
}

void CSoundDispatch::StreamOpen(CDispatchTarget& w, CTQMSG* msg, int)
{
    const uint8_t* formatBytes = TakeBlock(msg, kWaveFormatBytes);
    CClientAudioPlayer* player = GetAudioPlayer();
    if (formatBytes == nullptr || player == nullptr)
        return;
    WaveFormat format = WaveFormatFromBytes(formatBytes, kWaveFormatBytes);
    if (format.formatTag != kWaveFormatPcm)
        return;
    bool withOffset = msg->GetCode() == AUDIO_OUT_STREAM_OPEN;
    uint32_t total = msg->GetU32();
    uint32_t offset = withOffset ? msg->GetU32() : 0;
    if (player->OpenOutput(format, 100, total, offset, withOffset) != 1) {
        player->StopOutput();
        if (player->OpenOutput(format, 100, total, offset, withOffset) != 1)
            return;
    }
    player->SetVolume(withOffset ? w.GetVolume() : w.GetSoundVolume());
    w.SetDeviceVolume(w.GetVolume());
}

void CSoundDispatch::StreamPCM(CDispatchTarget& w, CTQMSG* msg, int)
{
    uint32_t n = msg->GetU32();
    const uint8_t* bytes = TakeBlock(msg, n);
    CClientAudioPlayer* player = GetAudioPlayer();
    if (bytes == nullptr || player == nullptr)
        return;
    // The device volume follows the UI volume before controller audio plays.
    int ui = w.GetVolume();
    if (w.SwapDeviceVolume(ui) != ui)
        player->SetVolume(ui);
    if (msg->GetCode() == AUDIO_OUT_STREAM_PCM) {
        player->Write(bytes, n);
        return;
    }
    std::vector<int16_t> pcm(n);
    size_t written = ULawBlockToLinear(bytes, n, pcm.data());
    player->Write(reinterpret_cast<const uint8_t*>(pcm.data()), written);
}

void CSoundDispatch::StreamData(CDispatchTarget&, CTQMSG* msg, int)
{
    CClientAudioPlayer* player = GetAudioPlayer();
    if (player == nullptr)
        return;
    // An eighth of a second of the current output format, in whole words.
    WaveFormat f = player->GetOutputFormat();
    uint64_t chunk = uint64_t(f.channels) * f.samplesPerSec * f.bitsPerSample / 64;
    chunk = (chunk + 3) & ~uint64_t(3);
    if (chunk == 0)
        return;
    const uint8_t* data = msg->GetReadPointer();
    uint64_t left = static_cast<uint64_t>(msg->GetRemaining());
    while (data != nullptr && left > 0) {
        size_t n = static_cast<size_t>(std::min(left, chunk));
        if (player->Write(data, n) != 1)
            break;
        data += n;
        left -= n;
    }
}

void CSoundDispatch::StreamSoundOn(CDispatchTarget&, CTQMSG*, int)
{
    if (CClientAudioPlayer* player = GetAudioPlayer())
        player->SetSoundOutput(true);
}

void CSoundDispatch::StreamClose(CDispatchTarget&, CTQMSG*, int)
{
    if (CClientAudioPlayer* player = GetAudioPlayer())
        player->CloseOutput();
}

void CSoundDispatch::PCMOpen(CDispatchTarget&, CTQMSG* msg, int)
{
    uint32_t tag = msg->GetU32();
    uint16_t startCode = msg->GetU16();
    uint16_t dataCode = msg->GetU16();
    uint16_t stopCode = msg->GetU16();
    uint32_t maxSeconds = msg->GetU32();
    CClientAudioPlayer* player = GetAudioPlayer();
    if (!msg->GetError() && player != nullptr)
        player->OpenPCMStream(tag, startCode, dataCode, stopCode, maxSeconds);
}

void CSoundDispatch::PCMClose(CDispatchTarget&, CTQMSG*, int)
{
    if (CClientAudioPlayer* player = GetAudioPlayer())
        player->ClosePCMStream();
}
