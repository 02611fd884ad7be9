#include "tq_surf/surf_audio_fft.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/gfx/gl.h"
#include "platform/os/socket.h"
#include "platform/os/wake.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqsocket.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/tqdc.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

constexpr size_t kThreadStack = 128000;
// 20185 kind that turns the row.
constexpr uint32_t kRotateKind = 1;
// Each extension grows at most this many bars a side.
constexpr int kMaxExtensionSteps = 30;
// LED rows of the bar image at most.
constexpr int kMaxLEDRows = 100;

std::atomic<bool> g_loopbackOnly{false};

CSurf* CreateFFT(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfAudioFFT(parent, id, rect0, rect1);
}

// The source is its host: a source that sends its levels from a port
// other than the one it takes subscriptions on is still the source.
bool SameHost(const TQSOCKADDR& a, const TQSOCKADDR& b)
{
    return std::memcmp(a.addr, b.addr, sizeof(a.addr)) == 0;
}

int Ring(int index)
{
    return ((index % CSurfAudioFFT::kFrames) + CSurfAudioFFT::kFrames) % CSurfAudioFFT::kFrames;
}

} // namespace

void SetSurfSpectrumLoopbackOnly(bool on)
{
    g_loopbackOnly.store(on);
}

void RegisterSurfAudioFFTTypes()
{
    RegisterSurfType(kSurfTypeAudioFFT, CreateFFT);
}

// ---- The receiver ---------------------------------------------------------------

// What the surf and its "FFT RX" thread share. The thread is the only
// writer of the history, the band count and the write index; the record
// reader writes the source. `lock` guards all four; the flags are atomic.
struct CSurfAudioFFT::Receiver {
    mutable std::mutex lock;
    int history[kFrames][kMaxBands] = {};
    int bandCount = 42;
    int writeIndex = 0;
    TQSOCKADDR source;

    std::atomic<bool> running{false};
    std::atomic<bool> resubscribe{false};
    std::atomic<uint32_t> subscriptions{0};
    std::atomic<uint32_t> passes{0};
    // One event descriptor, made with every spectrum surf on the thread that
    // builds the page: cheaper than the two sockets of a local pair.
    platform::WakeEvent wake;

    void Run();
    platform::Socket OpenAndSubscribe();
    void Subscribe(platform::Socket s);
    void Take(const uint8_t* data, long length);
};

platform::Socket CSurfAudioFFT::Receiver::OpenAndSubscribe()
{
    platform::Socket s = platform::OpenUdp();
    if (s == platform::kNoSocket)
        DebugTraceError("FFT RX: no UDP socket\n");
    Subscribe(s);
    return s;
}

void CSurfAudioFFT::Receiver::Subscribe(platform::Socket s)
{
    TQSOCKADDR to;
    {
        std::lock_guard<std::mutex> guard(lock);
        to = source;
    }
    if (s == platform::kNoSocket || to.family != platform::kFamilyIPv4 || to.port == 0)
        return;
    if (g_loopbackOnly.load() && to.addr[0] != 127)
        return;
    static const uint8_t kSubscription[kSubscriptionBytes] = {};
    if (platform::SendTo(s, kSubscription, sizeof(kSubscription), to) == long(sizeof(kSubscription)))
        ++subscriptions;
}

