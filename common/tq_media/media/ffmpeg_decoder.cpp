/*
 * Opens a local file with libavformat, decodes its audio and video with libavcodec and draws the
 * latest picture through a render object. ReadPacket passes video packets to the receiver
 * undecoded and sends audio packets through DecodeAudio. The video bytes come back through
 * DecodeVideo, whose pictures pass from ReceivePictures through the pacer and the converter to
 * OnFrame. Draw then uploads and paints what OnFrame stored. The two sides meet in the atomics
 * m_renderObject and m_uploadPending. Open has to succeed before reading or decoding gives
 * anything.
 */
#include "tq_media/media/ffmpeg_decoder.h"

#include "tq_core/util/tqtrace.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_media/media/picture_layout.h"
#include "tq_surf/surf_root.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

CFFmpegDecoder::CFFmpegDecoder() = default;

CFFmpegDecoder::~CFFmpegDecoder()
{
    DebugTrace("FFmpeg dtor()1\n");
    // Close keeps the render object, so the last picture outlives its file and has to be released
    // separately.
    Close();
    ReleaseRenderObject();
    DebugTrace("FFmpeg dtor()2\n");
}

void CFFmpegDecoder::ReleaseRenderObject()
{
    // The exchange takes the pointer in one step, so a second release finds null and cannot drop
    // the same object twice.
    CRenderObject* object = m_renderObject.exchange(nullptr);
    if (object == nullptr)
        return;
    // Render objects go on the main thread, which owns their GL names.
    if (CSurfRoot* root = GetSurfRoot())
        root->ReleaseRenderObjectLater(object);
    else
        object->Release();
}

// Leaves m_renderObject null, so the destructor's ReleaseRenderObject returns early and does not
// ask for the root.
void CFFmpegDecoder::ReleasePictureHere()
{
    // Its destructor hands the GL names to the release queues when it runs
    // without the GL context.
    if (CRenderObject* object = m_renderObject.exchange(nullptr))
        object->Release();
}

// Writes ctx and index only on success; after a failure they keep the null and -1 that Close gave
// them, which is how the callers know the stream is absent.
bool CFFmpegDecoder::OpenStream(int type, AVCodecContext** ctx, int* index)
{
    // The first stream of the kind, as the file lists them.
    int found = -1;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (m_format->streams[i]->codecpar->codec_type == static_cast<AVMediaType>(type)) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (found < 0)
        return false;
    AVStream* stream = m_format->streams[found];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    // The stream's parameters must be in the context before avcodec_open2, since many decoders
    // need the extradata there. A null context ends the test first, and freeing it below is
    // harmless.
    if (c == nullptr || avcodec_parameters_to_context(c, stream->codecpar) < 0 ||
        avcodec_open2(c, codec, nullptr) < 0) {
        DebugTraceError("ffmpegdecode: stream %d (%s) has no decoder here\n", found,
                        avcodec_get_name(stream->codecpar->codec_id));
        avcodec_free_context(&c);
        return false;
    }
    // Packets keep the stream's own units, so the decoder is told what one tick is.
    c->pkt_timebase = stream->time_base;
    *ctx = c;
    *index = found;
    return true;
}

bool CFFmpegDecoder::Open(const std::string& path)
{
    // Drops the earlier file first, so m_format is null and avformat_open_input allocates a new
    // context.
    Close();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int result = avformat_open_input(&m_format, path.c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
    // whatever the result.
    av_dict_free(&options);
    if (result < 0 || avformat_find_stream_info(m_format, nullptr) < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof(text));
        DebugTraceError("ffmpegdecode: %s not opened: %s\n", path.c_str(), text);
        Close();
        return false;
    }
    // An audio-only file does not reach the release, so an earlier picture stays drawable.
    if (OpenStream(AVMEDIA_TYPE_VIDEO, &m_videoCtx, &m_videoIndex))
        ReleaseRenderObject(); // the picture of an earlier file
    // The result is ignored because one stream is enough; the test below looks at both contexts.
    OpenStream(AVMEDIA_TYPE_AUDIO, &m_audioCtx, &m_audioIndex);
    if (m_videoCtx == nullptr && m_audioCtx == nullptr) {
        Close();
        return false;
    }
    m_videoFrame = av_frame_alloc();
    m_audioFrame = av_frame_alloc();
    m_videoPacket = av_packet_alloc();
    if (m_videoFrame == nullptr || m_audioFrame == nullptr || m_videoPacket == nullptr) {
        Close();
        return false;
    }
    m_opened = true;
    if (m_videoCtx != nullptr) {
        AVStream* v = m_format->streams[m_videoIndex];
        // The average rate may be unknown (denominator 0); then r_frame_rate is used, and 0 if
        // that is unknown too. 30000/1001 gives about 29.97.
        AVRational rate = v->avg_frame_rate.den != 0 ? v->avg_frame_rate : v->r_frame_rate;
        m_frameRate = rate.den != 0 ? double(rate.num) / rate.den : 0;
        m_videoNum = v->time_base.num;
        m_videoDen = v->time_base.den;
        // The coded size can include padding beyond the visible picture; the plain size serves
        // when it is 0.
        m_videoWidth = m_videoCtx->coded_width ? m_videoCtx->coded_width : m_videoCtx->width;
        m_videoHeight = m_videoCtx->coded_height ? m_videoCtx->coded_height : m_videoCtx->height;
    }
    if (m_audioCtx != nullptr) {
        AVStream* a = m_format->streams[m_audioIndex];
        m_audioNum = a->time_base.num;
        m_audioDen = a->time_base.den;
    }
    // INT64_MIN marks that no audio frame came before, so an unstamped first frame starts at 0
    // instead of continuing the previous file.
    m_nextAudioPts = INT64_MIN;
    m_lastPicturePts = 0;
    return true;
}

