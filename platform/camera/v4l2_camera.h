// V4L2 video capture: the YUYV sizes of a camera and a memory-mapped
// stream of YUYV frames.
//
// A camera's "modes" are its YUYV frame sizes in the driver's enumeration
// order; a mode's position in that list is the index a capture starts with.
// Drivers that describe sizes as a range (stepwise or continuous) list the
// common sizes that lie in it.
//
// Threads: a CameraDevice belongs to the thread that reads its frames;
// Wake() may be called from any thread while the device exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct CameraMode {
    int width = 0;
    int height = 0;
};

// The path of the first video-capture device among dir/video0, video1, ...
// (in number order) that captures YUYV; empty when there is none.
std::string FindFirstCamera(const char* dir = "/dev");

// The YUYV modes of the device at `path`; empty when it cannot be opened or
// captures no YUYV.
std::vector<CameraMode> ListCameraModes(const std::string& path);

class CameraDevice {
public:
    // Opens `path`, sets YUYV at width x height, maps the driver's buffers
    // and starts streaming. Null with a reason in *error when any step fails
    // or the driver answers with another pixel format or size.
    static std::unique_ptr<CameraDevice> Open(const std::string& path, int width, int height, std::string* error);

    ~CameraDevice();
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

    enum class Wait { kFrame, kTimeOut, kWoken, kError };
    // Waits up to `ms` for the next frame or a Wake(). On kFrame, *data
    // holds width x height YUYV pixels (rows packed: the device's padding
    // is taken out) until the next call.
    Wait WaitFrame(int ms, const uint8_t** data);
    // Any thread: makes a WaitFrame in progress (or the next one) return
    // kWoken.
    void Wake();

private:
    CameraDevice() = default;
    bool Requeue();

    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    int m_fd = -1;
    int m_wakeFd = -1;
    int m_width = 0;
    int m_height = 0;
    uint32_t m_bytesPerLine = 0;
    bool m_streaming = false;
    std::vector<Buffer> m_buffers;
    int m_held = -1;               // the buffer handed out by WaitFrame
    std::vector<uint8_t> m_packed; // rows without the device's padding
};

} // namespace platform
