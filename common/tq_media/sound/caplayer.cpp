#include "tq_media/sound/caplayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

std::atomic<CClientAudioPlayer*> g_player{nullptr};

} // namespace

CClientAudioPlayer* GetAudioPlayer()
{
    return g_player.load();
}

CClientAudioPlayer* SetAudioPlayer(CClientAudioPlayer* player)
{
    return g_player.exchange(player);
}

CClientAudioPlayer::CClientAudioPlayer() = default;

CClientAudioPlayer::~CClientAudioPlayer()
{
    {
        std::lock_guard<std::mutex> lock(m_clipLock);
        m_clips.clear();
    }
    m_quit = true;
    m_decodingId = -1;
    m_clipThread.WaitOrKill(5000);
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    StopOutputLocked();
    StopInputLocked();
    m_pcm.reset();
}

void CClientAudioPlayer::SetSender(Sender sender)
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_sender = std::move(sender);
}

void CClientAudioPlayer::Send(CTQMSG& msg)
{
    std::lock_guard<std::mutex> lock(m_sendLock);
    if (m_sender)
        m_sender(msg);
}

int CClientAudioPlayer::OpenOutput(const WaveFormat& format, int volume, uint32_t expectedTotal, uint32_t byteOffset,
                                   bool active)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    m_expectedTotal = expectedTotal;
    m_byteOffset = byteOffset;
    m_active = active;
    return OpenWaveOut(format, volume);
}

void CClientAudioPlayer::OnPlayed(uint64_t bytesPlayed)
{
    if (m_expectedTotal == 0)
        return;
    CTQMSG msg(0, kAudioPlayerPositionCode, 0, 1);
    msg.PutU32(m_expectedTotal);
    msg.PutU32(static_cast<uint32_t>(bytesPlayed));
    Send(msg);
}

void CClientAudioPlayer::OnBlockPlayed(uint32_t tagA, uint32_t tagB)
{
    Notify(1, tagA, tagB);
}

// ---- the microphone stream ---------------------------------------------------

int CClientAudioPlayer::OpenPCMStream(uint32_t tag, uint16_t startCode, uint16_t dataCode, uint16_t stopCode,
                                      uint32_t maxSeconds)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    // The input records into the open stream, and every completion handled
    // before it stops (stopping the output handles them too) is handed to
    // that stream: it stops first, and only then does the stream go.
    StopInput();
    StopOutput();
    if (m_pcm) {
        ReportAssert("caplayer", 96, 1);
        m_pcm.reset();
    }
    m_pcmTag = tag;
    m_pcmStartCode = startCode;
    m_pcmDataCode = dataCode;
    m_pcmStopCode = stopCode;
    m_pcmMaxSeconds = maxSeconds;
    m_pcmBytesSent = 0;
    WaveFormat format = MakePcmFormat(1, kPCMRate, 16);
    m_pcm = std::make_unique<CAudioStream>(format);
    if (StartInput(m_pcm.get()) != 1) {
        m_pcm.reset();
        CTQMSG stop(0, m_pcmStopCode, 0, 1);
        stop.PutU32(m_pcmTag);
        Send(stop);
        return 0;
    }
    m_pcmStart = TQGetTickCount();
    uint8_t formatBytes[kWaveFormatBytes];
    WaveFormatToBytes(format, formatBytes);
    CTQMSG start(0, m_pcmStartCode, 0, 1);
    start.PutU32(m_pcmTag);
    start.PutBytes(formatBytes, static_cast<int>(kWaveFormatBytes));
    m_expectedTotal =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t(maxSeconds) * format.avgBytesPerSec, UINT32_MAX));
    Send(start);
    return 1;
}

void CClientAudioPlayer::SendPCMBlocks()
{
    while (CAudioBlock* block = m_pcm->TakeHead()) {
        std::unique_ptr<CAudioBlock> owned(block);
        CTQMSG data(0, m_pcmDataCode, static_cast<int>(block->m_bytes) + 8, 1);
        data.PutU32(m_pcmTag);
        data.PutU32(static_cast<uint32_t>(block->m_bytes));
        data.PutBytes(block->Data(), static_cast<int>(block->m_bytes));
        Send(data);
        m_pcmBytesSent += block->m_bytes;
    }
}

void CClientAudioPlayer::ClosePCMStream()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (!m_pcm)
        return;
    StopInput();
    SendPCMBlocks();
    CTQMSG stop(0, m_pcmStopCode, 0, 1);
    stop.PutU32(m_pcmTag);
    Send(stop);
    m_pcm.reset();
}

bool CClientAudioPlayer::IsPCMStreamOpen()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_pcm != nullptr;
}

void CClientAudioPlayer::Pump()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    CWAVDevice::Pump();
    // The microphone's device never opened (it waited for a close, then was
    // refused): the stream ends as a refused open ends it, with the stop.
    if (m_pcm && InputFailed()) {
        ClosePCMStream();
        return;
    }
    if (m_pcm)
        SendPCMBlocks();
}

int CClientAudioPlayer::GetProgress()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_pcm) {
        if (m_pcmMaxSeconds == 0 || m_pcmMaxSeconds > INT32_MAX)
            return 0;
        return static_cast<int>(GetTickDelta(m_pcmStart) / 10 / m_pcmMaxSeconds);
    }
    if (m_expectedTotal == 0)
        return 0;
    return static_cast<int>((GetBytesPlayed() + m_byteOffset) * 100 / m_expectedTotal);
}

bool CClientAudioPlayer::IsActive()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_pcm != nullptr || (IsOutputOpen() && m_active);
}

// ---- clips -----------------------------------------------------------------------

void CClientAudioPlayer::QueueClip(const uint8_t* bytes, size_t length, uint32_t unused, uint32_t reportValue,
                                   uint32_t clipId)
{
    std::lock_guard<std::mutex> lock(m_clipLock);
    if (static_cast<int>(m_clips.size()) >= kMaxClips || m_quit)
        return;
    Clip clip;
    clip.bytes.assign(bytes, bytes + length);
    clip.unused = unused;
    clip.reportValue = reportValue;
    clip.clipId = clipId;
    m_clips.push_back(std::move(clip));
    if (!m_clipThreadRunning) {
        m_clipThreadRunning = true;
        m_clipThread.Start(&CClientAudioPlayer::ClipThreadProc, this, 0, "MP3 Playback");
        if (!m_clipThread.IsStarted())
            m_clipThreadRunning = false;
    }
}

void CClientAudioPlayer::RemoveClip(uint32_t clipId)
{
    std::lock_guard<std::mutex> lock(m_clipLock);
    int64_t id = clipId;
    m_decodingId.compare_exchange_strong(id, -1);
    std::erase_if(m_clips, [clipId](const Clip& c) { return c.clipId == clipId; });
}

int CClientAudioPlayer::GetQueuedClipCount()
{
    std::lock_guard<std::mutex> lock(m_clipLock);
    return static_cast<int>(m_clips.size());
}

uint32_t CClientAudioPlayer::ClipThreadProc(void* param)
{
    ThreadStartHook();
    return static_cast<CClientAudioPlayer*>(param)->ClipThreadLoop();
}
