// CClientAudioPlayer: the viewer's one audio output and its users.
//
// On top of the device (CWAVDevice) the player
// - plays the controller's MP3 clips one after another on its "MP3 Playback"
//   thread and reports each finished clip (20188);
// - reports the position of a stream the controller announced with its
//   length (20213) as its blocks are played;
// - records the microphone at 11,025 Hz into a PCM stream whose blocks it
//   sends to the controller with the codes the controller chose;
// - tells presentation-time listeners (CPTSServer) when a tagged block has
//   been played.
//
// One instance exists for the program (GetAudioPlayer); tests make their
// own. What the player sends goes through the sender set with SetSender
// (the controller session in the program).
//
// Threads: any thread. The clip queue has a lock of its own; the PCM
// stream's fields are guarded by the device lock. The worker thread calls
// Pump; the "MP3 Playback" thread writes and stops the output.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/os/tqthread.h"
#include "tq_media/sound/ptsserver.h"
#include "tq_media/sound/wavdevice.h"

class CMp3Decoder;

// Reports of the player.
constexpr uint16_t kAudioClipDoneCode = 20188;       // u32 report value, u32 clip id
constexpr uint16_t kAudioPlayerPositionCode = 20213; // u32 expected total, u32 bytes played

class CClientAudioPlayer : public CWAVDevice, public CPTSServer {
public:
    static constexpr int kMaxClips = 8;
    // The microphone stream: mono 16-bit at 11,025 Hz.
    static constexpr int kPCMRate = 11025;

    using Sender = std::function<void(CTQMSG& msg)>;

    CClientAudioPlayer();
    ~CClientAudioPlayer() override;

    void SetSender(Sender sender);

    void Pump() override;
    void OnPlayed(uint64_t bytesPlayed) override;
    void OnBlockPlayed(uint32_t tagA, uint32_t tagB) override;

    // Stores the expected total (0: none), the byte offset and the active
    // flag of what is about to play, then opens the output.
    int OpenOutput(const WaveFormat& format, int volume, uint32_t expectedTotal, uint32_t byteOffset, bool active);

    // A copy of the MP3 bytes joins the queue (a ninth clip is ignored).
    void QueueClip(const uint8_t* bytes, size_t length, uint32_t unused, uint32_t reportValue, uint32_t clipId);
    // Queued clips with this id go; the one being decoded stops at its
    // next packet (its 20188 is still sent).
    void RemoveClip(uint32_t clipId);
    int GetQueuedClipCount();

    int OpenPCMStream(uint32_t tag, uint16_t startCode, uint16_t dataCode, uint16_t stopCode, uint32_t maxSeconds);
    void ClosePCMStream();
    bool IsPCMStreamOpen();

    // Percent of the stream's maximum length (PCM stream), or of the
    // expected total played; 0 without either.
    int GetProgress();
    bool IsActive();
    void Pause() { CWAVDevice::Pause(); }
    void Resume() { CWAVDevice::Restart(); }

private:
    struct Clip {
        std::vector<uint8_t> bytes;
        uint32_t unused = 0;
        uint32_t reportValue = 0;
        uint32_t clipId = 0;
    };

    static uint32_t ClipThreadProc(void* param);
    uint32_t ClipThreadLoop();
    // Decodes and plays one clip with the given decoder state.
    void PlayClip(CMp3Decoder& decoder, const Clip& clip);
    void Send(CTQMSG& msg);
    void SendPCMBlocks();

    std::mutex m_sendLock; // guards m_sender
    Sender m_sender;

    // Guarded by the device lock.
    uint32_t m_expectedTotal = 0;
    uint32_t m_byteOffset = 0;
    bool m_active = false;
    std::unique_ptr<CAudioStream> m_pcm;
    uint32_t m_pcmStart = 0;
    uint32_t m_pcmTag = 0;
    uint16_t m_pcmStartCode = 0;
    uint16_t m_pcmDataCode = 0;
    uint16_t m_pcmStopCode = 0;
    uint32_t m_pcmMaxSeconds = 0;
    uint64_t m_pcmBytesSent = 0;

    std::mutex m_clipLock; // guards m_clips and m_clipThreadRunning
    std::deque<Clip> m_clips;
    bool m_clipThreadRunning = false;
    std::atomic<int64_t> m_decodingId{-1};
    std::atomic<bool> m_quit{false};
    CTQThread m_clipThread;
};

// The program's player (null before start-up and after shutdown).
CClientAudioPlayer* GetAudioPlayer();
// Installs the program's player; returns the previous one.
CClientAudioPlayer* SetAudioPlayer(CClientAudioPlayer* player);
