// Local camera capture: the camera's sizes, one capture at a time on the
// "CameraCapture" thread, and the YUY2 frames it hands to the caller.
//
// Where frames come from is a setting: the first V4L2 camera (or a named
// device), a generated test pattern, or a raw YUYV file played in a loop.
// Tests and machines without a camera use the last two; the environment
// variable KESTREL_CAMERA_SOURCE gives the setting when the program has not
// set one (see ParseCameraSource for its form).
//
// Frames: YUY2 (bytes Y0 U Y1 V per pixel pair), rows packed, width x
// height as listed. Before each frame the frame-due callback is asked; a
// live frame's time is its capture time, so the frame is handed to the
// frame callback at once either way (the answer only counts in the
// statistics). CCameraFramePlanes turns a frame into the planar CameraFrame
// the VP8 encoder takes.
//
// Threads: ListCameraSizes, StartCameraCapture and StopCameraCapture from
// any one thread at a time (not from the callbacks); the callbacks run on
// "CameraCapture" and never after StopCameraCapture has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tq_media/media/vpx_encoder.h"

// One camera size (16 bytes): the capability index a capture starts with,
// a word not used, width and height.
struct CameraSizeRecord {
    int32_t index = 0;
    int32_t reserved = 0;
    int32_t width = 0;
    int32_t height = 0;
};
static_assert(sizeof(CameraSizeRecord) == 16, "the camera-size record is 16 bytes");

using CameraFrameDueProc = bool (*)(void* user);
// (user, YUY2 data, width, height, value 0) -> 1 when the frame was handed on.
using CameraFrameProc = int (*)(void* user, const uint8_t* yuy2, int width, int height, uint32_t value);

struct CameraSourceSetting {
    enum class Kind { kDevice, kPattern, kRawFile };
    Kind kind = Kind::kDevice;
    std::string path; // device (empty: the first camera) or raw file
    int width = 640;  // pattern and raw file
    int height = 480;
    int fps = 30; // pattern and raw file, 1..120
};

constexpr char kCameraSourceVariable[] = "KESTREL_CAMERA_SOURCE";
constexpr int kCameraMaxSide = 8192;

// "device", "device:PATH", "pattern", "pattern:WxH", "pattern:WxH@FPS",
// "file:WxH:PATH", "file:WxH@FPS:PATH". Sizes even, 2..8192; false with a
// reason on anything else.
bool ParseCameraSource(const std::string& text, CameraSourceSetting* setting, std::string* error);
void SetCameraSource(const CameraSourceSetting& setting);
CameraSourceSetting GetCameraSource();

// Sizes of the camera between the minimum and the maximum (inclusive), each
// size once, at most maxCount; 0 without a camera.
int ListCameraSizes(CameraSizeRecord* out, int maxCount, int minWidth, int minHeight, int maxWidth, int maxHeight);
// 1 when the capture runs; 0 when one already runs (nothing changes), or
// when the source cannot start (GetCameraError says why).
int StartCameraCapture(int index, void* user, CameraFrameDueProc frameDue, CameraFrameProc frame);
void StopCameraCapture();
bool IsCameraCaptureRunning();
// Why the last listing or start found no camera or failed; empty otherwise.
std::string GetCameraError();

struct CameraCaptureStats {
    uint64_t frames = 0;  // handed to the frame callback
    uint64_t due = 0;     // of them, the frame-due callback wanted
    uint64_t skipped = 0; // slots of the synthetic source's rate missed
};
// The running (or last) capture's counts.
CameraCaptureStats GetCameraCaptureStats();

// When a synthetic source makes its frames: slot n at start + n / fps
// (64-bit microseconds, so the rate never drifts). A frame made late fills
// the slot current at that time and the slots between are skipped, never
// made up in a burst: frames made plus slots skipped = slots passed.
class CFrameSchedule {
public:
    CFrameSchedule(int fps, int64_t startUs);
    int64_t NextDueUs() const { return DueUs(m_next); }
    int64_t DueUs(int64_t frame) const { return m_start + frame * 1000000 / m_fps; }
    // The frame due at NextDueUs() was made at nowUs; returns the slots
    // skipped.
    int64_t Advance(int64_t nowUs);
    int64_t GetMade() const { return m_made; }
    int64_t GetSkipped() const { return m_skipped; }

private:
    int64_t m_fps;
    int64_t m_start;
    int64_t m_next = 0;
    int64_t m_made = 0;
    int64_t m_skipped = 0;
};

// The test pattern: eight vertical bars of 75 % colour (white, yellow,
// cyan, green, magenta, red, blue, black; studio-range BT.601 values) in
// YUY2. Chroma of a pixel pair is that of its left pixel's bar.
void DrawCameraTestPattern(uint8_t* yuy2, int width, int height);
struct YUVColor {
    uint8_t y, u, v;
};
extern const YUVColor kCameraPatternBars[8];

// YUY2 to planar 4:2:0: rows in pairs; the first row of a pair gives its
// Y values and, per pixel pair, the fourth byte (V) to `fourth` and the
// second byte (U) to `second`; the second row gives Y only. Width even.
void ConvertYUY2ToPlanar(const uint8_t* yuy2, int width, int height, uint8_t* y, uint8_t* fourth, uint8_t* second);

// Planes for one camera size, refilled at every frame: Y, then the plane of
// the fourth bytes, then that of the second bytes (the order the encoder's
// receiver expects). A new size re-allocates them.
class CCameraFramePlanes {
public:
    // Null for a size that is not even or is out of range.
    const CameraFrame* Convert(const uint8_t* yuy2, int width, int height);

private:
    std::vector<uint8_t> m_planes[3];
    CameraFrame m_frame;
};
