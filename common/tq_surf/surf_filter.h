// CSurfFilter (type 56): marks the place in the tree where a full-screen
// filter applies once the tree has been drawn. It draws nothing: during the
// drawing pass it records its alpha, its matrices and the draw state, and
// the root, with which it registers (at most 32 filters), calls ApplyFilter
// on it after drawing the tree. The filter itself has no effect here; what
// shows is that the siblings after it are not drawn (a parent's children
// pass stops after a filter surf).
//
// Record part: mode (u32), colour (3 bytes r, g, b), value (u32), two u32
// (not used).
//
// Threads: the record on the thread that dispatches controller messages,
// drawing and ApplyFilter on the main thread, under the root's render lock.
#pragma once

#include <cstdint>

#include "tq_graphics/opengl/drawstate.h"
#include "tq_surf/surf.h"

class CSurfFilter : public CSurf {
public:
    // Registers with the root.
    CSurfFilter(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    // Leaves the root's list, so that the root never calls a deleted filter.
    ~CSurfFilter() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    // Records the drawing context; draws nothing, children neither; 0.
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override {}

    // The root's filter pass, with the recorded context. It has no effect.
    void ApplyFilter();

    uint32_t GetMode() const { return m_mode; }
    uint32_t GetColor() const { return m_colour; }
    uint32_t GetValue() const { return m_value; }
    int GetRecordedAlpha() const { return m_recordedAlpha; }
    const float* GetRecordedModel() const { return m_recordedModel; }
    const float* GetRecordedParent() const { return m_recordedParent; }
    const CSurfDrawState& GetRecordedState() const { return m_recordedState; }

private:
    uint32_t m_mode = 1;
    uint32_t m_colour = 0;
    uint32_t m_value = 0;
    int m_recordedAlpha = 0;
    float m_recordedModel[16] = {};
    float m_recordedParent[16] = {};
    CSurfDrawState m_recordedState;
};

// Registers type 56 with the surf-record factory. Called once at start-up.
void RegisterSurfFilterTypes();
