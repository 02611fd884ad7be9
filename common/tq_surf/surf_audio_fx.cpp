/*
 * Draws live audio as a line trace: blocks pushed in by an audio source become a polyline in a GL
 * vertex buffer. A style change registers the scope with the installed source, whose blocks then
 * reach ProcessAudio, which keeps the newest samples and asks the root for frames. DrawContent
 * turns the samples into points, clears the pending mark so that the next block is accepted, and
 * drops the frame request once no block has come since the last draw. Samples, pending mark and
 * frame request are shared by both sides under the feed lock.
 */
#include "tq_surf/surf_audio_fx.h"

#include <algorithm>
#include <atomic>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

constexpr int kFloatsPerPoint = 3;

// Written at start-up, read by the scopes when their style changes.
std::atomic<CSurfAudioSource*> g_audioSource{nullptr};

CSurf* CreateScope(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfAudioFX(parent, id, rect0, rect1);
}

// No root, or any layout index other than 1, gives 0, so the result can index a two-entry array
// directly.
int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    return root && root->GetLayoutIndex() == 1 ? 1 : 0;
}

} // namespace

CSurfAudioSource* SetSurfAudioSource(CSurfAudioSource* source)
{
    // Returns the source that was installed before, so a caller can put it back. Scopes look the
    // source up at each style change and again on destruction, so a removal reaches only the
    // source installed at that moment.
    return g_audioSource.exchange(source);
}

CSurfAudioSource* GetSurfAudioSource()
{
    return g_audioSource.load();
}

void RegisterSurfAudioFXTypes()
{
    RegisterSurfType(kSurfTypeAudioScope, CreateScope);
}

// ---- CAudioListenerList ---------------------------------------------------------

bool CAudioListenerList::Add(CAudioProcessor* processor)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Null, a full list and a processor already present are all refused; a listener therefore gets
    // each block once.
    if (!processor || m_count >= kMaxListeners ||
        std::find(m_listeners, m_listeners + m_count, processor) != m_listeners + m_count)
        return false;
    m_listeners[m_count++] = processor;
    return true;
}

void CAudioListenerList::Remove(CAudioProcessor* processor)
{
    // Taking the lock waits for a delivery in progress.
    std::lock_guard<std::mutex> guard(m_lock);
    // Closes the gap and keeps the order of the rest; a processor not in the list leaves the count
    // as it was.
    CAudioProcessor** end = std::remove(m_listeners, m_listeners + m_count, processor);
    m_count = int(end - m_listeners);
}

void CAudioListenerList::Deliver(const int16_t* samples, int count, int a, int b)
{
    // The lock stays held through the callbacks, so a processor must not add or remove listeners
    // of this list from within ProcessAudio: the mutex is not recursive.
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < m_count; ++i)
        m_listeners[i]->ProcessAudio(samples, count, a, b);
}

int CAudioListenerList::GetCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

// ---- CSurfAudioFX -----------------------------------------------------------------

CSurfAudioFX::CSurfAudioFX(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeAudioScope)
{
    // Nothing is drawn before the first block, which asks for frames.
}

CSurfAudioFX::~CSurfAudioFX()
{
    // The source's removal waits for a block in progress; after it no audio
    // thread enters this object.
    if (CSurfAudioSource* source = GetSurfAudioSource()) {
        source->RemoveMicListener(this);
        source->RemovePlaybackListener(this);
    }
    for (uint32_t& buffer : m_buffers) {
        GetGLReleaseQueues().ReleaseBuffer(buffer);
        buffer = kGLNoName;
    }
}

void CSurfAudioFX::SetStyle(uint32_t style)
{
    CSurf::SetStyle(style);
    CSurfAudioSource* source = GetSurfAudioSource();
    if (!source)
        return;
    if (style & kStyleMic)
        source->AddMicListener(this);
    else
        source->RemoveMicListener(this);
    if (style & kStylePlayback)
        source->AddPlaybackListener(this);
    else
        source->RemovePlaybackListener(this);
}

void CSurfAudioFX::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_lineColor = msg->GetColor();
    m_values[0] = msg->GetU32();
    m_values[1] = msg->GetU32();
    const uint32_t points = msg->GetU32();
    // Read only to step past it; the value is not kept.
    msg->GetU32();
    if (msg->GetError())
        return;
    std::lock_guard<std::mutex> guard(m_feedLock);
    // The ring exists from the first block on and keeps its length; a count
    // of 0 keeps the current one, a larger one than the cap takes the cap.
    if (m_samples.empty() && points > 0)
        m_pointCount = int(std::min<uint32_t>(points, kMaxPoints));
}

int CSurfAudioFX::GetPointCount() const
{
    std::lock_guard<std::mutex> guard(m_feedLock);
    return m_pointCount;
}

