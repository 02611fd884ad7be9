// CLauncherSurf: the base of the surfs the viewer builds itself (launcher
// pages, dialogs, their widgets, the text entry's parts) rather than
// receiving from the controller.
//
// - Ids come from NewLocalSurfId, a counter in the range the controller's
//   messages never address, so a controller message can never reach one.
// - Each class places its children in LayoutChildren, run lazily at the
//   first draw of a layout after the surf's size or its children changed
//   (or at once by PlaceInRect when a placement is due).
// - Placements and fades on the current layout animate while a launcher
//   animation batch is open (BeginLauncherAnimation .. EndLauncherAnimation).
//
// Sizes are design pixels of the 1024 x 576 reference screen and pass
// through ScaleSize before use.
//
// Threads: main thread, or a thread that holds the root's render lock while
// the surf is in the shown tree. The id counter is atomic; the batch is
// main-thread state.
#pragma once

#include <cstdint>
#include <string>

#include "tq_surf/surf.h"
#include "tq_surf/surf_edit_text.h"

class CLauncherIcon;
class CLauncherText;
class CLauncherCheckBox;
class CEditBox;
class CSurfText;

// The first id of the range the viewer's own surfs take.
constexpr uint32_t kLocalSurfIdBase = 0xFE000000u;

// 0xFE000000, 0xFE000001, ...: never reused during a run. Any thread.
uint32_t NewLocalSurfId();

// Opens the batch: placements and fades on the current layout animate over
// ms until EndLauncherAnimation. A batch already open is reported and kept.
void BeginLauncherAnimation(int ms);
// Closes the batch; without one, reported.
void EndLauncherAnimation();
// The open batch's duration, or -1 without one.
int GetLauncherAnimationMs();

// Fades any surf as CLauncherSurf::FadeToAlpha does: animated inside a
// batch, else at once (no redraw of its own).
void LauncherFade(CSurf* surf, int alpha);

// Places any surf: inside a batch and on the current layout, a layout
// rectangle animation (from an empty rectangle too when `fromEmpty`);
// else at once through the base CSurf::SetLayoutRect.
void LauncherPlace(CSurf* surf, const CTQRect& rect, int layout, bool fromEmpty);

class CLauncherSurf : public CSurf, public CSurfEditOwner {
public:
    CLauncherSurf(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1);
    explicit CLauncherSurf(CSurf* parent);
    ~CLauncherSurf() override;

    // Lays out a pending layout, then draws as CSurf.
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    // A size change marks both layouts for placement. Returns 1.
    int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw) override;

    // The page became visible / is about to be covered: passed on to the
    // launcher surfs among the children.
    virtual void OnPageShown();
    virtual void OnPageHidden();
    // Lays the children out at once for the rectangle's size when they
    // were last laid out for another size, or when a placement is due (the
    // size or the children changed since); then the rectangle is set
    // (animated inside a batch, even from an empty one).
    virtual void PlaceInRect(const CTQRect& rect, int layout);
    // A child was added, moved or removed: both layouts place the children
    // again at the next PlaceInRect or draw, whatever the size.
    void MarkChildrenChanged() { m_layoutPending = 3; }
    virtual void FadeToAlpha(int alpha);
    // Both layouts now.
    virtual void Relayout();
    // The per-class placement inside rect (0, 0, w, h) of the layout.
    virtual void LayoutChildren(const CTQRect& rect, int layout);
    // A check box owned by this surf changed.
    virtual void OnCheckChanged(CLauncherCheckBox* box, int checked);
    // CSurfEditOwner: an owned field took the focus by a press, or its text
    // changed.
    void OnEditFocus(CSurfEditText* edit) override;
    void OnTextChanged(CSurfEditText* edit) override;

    // As PlaceInRect without a layout hook, and no animation from an empty
    // rectangle.
    void MoveTo(const CTQRect& rect, int layout);

    // Builders: each creates a child, links it last and returns it.
    CLauncherIcon* AddIcon(int builtinIndex);
    // fontSize -1: 16.
    CSurfText* AddLabel(const std::u16string& text, int fontSize, uint32_t colour);
    CLauncherText* AddText(const std::u16string& text, int textStyle, int textFlags);
    CEditBox* AddEditBox(const std::u16string& text, const std::u16string& hint, int passwordFlags, bool outlined);
    CLauncherCheckBox* AddCheckBox(const std::u16string& text, bool checked);

    int GetLayoutPending() const { return m_layoutPending; }

protected:
    // Bit 0 layout 0, bit 1 layout 1.
    int m_layoutPending = 3;

private:
    // LayoutChildren, remembering the size it placed for.
    void LayOut(const CTQRect& rect, int layout);

    // The size each layout's children were last placed for: a move that
    // has not stepped (the surf hidden) leaves the surf's own size behind.
    int m_laidOutW[2] = {-1, -1};
    int m_laidOutH[2] = {-1, -1};
};

// The text style of a launcher text: font size and colour (styles 0-4;
// any other is style 0).
void LauncherTextStyle(int style, int* fontSize, uint32_t* colour);
