// CFFmpegDecoder: one local media file read with libavformat, its first
// audio and first video stream decoded with libavcodec, and the pictures
// kept in a YUV render object of its own for the media playback surf.
//
// Files are opened as files only (libavformat's protocol whitelist is
// "file"): a path never makes the library fetch anything.
//
// Audio frames without a time stamp take the decoder's best estimate, else
// the previous frame's plus its length, so the played-time reports always
// move forward.
//
// Threads: the playback thread opens, reads and closes; a decode thread may
// call DecodeVideo; the main thread calls Draw. The render object copies
// each frame under its own lock; the decoder object itself is replaced only
// while no Draw runs (the surf's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tq_core/util/tqrect.h"
#include "tq_media/media/picture_layout.h"
#include "tq_media/media/video_decoder.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
class CRenderObject;
struct CSurfDrawState;
struct CDrawOptions;
struct YUVFrame;

// Paces the pictures DecodeVideo completes: asked before each is shown
// (with its own stamp in the video stream's units; false: not shown) and
// told after it went into the render object.
class CPicturePacer {
public:
    virtual ~CPicturePacer() = default;
    virtual bool BeforePicture(int64_t pts) = 0;
    virtual void AfterPicture(int64_t pts) = 0;
};

// What ReadPacket hands on: video packets undecoded, audio as frames.
class CAVReceiver {
public:
    virtual ~CAVReceiver() = default;
    virtual void OnVideoPacket(AVPacket* packet) = 0;
    virtual void OnAudioFrame(AVFrame* frame) = 0;
};

class CFFmpegDecoder : public CVideoDecoderSink {
public:
    CFFmpegDecoder();
    ~CFFmpegDecoder() override;
    CFFmpegDecoder(const CFFmpegDecoder&) = delete;
    CFFmpegDecoder& operator=(const CFFmpegDecoder&) = delete;

    // A decoded picture: into the render object (made at the first one).
    void OnFrame(const YUVFrame* frame) override;
    // True when at least one stream opened.
    virtual bool Open(const std::string& path);
    virtual void Close();

    // False at the end of the file, on an error, or without a video stream.
    bool ReadPacket(CAVReceiver* receiver);
    // One packet, in the order the file stores them (decoding order: with
    // reordered frames the pictures come out later and in display order).
    // Every picture it completes goes through the pacer, stamped by the
    // decoder. Null data drains the pictures still held at the end of the
    // stream. Returns the number of pictures shown.
    int DecodeVideo(const uint8_t* data, int length, int64_t pts, int64_t dts, CPicturePacer* pacer);
    // The picture into rect; 0 before the first picture.
    int Draw(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
             const CDrawOptions* options);

    bool HasVideo() const { return m_videoCtx != nullptr; }
    bool HasAudio() const { return m_audioCtx != nullptr; }
    bool IsOpen() const { return m_opened; }
    double GetFrameRate() const { return m_frameRate; }
    int GetVideoWidth() const { return m_videoWidth; }
    int GetVideoHeight() const { return m_videoHeight; }

    double VideoPTSToSeconds(int64_t pts) const;
    double AudioPTSToSeconds(int64_t pts) const;
    int64_t SecondsToAudioPTS(double seconds) const;
    int64_t VideoPTSToAudioPTS(int64_t pts) const;
    // Whole seconds (rounded) of the audio stream, else the video stream.
    int GetDuration() const;

    // Gives the picture's render object up on this thread, not through the
    // root: for a decoder that outlives its surf, whose root (and window)
    // may be gone. Only while no thread decodes or draws.
    void ReleasePictureHere();

    // Time bases as (numerator, denominator); tests set odd ones.
    void SetTimeBases(int videoNum, int videoDen, int audioNum, int audioDen);

private:
    bool OpenStream(int type, AVCodecContext** ctx, int* index);
    void DecodeAudio(AVPacket* packet, CAVReceiver* receiver);
    void ReleaseRenderObject();
    int ReceivePictures(CPicturePacer* pacer, bool* received);

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_videoCtx = nullptr;
    int m_videoIndex = -1;
    AVCodecContext* m_audioCtx = nullptr;
    int m_audioIndex = -1;
    bool m_opened = false;
    double m_frameRate = 0;
    int m_videoNum = 0, m_videoDen = 0;
    int m_audioNum = 0, m_audioDen = 0;
    int m_videoWidth = 0;
    int m_videoHeight = 0;
    AVFrame* m_videoFrame = nullptr;
    AVFrame* m_audioFrame = nullptr;
    AVPacket* m_videoPacket = nullptr;
    int64_t m_nextAudioPts = INT64_MIN;
    int64_t m_lastPicturePts = 0;
    CPictureConverter m_converter; // the decode thread's
    // Made by the decoding thread at its first picture, drawn by the main
    // thread: published atomically.
    std::atomic<CRenderObject*> m_renderObject{nullptr};
    std::atomic<bool> m_uploadPending{false};
};
