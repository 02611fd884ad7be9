/*
 * Runs one camera capture at a time: a thread waits on a frame source and hands its YUYV frames to
 * the caller's callback. The source is a device, a drawn bar pattern or a raw file played in a
 * loop; the last two share a base class that paces them with a CFrameSchedule. The setting, given
 * by SetCameraSource or else read once from the environment, decides which source is opened, and
 * ListCameraSizes supplies the index StartCameraCapture expects for it. Setting, run and error
 * text each have their own lock, and the run lock is the outer one where they nest. Starter and
 * thread share the run by reference count, so either may let go first.
 */
#include "tq_media/media/camera_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/camera/v4l2_camera.h"
#include "platform/os/thread.h"
#include "tq_core/util/tqtrace.h"

const YUVColor kCameraPatternBars[8] = {
    {180, 128, 128}, // white
    {162, 44, 142},  // yellow
    {131, 156, 44},  // cyan
    {112, 72, 58},   // green
    {84, 184, 198},  // magenta
    {65, 100, 212},  // red
    {35, 212, 114},  // blue
    {16, 128, 128},  // black
};

namespace {

// A capture thread that does not end within this (a driver stuck in a
// call) is left to end on its own: it owns what it uses.
constexpr uint32_t kStopLimitMs = 5000;
// The longest the thread waits for a frame before it looks at its stop flag.
constexpr int kFrameWaitMs = 500;

bool ValidSize(int width, int height)
{
    // Both sides must be even because two neighbouring pixels share one U and V in YUYV, and the
    // planar conversion takes rows in pairs as well.
    return width >= 2 && height >= 2 && width <= kCameraMaxSide && height <= kCameraMaxSide && width % 2 == 0 &&
           height % 2 == 0;
}

size_t FrameBytes(int width, int height)
{
    // Two bytes a pixel, so 640x480 needs 614400 bytes. Each side is widened before the
    // multiplication, which keeps it out of int arithmetic.
    return size_t(width) * size_t(height) * 2;
}

int64_t NowUs()
{
    // The steady clock keeps the frame schedule unaffected when the system time is changed.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Guards g_error alone and is held only for a copy, so SetError may be called with the run lock
// held.
std::mutex g_errorLock;
std::string g_error;

void SetError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_errorLock);
    g_error = text;
}

// ---- sources ----

enum class Next { kFrame, kNone, kError };

// What the capture thread draws its frames from. Wait runs on that thread, while Wake and Skipped
// are called from others during a run. The constructors set width and height before the thread
// starts, and they do not change afterwards.
class CCameraSource {
public:
    virtual ~CCameraSource() = default;
    virtual Next Wait(int ms, const uint8_t** data) = 0;
    virtual void Wake() = 0;
    virtual int64_t Skipped() const { return 0; }
    int width = 0;
    int height = 0;
};

class CDeviceSource : public CCameraSource {
public:
    explicit CDeviceSource(std::unique_ptr<platform::CameraDevice> device) : m_device(std::move(device))
    {
        width = m_device->GetWidth();
        height = m_device->GetHeight();
    }
    Next Wait(int ms, const uint8_t** data) override
    {
        switch (m_device->WaitFrame(ms, data)) {
        case platform::CameraDevice::Wait::kFrame:
            return Next::kFrame;
        case platform::CameraDevice::Wait::kError:
            return Next::kError;
        // Whatever is neither a frame nor an error becomes kNone, on which the capture thread
        // simply checks its stop flag and waits again.
        default:
            return Next::kNone;
        }
    }
    void Wake() override { m_device->Wake(); }

private:
    std::unique_ptr<platform::CameraDevice> m_device;
};

