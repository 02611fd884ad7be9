// CSurfMediaPlayback (type 50): one media file played inside a page, its
// pictures in the surf and its sound through the audio player, the pictures
// kept in step with the sound the card has actually played.
//
// A file named by a URL (file:, http:, https:) is not fetched here: the surf
// asks the controller for it (report 16) and caches the chunks it sends
// (data kind 17) in the media cache folder (CMediaDownload); a cached file
// of the expected size plays at once.
//
// Threads:
// - main thread and the dispatcher (under the render lock): the record,
//   the commands and chunks, drawing, destruction;
// - "MediaPlayback": opens the file, reads packets, decodes and plays the
//   sound, decodes the pictures of files without sound;
// - "VideoDecode": decodes the queued packets of files with sound in the
//   order the file stores them, each picture shown when the audio clock
//   reaches its own stamp;
// - the audio player's completion handling: OnPTS.
// Locks: m_queueLock guards the video packet queue and its bytes;
// m_decoderLock guards replacing the decoder against drawing through it and
// against OnPTS; m_infoLock guards the text waiting for the info child;
// m_downloadLock the transfer. The state word, the played time stamp, the
// wait target and the clock's start are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tq_graphics/thin_client/surf/media/ffmpeg_decoder.h"
#include "tq_graphics/thin_client/surf/media/media_download.h"
#include "tq_graphics/thin_client/surf/surf.h"
#include "tq_os/tqthread.h"
#include "tq_sound/ptsserver.h"

struct SwrContext;
class CSurfText;

// Registers type 50.
void RegisterSurfMediaPlaybackTypes();

class CDownloadSink {
public:
    virtual ~CDownloadSink() = default;
    virtual void OnProgress(uint64_t received, uint64_t total) = 0;
};

class CSurfMediaPlayback : public CSurf,
                           public CAVReceiver,
                           public CPicturePacer,
                           public CPTSSync,
                           public CDownloadSink {
public:
    static constexpr int kTypeCode = 50;
    // State bits.
    enum : uint32_t {
        kPlaying = 0x1,
        kAudioOpen = 0x10,
        kClockStarted = 0x20,
        kPaused = 0x40,
    };
    // Report states (sub-code 13).
    enum : uint32_t { kReportFailed = 1, kReportPlaying = 3, kReportFinished = 4 };
    static constexpr int kMaxQueued = 128;
    static constexpr size_t kVideoBufferBytes = 20'000'000;
    static constexpr size_t kSampleBufferBytes = 64'000;

    CSurfMediaPlayback(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfMediaPlayback() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void OnDataMessage(CTQMSG* msg) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;

    void OnVideoPacket(AVPacket* packet) override;
    void OnAudioFrame(AVFrame* frame) override;
    bool BeforePicture(int64_t pts) override;
    void AfterPicture(int64_t pts) override;
    void OnPTS(int kind, uint32_t ptsLow, uint32_t ptsHigh) override;
    void OnProgress(uint64_t received, uint64_t total) override;

    uint32_t GetStateWord() const { return m_state.load(); }
    int GetPicturesDecoded() const { return m_pictures.load(); }
    // The time in the file of the picture decoded last (seconds).
    double GetLastPictureSeconds() const { return m_lastPictureSeconds.load(); }
    const std::string& GetPath() const { return m_path; }

    // Tests: called on the decode thread before each queued picture is
    // decoded, standing in for a slow decoder. Set while no surf plays.
    static void (*s_decodeStageHook)();

private:
    struct Packet {
        int64_t pts = 0;
        int64_t dts = 0;
        size_t offset = 0;
        size_t size = 0;
        bool key = false;
    };

    static uint32_t PlaybackThreadProc(void* param);
    static uint32_t DecodeThreadProc(void* param);
    void PlaybackLoop();
    void DecodeLoop();
    void StartPlayback();
    // The file to play: m_path, or its copy in the media cache. False when
    // there is none yet: a download was asked for (playback starts when
    // its last chunk comes) or the name cannot be cached (reported).
    bool FindPlayPath(std::string* path);
    void Report(uint32_t state, uint32_t position);
    void ShowInfo(const std::u16string& text, int alpha);
    void PictureReady(double seconds);
    // The audio clock in the audio stream's units.
    int64_t AudioClock();
    void RestartStopwatch();
    void EndPreroll();
    void QueueVideoPacket(const AVPacket* packet);

    std::string m_path;
    std::string m_playPath; // set before the playback thread starts
    int m_volume = 50;
    uint64_t m_expectedSize = 0;
    std::atomic<uint32_t> m_state{0};

    CTQCritical m_decoderLock;
    std::unique_ptr<CFFmpegDecoder> m_decoder;
    std::atomic<CFFmpegDecoder*> m_activeDecoder{nullptr};

    CTQCritical m_queueLock;
    Packet m_queue[kMaxQueued];
    int m_queued = 0;
    std::unique_ptr<uint8_t[]> m_videoData;
    // Reading has reached the end of the file: the decode thread drains
    // the queue and the decoder, then ends.
    std::atomic<bool> m_readDone{false};

    std::atomic<int64_t> m_playedPTS{0};
    std::atomic<uint32_t> m_stopwatchStart{0};
    std::atomic<int64_t> m_waitTarget{0};
    std::atomic<int64_t> m_lastAudioPTS{0};
    // The card has reported a played block since the clock started.
    std::atomic<bool> m_clockSynced{false};
    // The output is held paused until the first picture (or a time-out).
    std::atomic<bool> m_preroll{false};
    std::atomic<bool> m_awaitingPicture{false}; // none shown yet this playback
    uint32_t m_prerollStart = 0;                // the playback thread's
    CTQSemaphore m_ptsEvent{true};
    CTQSemaphore m_queueEvent{true};
    uint32_t m_lastPicture = 0;

    CTQCritical m_reportLock;
    uint32_t m_lastState = 0;
    uint32_t m_lastPosition = UINT32_MAX;

    CTQCritical m_infoLock;
    std::u16string m_infoText;
    int m_infoAlpha = 0;
    bool m_infoDirty = false;
    CSurfText* m_pInfoText = nullptr;

    CTQCritical m_downloadLock;
    CMediaDownload m_download;

    SwrContext* m_resampler = nullptr;
    int m_resampleRate = 0;
    int m_resampleFormat = -1;
    int m_resampleChannels = 0;
    std::unique_ptr<uint8_t[]> m_samples;

    std::atomic<int> m_pictures{0};
    std::atomic<double> m_lastPictureSeconds{0};
    CTQThread m_decodeThread;
    CTQThread m_playbackThread;
};
