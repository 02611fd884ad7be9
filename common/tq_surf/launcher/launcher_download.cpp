/*
 * Shows a download's progress as a bar whose width follows a whole percent. OnProgress stores the
 * percent and wakes the main loop; the next Draw sees the relayout flag and marks both layouts,
 * and LayoutContent computes the widths. The two threads share just the percent and the flag for
 * this.
 */
#include "tq_surf/launcher/launcher_download.h"

#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_root.h"

namespace {

CSurfRect* MakeBarPart(CSurf* parent, uint32_t colour, int typeCode, int alpha)
{
    auto* r = new CSurfRect(parent, NewLocalSurfId(), CTQRect(), CTQRect(), colour, typeCode);
    r->SetAlpha(alpha);
    parent->AppendChild(r);
    return r;
}

} // namespace

CDownloadDialog::CDownloadDialog(CSurf* parent, const std::u16string& title) : CLauncherDialog(parent, title)
{
    m_track = MakeBarPart(this, 0x000000, kSurfTypeRect, 44);
    m_track->SetShape(1, 0, 0xFFFFFFFFu, 0);
    m_glow = MakeBarPart(this, 0xFF3232, kSurfTypeRectEdge, 255);
    m_glow->SetShape(10, 10, 0xFFFFFFFFu, 0);
    m_glow->SetStyle(m_glow->GetStyle() | SURF_RECT_ADDITIVE);
    m_fill = MakeBarPart(this, 0xFFFFFF, kSurfTypeRect, 44);
    m_fill->SetShape(1, 0, 0xFFFFFFFFu, 0);
}

bool CDownloadDialog::SetPercent(int p)
{
    // The exchange stores and compares in one step: going from 41 to 42 returns true, a second 42
    // false. The percent must be stored before the flag is set, so that a draw that sees the flag
    // also reads the new value.
    if (m_percent.exchange(p) == p)
        return false;
    m_relayout = true;
    return true;
}

int CDownloadDialog::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    // A new percent from the downloading thread: both layouts again.
    if (m_relayout.exchange(false))
        m_layoutPending = 3;
    return CLauncherDialog::Draw(alpha, clip, parentMatrix, ds);
}

void CDownloadDialog::LayoutContent(const CTQRect& rect, int layout)
{
    const int64_t p = m_percent.load();
    CTQRect r = rect;
    r.Inset(ScaleSize(10), 0);
    r.ShrinkHeight(2);
    m_track->SetRect(r, layout);
    CTQRect fill = r;
    fill.dx = int(int64_t(r.dx) * p / 100);
    m_fill->SetRect(fill, layout);
    CTQRect glow = r;
    glow.Inset(-9, -9);
    // The glow reaches 9 beyond the track on each side, and its width is scaled from that larger
    // size: for a 600 wide track at 42 percent the fill is 252 wide, the glow 618 x 42 / 100 =
    // 259.
    glow.dx = int(int64_t(glow.dx) * p / 100);
    m_glow->SetRect(glow, layout);
}

CSurfDownloadTracker::CSurfDownloadTracker(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1,
                                           const std::u16string& title)
    : CLauncherSurf(parent, rect0, rect1)
{
    m_dialog = new CDownloadDialog(this, title);
    AppendChild(m_dialog);
}

int CSurfDownloadTracker::Percent(int64_t done, int64_t total)
{
    if (done < 1 || total < 1)
        return 0;
    // Rounds down, so 999 of 1000 stays at 99; 1500 of 1000 would give 150 and is capped at 100.
    return int(std::min<int64_t>(done * 100 / total, 100));
}

void CSurfDownloadTracker::OnProgress(int received, int total)
{
    if (!m_dialog->SetPercent(Percent(received, total)))
        return;
    if (CSurfRoot* root = GetSurfRoot()) {
        if (CSurf* top = root->GetRootSurf())
            top->AddState(SURF_STATE_REDRAW);
        root->Wake();
    }
}

void CSurfDownloadTracker::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    r.Inset(2, 0);
    // This strip limits the dialog's height to 150, while the dialog itself limits its width to
    // 640.
    r.ShrinkHeight(ScaleSize(150));
    m_dialog->PlaceInRect(r, layout);
}