// Can be called repeatedly: the libav free functions accept null and reset the pointers. The time
// conversions test the contexts, so they return 0 afterwards.
void CFFmpegDecoder::Close()
{
    m_opened = false;
    avcodec_free_context(&m_videoCtx);
    avcodec_free_context(&m_audioCtx);
    m_videoIndex = m_audioIndex = -1;
    if (m_format != nullptr)
        avformat_close_input(&m_format);
    av_frame_free(&m_videoFrame);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_videoPacket);
}

// One packet can give several frames or none, so frames are taken until the decoder has no more.
void CFFmpegDecoder::DecodeAudio(AVPacket* packet, CAVReceiver* receiver)
{
    if (avcodec_send_packet(m_audioCtx, packet) < 0)
        return;
    while (avcodec_receive_frame(m_audioCtx, m_audioFrame) == 0) {
        // Missing stamps: the decoder's estimate, else straight on from the
        // previous frame.
        if (m_audioFrame->pts == AV_NOPTS_VALUE)
            m_audioFrame->pts = m_audioFrame->best_effort_timestamp;
        if (m_audioFrame->pts == AV_NOPTS_VALUE && m_nextAudioPts != INT64_MIN)
            m_audioFrame->pts = m_nextAudioPts;
        if (m_audioFrame->pts == AV_NOPTS_VALUE)
            m_audioFrame->pts = 0;
        int rate = m_audioFrame->sample_rate;
        // Length of this frame in stream units: 1024 samples at 48000 Hz with a time base of
        // 1/90000 are 1920 ticks, so a frame at 9000 predicts 10920 for the next.
        if (rate > 0 && m_audioNum > 0)
            m_nextAudioPts = m_audioFrame->pts + av_rescale_q(m_audioFrame->nb_samples, AVRational{1, rate},
                                                              AVRational{m_audioNum, m_audioDen});
        // m_audioFrame is reused and unreferenced right after the call, so a receiver must copy or
        // reference what it keeps.
        receiver->OnAudioFrame(m_audioFrame);
        av_frame_unref(m_audioFrame);
    }
}

// True means reading can go on, not that something was delivered: packets of other streams are
// dropped and still return true.
bool CFFmpegDecoder::ReadPacket(CAVReceiver* receiver)
{
    if (!m_opened || m_videoCtx == nullptr)
        return false;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr)
        return false;
    // The end of the file and a read error are both negative and both end the reading.
    int result = av_read_frame(m_format, packet);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof(text));
        DebugTrace("ffmpegdecode: read ended: %s\n", text);
        av_packet_free(&packet);
        return false;
    }
    if (packet->stream_index == m_videoIndex) {
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = packet->dts;
        // The packet is freed before this method returns, so the receiver needs its own copy or
        // reference.
        receiver->OnVideoPacket(packet);
    } else if (packet->stream_index == m_audioIndex && m_audioCtx != nullptr &&
               (packet->size > 0 || packet->pts != AV_NOPTS_VALUE)) {
        DecodeAudio(packet, receiver);
    }
    av_packet_free(&packet);
    return true;
}

int CFFmpegDecoder::DecodeVideo(const uint8_t* data, int length, int64_t pts, int64_t dts, CPicturePacer* pacer)
{
    if (m_videoCtx == nullptr || m_videoPacket == nullptr || length < 0)
        return 0;
    AVPacket* packet = nullptr; // null: drain
    if (data != nullptr) {
        // An unowned packet: the decoder copies it into a padded buffer.
        // Its stamps give the decoder what it needs to stamp the pictures.
        m_videoPacket->data = const_cast<uint8_t*>(data);
        m_videoPacket->size = length;
        m_videoPacket->pts = pts;
        m_videoPacket->dts = dts;
        packet = m_videoPacket;
    }
    int shown = 0;
    for (;;) {
        // Errors other than EAGAIN leave the loop too; pictures already finished are still
        // collected below.
        int sent = avcodec_send_packet(m_videoCtx, packet);
        if (sent != AVERROR(EAGAIN))
            break;
        // The decoder's output is full: its pictures first, then the same
        // packet again (dropping it would damage every picture after it).
        bool received = false;
        shown += ReceivePictures(pacer, &received);
        if (!received)
            break; // nothing came out: it would only refuse again
    }
    // Clears the borrowed data pointer and the stamps; the caller's bytes are not freed, as the
    // packet has no buffer reference.
    if (packet != nullptr)
        av_packet_unref(m_videoPacket);
    bool received = false;
    shown += ReceivePictures(pacer, &received);
    return shown;
}

