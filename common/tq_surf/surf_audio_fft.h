// CSurfAudioFFT (type 66): a live spectrum analyser, a row of LED-style
// level bars fed by UDP packets of band levels from a spectrum source whose
// address the controller gives in the surf record. The row may be rotated
// in 3-D by the controller; dark bars then extend it to the screen's edges.
//
// Record part: the source's IPv4 socket address (16 raw bytes: u16 family
// 2, u16 port in network order, 4 address bytes, 8 zero bytes); lag, depth
// and one unused value (u32 each); rotations of layout 0 about x, y, z,
// then of layout 1 (i16 degrees each); low and high colour (3 bytes r, g, b
// each); backdrop alpha and LED parameter (u32 each).
//
// The source protocol: the viewer sends a subscription of 10 zero bytes
// from its own UDP socket (again every 5 s, and from a new socket after
// every record); the source answers with packets of byte 0 (not used),
// byte 1 the band count n, then n u32 levels (little-endian, unaligned,
// 0-3500). Packets are taken only from the address and port of the record.
//
// Threads: the "FFT RX" thread receives the packets while the surf is
// visible; it touches only the receiver state (history ring, band count,
// source), under the receiver's lock, and never the tree or the root. The
// surf's other operations run on the thread that dispatches controller
// messages or the main thread, under the root's render lock. The thread is
// stopped (a flag and a wake) and joined when the surf is hidden and before
// it is deleted; the receiver state is shared with the thread, so a thread
// that fails to end in time still touches nothing of the surf.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tq_core/os/tqthread.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf.h"

// Sources off this machine are not subscribed while this is set: tests and
// the fuzz programs build spectrum surfs from records of any address, and
// nothing they run may send a datagram off the machine. Off by default.
void SetSurfSpectrumLoopbackOnly(bool on);

class CSurfAudioFFT : public CSurf {
public:
    static constexpr int kMaxBands = 64;
    static constexpr int kFrames = 64; // packets kept, a ring
    static constexpr int kMaxLevel = 3500;
    static constexpr int kMaxPacketBytes = 2048;
    static constexpr int kSubscriptionBytes = 10;
    static constexpr uint32_t kResubscribeMs = 5000;
    // Longest wait of the receive loop for a packet or a wake.
    static constexpr int kReceiveWaitMs = 1000;
    static constexpr uint32_t kFrameIntervalMs = 30;
    // How long a stop waits for the thread: it ends at once on the wake, so
    // this is only a bound.
    static constexpr uint32_t kJoinMs = 5000;
    // Bars sink by this much per draw once no packet came for more than
    // kRepeatDraws draws.
    static constexpr int kSinkPerDraw = 70;
    static constexpr int kRepeatDraws = 3;

    CSurfAudioFFT(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfAudioFFT() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    // Starts the receiver when visible in the root's layout, stops it when
    // not; then the base broadcast.
    void UpdateVisibility() override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // 20185 kind 1: layout, rotations x, y, z (degrees), ms: the layout's
    // rotations animate there.
    void OnDataMessage(CTQMSG* msg) override;

    bool IsReceiving();
    int GetBandCount() const;
    int GetWriteIndex() const;
    // A level of the history ring (frame 0-63, band 0-63).
    int GetHistoryLevel(int frame, int band) const;
    // Averaged levels of the last draw.
    int GetLevel(int band) const { return band >= 0 && band < kMaxBands ? m_levels[band] : 0; }
    // Subscriptions sent and passes of the receive loop so far.
    uint32_t GetSubscriptionCount() const;
    uint32_t GetReceivePasses() const;
    int64_t GetLeftExtension() const { return m_extension[0]; }
    int64_t GetRightExtension() const { return m_extension[1]; }
    int GetLag() const { return m_lag; }
    int GetDepth() const { return m_depth; }

    struct Receiver;

private:
    void StartReceiver();
    void StopReceiver();
    // Step 6 of drawing: the levels from the history, or sinking ones.
    void UpdateLevels(int readIndex, int bands);
    void ComputeExtensions(int w, int h, int barWidth, int layout);

    std::shared_ptr<Receiver> m_pReceiver;
    CTQThread m_thread;
    int m_levels[kMaxBands] = {};
    // No frame was read before the first draw: the first packet shows.
    int m_lastRead = -1;
    int m_repeats = 0;
    int m_lag = 12;
    int m_depth = 4;
    uint32_t m_lowColor = 0x326432;
    uint32_t m_highColor = 0x326432;
    int m_backdropAlpha = 128;
    int m_ledParameter = 128;
    // Up to 30 bars a side, each as wide as the row: 64 bits.
    int64_t m_extension[2] = {0, 0};
    float m_savedMatrix[16] = {};
    // The vertices of the last draw's bars, kept so that a draw reuses
    // their memory.
    std::vector<CShaderLED::BarVertex> m_barVertices;
};

// Registers type 66 with the surf-record factory. Called once at start-up.
void RegisterSurfAudioFFTTypes();