// A source that makes frames itself at a steady rate.
class CSyntheticSource : public CCameraSource {
public:
    CSyntheticSource(int w, int h, int fps) : m_schedule(fps, NowUs())
    {
        width = w;
        height = h;
    }
    Next Wait(int ms, const uint8_t** data) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        int64_t now = NowUs();
        int64_t due = m_schedule.NextDueUs();
        // The wait ends at the next slot or after ms, whichever is earlier. At 1 frame a second
        // with ms 500, a call may return kNone before the slot is due, and a later call delivers
        // the frame.
        int64_t until = std::min(due, now + int64_t(ms) * 1000);
        if (now < until) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(until - now);
            // The flag is tested before sleeping, so a Wake that came before this call is not
            // lost.
            m_wake.wait_until(lock, deadline, [&] { return m_woken; });
        }
        // One Wake ends one Wait: the flag is cleared here, and the following call waits normally
        // again.
        if (m_woken) {
            m_woken = false;
            return Next::kNone;
        }
        now = NowUs();
        if (now < due)
            return Next::kNone;
        // The slot is used up before the frame is made, so a slow Produce shows as skipped slots
        // on the next call and does not shift the schedule.
        m_schedule.Advance(now);
        // Produce may read from disk; without the lock held, Wake and Skipped need not wait for
        // it.
        lock.unlock();
        return Produce(data) ? Next::kFrame : Next::kError;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_woken = true;
        m_wake.notify_all();
    }
    int64_t Skipped() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_schedule.GetSkipped();
    }

protected:
    // Called on the waiting thread without the lock. Both implementations point data at their own
    // frame buffer, which the next call may overwrite.
    virtual bool Produce(const uint8_t** data) = 0;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_woken = false;
    CFrameSchedule m_schedule;
};

class CPatternSource : public CSyntheticSource {
public:
    CPatternSource(int w, int h, int fps) : CSyntheticSource(w, h, fps), m_frame(FrameBytes(w, h))
    {
        // The picture never changes, so it is drawn once here and Produce hands out the same
        // buffer each time.
        DrawCameraTestPattern(m_frame.data(), w, h);
    }

protected:
    bool Produce(const uint8_t** data) override
    {
        *data = m_frame.data();
        return true;
    }

private:
    std::vector<uint8_t> m_frame;
};

// The number of whole frames in a raw file; 0 with a reason when the file
// cannot be read or is not a whole number of frames.
uint64_t CountRawFrames(const std::string& path, int width, int height, std::string* error)
{
    // Opened at its end, so that the read position is the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "camera file " + path + ": cannot be read";
        return 0;
    }
    uint64_t size = uint64_t(in.tellg());
    uint64_t frame = FrameBytes(width, height);
    // An empty file needs its own test, since 0 divides evenly too. At 640x480 a file of 1228800
    // bytes passes as 2 frames, and one byte more is refused.
    if (size == 0 || size % frame != 0) {
        *error = "camera file " + path + ": " + std::to_string(size) + " bytes is not a whole number of " +
                 std::to_string(width) + "x" + std::to_string(height) + " YUYV frames (" + std::to_string(frame) +
                 " bytes each)";
        return 0;
    }
    return size / frame;
}

class CRawFileSource : public CSyntheticSource {
public:
    CRawFileSource(const std::string& path, int w, int h, int fps)
        : CSyntheticSource(w, h, fps), m_in(path, std::ios::binary), m_frame(FrameBytes(w, h))
    {}
    // To be asked after construction: a failed open shows only here, and StartCameraCapture checks
    // it before it starts the thread.
    bool IsOpen() const { return bool(m_in); }

protected:
    bool Produce(const uint8_t** data) override
    {
        // Played in a loop: at the end the file starts over.
        for (int attempt = 0; attempt < 2; attempt++) {
            m_in.read(reinterpret_cast<char*>(m_frame.data()), std::streamsize(m_frame.size()));
            // A short read, at the end or in a file cut down since it was counted, is thrown away
            // whole, and the second attempt reads from the start. If that is short as well, the
            // file no longer holds one frame and the source reports an error.
            if (m_in.gcount() == std::streamsize(m_frame.size())) {
                *data = m_frame.data();
                return true;
            }
            // The short read has set the stream's fail state, in which seekg would do nothing, so
            // it is cleared first.
            m_in.clear();
            m_in.seekg(0);
        }
        DebugTraceError("camera_capture: the camera file can no longer be read\n");
        return false;
    }

private:
    std::ifstream m_in;
    std::vector<uint8_t> m_frame;
};

// ---- the setting ----

std::mutex g_settingLock;
// Becomes true with the first SetCameraSource or GetCameraSource; from then on the environment
// variable is not read again.
bool g_settingSet = false;
CameraSourceSetting g_setting;

