// The local camera in the shell: the latest captured frame shared between
// the capture thread and the frame drawing, the preview that shows it in
// the bottom-left corner of the window, the stream server's camera hooks
// and the handler of the preview's place (20161).
//
// Threads: the capture thread ("CameraCapture") converts each YUY2 frame
// into the frame buffer's planes under the buffer's lock and hands the same
// planes to the stream server's encoder; the main thread makes, feeds and
// deletes the preview while it draws a frame, taking the planes under that
// lock (the preview's render object copies them). The preview is therefore
// never touched by the capture thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tq_media/media/camera_capture.h"
#include "tq_surf/surf.h"

class CDispatchTarget;
class CTQMSG;
class CYUVDIB;
struct StreamServerHooks;

// The camera sizes the viewer offers: at most this many, between these
// sizes.
constexpr int kCameraSizesMax = 32;
constexpr int kCameraMinWidth = 160;
constexpr int kCameraMinHeight = 120;
constexpr int kCameraMaxWidth = 640;
constexpr int kCameraMaxHeight = 480;

// Where the preview of a frameWidth x frameHeight camera goes on a root
// rootHeight high: previewWidth wide, as high as the picture's aspect
// makes it, `margin` from the left and bottom edges. Worked in 64 bits
// (the width and margin come from the controller as they are); a frame
// width of 0 gives a height of 0; results beyond the int range saturate.
CDXYRect CameraPreviewRect(int frameWidth, int frameHeight, uint32_t previewWidth, uint32_t margin, int rootHeight);

class CCameraRenderer;

// The latest camera frame as planes (Y, then the plane of each pixel
// pair's fourth byte, then that of its second byte: what the VP8 encoder
// takes).
class CCameraFrameBuffer {
public:
    // Capture thread: the frame converted, or null for a size the planes
    // cannot take. The frame stays valid until the next Convert (only the
    // capture thread writes the planes).
    const CameraFrame* Convert(const uint8_t* yuy2, int width, int height);
    // Any thread: no frame until the next Convert.
    void Clear();
    // The latest frame's size; false when none came since the last Clear.
    bool GetSize(int* width, int* height);
    // Main thread: hands the latest frame to the preview when it came
    // after the last hand-over; true then.
    bool HandTo(CCameraRenderer* preview);

private:
    std::mutex m_lock; // guards everything below
    CCameraFramePlanes m_planes;
    const CameraFrame* m_frame = nullptr;
    bool m_newFrame = false;
};

// The preview: not linked into the tree; the frame drawing draws it over
// the tree (main thread only).
class CCameraRenderer : public CSurf {
public:
    CCameraRenderer(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1);
    ~CCameraRenderer() override;

    // The frame's planes go to the render object (made at the first frame),
    // which copies them; the next draw uploads them.
    void SetFrame(const CameraFrame* frame);
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // The frame, at the size of the layout-0 rectangle.
    int GetPaintArea(int layout, CDXYRect* area) override;

    CRenderObject* GetRenderObject() override;
    // The camera size the preview was laid out for.
    int GetFrameWidth() const { return m_frameWidth; }
    int GetFrameHeight() const { return m_frameHeight; }
    void SetFrameSize(int width, int height)
    {
        m_frameWidth = width;
        m_frameHeight = height;
    }

private:
    CYUVDIB* m_dib = nullptr;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    bool m_newFrame = false;
};

// The camera state the main window keeps.
struct CCameraState {
    std::mutex lock; // start, stop and the size table
    CameraSizeRecord sizes[kCameraSizesMax] = {};
    int count = 0;
    std::atomic<uint32_t> previewWidth{0};
    std::atomic<uint32_t> previewMargin{0};
    CCameraFrameBuffer frames;
};

// The stream server's camera: the enumerated sizes, a VP8 encoder whose
// packets go out through the server, and the main window's start and
// stop. Each does nothing while no main window exists.
void InstallCameraHooks(StreamServerHooks& hooks);

// 20161: u32 preview width, u32 margin.
void HandleCameraPreview(CDispatchTarget& wnd, CTQMSG* msg, int items);