void CSurfAudioFFT::Receiver::Take(const uint8_t* data, long length)
{
    if (length < 3)
        return;
    // At most 64 bands are kept; the levels of those must all be there.
    const int bands = std::min<int>(data[1], kMaxBands);
    if (length < 2 + 4 * long(bands)) {
        DebugTraceError("FFT RX: packet of %ld bytes for %d bands\n", length, bands);
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    bandCount = bands;
    for (int i = 0; i < bands; ++i) {
        const uint8_t* p = data + 2 + 4 * i;
        const uint32_t level = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        history[writeIndex][i] = int(std::min<uint32_t>(level, kMaxLevel));
    }
    writeIndex = (writeIndex + 1) % kFrames;
}

void CSurfAudioFFT::Receiver::Run()
{
    resubscribe.store(false);
    // The clock is read before each subscription goes out, so that whoever
    // sees the datagram also sees the time it is counted from.
    uint32_t subscribed = TQGetTickCount();
    platform::Socket s = OpenAndSubscribe();
    wake.Drain();
    uint8_t packet[kMaxPacketBytes];
    while (running.load()) {
        ++passes;
        if (resubscribe.exchange(false)) {
            // A new record: a new socket, so that the source sees a new
            // subscriber.
            platform::Close(s);
            subscribed = TQGetTickCount();
            s = OpenAndSubscribe();
        }
        if (GetTickDelta(subscribed) > kResubscribeMs) {
            subscribed = TQGetTickCount();
            Subscribe(s);
        }
        const int ready = WaitForEitherSocket(s, wake.Fd(), kReceiveWaitMs);
        if (ready != s || s == platform::kNoSocket) {
            if (ready == wake.Fd())
                wake.Drain();
            continue;
        }
        TQSOCKADDR from;
        const long n = platform::RecvFrom(s, packet, sizeof(packet), &from);
        TQSOCKADDR expected;
        {
            std::lock_guard<std::mutex> guard(lock);
            expected = source;
        }
        // Only the source of the record feeds the bars.
        if (n > 0 && SameHost(from, expected))
            Take(packet, n);
    }
    platform::Close(s);
}

namespace {

uint32_t ReceiveThread(void* param)
{
    ThreadStartHook();
    // Set here rather than by the starter, which would wait for this thread
    // to run first (on the thread that builds the page, once a display).
    CTQThread::SetCallingPriority(TQ_PRIORITY_BELOW_NORMAL);
    auto* handle = static_cast<std::shared_ptr<CSurfAudioFFT::Receiver>*>(param);
    std::shared_ptr<CSurfAudioFFT::Receiver> receiver = std::move(*handle);
    delete handle;
    receiver->Run();
    return 0;
}

} // namespace

// ---- CSurfAudioFFT ---------------------------------------------------------------

CSurfAudioFFT::CSurfAudioFFT(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeAudioFFT), m_pReceiver(std::make_shared<Receiver>())
{}

CSurfAudioFFT::~CSurfAudioFFT()
{
    StopReceiver();
}

bool CSurfAudioFFT::IsReceiving()
{
    return m_thread.IsRunning();
}

int CSurfAudioFFT::GetBandCount() const
{
    std::lock_guard<std::mutex> guard(m_pReceiver->lock);
    return m_pReceiver->bandCount;
}

int CSurfAudioFFT::GetWriteIndex() const
{
    std::lock_guard<std::mutex> guard(m_pReceiver->lock);
    return m_pReceiver->writeIndex;
}

int CSurfAudioFFT::GetHistoryLevel(int frame, int band) const
{
    if (frame < 0 || frame >= kFrames || band < 0 || band >= kMaxBands)
        return 0;
    std::lock_guard<std::mutex> guard(m_pReceiver->lock);
    return m_pReceiver->history[frame][band];
}

uint32_t CSurfAudioFFT::GetSubscriptionCount() const
{
    return m_pReceiver->subscriptions.load();
}

uint32_t CSurfAudioFFT::GetReceivePasses() const
{
    return m_pReceiver->passes.load();
}

void CSurfAudioFFT::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    TQSOCKADDR source;
    msg->GetBytes(&source, int(sizeof(source)));
    // Lag and depth index the 64-frame ring: any lag is taken modulo the
    // ring, and at least one frame (at most all of them) is averaged.
    m_lag = Ring(int(msg->GetU32()));
    m_depth = std::clamp(int(msg->GetU32()), 1, kFrames);
    msg->GetU32();
    for (int layout = 0; layout < 2; ++layout) {
        for (int axis = 0; axis < 3; ++axis)
            m_rotation[axis * 2 + layout] = msg->GetS16();
    }
    m_lowColor = msg->GetColor();
    m_highColor = msg->GetColor();
    m_backdropAlpha = int(msg->GetU32());
    m_ledParameter = int(msg->GetU32());
    if (msg->GetError())
        return;
    {
        std::lock_guard<std::mutex> guard(m_pReceiver->lock);
        m_pReceiver->source = source;
    }
    if (source.family != platform::kFamilyIPv4 || source.port == 0)
        DebugTraceError("FFT: surf 0x%08X has no usable source (family %u, port %u)\n", m_id, source.family,
                        platform::NetToHost16(source.port));
    else if (g_loopbackOnly.load() && source.addr[0] != 127)
        DebugTraceError("FFT: source of surf 0x%08X is off this machine; not subscribed\n", m_id);
    m_pReceiver->resubscribe.store(true);
    m_pReceiver->wake.Signal();
    UpdateVisibility();
}