// The sizes of the configured source, in capability-index order; the
// device path found on the way for a device source.
std::vector<platform::CameraMode> SourceModes(const CameraSourceSetting& s, std::string* device, std::string* error)
{
    // An empty result means failure, with the reason in error. Pattern and file offer exactly one
    // size, so their only valid index is 0, and device stays untouched for them.
    switch (s.kind) {
    case CameraSourceSetting::Kind::kPattern:
        return {{s.width, s.height}};
    case CameraSourceSetting::Kind::kRawFile:
        if (CountRawFrames(s.path, s.width, s.height, error) == 0)
            return {};
        return {{s.width, s.height}};
    case CameraSourceSetting::Kind::kDevice:
        break;
    }
    *device = s.path.empty() ? platform::FindFirstCamera() : s.path;
    if (device->empty()) {
        *error = "no camera";
        return {};
    }
    std::vector<platform::CameraMode> modes = platform::ListCameraModes(*device);
    if (modes.empty())
        *error = *device + " offers no YUYV sizes";
    return modes;
}

// ---- the running capture ----

struct CaptureRun {
    // The state shared by the starter and the capture thread. Source, user and callbacks are
    // filled in before the thread starts and only read afterwards; what changes during the run is
    // atomic or behind the source's own lock.
    std::unique_ptr<CCameraSource> source;
    std::atomic<bool> stop{false};
    void* user = nullptr;
    CameraFrameDueProc frameDue = nullptr;
    CameraFrameProc frame = nullptr;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> due{0};
};

// Guards g_run, g_thread and g_lastStats. The capture thread never takes it, so a stop can hold it
// while waiting for that thread.
std::mutex g_runLock;
std::shared_ptr<CaptureRun> g_run;
std::unique_ptr<platform::Thread> g_thread;
CameraCaptureStats g_lastStats;

uint32_t CaptureThread(void* param)
{
    // The thread holds its own reference: a stop that gives up waiting
    // frees nothing this thread still uses.
    std::unique_ptr<std::shared_ptr<CaptureRun>> owned(static_cast<std::shared_ptr<CaptureRun>*>(param));
    CaptureRun& run = **owned;
    while (!run.stop.load()) {
        const uint8_t* data = nullptr;
        Next n = run.source->Wait(kFrameWaitMs, &data);
        // Checked again after the wait, so a frame that arrives together with the stop request is
        // not handed on.
        if (run.stop.load())
            break;
        if (n == Next::kError) {
            DebugTraceError("camera_capture: the camera stopped delivering frames\n");
            // Only the thread ends here. g_run stays set, so the capture counts as running, and a
            // new start is refused, until StopCameraCapture is called.
            break;
        }
        if (n != Next::kFrame)
            continue;
        // The answer feeds the due count only: the frame goes to the callback either way. Without
        // a frameDue callback each frame counts as due.
        if (run.frameDue == nullptr || run.frameDue(run.user))
            run.due++;
        run.frame(run.user, data, run.source->width, run.source->height, 0);
        run.frames++;
    }
    return 0;
}

CameraCaptureStats StatsOf(const CaptureRun& run)
{
    CameraCaptureStats s;
    s.frames = run.frames.load();
    s.due = run.due.load();
    s.skipped = uint64_t(run.source->Skipped());
    return s;
}

} // namespace

// ---- schedule, pattern, conversion ----

CFrameSchedule::CFrameSchedule(int fps, int64_t startUs) : m_fps(std::clamp(fps, 1, 120)), m_start(startUs)
{}

int64_t CFrameSchedule::Advance(int64_t nowUs)
{
    // The slot current at nowUs: the last one whose time has come.
    int64_t current = nowUs > m_start ? (nowUs - m_start) * m_fps / 1000000 : 0;
    // The division rounds down and can land one slot short. At 30 frames a second, 33333 us after
    // the start gives 999990 / 1000000 = 0; if DueUs puts slot 1 no later than that, slot 1 is the
    // current one.
    if (DueUs(current + 1) <= nowUs)
        current++;
    // Never goes back behind m_next, so a call made too early still uses up one slot and skipped
    // cannot turn negative.
    current = std::max(current, m_next);
    // With m_next 3 at 25 frames a second, a call 200000 us after the start finds slot 5 current
    // (slot 6 not yet due): slots 3 and 4 are skipped and m_next becomes 6.
    int64_t skipped = current - m_next;
    m_next = current + 1;
    m_made++;
    m_skipped += skipped;
    return skipped;
}

