/*
 * Numbers locally built surfs, keeps one shared animation batch and lays out children only when
 * needed. A new size or a marked change sets bits in m_layoutPending; Draw, PlaceInRect and
 * Relayout clear them through LayOut, which runs the class's LayoutChildren. While a batch is
 * open, LauncherFade and LauncherPlace can start animations of its duration instead of setting
 * values at once. The Add builders do not set the pending bits themselves, so a child added after
 * a layout needs MarkChildrenChanged.
 */
#include "tq_surf/launcher/launcher_surf.h"

#include <atomic>

#include "tq_core/util/tqreport.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

namespace {

std::atomic<uint32_t> g_nextLocalId{kLocalSurfIdBase};
// The open batch's duration; -1 while none is open (main thread).
int g_batchMs = -1;

int RootLayout()
{
    // Without a root, or with an index other than 1, the current layout counts as 0.
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

bool SameSize(const CTQRect& a, const CTQRect& b)
{
    return a.dx == b.dx && a.dy == b.dy;
}

} // namespace

uint32_t NewLocalSurfId()
{
    return g_nextLocalId.fetch_add(1);
}

void BeginLauncherAnimation(int ms)
{
    // Batches do not nest: after Begin(300) and Begin(100) the duration stays 300, and the first
    // End closes the batch.
    if (g_batchMs >= 0) {
        ReportAssert("launchersurf", 388, 1);
        return;
    }
    // A negative duration becomes 0, because -1 marks a closed batch; 0 still leaves the batch
    // open.
    g_batchMs = ms < 0 ? 0 : ms;
}

void EndLauncherAnimation()
{
    if (g_batchMs < 0) {
        ReportAssert("launchersurf", 401, 1);
        return;
    }
    g_batchMs = -1;
}

int GetLauncherAnimationMs()
{
    return g_batchMs;
}

void LauncherFade(CSurf* surf, int alpha)
{
    if (surf == nullptr)
        return;
    if (g_batchMs >= 0)
        surf->FadeTo(alpha, uint32_t(g_batchMs));
    else
        surf->SetAlpha(alpha);
}

void LauncherPlace(CSurf* surf, const CTQRect& rect, int layout, bool fromEmpty)
{
    const int l = layout == 1 ? 1 : 0;
    const CTQRect current = surf->GetRect(l);
    const bool empty = current.dx < 1 || current.dy < 1;
    // A placement on the layout that is not current is set at once even inside a batch. The
    // qualified call below bypasses CLauncherSurf::SetLayoutRect, so placing a surf this way does
    // not mark its children pending; PlaceInRect has laid them out beforehand.
    if (g_batchMs >= 0 && l == RootLayout() && (fromEmpty || !empty))
        surf->AnimateRect(l, SURF_ANIM_LAYOUT_RECT, current, rect, 0, uint32_t(g_batchMs), 0, SURF_CURVE_THREE_PHASE,
                          0);
    else
        surf->CSurf::SetLayoutRect(l, rect, 0);
}

void LauncherTextStyle(int style, int* fontSize, uint32_t* colour)
{
    struct Style {
        int size;
        uint32_t colour;
    };
    static constexpr Style kStyles[] = {{16, 0xFFFFFF}, {20, 0xFFFFFF}, {36, 0xFFFFFF}, {14, 0xD4D3D1}, {14, 0x30D7BF}};
    const Style& s = style >= 0 && style < int(std::size(kStyles)) ? kStyles[style] : kStyles[0];
    *fontSize = ScaleSize(s.size);
    *colour = s.colour;
}

// ---- CLauncherSurf -------------------------------------------------------------------

CLauncherSurf::CLauncherSurf(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, NewLocalSurfId(), rect0, rect1, kSurfTypePlain)
{}

CLauncherSurf::CLauncherSurf(CSurf* parent) : CLauncherSurf(parent, CTQRect(), CTQRect())
{}

CLauncherSurf::~CLauncherSurf()
{
    // The root must not keep timers for a surf that is being destroyed.
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveTimers(this);
}

int CLauncherSurf::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    if (ds->layout == 0 || ds->layout == 1) {
        // Only the layout being drawn is laid out: layout 1 tests bit 2, and a pending layout 0
        // waits for its own draw.
        const int bit = 1 << ds->layout;
        if (m_layoutPending & bit)
            LayOut(GetClientRect(ds->layout), ds->layout);
    }
    return CSurf::Draw(alpha, clip, parentMatrix, ds);
}

