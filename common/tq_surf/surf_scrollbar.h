// CSurfScrollBar (type 14): a stand-alone vertical scroll bar that scrolls
// up to eight other surfs (its targets), each taller than its parent. The
// first target sets the proportions; dragging the thumb or tapping above or
// below it moves every target's y inside its parent, each in proportion to
// its own overflow, and the first target's new place is reported (20207:
// its parent id, its id, x, y; no flag byte).
//
// Record part: u32 image id, u32 (unused), u8 cap size (the thumb image's
// fixed ends; half the shortest thumb), u8 (unused), u8 target count, the
// target ids (u32 each; the first 8 are kept).
//
// The targets are kept by id and found again in the whole tree at each
// use: the controller may delete any of them at any time. The bar takes no
// input (shown level 0) until the first target overflows its parent.
//
// Threads: main thread under the root's render lock (drawing, input, and
// the dispatcher's messages).
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CDIBDC32;
class CScrollBarVBO;

// Animation kinds: the shown level and the thumb's offset.
constexpr int kAnimBarShown = 11;
constexpr int kAnimBarThumb = 12;

class CSurfScrollBar : public CSurf {
public:
    static constexpr int kMaxTargets = 8;

    CSurfScrollBar(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfScrollBar() override;

    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void OnGraphicsChanged() override;

    // Finds the targets again and sizes the thumb for the layout.
    void UpdateTargets(int layout);

    int GetThumbLength(int layout) const { return m_thumbLength[layout == 1 ? 1 : 0]; }
    int GetThumbOffset() const { return m_thumbOffset; }
    int GetShownLevel() const { return m_shown; }
    int GetTargetCount() const { return m_targetCount; }

private:
    // The targets found now, in order; returns how many.
    int FindTargets(CSurf** out);
    bool HasImage();
    void PageBy(int layout, int direction);
    void SendReport(CSurf* target, int layout, int y);
    int Interactive() const;

    int m_thumbLength[2] = {};
    CDIBDC32* m_pImage = nullptr;
    CScrollBarVBO* m_pThumb = nullptr;
    uint32_t m_imageId = 0;
    int m_capSize = 0;
    uint32_t m_targetIds[kMaxTargets] = {};
    int m_targetCount = 0;
    int m_shown = 0;
    int m_thumbOffset = 0;
    int m_dragging = 0;
    int m_pressX = 0;
    int m_pressY = 0;
    int m_pressOffset = 0;
};

void RegisterSurfScrollBarTypes();