// The buffer must hold width * height * 2 bytes; for a size ValidSize refuses, it is left as it
// was.
void DrawCameraTestPattern(uint8_t* yuy2, int width, int height)
{
    if (!ValidSize(width, height))
        return;
    for (int y = 0; y < height; y++) {
        uint8_t* row = yuy2 + size_t(y) * size_t(width) * 2;
        for (int x = 0; x < width; x += 2) {
            // Maps the column to one of eight equal bars: at width 640, x = 80 gives 640 / 640 =
            // 1, the second bar. The last column gives 5112 / 640 = 7, so the index stays inside
            // the table.
            const YUVColor& left = kCameraPatternBars[int64_t(x) * 8 / width];
            const YUVColor& right = kCameraPatternBars[int64_t(x + 1) * 8 / width];
            uint8_t* p = row + size_t(x) * 2;
            p[0] = left.y;
            p[1] = left.u;
            p[2] = right.y;
            // Where a pixel pair straddles two bars, each pixel keeps its own luma, but U and V
            // both come from the left one.
            p[3] = left.v;
        }
    }
}

// Planes are written without row padding, chroma at half width and half height. Mind the parameter
// order: fourth, which receives V, stands before second, which receives U.
void ConvertYUY2ToPlanar(const uint8_t* yuy2, int width, int height, uint8_t* y, uint8_t* fourth, uint8_t* second)
{
    size_t w = size_t(width), half = w / 2;
    // Works on whole row pairs, so a last odd row would be left out; Convert refuses such heights
    // beforehand.
    for (int row = 0; row + 1 < height; row += 2) {
        const uint8_t* a = yuy2 + size_t(row) * w * 2;
        const uint8_t* b = a + w * 2;
        uint8_t* ya = y + size_t(row) * w;
        uint8_t* yb = ya + w;
        uint8_t* c4 = fourth + size_t(row / 2) * half;
        uint8_t* c2 = second + size_t(row / 2) * half;
        for (size_t i = 0; i < half; i++) {
            ya[2 * i] = a[4 * i];
            ya[2 * i + 1] = a[4 * i + 2];
            // Chroma is taken from the upper row of the pair alone, not averaged; the lower row
            // gives only its luma.
            c2[i] = a[4 * i + 1];
            c4[i] = a[4 * i + 3];
            yb[2 * i] = b[4 * i];
            yb[2 * i + 1] = b[4 * i + 2];
        }
    }
}

// The returned frame belongs to this object, and the next successful call overwrites it. Null
// input or a refused size returns null and leaves the previous picture intact.
const CameraFrame* CCameraFramePlanes::Convert(const uint8_t* yuy2, int width, int height)
{
    if (yuy2 == nullptr || !ValidSize(width, height))
        return nullptr;
    // Buffers are set up again only when the size changes. The plane pointers must follow, since
    // assign may move the storage.
    if (width != m_frame.width || height != m_frame.height) {
        size_t luma = size_t(width) * size_t(height);
        m_planes[0].assign(luma, 0);
        m_planes[1].assign(luma / 4, 0);
        m_planes[2].assign(luma / 4, 0);
        m_frame.width = width;
        m_frame.height = height;
        for (int i = 0; i < 3; i++)
            m_frame.planes[i] = m_planes[i].data();
    }
    ConvertYUY2ToPlanar(yuy2, width, height, m_planes[0].data(), m_planes[1].data(), m_planes[2].data());
    return &m_frame;
}

// ---- the setting ----

