// CSurfAudioFX (type 21): an oscilloscope showing the latest block of
// microphone or played-back audio as a line across the surf, and the
// interface through which surfs take audio from the viewer's stream server.
//
// The stream server (media code) installs one CSurfAudioSource at start-up;
// the scope registers with its microphone list (style bit 0x1) and its
// played-audio list (style bit 0x2). Without a source the scope stands
// still.
//
// Record part: line colour (3 bytes r, g, b), two u32 (not used), point
// count N (u32; taken only before the first block arrived), one u32 (not
// used).
//
// Threads: ProcessAudio runs on the stream server's audio threads, both
// feeds at once under style 3; they meet the main thread's drawing only in
// the feed state (the sample ring, its hand-over flag, N and whether the
// scope asks the root for frames), under one lock, inside which the root's
// frame-rate table (its own lock, taken last) is changed. Records and
// styles arrive on the thread that dispatches controller messages, drawing
// runs on the main thread; both hold the root's render lock, which no audio
// thread ever takes.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "tq_surf/surf.h"

// Takes blocks of audio samples.
class CAudioProcessor {
public:
    // A block of `count` signed 16-bit mono samples; `a` and `b` are the
    // source's own values (the scope does not use them). Audio threads.
    virtual void ProcessAudio(const int16_t* samples, int count, int a, int b) = 0;

protected:
    ~CAudioProcessor() = default;
};

// The stream server's two audio feeds as the surfs see them. Add ignores a
// processor already listed and a full list (8); Remove returns only once
// no call into the processor runs, and none starts after it (a processor
// is deleted right after its removal). Any thread but the audio threads.
class CSurfAudioSource {
public:
    virtual ~CSurfAudioSource() = default;
    virtual void AddMicListener(CAudioProcessor* processor) = 0;
    virtual void RemoveMicListener(CAudioProcessor* processor) = 0;
    virtual void AddPlaybackListener(CAudioProcessor* processor) = 0;
    virtual void RemovePlaybackListener(CAudioProcessor* processor) = 0;
};

// Installed at start-up before the first page and removed after the tree
// is gone (null: none); returns the previous one.
CSurfAudioSource* SetSurfAudioSource(CSurfAudioSource* source);
CSurfAudioSource* GetSurfAudioSource();

// One listener list kept as CSurfAudioSource asks: at most 8 processors,
// each once; Remove waits for a Deliver that is running. A source keeps its
// two feeds in two of these. A processor must not add or remove itself from
// inside ProcessAudio.
class CAudioListenerList {
public:
    static constexpr int kMaxListeners = 8;

    // False when already listed or full.
    bool Add(CAudioProcessor* processor);
    void Remove(CAudioProcessor* processor);
    // Each listed processor's ProcessAudio, in order. Audio thread.
    void Deliver(const int16_t* samples, int count, int a, int b);
    int GetCount() const;

private:
    mutable std::mutex m_lock; // guards the list; held while delivering
    CAudioProcessor* m_listeners[kMaxListeners] = {};
    int m_count = 0;
};

class CSurfAudioFX : public CSurf, public CAudioProcessor {
public:
    static constexpr int kDefaultPoints = 200;
    // Points of the trace at most (three floats each in two GL buffers):
    // the widest image the program shows.
    static constexpr int kMaxPoints = 8192;
    // A sample of this size reaches the surf's top or bottom edge.
    static constexpr int kFullScale = 8000;
    static constexpr uint32_t kFrameIntervalMs = 30;

    enum : uint32_t {
        kStyleMic = 0x1,
        kStylePlayback = 0x2,
    };

    CSurfAudioFX(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfAudioFX() override;

    // The base, then the feeds of style bits 0x1 and 0x2 join or leave.
    void SetStyle(uint32_t style) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // The newest samples enter the ring from its end; a block that arrives
    // before the previous one was drawn is dropped. The trace is redrawn at
    // the loop's rate while blocks come, and stands still without them.
    void ProcessAudio(const int16_t* samples, int count, int a, int b) override;

    // The trace's vertices (x, y, z) for a w x h surf.
    static std::vector<float> BuildPoints(const std::vector<int16_t>& samples, int w, int h);

    uint32_t GetLineColor() const { return m_lineColor; }
    int GetPointCount() const;
    // The samples shown, oldest first; empty before the first block.
    std::vector<int16_t> GetSamples() const;
    // A block waits to be uploaded.
    bool IsBlockPending() const;
    int GetCurrentBuffer() const { return m_current; }

private:
    uint32_t m_lineColor = 0x0FFFFFFF;
    uint32_t m_values[2] = {0, 8000};
    uint32_t m_buffers[2] = {kGLNoName, kGLNoName};
    int m_current = 0;

    mutable std::mutex m_feedLock; // guards the members below
    int m_pointCount = kDefaultPoints;
    std::vector<int16_t> m_samples;
    bool m_pending = false;
    // A frame-rate client of the root: from a block's arrival until the
    // frame that shows the last one.
    bool m_drawsOnClock = false;
};

// Registers type 21 with the surf-record factory. Called once at start-up.
void RegisterSurfAudioFXTypes();
