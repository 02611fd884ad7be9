/*
 * Builds dialog boxes from flat rectangles and labels, and carries a button's press up to whoever
 * asked for the password. A clicked or keyboard-pressed button calls its owner's OnChildCommand,
 * which the prompt's content turns into one handler call. The handler may delete the prompt during
 * that call, so the buttons and the content touch no member afterwards. Rectangles are kept per
 * layout, 0 and 1, and a resized button can leave placing its children to its next draw.
 */
#include "tq_surf/launcher/launcher_dialog.h"

#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"

namespace {

constexpr uint32_t kAllCorners = 0xFFFFFFFFu;

// The panel joins the parent's children at once, so the order of these calls is the stacking
// order: later panels lie above earlier ones.
CSurfRect* MakePanel(CSurf* parent, uint32_t colour, int radius, uint32_t corners)
{
    auto* r = new CSurfRect(parent, NewLocalSurfId(), CTQRect(), CTQRect(), colour, kSurfTypeRect);
    r->SetShape(radius, 0, corners, 0);
    parent->AppendChild(r);
    return r;
}

} // namespace

// ---- CLauncherDialog -----------------------------------------------------------------

CLauncherDialog::CLauncherDialog(CSurf* parent, const std::u16string& title) : CLauncherSurf(parent)
{
    m_outer = MakePanel(this, 0x000000, kRadius, kAllCorners);
    // The frame is placed 2 inside the outer panel, so a radius 2 smaller keeps the black rim
    // equally wide round the corners.
    m_frame = MakePanel(this, 0x1E1E1E, kRadius - 2, kAllCorners);
    m_inner = MakePanel(this, 0x323232, kRadius - 2, 6);
    m_title = AddLabel(title, ScaleSize(28), 0x505050);
}

void CLauncherDialog::LayoutChildren(const CTQRect& rect, int layout)
{
    // Each split cuts its strip off r, and the rest goes to the next part. Unscaled, a 640 x 480
    // box gives a 636 x 476 frame; the title strip leaves 428 of the height, and the inset of 10
    // hands LayoutContent 616 x 408.
    CTQRect r = rect;
    r.ShrinkSize(ScaleSize(kWidth), ScaleSize(kHeight));
    m_outer->SetRect(r, layout);
    r.Inset(2, 2);
    m_frame->SetRect(r, layout);
    CTQRect title = r.SplitTop(ScaleSize(48), 0, true);
    title.SplitLeft(ScaleSize(10), 0, true);
    m_title->SetRect(title, layout);
    r.Inset(ScaleSize(10), ScaleSize(10));
    LayoutContent(r, layout);
}

void CLauncherDialog::LayoutContent(const CTQRect& rect, int layout)
{
    (void)rect;
    (void)layout;
}

// ---- CLauncherDialogButton -----------------------------------------------------------

CLauncherDialogButton::CLauncherDialogButton(CSurf* owner, const std::u16string& text, int radius, uint32_t cornerFlags)
    : CSurfButton(owner, NewLocalSurfId(), CTQRect(), CTQRect(), kSurfTypeButton), m_owner(owner)
{
    SetStyle(GetStyle() | SURF_BUTTON_REPORT_PRESS);
    // The highlight lies under the label and shows at the press amount.
    m_highlight = MakePanel(this, 0xD4D3D1, radius, cornerFlags);
    m_highlight->SetAlpha(0);
    m_label = MakeLauncherLabel(this, NewLocalSurfId(), text, ScaleSize(16), 0xFFFFFF, 18);
    AppendChild(m_label);
}

void CLauncherDialogButton::PlaceChildren(const CTQRect& rect, int layout)
{
    m_highlight->SetRect(rect, layout);
    m_label->SetRect(rect, layout);
}

void CLauncherDialogButton::PlaceInRect(const CTQRect& rect, int layout)
{
    const int l = layout == 1 ? 1 : 0;
    // Compared before LauncherPlace can change the rectangle. The children's rectangles are
    // relative to the button, so a move without a new size leaves them valid.
    if (rect.dx != GetRect(l).dx || rect.dy != GetRect(l).dy)
        PlaceChildren(CTQRect(0, 0, rect.dx, rect.dy), l);
    LauncherPlace(this, rect, l, true);
}

int CLauncherDialogButton::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    if (ds->layout == 0 || ds->layout == 1) {
        // Each layout has its own bit: starting from 3, a draw in layout 1 clears bit 2 and leaves
        // 1, so layout 0 is still placed at its own next draw.
        const int bit = 1 << ds->layout;
        if (m_layoutPending & bit) {
            PlaceChildren(GetClientRect(ds->layout), ds->layout);
            m_layoutPending &= ~bit;
        }
    }
    // Drawn only while pressed: the highlight follows the press amount.
    m_highlight->SetAlpha(SurfScaleAlpha(255, m_press, kButtonAmountFull));
    return CSurfButton::Draw(alpha, clip, parentMatrix, ds);
}

int CLauncherDialogButton::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    // Copied before the base call stores the new rectangle. A new size only sets the bits here;
    // Draw does the placing.
    const CTQRect old = GetRect(layout);
    if (rect.dx != old.dx || rect.dy != old.dy)
        m_layoutPending = 3;
    return CSurfButton::SetLayoutRect(layout, rect, noRedraw);
}

