// The main window's local camera: the size table, start and stop, the two
// capture callbacks and the preview drawn over the tree.
#include "kestrel_ts_opengl/camera_preview.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/sound/rtsp_server.h"
#include "tq_surf/surf_draw_state.h"

namespace {

// Capture thread: whether any video client wants a frame now.
bool IsCameraFrameDue(void*)
{
    CRTSPServer* server = GetStreamServer();
    return server != nullptr && server->IsFrameDue();
}

// Capture thread: 1 when the frame was handed on, 0 when the camera no
// longer runs.
int OnCameraSample(void* user, const uint8_t* yuy2, int width, int height, uint32_t value)
{
    const CameraFrame* frame = static_cast<CMainWnd*>(user)->OnCameraFrame(yuy2, width, height, value);
    if (frame == nullptr)
        return 0;
    if (CRTSPServer* server = GetStreamServer())
        server->OnCameraFrame(frame);
    return 1;
}

} // namespace

int CMainWnd::EnumerateCameras()
{
    std::lock_guard<std::mutex> guard(m_camera.lock);
    m_camera.count = ListCameraSizes(m_camera.sizes, kCameraSizesMax, kCameraMinWidth, kCameraMinHeight,
                                     kCameraMaxWidth, kCameraMaxHeight);
    if (m_camera.count == 0 && !GetCameraError().empty())
        DebugTrace("no camera: %s\n", GetCameraError().c_str());
    return m_camera.count;
}

void CMainWnd::GetCameraSize(int index, int* width, int* height)
{
    std::lock_guard<std::mutex> guard(m_camera.lock);
    const bool inside = index >= 0 && index < m_camera.count;
    *width = inside ? m_camera.sizes[index].width : 0;
    *height = inside ? m_camera.sizes[index].height : 0;
}

void CMainWnd::StartCamera(int index)
{
    std::lock_guard<std::mutex> guard(m_camera.lock);
    if (index < 0 || index >= m_camera.count)
        return;
    if (IsCameraCaptureRunning())
        return; // one capture at a time: the running one keeps its size
    // A new run shows none of the last run's frames.
    m_camera.frames.Clear();
    SetRootBits(ROOT_STATE_CAMERA);
    if (!StartCameraCapture(m_camera.sizes[index].index, this, IsCameraFrameDue, OnCameraSample)) {
        DebugTraceError("camera did not start: %s\n", GetCameraError().c_str());
        ClearRootBits(ROOT_STATE_CAMERA);
    }
}

void CMainWnd::StopCamera()
{
    std::lock_guard<std::mutex> guard(m_camera.lock);
    ClearRootBits(ROOT_STATE_CAMERA);
    StopCameraCapture();
    // A frame is drawn for the preview to go.
    SetRootBits(SURF_STATE_REDRAW);
}

const CameraFrame* CMainWnd::OnCameraFrame(const uint8_t* yuy2, int width, int height, uint32_t)
{
    if (!(GetState() & ROOT_STATE_CAMERA))
        return nullptr;
    const CameraFrame* frame = m_camera.frames.Convert(yuy2, width, height);
    // The next frame draws the preview again (DrawFrame marks it), not the
    // whole window.
    if (frame != nullptr && !(GetState() & SURF_STATE_DAMAGED)) {
        SetRootBits(SURF_STATE_DAMAGED);
        Wake();
    }
    return frame;
}

void CMainWnd::SetCameraPreview(uint32_t width, uint32_t margin)
{
    m_camera.previewWidth.store(width);
    m_camera.previewMargin.store(margin);
}

CCameraRenderer* CMainWnd::UpdateCameraPreview()
{
    const bool running = (GetState() & ROOT_STATE_CAMERA) != 0;
    int width = 0, height = 0;
    const bool haveFrame = running && m_camera.frames.GetSize(&width, &height);
    // Gone after the stop; laid out again for a new camera size.
    if (m_pCameraPreview != nullptr && (!running || (haveFrame && (width != m_pCameraPreview->GetFrameWidth() ||
                                                                   height != m_pCameraPreview->GetFrameHeight()))))
        DeleteCameraPreview();
    if (!haveFrame)
        return m_pCameraPreview;
    if (m_pCameraPreview == nullptr) {
        const uint32_t pw = m_camera.previewWidth.load();
        const uint32_t margin = m_camera.previewMargin.load();
        // The window's bottom left corner, whatever the root's rectangle.
        const CDXYRect r0 = CameraPreviewRect(width, height, pw, margin, GetWindowArea(0).dy);
        const CDXYRect r1 = CameraPreviewRect(width, height, pw, margin, GetWindowArea(1).dy);
        m_pCameraPreview = new CCameraRenderer(this, r0, r1);
        m_pCameraPreview->SetFrameSize(width, height);
    }
    m_camera.frames.HandTo(m_pCameraPreview);
    return m_pCameraPreview;
}

void CMainWnd::DeleteCameraPreview()
{
    delete m_pCameraPreview;
    m_pCameraPreview = nullptr;
}
