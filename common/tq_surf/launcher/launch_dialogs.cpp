#include "tq_surf/launcher/launch_dialogs.h"

#include "tq_graphics/gl_vbo.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"

namespace {

constexpr uint32_t kAllCorners = 0xFFFFFFFFu;

CSurfRect* MakeRect(CSurf* parent, uint32_t id, uint32_t colour, int alpha)
{
    auto* r = new CSurfRect(parent, id, CTQRect(), CTQRect(), colour, kSurfTypeRect);
    r->SetShape(0, 0, kAllCorners, 0);
    r->SetAlpha(alpha);
    parent->AppendChild(r);
    return r;
}

} // namespace

// ---- the box -------------------------------------------------------------------------

CMessageDialogContent::CMessageDialogContent(CSurf* parent, const std::u16string& text, CDialogHandler* handler)
    : CMessageDialogContent(parent, text, handler, false)
{}

CMessageDialogContent::CMessageDialogContent(CSurf* parent, const std::u16string& text, CDialogHandler* handler,
                                             bool withCancel)
    : CLauncherDialog(parent, std::u16string()), m_handler(handler)
{
    // The title surf carries the message: centred both ways, wrapped.
    m_title->SetLook(text, 0xFFFFFF, ScaleSize(16), SURF_TEXTF_CENTER | SURF_TEXTF_VCENTER, SURF_TEXT_WRAP, kMaxLines);
    m_lines[0] = MakeRect(this, NewLocalSurfId(), 0xFFFFFF, 32);
    if (withCancel) {
        m_lines[1] = MakeRect(this, NewLocalSurfId(), 0xFFFFFF, 32);
        m_cancel = new CLauncherDialogButton(this, u"Cancel", kRadius, kCornerBottomLeft);
        AppendChild(m_cancel);
        m_ok = new CLauncherDialogButton(this, u"Ok", kRadius, kCornerBottomRight);
    } else {
        m_ok = new CLauncherDialogButton(this, u"Ok", kRadius, kCornerBottomLeft | kCornerBottomRight);
    }
    AppendChild(m_ok);
}

void CMessageDialogContent::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    m_outer->SetRect(r, layout);
    r.Inset(2, 2);
    m_frame->SetRect(r, layout);
    CTQRect strip = r.SplitBottom(ScaleSize(kButtonStrip), 0, true);
    m_lines[0]->SetRect(strip.SplitTop(1, 0, true), layout);
    if (m_cancel != nullptr) {
        m_ok->PlaceInRect(strip.SplitRight(strip.dx / 2, 0, true), layout);
        m_lines[1]->SetRect(strip.SplitRight(1, 0, true), layout);
        m_cancel->PlaceInRect(strip, layout);
    } else {
        m_ok->PlaceInRect(strip, layout);
    }
    r.Inset(ScaleSize(10), ScaleSize(4));
    m_title->SetRect(r, layout);
}

int CMessageDialogContent::OnChildCommand(CSurf* child)
{
    if (m_handler == nullptr || child == nullptr)
        return 0;
    // The handler may close (and so delete) the dialog: nothing of it is
    // touched after the call.
    if (child == m_ok) {
        m_handler->OnDialogOK();
        return 1;
    }
    if (child == m_cancel) {
        m_handler->OnDialogCancel();
        return 1;
    }
    return 0;
}

CConfirmDialogContent::CConfirmDialogContent(CSurf* parent, const std::u16string& text, CDialogHandler* handler)
    : CMessageDialogContent(parent, text, handler, true)
{}

// ---- the dialogs ---------------------------------------------------------------------

CLauncherModalDialog::CLauncherModalDialog(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1)
    : CLauncherSurf(parent, rect0, rect1)
{
    m_dim = MakeRect(this, NewLocalSurfId(), 0x000000, 128);
    // Takes every press, so nothing below can be touched while it is up.
    m_dim->SetStyle(m_dim->GetStyle() | SURF_STYLE_POINTER_REPORTS | SURF_STYLE_CURSOR_KIND4);
}

void CLauncherModalDialog::SetContent(CMessageDialogContent* content)
{
    m_content = content;
    AppendChild(content);
}

void CLauncherModalDialog::LayoutChildren(const CTQRect& rect, int layout)
{
    m_dim->SetRect(rect, layout);
    CTQRect box = rect;
    box.ShrinkSize(ScaleSize(kBoxWidth), ScaleSize(kBoxHeight));
    if (m_content != nullptr)
        m_content->PlaceInRect(box, layout);
}

CSurf* CLauncherModalDialog::GetEnterButton()
{
    return m_content != nullptr ? m_content->GetOk() : nullptr;
}

CSurf* CLauncherModalDialog::GetEscapeButton()
{
    if (m_content == nullptr)
        return nullptr;
    if (m_content->GetCancel() != nullptr)
        return m_content->GetCancel();
    return m_content->GetOk();
}

CMessageDialog::CMessageDialog(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, const std::u16string& text,
                               CDialogHandler* handler)
    : CLauncherModalDialog(parent, rect0, rect1)
{
    SetContent(new CMessageDialogContent(this, text, handler));
}

CConfirmDialog::CConfirmDialog(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, const std::u16string& text,
                               CDialogHandler* handler)
    : CLauncherModalDialog(parent, rect0, rect1)
{
    SetContent(new CConfirmDialogContent(this, text, handler));
}

CConfirmDialog::CConfirmDialog(CSurf* parent, const std::u16string& text, CDialogHandler* handler)
    : CConfirmDialog(parent, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), text, handler)
{}