void CSurfAudioFFT::UpdateVisibility()
{
    CSurfRoot* root = GetSurfRoot();
    if (IsVisible(root ? root->GetLayoutIndex() : 0))
        StartReceiver();
    else
        StopReceiver();
    CSurf::UpdateVisibility();
}

void CSurfAudioFFT::StartReceiver()
{
    if (m_thread.IsRunning())
        return;
    m_pReceiver->running.store(true);
    m_thread.Start(ReceiveThread, new std::shared_ptr<Receiver>(m_pReceiver), kThreadStack, "FFT RX");
    if (!m_thread.IsRunning()) {
        m_pReceiver->running.store(false);
        return;
    }
    // The bars move with every packet: the main loop draws at this rate
    // while the thread runs.
    if (CSurfRoot* root = GetSurfRoot())
        root->AddFrameRateClient(this, kFrameIntervalMs);
}

void CSurfAudioFFT::StopReceiver()
{
    if (!m_thread.IsStarted())
        return;
    m_pReceiver->running.store(false);
    m_pReceiver->wake.Signal();
    if (!m_thread.WaitForExit(kJoinMs))
        DebugTraceError("FFT RX of surf 0x%08X did not end within %u ms\n", m_id, kJoinMs);
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveFrameRateClient(this);
}

void CSurfAudioFFT::OnDataMessage(CTQMSG* msg)
{
    const uint32_t kind = msg->GetU32();
    if (kind != kRotateKind)
        return;
    const uint32_t layout = msg->GetU32();
    int degrees[3];
    for (int& d : degrees)
        d = int(msg->GetU32());
    const uint32_t ms = msg->GetU32();
    if (msg->GetError() || layout > 1)
        return;
    const int firstKind = layout == 0 ? SURF_ANIM_ROTATE_X0 : SURF_ANIM_ROTATE_X1;
    for (int axis = 0; axis < 3; ++axis)
        Animate(firstKind + axis, m_rotation[axis * 2 + int(layout)], degrees[axis], ms, 0, SURF_CURVE_LINEAR, 1, 0, 0,
                nullptr);
}

// ---- Drawing ---------------------------------------------------------------------

void CSurfAudioFFT::UpdateLevels(int readIndex, int bands)
{
    if (readIndex == m_lastRead) {
        if (++m_repeats > kRepeatDraws) {
            for (int& level : m_levels)
                level = std::max(0, level - kSinkPerDraw);
        }
        return;
    }
    m_lastRead = readIndex;
    m_repeats = 0;
    std::lock_guard<std::mutex> guard(m_pReceiver->lock);
    for (int band = 0; band < bands; ++band) {
        int sum = 0;
        for (int k = 0; k < m_depth; ++k)
            sum += m_pReceiver->history[Ring(readIndex - k)][band];
        m_levels[band] = sum / m_depth;
    }
}