std::vector<int16_t> CSurfAudioFX::GetSamples() const
{
    std::lock_guard<std::mutex> guard(m_feedLock);
    return m_samples;
}

bool CSurfAudioFX::IsBlockPending() const
{
    std::lock_guard<std::mutex> guard(m_feedLock);
    return m_pending;
}

void CSurfAudioFX::ProcessAudio(const int16_t* samples, int count, int a, int b)
{
    if (!samples || count <= 0)
        return;
    std::lock_guard<std::mutex> guard(m_feedLock);
    // The first block fixes the ring's length. Later blocks are dropped while one still waits to
    // be drawn, so the trace takes at most one block per draw.
    if (m_samples.empty())
        m_samples.assign(size_t(m_pointCount), 0);
    else if (m_pending)
        return;
    const int n = int(m_samples.size());
    // The newest sample ends up last. With n = 4, a block of 6 keeps its last 4 samples; a block
    // of 1 moves the old samples one place left and fills the last place.
    if (count >= n) {
        std::copy(samples + (count - n), samples + count, m_samples.begin());
    } else {
        std::copy(m_samples.begin() + count, m_samples.end(), m_samples.begin());
        std::copy(samples, samples + count, m_samples.end() - count);
    }
    m_pending = true;
    // The flag changes under the same lock as in DrawContent, so it always agrees with the request
    // made to the root.
    if (!m_drawsOnClock) {
        if (CSurfRoot* root = GetSurfRoot()) {
            root->AddFrameRateClient(this, kFrameIntervalMs);
            m_drawsOnClock = true;
        }
    }
}

std::vector<float> CSurfAudioFX::BuildPoints(const std::vector<int16_t>& samples, int w, int h)
{
    const int64_t n = int64_t(samples.size());
    std::vector<float> out(samples.size() * kFloatsPerPoint);
    const int64_t mid = h / 2;
    for (int64_t k = 0; k < n; ++k) {
        // Silence lies at half the height, and the clamp keeps loud samples inside the surf. The
        // 64-bit product cannot overflow for tall surfs.
        const int64_t y = std::clamp<int64_t>(int64_t(samples[size_t(k)]) * mid / kFullScale + mid, 0, h);
        // With w = 200 and n = 4 the points stand at x = 0, 50, 100 and 150: the last one stays
        // short of the right edge.
        out[size_t(k) * kFloatsPerPoint] = float(k * w / n);
        out[size_t(k) * kFloatsPerPoint + 1] = float(y);
        out[size_t(k) * kFloatsPerPoint + 2] = 0.0f;
    }
    return out;
}

void CSurfAudioFX::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const CTQRect& r = m_rect[RootLayout()];
    std::vector<float> points;
    bool pending;
    int count;
    {
        std::lock_guard<std::mutex> guard(m_feedLock);
        if (m_samples.empty())
            return;
        count = int(m_samples.size());
        pending = m_pending;
        if (pending || m_buffers[0] == kGLNoName)
            points = BuildPoints(m_samples, r.dx, r.dy);
        m_pending = false;
        // No block since the last frame: this one shows the block that
        // frame uploaded, and the trace stands still until the next comes.
        if (!pending && m_drawsOnClock) {
            if (CSurfRoot* root = GetSurfRoot())
                root->RemoveFrameRateClient(this);
            m_drawsOnClock = false;
        }
    }
    const GLsizeiptr bytes = GLsizeiptr(points.size() * sizeof(float));
    // The points were built above in this case even without a pending block. If no names come
    // back, the next draw tries again.
    if (m_buffers[0] == kGLNoName) {
        GLuint names[2] = {0, 0};
        glGenBuffers(2, names);
        if (names[0] == 0 || names[1] == 0)
            return;
        for (int i = 0; i < 2; ++i) {
            glBindBuffer(GL_ARRAY_BUFFER, names[i]);
            glBufferData(GL_ARRAY_BUFFER, bytes, points.data(), GL_DYNAMIC_DRAW);
            m_buffers[i] = names[i];
        }
        // Both buffers now hold this block, so the upload below is not needed.
        pending = false;
    }
    glLineWidth(2.0f);
    UpdateMatrix(matrix, ds);
    if (g_pShaderFill)
        g_pShaderFill->Draw(ds, m_model, alpha, int(m_lineColor), m_buffers[m_current], GL_LINE_STRIP, count,
                            kFloatsPerPoint * int(sizeof(float)), 0, 0);
    if (pending) {
        // The new trace shows from the next frame on.
        m_current ^= 1;
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[m_current]);
        // Fits the storage allocated at creation because the ring never changes length. The write
        // goes to the buffer this frame did not draw from: a block B arriving after A is uploaded
        // while A is on show.
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, points.data());
    }
}
