#include "kestrel_ts_opengl/camera_preview.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_media/media/vpx_encoder.h"
#include "tq_media/sound/rtsp_server.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

// The preview is the shell's own surf, outside the tree: an id the
// controller never gives.
constexpr uint32_t kPreviewSurfId = 0xFFFFFFFFu;

// The server's video encoder: our VP8 encoder, its packets sent through
// the server to every video client.
class CStreamVP8Encoder : public CStreamVideoEncoder, private CVideoPacketSink {
public:
    CStreamVP8Encoder(CRTSPServer& server, uint32_t kbps) : m_server(server), m_encoder(ClampKbps(kbps), this) {}

    int Encode(const void* frame) override { return m_encoder.Encode(static_cast<const CameraFrame*>(frame)); }
    void SetBitrate(uint32_t kbps) override { m_encoder.SetBitrate(ClampKbps(kbps)); }
    void RequestKeyFrame() override { m_encoder.RequestKeyFrame(); }

private:
    static int ClampKbps(uint32_t kbps) { return int(std::min<uint32_t>(kbps, INT_MAX)); }

    void SendVideoPacket(const uint8_t* packet, int length, uint32_t timestamp, int) override
    {
        if (length <= 0 || length > int(sizeof m_packet))
            return;
        // The server writes each client's own sequence number into the
        // packet (the RTP header's bytes 2-3), so it goes out of a copy.
        std::copy(packet, packet + length, m_packet);
        m_server.SendVideoPacket(m_packet, length, timestamp, kRtpSequenceOffset);
    }

    static constexpr int kRtpSequenceOffset = 2;
    CRTSPServer& m_server;
    CVideoEncoderVPX m_encoder;
    uint8_t m_packet[kVP8HeaderBytes + kVP8ChunkBytes] = {};
};

} // namespace

CDXYRect CameraPreviewRect(int frameWidth, int frameHeight, uint32_t previewWidth, uint32_t margin, int rootHeight)
{
    const int64_t pw = previewWidth;
    const int64_t m = margin;
    const int64_t ph = frameWidth > 0 && frameHeight > 0 ? int64_t(frameHeight) * pw / frameWidth : 0;
    return CDXYRect(ClampInt64ToInt(m), ClampInt64ToInt(int64_t(rootHeight) - ph - m), ClampInt64ToInt(pw),
                    ClampInt64ToInt(ph));
}

// ---- CCameraFrameBuffer ------------------------------------------------------

const CameraFrame* CCameraFrameBuffer::Convert(const uint8_t* yuy2, int width, int height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const CameraFrame* frame = m_planes.Convert(yuy2, width, height);
    if (frame == nullptr)
        return nullptr;
    m_frame = frame;
    m_newFrame = true;
    return frame;
}

void CCameraFrameBuffer::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_frame = nullptr;
    m_newFrame = false;
}

bool CCameraFrameBuffer::GetSize(int* width, int* height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_frame == nullptr)
        return false;
    *width = m_frame->width;
    *height = m_frame->height;
    return true;
}

bool CCameraFrameBuffer::HandTo(CCameraRenderer* preview)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_frame == nullptr || !m_newFrame)
        return false;
    preview->SetFrame(m_frame);
    m_newFrame = false;
    return true;
}

// ---- CCameraRenderer -----------------------------------------------------------

CCameraRenderer::CCameraRenderer(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, kPreviewSurfId, rect0, rect1, kSurfTypePlain)
{}

CCameraRenderer::~CCameraRenderer()
{
    if (m_dib == nullptr)
        return;
    // Its textures go on the main thread's next pass, with the context.
    if (CSurfRoot* root = GetSurfRoot())
        root->ReleaseRenderObjectLater(m_dib);
    else
        m_dib->Release();
    m_dib = nullptr;
}

CRenderObject* CCameraRenderer::GetRenderObject()
{
    return m_dib;
}

void CCameraRenderer::SetFrame(const CameraFrame* frame)
{
    if (frame == nullptr)
        return;
    if (m_dib == nullptr)
        m_dib = new CYUVDIB(0);
    // The U plane is the one of each pixel pair's second byte, V that of
    // its fourth.
    YUVFrame yuv;
    yuv.width = frame->width;
    yuv.height = frame->height;
    yuv.y = frame->planes[0];
    yuv.u = frame->planes[2];
    yuv.v = frame->planes[1];
    yuv.yStride = frame->width;
    yuv.uStride = frame->width / 2;
    yuv.vStride = frame->width / 2;
    // Cameras' YUY2 is BT.601 in limited range at every size (so is the
    // test pattern).
    yuv.matrix = kYUVMatrixBT601;
    yuv.range = kYUVRangeLimited;
    m_dib->SetFrame(&yuv);
    m_newFrame = true;
}

int CCameraRenderer::GetPaintArea(int, CDXYRect* area)
{
    *area = GetRect(0).GetSizeRect();
    return SURF_PAINT_AREA;
}

void CCameraRenderer::DrawContent(int alpha, CClipStack*, const float* matrix, CSurfDrawState* ds)
{
    UpdateMatrix(matrix, ds);
    if (m_dib == nullptr)
        return;
    if (m_newFrame) {
        m_dib->UpdateGL();
        m_newFrame = false;
    }
    const CDXYRect r = GetRect(0);
    CDrawOptions options;
    options.alpha = std::clamp(alpha, 0, 255);
    m_dib->DrawCropped(CTQRect(0, 0, r.dx, r.dy), kOrientUpright, ds, m_model, &options);
}

// ---- hooks and the message -------------------------------------------------------

void InstallCameraHooks(StreamServerHooks& hooks)
{
    hooks.cameraSizes = [] {
        std::vector<CameraSize> sizes;
        if (CMainWnd* wnd = GetMainWnd()) {
            const int count = wnd->EnumerateCameras();
            for (int i = 0; i < count; ++i) {
                int width = 0, height = 0;
                wnd->GetCameraSize(i, &width, &height);
                sizes.push_back(CameraSize{uint32_t(width), uint32_t(height)});
            }
        }
        return sizes;
    };
    hooks.makeVideoEncoder = [](CRTSPServer& server, uint32_t kbps) -> std::unique_ptr<CStreamVideoEncoder> {
        return std::make_unique<CStreamVP8Encoder>(server, kbps);
    };
    hooks.startCamera = [](uint32_t sizeIndex) {
        if (CMainWnd* wnd = GetMainWnd())
            wnd->StartCamera(sizeIndex > uint32_t(INT_MAX) ? -1 : int(sizeIndex));
    };
    hooks.stopCamera = [] {
        if (CMainWnd* wnd = GetMainWnd())
            wnd->StopCamera();
    };
}

void HandleCameraPreview(CDispatchTarget& wnd, CTQMSG* msg, int)
{
    const uint32_t width = msg->GetU32();
    const uint32_t margin = msg->GetU32();
    if (!msg->GetError())
        wnd.SetCameraPreview(width, margin);
}
