/*
 * Builds a strip whose arrow and title lie over one press area, and turns a press on it into a
 * disconnect of the current session. The constructor creates the three children once with
 * placeholder places. LayoutChildren later sizes the button from the measured title, so SetTitle
 * has to mark both layouts pending.
 */
#include "tq_surf/launcher/launcher_headerbar.h"

#include "tq_comm/tqserver.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

namespace {
// The built-in left-pointing chevron.
constexpr int kBackImage = 13;
constexpr int kMargin = 8;
} // namespace

CHeaderBar::CHeaderBar(CSurf* parent) : CLauncherSurf(parent)
{
    m_button = new CLauncherButton(this, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), LAUNCHER_BUTTON_PRESS_ONLY);
    AppendChild(m_button);
    m_back = AddIcon(kBackImage);
    m_title = AddText(std::u16string(), 0, 17);
}

bool CHeaderBar::IsVisible(int layout)
{
    return m_visible.load() && layout != 0;
}

void CHeaderBar::SetTitle(const std::u16string& title)
{
    m_title->SetText(title);
    m_layoutPending = 3;
}

int CHeaderBar::OnChildCommand(CSurf* child)
{
    (void)child;
    Disconnect();
    return 1;
}

void CHeaderBar::Disconnect()
{
    // Without a session a press changes nothing, yet OnChildCommand still returns 1.
    if (CTQServer* session = GetTQServer())
        session->Disconnect();
}

void CHeaderBar::LayoutChildren(const CTQRect& rect, int layout)
{
    int width = 0;
    {
        CTQLock lock(GetRootRenderLock());
        width = MeasureTextWithFallback(GetFontServer(), m_title->GetFontSize(), 0, m_title->GetText(), 0).width;
    }
    CTQRect r = rect;
    const int margin = ScaleSize(kMargin);
    // A title 60 wide, a bar 14 high and a margin of 8 give a button 90 wide: margin, square
    // arrow, margin, title.
    m_button->PlaceInRect(r.LeftPart(width + r.dy + 2 * margin), layout);
    r.Inset(margin, 0);
    m_back->SetRect(r.SplitLeft(r.dy, 0, true), layout);
    r.Inset(margin, 0);
    m_title->PlaceInRect(r, layout);
}
