#include "platform/camera/v4l2_camera.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

// Buffers asked of the driver: enough that a slow consumer does not stall
// the camera, few enough to keep the latency short.
constexpr uint32_t kBufferCount = 4;

int Ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

std::string Reason(const char* what, const std::string& path)
{
    return std::string(what) + " (" + path + "): " + std::strerror(errno);
}

bool CapturesVideo(int fd)
{
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0)
        return false;
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

bool HasYUYV(int fd)
{
    for (uint32_t i = 0;; i++) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0)
            return false;
        if (desc.pixelformat == V4L2_PIX_FMT_YUYV)
            return true;
    }
}

// Sizes offered for a driver that gives a range instead of a list.
constexpr CameraMode kCommonSizes[] = {{160, 120}, {176, 144}, {320, 240},  {352, 288},
                                       {640, 480}, {800, 600}, {1280, 720}, {1920, 1080}};

std::vector<CameraMode> ModesOf(int fd)
{
    std::vector<CameraMode> modes;
    for (uint32_t i = 0;; i++) {
        v4l2_frmsizeenum size{};
        size.index = i;
        size.pixel_format = V4L2_PIX_FMT_YUYV;
        if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0)
            break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            modes.push_back({int(size.discrete.width), int(size.discrete.height)});
            continue;
        }
        const v4l2_frmsize_stepwise& s = size.stepwise;
        uint32_t sw = std::max<uint32_t>(s.step_width, 1), sh = std::max<uint32_t>(s.step_height, 1);
        for (const CameraMode& m : kCommonSizes) {
            uint32_t w = uint32_t(m.width), h = uint32_t(m.height);
            if (w >= s.min_width && w <= s.max_width && h >= s.min_height && h <= s.max_height &&
                (w - s.min_width) % sw == 0 && (h - s.min_height) % sh == 0)
                modes.push_back(m);
        }
        break; // a range is the only entry
    }
    return modes;
}

// The number after "video" in a device name, or -1.
int VideoNumber(const char* name)
{
    if (std::strncmp(name, "video", 5) != 0 || name[5] == 0)
        return -1;
    char* end = nullptr;
    long n = std::strtol(name + 5, &end, 10);
    return (*end == 0 && n >= 0 && n < 1000000) ? int(n) : -1;
}

} // namespace

std::string FindFirstCamera(const char* dir)
{
    std::vector<int> numbers;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
            int n = VideoNumber(e->d_name);
            if (n >= 0)
                numbers.push_back(n);
        }
        closedir(d);
    }
    std::sort(numbers.begin(), numbers.end());
    for (int n : numbers) {
        std::string path = std::string(dir) + "/video" + std::to_string(n);
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        bool ok = CapturesVideo(fd) && HasYUYV(fd);
        close(fd);
        if (ok)
            return path;
    }
    return {};
}

std::vector<CameraMode> ListCameraModes(const std::string& path)
{
    if (path.empty())
        return {};
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<CameraMode> modes;
    if (CapturesVideo(fd))
        modes = ModesOf(fd);
    close(fd);
    return modes;
}

std::unique_ptr<CameraDevice> CameraDevice::Open(const std::string& path, int width, int height, std::string* error)
{
    std::unique_ptr<CameraDevice> dev(new CameraDevice());
    dev->m_fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (dev->m_fd < 0) {
        *error = Reason("cannot open the camera", path);
        return nullptr;
    }
    dev->m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (dev->m_wakeFd < 0) {
        *error = Reason("cannot make the capture's wake event", path);
        return nullptr;
    }
    if (!CapturesVideo(dev->m_fd)) {
        *error = path + " is no streaming video-capture device";
        return nullptr;
    }

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = uint32_t(width);
    fmt.fmt.pix.height = uint32_t(height);
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (Ioctl(dev->m_fd, VIDIOC_S_FMT, &fmt) < 0) {
        *error = Reason("the camera refuses YUYV", path);
        return nullptr;
    }
    // The driver may answer with something else than was asked: frames of
    // another format or size must never reach the consumer.
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || fmt.fmt.pix.width != uint32_t(width) ||
        fmt.fmt.pix.height != uint32_t(height)) {
        *error = path + ": the camera offers no YUYV " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    dev->m_width = width;
    dev->m_height = height;
    dev->m_bytesPerLine = std::max<uint32_t>(fmt.fmt.pix.bytesperline, uint32_t(width) * 2);

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(dev->m_fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) {
        *error = Reason("the camera gives no memory-mapped buffers", path);
        return nullptr;
    }
    for (uint32_t i = 0; i < req.count; i++) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (Ioctl(dev->m_fd, VIDIOC_QUERYBUF, &buf) < 0) {
            *error = Reason("cannot query a capture buffer", path);
            return nullptr;
        }
        void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, dev->m_fd, buf.m.offset);
        if (p == MAP_FAILED) {
            *error = Reason("cannot map a capture buffer", path);
            return nullptr;
        }
        dev->m_buffers.push_back({p, buf.length});
        if (Ioctl(dev->m_fd, VIDIOC_QBUF, &buf) < 0) {
            *error = Reason("cannot queue a capture buffer", path);
            return nullptr;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(dev->m_fd, VIDIOC_STREAMON, &type) < 0) {
        *error = Reason("the camera does not start streaming", path);
        return nullptr;
    }
    dev->m_streaming = true;
    return dev;
}

CameraDevice::~CameraDevice()
{
    if (m_streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Ioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Buffer& b : m_buffers)
        munmap(b.start, b.length);
    if (m_fd >= 0)
        close(m_fd);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

bool CameraDevice::Requeue()
{
    if (m_held < 0)
        return true;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = uint32_t(m_held);
    m_held = -1;
    return Ioctl(m_fd, VIDIOC_QBUF, &buf) == 0;
}

CameraDevice::Wait CameraDevice::WaitFrame(int ms, const uint8_t** data)
{
    if (!Requeue())
        return Wait::kError;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int n;
    do {
        n = poll(fds, 2, ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Wait::kError;
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        ssize_t r = read(m_wakeFd, &count, sizeof count);
        (void)r;
        return Wait::kWoken;
    }
    if (n == 0)
        return Wait::kTimeOut;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        return Wait::kError; // unplugged

    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(m_fd, VIDIOC_DQBUF, &buf) < 0)
        return errno == EAGAIN ? Wait::kTimeOut : Wait::kError;
    if (buf.index >= m_buffers.size())
        return Wait::kError;
    m_held = int(buf.index);
    const Buffer& b = m_buffers[buf.index];
    size_t row = size_t(m_width) * 2;
    size_t need = size_t(m_bytesPerLine) * size_t(m_height - 1) + row;
    // A short or damaged frame is dropped, never handed on half-filled.
    if ((buf.flags & V4L2_BUF_FLAG_ERROR) || buf.bytesused < need || b.length < need)
        return Wait::kTimeOut;
    const uint8_t* src = static_cast<const uint8_t*>(b.start);
    if (m_bytesPerLine == row) {
        *data = src;
        return Wait::kFrame;
    }
    m_packed.resize(row * size_t(m_height));
    for (int y = 0; y < m_height; y++)
        std::memcpy(m_packed.data() + row * size_t(y), src + size_t(m_bytesPerLine) * size_t(y), row);
    *data = m_packed.data();
    return Wait::kFrame;
}

void CameraDevice::Wake()
{
    uint64_t one = 1;
    ssize_t r = write(m_wakeFd, &one, sizeof one);
    (void)r;
}

} // namespace platform