namespace {

bool ParseSize(const std::string& text, CameraSourceSetting* s, std::string* error)
{
    // WxH or WxH@FPS
    int w = 0, h = 0, fps = s->fps;
    char extra = 0;
    // The trailing %c catches leftovers: "640x480@30" fills 3 fields, while "640x480@30x" fills 4
    // and is refused.
    int n = std::sscanf(text.c_str(), "%dx%d@%d%c", &w, &h, &fps, &extra);
    if (n == 2) {
        // Two fields can also mean a bad tail, such as "640x480@". Scanned again without the rate,
        // that fills 3 fields and is refused, while plain "640x480" fills 2 and keeps the rate
        // already in the setting.
        n = std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra);
        if (n != 2) {
            *error = "camera source: \"" + text + "\" is no size (WxH or WxH@FPS)";
            return false;
        }
    } else if (n != 3) {
        *error = "camera source: \"" + text + "\" is no size (WxH or WxH@FPS)";
        return false;
    }
    if (!ValidSize(w, h)) {
        *error = "camera source: " + std::to_string(w) + "x" + std::to_string(h) +
                 " is no camera size (even, 2 to 8192 on each side)";
        return false;
    }
    if (fps < 1 || fps > 120) {
        *error = "camera source: " + std::to_string(fps) + " frames per second is outside 1 to 120";
        return false;
    }
    s->width = w;
    s->height = h;
    s->fps = fps;
    return true;
}

CameraSourceSetting SettingFromEnvironment()
{
    CameraSourceSetting s;
    const char* text = std::getenv(kCameraSourceVariable);
    if (text == nullptr || *text == 0)
        return s;
    std::string error;
    if (!ParseCameraSource(text, &s, &error)) {
        DebugTraceError("%s; the camera is used\n", error.c_str());
        // A value that does not parse is traced and the default setting takes its place; the
        // capture itself does not fail over it.
        return CameraSourceSetting();
    }
    return s;
}

} // namespace

bool ParseCameraSource(const std::string& text, CameraSourceSetting* setting, std::string* error)
{
    CameraSourceSetting s;
    std::string kind = text.substr(0, text.find(':'));
    std::string rest = kind.size() < text.size() ? text.substr(kind.size() + 1) : std::string();
    // Tells "device", which leaves the path empty and so takes the first camera found, from
    // "device:", which is an error.
    bool hasRest = kind.size() < text.size();
    if (kind == "device") {
        s.kind = CameraSourceSetting::Kind::kDevice;
        if (hasRest && rest.empty()) {
            *error = "camera source: \"device:\" names no device";
            return false;
        }
        s.path = rest;
    } else if (kind == "pattern") {
        s.kind = CameraSourceSetting::Kind::kPattern;
        if (hasRest && !ParseSize(rest, &s, error))
            return false;
    } else if (kind == "file") {
        s.kind = CameraSourceSetting::Kind::kRawFile;
        // Only the first colon separates size from path, so the path may contain more:
        // "file:640x480:/a:b" gives the path "/a:b".
        size_t colon = rest.find(':');
        if (colon == std::string::npos || colon + 1 == rest.size()) {
            *error = "camera source: \"file:\" needs a size and a path (file:WxH:PATH)";
            return false;
        }
        if (!ParseSize(rest.substr(0, colon), &s, error))
            return false;
        s.path = rest.substr(colon + 1);
    } else {
        *error = "camera source: \"" + text + "\" is none of device, pattern, file";
        return false;
    }
    *setting = s;
    return true;
}

// Nothing is validated here, and a running capture keeps the source it was started with. Indexes
// listed earlier belong to the previous setting, so sizes should be listed again.
void SetCameraSource(const CameraSourceSetting& setting)
{
    std::lock_guard<std::mutex> lock(g_settingLock);
    g_setting = setting;
    g_settingSet = true;
}

CameraSourceSetting GetCameraSource()
{
    std::lock_guard<std::mutex> lock(g_settingLock);
    if (!g_settingSet) {
        // Runs under g_settingLock, so nothing called from there may use SetCameraSource or
        // GetCameraSource.
        g_setting = SettingFromEnvironment();
        g_settingSet = true;
    }
    return g_setting;
}

std::string GetCameraError()
{
    std::lock_guard<std::mutex> lock(g_errorLock);
    return g_error;
}

// ---- sizes, start and stop ----

