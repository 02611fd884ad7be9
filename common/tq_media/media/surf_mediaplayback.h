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
// Everything the threads touch lives in a CMediaPlayback block that the
// surf and its playback thread own together (std::shared_ptr); the decode
// thread is the playback thread's, which never ends before it. A surf that
// goes does not wait for its threads (a picture being decoded can take
// seconds): it tells them to stop, stops the sound, sends the last report
// and cuts the block off from the audio player and the root; the threads
// then finish on the block alone and the last one out frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tq_core/os/tqthread.h"
#include "tq_media/media/media_download.h"
#include "tq_surf/surf.h"

class CMediaPlayback;
class CSurfText;

// Registers type 50.
void RegisterSurfMediaPlaybackTypes();

class CDownloadSink {
public:
    virtual ~CDownloadSink() = default;
    virtual void OnProgress(uint64_t received, uint64_t total) = 0;
};

class CSurfMediaPlayback : public CSurf, public CDownloadSink {
public:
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
    // Once the file has been read, its sound may take this long to play out
    // and then its pictures this long to finish, before what is left goes;
    // time paused counts for neither.
    static constexpr uint32_t kSoundFlushMaxMs = 3000;
    static constexpr uint32_t kPictureFinishMs = 5000;

    CSurfMediaPlayback(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfMediaPlayback() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void OnDataMessage(CTQMSG* msg) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    void OnProgress(uint64_t received, uint64_t total) override;

    uint32_t GetStateWord() const;
    int GetPicturesDecoded() const;
    // Of those, the ones shown (a picture too late for its turn is not).
    int GetPicturesShown() const;
    // The time in the file of the picture shown last (seconds).
    double GetLastPictureSeconds() const;
    const std::string& GetPath() const { return m_path; }

    // Waits up to `ms` for the threads of every surf already gone to end;
    // true when none is left. For tests and harnesses that go on to tear
    // down what a finishing thread could still read (a test clock).
    static bool WaitForFinishingPlaybacks(uint32_t ms);

    // Tests: called on the decode thread before each queued picture is
    // decoded, standing in for a slow decoder.
    static std::atomic<void (*)()> s_decodeStageHook;

private:
    void StartPlayback();
    // The file to play: m_path, or its copy in the media cache. False when
    // there is none yet: a download was asked for (playback starts when
    // its last chunk comes) or the name cannot be cached (reported).
    bool FindPlayPath(std::string* path);
    void ShowInfo(const std::u16string& text, int alpha);

    std::string m_path;
    int m_volume = 50;
    uint64_t m_expectedSize = 0;
    const std::shared_ptr<CMediaPlayback> m_play;

    CTQCritical m_infoLock;
    std::u16string m_infoText;
    int m_infoAlpha = 0;
    bool m_infoDirty = false;
    CSurfText* m_pInfoText = nullptr;

    CTQCritical m_downloadLock;
    CMediaDownload m_download;

    // The handle only: a thread still finishing when the surf goes runs on,
    // detached, on its own share of the playback block.
    CTQThread m_playbackThread;
};