int CLauncherDialogButton::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    // Read first, because the base handler may reset the pressed state.
    const bool wasPressed = m_pressed != 0;
    const int result = CSurfButton::OnPointerUp(layout, x, y, buttons);
    if (!wasPressed || m_alpha <= 0 || m_owner == nullptr)
        return result;
    // The owner may delete this button: nothing of it is touched after.
    m_owner->OnChildCommand(this);
    return 1;
}

int CLauncherDialogButton::Press()
{
    if (m_alpha <= 0 || m_owner == nullptr)
        return 0;
    // The owner may delete this button: nothing of it is touched after.
    m_owner->OnChildCommand(this);
    return 1;
}

void CLauncherDialogButton::LoadImages(int layout)
{
    (void)layout;
}

void CLauncherDialogButton::ReleaseImages()
{}

// ---- the password prompt -------------------------------------------------------------

CPasswordDialogContent::CPasswordDialogContent(CSurf* parent, const std::u16string& prompt, CPasswordHandler* handler)
    : CLauncherDialog(parent, std::u16string()), m_handler(handler)
{
    // The base was given an empty title; its label is reused here to show the prompt.
    m_title->SetLook(prompt, 0xFFFFFF, ScaleSize(16), 17, 0, 0);
    m_field = AddEditBox(std::u16string(), std::u16string(), EDIT_PASSWORD_MASK, false);
    for (CSurfRect*& line : m_lines) {
        line = MakePanel(this, 0xFFFFFF, 0, kAllCorners);
        line->SetAlpha(32);
    }
    m_cancel = new CLauncherDialogButton(this, u"Cancel", kRadius, 1);
    AppendChild(m_cancel);
    m_connect = new CLauncherDialogButton(this, u"Connect", kRadius, 8);
    AppendChild(m_connect);
}

// Replaces the base layout: rect is already the finished box, so it is not shrunk again and
// LayoutContent is not called. Unscaled, 400 x 150 gives a 396 x 146 frame; its bottom 60 become a
// line of 1 and a button row of 59, shared by Connect (198 wide), the divider (1) and Cancel
// (197).
void CPasswordDialogContent::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    m_outer->SetRect(r, layout);
    r.Inset(2, 2);
    m_frame->SetRect(r, layout);
    CTQRect buttons = r.SplitBottom(ScaleSize(60), 0, true);
    m_lines[0]->SetRect(buttons.SplitTop(1, 0, true), layout);
    m_connect->PlaceInRect(buttons.SplitRight(buttons.dx / 2, 0, true), layout);
    // A vertical line between the buttons.
    m_lines[1]->SetRect(buttons.SplitRight(1, 0, true), layout);
    m_cancel->PlaceInRect(buttons, layout);
    // The block's height is the sum of its parts: the prompt takes the top 16, the field the
    // bottom 40, and 8 stay free between them.
    r.ShrinkSize(ScaleSize(275), ScaleSize(40 + 16 + 8));
    m_title->SetRect(r.SplitTop(ScaleSize(16), 0, true), layout);
    m_field->PlaceInRect(r.SplitBottom(ScaleSize(40), 0, true), layout);
}

int CPasswordDialogContent::OnChildCommand(CSurf* child)
{
    if (m_handler == nullptr)
        return 0;
    if (child == m_cancel) {
        m_handler->OnPasswordCancelled();
        return 1;
    }
    if (child == m_connect) {
        m_handler->OnPasswordEntered(m_field->GetText());
        return 1;
    }
    return 0;
}

CPasswordDlg::CPasswordDlg(CSurf* parent, const std::u16string& prompt, CPasswordHandler* handler)
    : CLauncherSurf(parent)
{
    m_dim = MakePanel(this, 0x000000, 0, kAllCorners);
    m_dim->SetAlpha(128);
    // Takes every press (the reporting bit), so nothing below can be
    // touched while the prompt is up.
    m_dim->SetStyle(m_dim->GetStyle() | SURF_STYLE_POINTER_REPORTS | SURF_STYLE_CURSOR_KIND4);
    m_content = new CPasswordDialogContent(this, prompt, handler);
    AppendChild(m_content);
    // The caller can add the prompt to the tree only after this constructor returns, so taking the
    // keyboard waits for a timer. Without a root no timer is set.
    if (CSurfRoot* root = GetSurfRoot())
        root->AddTimer(this, 0, 0);
}

// A parent pointer alone does not mean the prompt is shown, since the constructor already received
// it; the parent must also find the prompt by its id.
void CPasswordDlg::OnTimer()
{
    CSurfRoot* root = GetSurfRoot();
    if (root == nullptr)
        return;
    CTQLock lock(root->GetRenderLock());
    // Only a shown prompt takes the keyboard (one handed over before its
    // first pass is left alone).
    if (GetParent() == nullptr || GetParent()->FindSurf(GetId()) != this)
        return;
    m_content->GetField()->GetField()->SetFocus();
}

CSurf* CPasswordDlg::GetEnterButton()
{
    return m_content->GetConnect();
}

CSurf* CPasswordDlg::GetEscapeButton()
{
    return m_content->GetCancel();
}

void CPasswordDlg::LayoutChildren(const CTQRect& rect, int layout)
{
    m_dim->SetRect(rect, layout);
    CTQRect box = rect;
    box.ShrinkSize(ScaleSize(400), ScaleSize(150));
    m_content->PlaceInRect(box, layout);
}