int ListCameraSizes(CameraSizeRecord* out, int maxCount, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    std::string device, error;
    std::vector<platform::CameraMode> modes = SourceModes(GetCameraSource(), &device, &error);
    // On success the text is empty, which clears an older error, even if the limits below then
    // filter out every size.
    SetError(error);
    int count = 0;
    for (size_t i = 0; i < modes.size() && count < maxCount; i++) {
        const platform::CameraMode& m = modes[i];
        if (m.width < minWidth || m.width > maxWidth || m.height < minHeight || m.height > maxHeight)
            continue;
        bool listed = false;
        for (int j = 0; j < count && !listed; j++)
            listed = out[j].width == m.width && out[j].height == m.height;
        // A size the device lists twice is reported once, under its first index.
        if (listed)
            continue;
        // The index is the position in the unfiltered list, as StartCameraCapture expects. With
        // modes 640x480 and 1280x720 and a minimum width of 1000, the one record carries index 1.
        out[count++] = CameraSizeRecord{int32_t(i), 0, m.width, m.height};
    }
    return count;
}

int StartCameraCapture(int index, void* user, CameraFrameDueProc frameDue, CameraFrameProc frame)
{
    std::lock_guard<std::mutex> lock(g_runLock);
    // A second start is refused without touching the error text.
    if (g_run)
        return 0;
    if (frame == nullptr) {
        SetError("no frame callback");
        return 0;
    }
    CameraSourceSetting setting = GetCameraSource();
    std::string device, error;
    // The modes are queried anew, so index is resolved against the source as it is now, not
    // against an earlier listing.
    std::vector<platform::CameraMode> modes = SourceModes(setting, &device, &error);
    if (modes.empty()) {
        SetError(error);
        return 0;
    }
    if (index < 0 || size_t(index) >= modes.size()) {
        SetError("the camera has no size " + std::to_string(index));
        return 0;
    }
    const platform::CameraMode& mode = modes[size_t(index)];

    auto run = std::make_shared<CaptureRun>();
    switch (setting.kind) {
    case CameraSourceSetting::Kind::kDevice: {
        std::unique_ptr<platform::CameraDevice> dev =
            platform::CameraDevice::Open(device, mode.width, mode.height, &error);
        if (!dev) {
            SetError(error);
            return 0;
        }
        run->source = std::make_unique<CDeviceSource>(std::move(dev));
        break;
    }
    case CameraSourceSetting::Kind::kPattern:
        run->source = std::make_unique<CPatternSource>(mode.width, mode.height, setting.fps);
        break;
    case CameraSourceSetting::Kind::kRawFile: {
        auto file = std::make_unique<CRawFileSource>(setting.path, mode.width, mode.height, setting.fps);
        if (!file->IsOpen()) {
            SetError("camera file " + setting.path + ": cannot be read");
            return 0;
        }
        run->source = std::move(file);
        break;
    }
    }
    run->user = user;
    run->frameDue = frameDue;
    run->frame = frame;

    // A thread parameter is a bare pointer, so the thread's reference travels in a heap-allocated
    // shared_ptr. CaptureThread takes ownership of it; if no thread starts, it is deleted below.
    auto* param = new std::shared_ptr<CaptureRun>(run);
    g_thread = platform::Thread::Start(CaptureThread, param, 0, "CameraCapture");
    if (!g_thread) {
        delete param;
        SetError("cannot start the capture thread");
        return 0;
    }
    // Set last, so each failure above leaves no capture registered and a later start is possible.
    g_run = run;
    SetError("");
    return 1;
}

void StopCameraCapture()
{
    // Held through the wait below, so other calls that take this lock may block for up to 5
    // seconds. The frame callbacks must not make such calls, or thread and stop would wait for
    // each other until the limit.
    std::lock_guard<std::mutex> lock(g_runLock);
    if (!g_run)
        return;
    // The flag has to be set before the wake: a thread woken first could find it still false and
    // go back to waiting for a frame.
    g_run->stop.store(true);
    g_run->source->Wake();
    if (!g_thread->WaitForEnd(kStopLimitMs))
        DebugTraceError("camera_capture: the capture thread did not end within %u ms; it is left to end\n",
                        kStopLimitMs);
    g_thread.reset();
    // Taken before the run is released, because the skipped count comes from its source.
    g_lastStats = StatsOf(*g_run);
    g_run.reset();
}

bool IsCameraCaptureRunning()
{
    std::lock_guard<std::mutex> lock(g_runLock);
    return g_run != nullptr;
}

CameraCaptureStats GetCameraCaptureStats()
{
    std::lock_guard<std::mutex> lock(g_runLock);
    // After a stop the totals of the last run remain readable until the next start.
    return g_run ? StatsOf(*g_run) : g_lastStats;
}