// Sets received even for pictures the pacer refuses, because DecodeVideo asks whether the decoder
// made room, not whether anything was shown.
int CFFmpegDecoder::ReceivePictures(CPicturePacer* pacer, bool* received)
{
    int shown = 0;
    while (avcodec_receive_frame(m_videoCtx, m_videoFrame) == 0) {
        *received = true;
        // The decoder's own stamp of this picture: with reordered frames no
        // packet's stamp belongs to the picture that comes out with it.
        int64_t pts = m_videoFrame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = m_videoFrame->pts;
        // With no stamp at all, the picture repeats the previous one's, or 0 at the start of the
        // file.
        if (pts == AV_NOPTS_VALUE)
            pts = m_lastPicturePts;
        m_lastPicturePts = pts;
        // Any layout the decoder gives, converted (only once the pacer
        // wants the picture) when the YUV object does not take it.
        YUVFrame record;
        if ((pacer == nullptr || pacer->BeforePicture(pts)) && m_converter.Describe(m_videoFrame, 1, &record)) {
            // The record may point straight into m_videoFrame, so OnFrame has to finish before the
            // unref below.
            OnFrame(&record);
            ++shown;
            if (pacer != nullptr)
                pacer->AfterPicture(pts);
        }
        av_frame_unref(m_videoFrame);
    }
    return shown;
}

void CFFmpegDecoder::OnFrame(const YUVFrame* frame)
{
    CRenderObject* object = m_renderObject.load();
    if (object == nullptr)
        object = new CYUVDIB(0);
    // The frame goes in before the object is published, so Draw cannot meet a new object without a
    // picture.
    object->SetFrame(frame);
    m_renderObject.store(object);
    // Raised last: raised before SetFrame, a Draw in between could clear it while uploading the
    // old picture, and the new one would wait for the next frame.
    m_uploadPending = true;
}

int CFFmpegDecoder::Draw(const CTQRect& rect, int orientation, const CSurfDrawState* ds, const float* matrix,
                         const CDrawOptions* options)
{
    CRenderObject* object = m_renderObject.load();
    if (object == nullptr)
        return 0;
    // The flag is cleared before the upload, so a frame arriving meanwhile raises it again for the
    // next Draw. Several frames between two Draws cost one upload.
    if (m_uploadPending.exchange(false))
        object->UpdateGL();
    return object->DrawCropped(rect, orientation, ds, matrix, options);
}

// With a time base of 1/90000, pts 180000 is 2.0 seconds. Returns 0 without a video stream or a
// usable denominator.
double CFFmpegDecoder::VideoPTSToSeconds(int64_t pts) const
{
    if (m_videoCtx == nullptr || m_videoDen <= 0)
        return 0;
    return double(pts) * m_videoNum / m_videoDen;
}

double CFFmpegDecoder::AudioPTSToSeconds(int64_t pts) const
{
    if (m_audioCtx == nullptr || m_audioDen <= 0)
        return 0;
    return double(pts) * m_audioNum / m_audioDen;
}

// The inverse of AudioPTSToSeconds, cut toward zero: 2.0 seconds at 1/48000 give 96000. It divides
// by the numerator, so that is the one tested.
int64_t CFFmpegDecoder::SecondsToAudioPTS(double seconds) const
{
    if (m_audioCtx == nullptr || m_audioNum <= 0)
        return 0;
    return static_cast<int64_t>(seconds * m_audioDen / m_audioNum);
}

// Goes through seconds because the streams may count in different units: video 180000 at 1/90000
// becomes audio 96000 at 1/48000. If either stream is missing, the result is 0.
int64_t CFFmpegDecoder::VideoPTSToAudioPTS(int64_t pts) const
{
    return SecondsToAudioPTS(VideoPTSToSeconds(pts));
}

int CFFmpegDecoder::GetDuration() const
{
    auto seconds = [this](int index) -> int {
        if (m_format == nullptr || index < 0)
            return 0;
        AVStream* s = m_format->streams[index];
        // Adding 0.5 before the cast rounds to the nearest second: 1130000 ticks at 1/90000 are
        // about 12.56 and give 13.
        if (s->duration != AV_NOPTS_VALUE && s->time_base.den > 0)
            return static_cast<int>(double(s->duration) * s->time_base.num / s->time_base.den + 0.5);
        // The container's duration is in AV_TIME_BASE units, microseconds, not in the stream's.
        if (m_format->duration != AV_NOPTS_VALUE)
            return static_cast<int>(double(m_format->duration) / AV_TIME_BASE + 0.5);
        return 0;
    };
    if (m_audioCtx != nullptr)
        return seconds(m_audioIndex);
    if (m_videoCtx != nullptr)
        return seconds(m_videoIndex);
    return 0;
}

// Holds until the next Open, which overwrites the base of each stream it opens.
void CFFmpegDecoder::SetTimeBases(int videoNum, int videoDen, int audioNum, int audioDen)
{
    m_videoNum = videoNum;
    m_videoDen = videoDen;
    m_audioNum = audioNum;
    m_audioDen = audioDen;
}