void CLauncherSurf::LayOut(const CTQRect& rect, int layout)
{
    const int l = layout == 1 ? 1 : 0;
    m_laidOutW[l] = rect.dx;
    m_laidOutH[l] = rect.dy;
    LayoutChildren(rect, l);
    // Cleared after LayoutChildren, so a mark that the placement itself sets for this layout is
    // dropped, while one for the other layout stays.
    m_layoutPending &= ~(1 << l);
}

int CLauncherSurf::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    // Compared before the base call stores the new rectangle. A change of position alone marks
    // nothing.
    if (!SameSize(rect, GetRect(layout)))
        m_layoutPending = 3;
    CSurf::SetLayoutRect(layout, rect, noRedraw);
    return 1;
}

void CLauncherSurf::OnPageShown()
{
    // A child that is not a launcher surf ends the descent, so launcher surfs below it are not
    // told. An override has to call this one to keep passing the event on.
    for (CSurf* c = m_pFirstChild; c; c = c->GetNextSibling())
        if (auto* l = dynamic_cast<CLauncherSurf*>(c))
            l->OnPageShown();
}

void CLauncherSurf::OnPageHidden()
{
    for (CSurf* c = m_pFirstChild; c; c = c->GetNextSibling())
        if (auto* l = dynamic_cast<CLauncherSurf*>(c))
            l->OnPageHidden();
}

void CLauncherSurf::PlaceInRect(const CTQRect& rect, int layout)
{
    const int l = layout == 1 ? 1 : 0;
    // The size compared is the one last laid out, not the surf's current rectangle, which may
    // still be animating. It starts at -1, so the first placement does not match it.
    if ((m_layoutPending & (1 << l)) || rect.dx != m_laidOutW[l] || rect.dy != m_laidOutH[l])
        LayOut(CTQRect(0, 0, rect.dx, rect.dy), l);
    LauncherPlace(this, rect, l, true);
}

void CLauncherSurf::MoveTo(const CTQRect& rect, int layout)
{
    LauncherPlace(this, rect, layout, false);
}

void CLauncherSurf::FadeToAlpha(int alpha)
{
    LauncherFade(this, alpha);
}

void CLauncherSurf::Relayout()
{
    // Runs for both layouts whether or not their bits are set.
    LayOut(GetClientRect(0), 0);
    LayOut(GetClientRect(1), 1);
}

void CLauncherSurf::LayoutChildren(const CTQRect& rect, int layout)
{
    (void)rect;
    (void)layout;
}

void CLauncherSurf::OnCheckChanged(CLauncherCheckBox* box, int checked)
{
    (void)box;
    (void)checked;
}

void CLauncherSurf::OnEditFocus(CSurfEditText* edit)
{
    (void)edit;
}

void CLauncherSurf::OnTextChanged(CSurfEditText* edit)
{
    (void)edit;
}

CLauncherIcon* CLauncherSurf::AddIcon(int builtinIndex)
{
    auto* icon = new CLauncherIcon(this, NewLocalSurfId(), CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), builtinIndex);
    icon->SetStyle(icon->GetStyle() | 0x10000 | SURF_IMAGE_KEEP_ASPECT);
    AppendChild(icon);
    return icon;
}

CSurfText* CLauncherSurf::AddLabel(const std::u16string& text, int fontSize, uint32_t colour)
{
    // Only the default size is scaled here; a caller's own font size is passed on unchanged and
    // must already be scaled.
    CSurfText* label =
        MakeLauncherLabel(this, NewLocalSurfId(), text, fontSize < 0 ? ScaleSize(16) : fontSize, colour, 17);
    AppendChild(label);
    return label;
}

CLauncherText* CLauncherSurf::AddText(const std::u16string& text, int textStyle, int textFlags)
{
    auto* t = new CLauncherText(this, text, textStyle, textFlags);
    AppendChild(t);
    return t;
}

CEditBox* CLauncherSurf::AddEditBox(const std::u16string& text, const std::u16string& hint, int passwordFlags,
                                    bool outlined)
{
    // The constructor takes `outlined` before the password flags, the reverse of this method's
    // order. Bool and int convert silently, so a swap would still compile.
    auto* box = new CEditBox(this, text, hint, outlined, passwordFlags);
    AppendChild(box);
    return box;
}

CLauncherCheckBox* CLauncherSurf::AddCheckBox(const std::u16string& text, bool checked)
{
    auto* box = new CLauncherCheckBox(this, text, checked);
    AppendChild(box);
    return box;
}
