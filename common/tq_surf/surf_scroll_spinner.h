// CSurfScrollSpinner (type 46): a picker wheel. Its children are equally
// tall rows in a column that the user spins by dragging and flinging; it
// comes to rest with one row centred and reports that row's index (20185:
// own id, 11, index), and with style 0x40000 also each row that passes the
// centre while it turns (20185: own id, 15, index). The rows repeat endlessly
// unless style 0x10000 bounds the column at its first and last row. The
// controller selects a row with property 0x1000000.
//
// Record part: u32 row height, u32 initial index, u32 (unused).
//
// Style bits: 0x10000 bounded, 0x20000 locked (presses refused), 0x40000
// live index reports, 0x200000 no momentum, 0x400000 / 0x800000 the other
// layout's y kept in step (in proportion); 0x2300 the clip as for any surf.
//
// The content height (rows x row height) is taken from the children at the
// first use and kept; every index and position is computed in 64 bits and
// wrapped (or, bounded, clamped) into the rows.
//
// Threads: main thread under the root's render lock.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"
#include "tq_surf/surf_velocity.h"

// Sub-codes of the spinner's reports.
constexpr uint32_t kSpinnerSettled = 11;
constexpr uint32_t kSpinnerLive = 15;

// Style bits of a spinner.
enum : uint32_t {
    SPINNER_STYLE_BOUNDED = 0x10000,
    SPINNER_STYLE_LOCKED = 0x20000,
    SPINNER_STYLE_LIVE = 0x40000,
};

class CSurfScrollSpinner : public CSurf {
public:
    CSurfScrollSpinner(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    int ToRootX(int layout, int x) override;
    int ToRootY(int layout, int y) override;
    CDXYRect GetVisibleRect(int layout, const CTQRect& offset) override;
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override { return 0; }
    int OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnGestureBegin(int layout, int x1, int y1, int x2, int y2, int value, CClipStack* clip) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void SetScrollPosition(int layout, int scrollX, int scrollY, int viewWidth, int viewHeight, int contentWidth,
                           int contentHeight) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    CSurfAnimation* OnAnimationDone(CSurfAnimation* animation) override;
    int OnAnimationsFinished() override;
    void OnTimer() override;

    // Index < 0: settle on the row nearest the centre; otherwise select that
    // row (wrapped into the rows). force: animate and report even when it is
    // the current index.
    void SetIndex(int index, bool force);

    int GetIndex() const { return m_index; }
    int GetScrollY(int layout) const { return m_scrollY[layout == 1 ? 1 : 0]; }
    int GetTracking() const { return m_tracking; }

private:
    int RowCount() const;
    // Rows x row height of the layout, computed at the first use.
    int64_t ContentHeight(int layout);
    int64_t Centre(int layout) const;
    bool Bounded() const { return (m_style & SPINNER_STYLE_BOUNDED) != 0; }
    // The row under the centre at position y.
    int IndexAt(int layout, int64_t y);
    // A target moved by whole turns of the column to within half a turn of y.
    int64_t NearTurn(int64_t target, int64_t y, int64_t c) const;
    void SetY(int layout, int y);
    void SendIndexReport(uint32_t subCode, int index);
    int ChildLocalX(CSurf* child, int layout, int x);
    int ChildLocalY(CSurf* child, int layout, int y);

    int m_rowHeight = 0;
    int m_pendingX = 0;
    int m_pendingY = 0;
    int m_scrollX[2] = {};
    int m_scrollY[2] = {};
    int m_committedX[2] = {};
    int m_committedY[2] = {};
    int64_t m_contentH[2] = {};
    int m_tracking = 0;
    int m_pressX = 0;
    int m_pressY = 0;
    int m_pressScrollY = 0;
    CSurfVelocity m_velocity;
    int m_index = 0;
    int m_reportedIndex = 0;
};

void RegisterSurfScrollSpinnerTypes();