void CSurfAudioFFT::ComputeExtensions(int w, int h, int barWidth, int layout)
{
    if (std::memcmp(m_model, m_savedMatrix, sizeof(m_savedMatrix)) == 0)
        return;
    std::memcpy(m_savedMatrix, m_model, sizeof(m_savedMatrix));
    m_extension[0] = m_extension[1] = 0;
    CSurfRoot* root = GetSurfRoot();
    if (!root)
        return;
    // The window, not the root's rectangle, which the controller may make
    // far larger: bars beyond the window would only be drawn to be cut.
    const CDXYRect screen = root->GetWindowArea(layout);
    const float sw = float(screen.dx), sh = float(screen.dy);
    // A local point on the window.
    auto project = [&](float x, float y, float* sx, float* sy) {
        float p[16];
        MatrixTransformPoint(p, m_model, x, y, 0.0f);
        const float wDiv = p[3] != 0.0f ? p[3] : 1.0f;
        *sx = p[0] / wDiv * sw / 2.0f + sw / 2.0f;
        *sy = -p[1] / wDiv * sh / 2.0f + sh / 2.0f;
    };
    // Where the projection of the local vertical line at x crosses the
    // screen's top and bottom rows.
    auto crossings = [&](float x, float* lo, float* hi) {
        float x0, y0, x1, y1;
        project(x, 0.0f, &x0, &y0);
        project(x, float(h), &x1, &y1);
        float a = x0, b = x1;
        if (std::fabs(y1 - y0) > 1e-6f) {
            a = x0 + (0.0f - y0) / (y1 - y0) * (x1 - x0);
            b = x0 + (sh - y0) / (y1 - y0) * (x1 - x0);
        }
        *lo = std::min(a, b);
        *hi = std::max(a, b);
    };
    float sx, sy, lo, hi;
    float x = 0.0f;
    for (int i = 0; i < kMaxExtensionSteps; ++i) {
        project(x, float(h / 2), &sx, &sy);
        if (!(sx < 0.0f))
            break;
        x += float(barWidth);
        m_extension[0] -= barWidth;
    }
    x = float(-m_extension[0]);
    for (int i = 0; i < kMaxExtensionSteps; ++i) {
        crossings(x, &lo, &hi);
        if (!(hi > 0.0f))
            break;
        x -= float(barWidth);
        m_extension[0] += barWidth;
    }
    x = float(w);
    for (int i = 0; i < kMaxExtensionSteps; ++i) {
        crossings(x, &lo, &hi);
        if (!(lo < sw))
            break;
        x += float(barWidth);
        m_extension[1] += barWidth;
    }
}

void CSurfAudioFFT::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    if (alpha <= 0)
        return;
    const int layout = ds->layout == 1 ? 1 : 0;
    const int w = m_rect[layout].dx, h = m_rect[layout].dy;
    UpdateMatrix(matrix, ds);

    const int backdrop = alpha * std::clamp(m_backdropAlpha, 0, 255) / 255;
    if (backdrop > 0 && g_pShaderFill)
        g_pShaderFill->DrawRect(ds, m_model, backdrop, w, h, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    int bands, writeIndex;
    {
        std::lock_guard<std::mutex> guard(m_pReceiver->lock);
        bands = m_pReceiver->bandCount;
        writeIndex = m_pReceiver->writeIndex;
    }
    if (bands <= 0)
        return;
    // More bands than pixels leave no bar to draw.
    const int barWidth = w / bands;
    if (barWidth < 1 || h < 1)
        return;
    const int64_t x0 = w / 2 - barWidth * bands / 2;
    const int readIndex = Ring(writeIndex - m_lag);
    ComputeExtensions(w, h, barWidth, layout);
    UpdateLevels(readIndex, bands);
    if (!g_pShaderLED)
        return;
    g_pShaderLED->BindTexture(std::min(h, kMaxLEDRows), m_ledParameter);
    // Every bar of the row, the dark ones of the extensions too, in one
    // draw: one call per bar made the row cost as much as the rest of a
    // page of them. A row that starts off the screen has a negative left
    // extension: no dark bar on that side, and no fewer vertices than its
    // bands need.
    // The extension bars of a row about 2^31 wide lie past the int range:
    // their places are taken in 64 bits, and the driver clips them.
    const int64_t left = std::max<int64_t>(0, m_extension[0] / barWidth);
    const int64_t right = std::max<int64_t>(0, m_extension[1] / barWidth);
    m_barVertices.resize(size_t(bands + left + right) * CShaderLED::kBarVertices);
    CShaderLED::BarVertex* out = m_barVertices.data();
    auto bar = [&](int64_t slot, uint32_t colour, float level) {
        CShaderLED::AddBar(out, m_model, float(x0 + slot * barWidth), barWidth, h, level, int(colour), alpha);
        out += CShaderLED::kBarVertices;
    };
    for (int m = 0; m < bands; ++m)
        bar(m, BlendColors(m_lowColor, m_highColor, m * 100 / bands), float(m_levels[m]) / float(kMaxLevel));
    for (int64_t k = 0; k < left; ++k)
        bar(-(k + 1), m_lowColor, 0.0f);
    for (int64_t k = 0; k < right; ++k)
        bar(bands + k, m_highColor, 0.0f);
    g_pShaderLED->DrawBars(m_model, m_barVertices.data(), int(m_barVertices.size()), GL_ONE, GL_ONE);
}
