/*
 * Builds the launcher's small widgets out of framework surfs: the composite ones create their
 * children with empty rectangles, append them, and give them places later in LayoutChildren, once
 * per layout. Input travels upward: a release or keyboard press on a button reaches the parent's
 * OnChildCommand, while the check box and the edit box call the owner they were constructed with.
 * Selected and checked states change at once in the members, and the look follows with a fade.
 * Icon images are fetched late, at a draw or when their fitted size is asked for.
 */
#include "tq_surf/launcher/launcher_widgets.h"

#include <algorithm>

#include "platform/gfx/gl.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"
#include "tq_surf/surf_vbo.h"

namespace {

constexpr uint32_t kFadeMs = 250;

// Ignores the position on purpose: children are placed in their parent's coordinates, so a pure
// move needs no new layout.
bool SameSize(const CTQRect& a, const CTQRect& b)
{
    return a.dx == b.dx && a.dy == b.dy;
}

} // namespace

// The label starts with empty rectangles, so the caller has to append it and give it a rectangle
// for each layout.
CSurfText* MakeLauncherLabel(CSurf* parent, uint32_t id, const std::u16string& text, int fontSize, uint32_t colour,
                             int textFlags)
{
    auto* t = new CSurfText(parent, id, CTQRect(), CTQRect(), kSurfTypeText);
    t->SetLook(text, colour, fontSize, textFlags, 0, 0);
    return t;
}

// ---- CLauncherText -------------------------------------------------------------------

CLauncherText::CLauncherText(CSurf* parent, const std::u16string& text, int textStyle, int textFlags)
    : CLauncherSurf(parent)
{
    int size;
    uint32_t colour;
    LauncherTextStyle(textStyle, &size, &colour);
    m_text = MakeLauncherLabel(this, NewLocalSurfId(), text, size, colour, textFlags);
    AppendChild(m_text);
}

void CLauncherText::SetText(const std::u16string& text)
{
    m_text->SetText(TextFromUnits(text));
}

std::u16string CLauncherText::GetText() const
{
    return m_text->GetTextUnits();
}

int CLauncherText::GetFontSize() const
{
    return m_text->GetFontSize(0);
}

// SetLook replaces the whole look, so the current text, colour, requested size and flags are read
// back and passed again; only the wrapping and the line limit change.
void CLauncherText::SetWrap(int maxLines)
{
    m_text->SetLook(m_text->GetTextUnits(), m_text->GetColor(), m_text->GetRequestedFontSize(), m_text->GetTextFlags(),
                    SURF_TEXT_WRAP, maxLines);
}

// Reports the size of the text surf, where CSurf's own GetSize would give the widget's rectangle.
void CLauncherText::GetSize(int layout, int* width, int* height)
{
    m_text->GetSize(layout, width, height);
}

void CLauncherText::LayoutChildren(const CTQRect& rect, int layout)
{
    m_text->SetRect(rect, layout);
}

// ---- CLauncherIcon -------------------------------------------------------------------

CLauncherIcon::CLauncherIcon(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int builtinIndex)
    : CSurfImageStore(parent, id, rect0, rect1, kSurfTypeImage), m_index(builtinIndex)
{}

CLauncherIcon::~CLauncherIcon()
{
    if (m_pBuiltin == nullptr)
        return;
    // The store's images lose references on the main thread.
    if (CSurfRoot* root = GetSurfRoot())
        root->AddToGarbage(m_pBuiltin);
    else
        m_pBuiltin->Release();
    m_pBuiltin = nullptr;
}

// Setting the same index again keeps the loaded image. A new index drops the old image now, and
// the next draw fetches the new one.
void CLauncherIcon::SetImageId(int builtinIndex)
{
    if (builtinIndex == m_index)
        return;
    m_index = builtinIndex;
    OnGraphicsChanged();
}

// Gives back the reference taken in Load. The layout of -1 matches neither 0 nor 1, so the next
// DrawContent loads again.
void CLauncherIcon::Drop()
{
    if (m_pBuiltin != nullptr) {
        m_pBuiltin->Release();
        m_pBuiltin = nullptr;
    }
    m_loadedLayout = -1;
}

// Clears the reload state even when no image was found, so a missing image is not looked up again
// at every draw, only after a layout switch or a graphics change.
void CLauncherIcon::Load(int layout)
{
    Drop();
    if (CGraphicStore* store = GetGraphicStore()) {
        // Indexes outside the table give none (the store reports them).
        m_pBuiltin = m_index >= 0 && m_index < 32 ? store->GetBuiltin(m_index) : nullptr;
        // The icon's own reference, balanced by Drop or by the destructor.
        if (m_pBuiltin != nullptr)
            m_pBuiltin->AddRef();
    }
    m_loadedLayout = layout;
    ClearState(SURF_IMAGE_STATE_RELOAD);
}

void CLauncherIcon::OnGraphicsChanged()
{
    // Under the render lock, as every graphics-changed broadcast.
    Drop();
    AddState(SURF_IMAGE_STATE_RELOAD);
    Invalidate();
    CSurf::OnGraphicsChanged();
}

// Can be asked before the first draw, so it loads the image itself, under the render lock. With
// nothing loaded yet (-1) it loads for layout 0; a later draw in layout 1 then loads once more.
CTQRect CLauncherIcon::GetImageFitRect(const CTQRect& rect)
{
    if (m_pBuiltin == nullptr) {
        CTQLock lock(GetRootRenderLock());
        Load(m_loadedLayout < 0 ? 0 : m_loadedLayout);
    }
    if (m_pBuiltin == nullptr || m_pBuiltin->GetWidth() < 1 || m_pBuiltin->GetHeight() < 1)
        return rect;
    return rect.FitAspect(m_pBuiltin->GetWidth(), m_pBuiltin->GetHeight());
}

void CLauncherIcon::MoveTo(const CTQRect& rect, int layout)
{
    LauncherPlace(this, rect, layout, false);
}

void CLauncherIcon::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    (void)clip;
    // Any layout other than 1 is drawn as layout 0, which keeps the comparison with m_loadedLayout
    // to two values.
    const int l = ds->layout == 1 ? 1 : 0;
    if (l != m_loadedLayout || (GetState() & SURF_IMAGE_STATE_RELOAD))
        Load(l);
    if (m_pBuiltin == nullptr)
        return;
    CGLDIB* texture = m_pBuiltin->GetGLDIB();
    if (texture == nullptr || texture->m_texture == 0 || texture->m_texture == kGLNoName)
        return;
    CTQRect target = GetClientRect(l);
    // The aspect comes from the image's own size, not from the texture's, which may be larger.
    if ((m_style & SURF_IMAGE_KEEP_ASPECT) && texture->m_width > 0 && texture->m_height > 0)
        target = target.FitAspect(texture->m_width, texture->m_height);
    if (target.dx < 1 || target.dy < 1)
        return;
    // At least 1, so that the divisions below never divide by zero.
    const float tw = float(std::max(texture->m_textureWidth, 1));
    const float th = float(std::max(texture->m_textureHeight, 1));
    CSubImageRecord record;
    record.outWidth = target.dx;
    record.outHeight = target.dy;
    record.p2 = 0.0f;
    record.p3 = 0.0f;
    // The share of the texture that the image fills: an image 48 pixels wide in a texture 64 wide
    // gives 0.75.
    record.p0 = float(texture->m_width) / tw;
    record.p1 = float(texture->m_height) / th;
    UpdateMatrixAt(matrix, ds, target.x, target.y);
    // Full saturation takes the plain texture shader, anything lower the one that also gets the
    // saturation. If the chosen shader does not exist, nothing is drawn. Both blend with GL_ONE,
    // which expects colours already multiplied by their alpha.
    if (GetSaturation() >= 255) {
        if (g_pShaderTexture != nullptr)
            g_pShaderTexture->DrawSubImage(ds, m_model, alpha, &record, texture->m_texture, GL_TRIANGLE_STRIP, 4,
                                           GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else if (g_pShaderColorSat != nullptr) {
        g_pShaderColorSat->Draw(ds, m_model, alpha, GetSaturation(), &record, texture->m_texture, GL_TRIANGLE_STRIP, 4,
                                GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}

// ---- CLauncherButton -----------------------------------------------------------------

void CLauncherButton::MakeLooks(int kind, CRoundButtonLook looks[3])
{
    // The division is a whole-number one: a scaled size of 50 gives a corner radius of 6.
    const int r = kind == LAUNCHER_BUTTON_CLEAR ? 1 : ScaleSize(50) / 8;
    const int q = kind == LAUNCHER_BUTTON_RING || kind == LAUNCHER_BUTTON_GREY_RING ? 1 : 2;
    // All three looks start out alike: layer 0 is the fill, layer 2 a ring of width 1 in
    // half-transparent white. Layer 1 keeps its defaults.
    for (int i = 0; i < 3; ++i) {
        looks[i] = CRoundButtonLook();
        CRoundButtonLayer& fill = looks[i].layers[0];
        fill.radius = uint16_t(r);
        fill.softness = 1;
        CRoundButtonLayer& ring = looks[i].layers[2];
        ring.topColour = ring.bottomColour = 0x80FFFFFFu;
        ring.radius = uint16_t(r);
        ring.softness = uint16_t(q);
        ring.fourth = 1;
        ring.width = 1;
    }
    auto setFill = [](CRoundButtonLook& look, uint32_t c) {
        look.layers[0].topColour = look.layers[0].bottomColour = c;
    };
    auto setRing = [](CRoundButtonLook& look, uint32_t c) {
        look.layers[2].topColour = look.layers[2].bottomColour = c;
    };
    CRoundButtonLook& normal = looks[CSurfRoundButton::kLookNormal];
    CRoundButtonLook& pressed = looks[CSurfRoundButton::kLookPressed];
    CRoundButtonLook& selected = looks[CSurfRoundButton::kLookOn];
    // Alpha is the top byte and blue the next: the normal fill is black at about a quarter
    // opacity, the pressed one an opaque blue.
    setFill(normal, 0x40000000u);
    setFill(pressed, 0xFFFF3232u);
    const bool ringKind = kind == LAUNCHER_BUTTON_RING || kind == LAUNCHER_BUTTON_GREY_RING;
    // The ring kinds show the selection by their ring around an opaque black fill, the other kinds
    // by an opaque muted blue fill.
    setFill(selected, ringKind ? 0xFF000000u : 0xFFC86464u);
    // Each case changes only what differs from the looks set above; LAUNCHER_BUTTON_PILL and
    // values without a case keep them as they are.
    switch (kind) {
    case LAUNCHER_BUTTON_CLEAR:
        // The selected look is left out, so a clear button still shows its fill and ring once it
        // is selected.
        for (CRoundButtonLook* look : {&normal, &pressed}) {
            setFill(*look, 0);
            setRing(*look, 0);
        }
        break;
    case LAUNCHER_BUTTON_RING:
        setRing(selected, 0xFFFF7800u);
        selected.layers[2].softness = 3;
        selected.layers[2].width = 3;
        break;
    case LAUNCHER_BUTTON_GREY_RING:
        // Only the normal look becomes transparent; a press still shows the shared blue fill and
        // thin ring.
        setFill(normal, 0);
        setRing(normal, 0);
        setRing(selected, 0xFFD4D3D1u);
        selected.layers[2].softness = 3;
        selected.layers[2].width = 3;
        break;
    case LAUNCHER_BUTTON_PRESS_ONLY:
        setFill(normal, 0);
        setRing(normal, 0);
        break;
    default:
        break;
    }
}

CLauncherButton::CLauncherButton(CSurf* parent, const std::u16string& text, int kind)
    : CSurfRoundButton(parent, NewLocalSurfId(), CTQRect(), CTQRect())
{
    Init(kind);
    m_label = MakeLauncherLabel(this, NewLocalSurfId(), text, ScaleSize(16), 0xFFFFFF, 18);
    AppendChild(m_label);
}

CLauncherButton::CLauncherButton(CSurf* parent, int builtinIndex, int kind)
    : CSurfRoundButton(parent, NewLocalSurfId(), CTQRect(), CTQRect())
{
    Init(kind);
    m_icon = new CLauncherIcon(this, NewLocalSurfId(), CTQRect(), CTQRect(), builtinIndex);
    m_icon->SetStyle(m_icon->GetStyle() | 0x30000);
    m_icon->OnGraphicsChanged();
    AppendChild(m_icon);
}

CLauncherButton::CLauncherButton(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, int kind)
    : CSurfRoundButton(parent, NewLocalSurfId(), rect0, rect1)
{
    Init(kind);
}

// Common to the three constructors. The kind is set only here, and LayoutChildren reads it again
// to size the icon.
void CLauncherButton::Init(int kind)
{
    m_kind = kind;
    SetStyle(GetStyle() | SURF_BUTTON_REPORT_PRESS);
    MakeLooks(kind, m_looks);
}

// The rectangle is in the button's own coordinates. The label fills it; the icon's side is 85
// percent of the height for the ring kinds (a height of 40 gives 34) and a fixed scaled 16 for the
// others. The product is taken in 64 bits so that a huge height cannot overflow.
void CLauncherButton::LayoutChildren(const CTQRect& rect, int layout)
{
    if (m_label != nullptr)
        m_label->SetRect(rect, layout);
    if (m_icon != nullptr) {
        CTQRect square = rect;
        const int side = m_kind == LAUNCHER_BUTTON_RING || m_kind == LAUNCHER_BUTTON_GREY_RING
                             ? int(int64_t(rect.dy) * 85 / 100)
                             : ScaleSize(16);
        square.ShrinkSize(side, side);
        m_icon->MoveTo(square, layout);
    }
}

// Lays the children out for the new size straight away, with the origin at 0,0, before the button
// itself is placed. When only the position differs they are left alone.
void CLauncherButton::PlaceInRect(const CTQRect& rect, int layout)
{
    const int l = layout == 1 ? 1 : 0;
    if (!SameSize(rect, GetRect(l)))
        LayoutChildren(CTQRect(0, 0, rect.dx, rect.dy), l);
    LauncherPlace(this, rect, l, false);
}

void CLauncherButton::FadeToAlpha(int alpha)
{
    LauncherFade(this, alpha);
}

// Carries out the layout that SetLayoutRect put off, for the layout being drawn only. Each layout
// has one bit: with 3 pending, a draw in layout 1 clears bit 2 and leaves 1, so layout 0 is still
// laid out at its own first draw.
int CLauncherButton::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    if (ds->layout == 0 || ds->layout == 1) {
        const int bit = 1 << ds->layout;
        if (m_layoutPending & bit) {
            LayoutChildren(GetClientRect(ds->layout), ds->layout);
            m_layoutPending &= ~bit;
        }
    }
    return CSurfRoundButton::Draw(alpha, clip, parentMatrix, ds);
}

int CLauncherButton::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    // Compared before the base class stores the new rectangle, since afterwards the two would be
    // equal. A change in one layout marks both as pending.
    if (!SameSize(rect, GetRect(layout)))
        m_layoutPending = 3;
    return CSurfRoundButton::SetLayoutRect(layout, rect, noRedraw);
}

int CLauncherButton::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    // Read before the base class handles the release, which may reset it.
    const bool wasPressed = m_pressed != 0;
    const int result = CSurfRoundButton::OnPointerUp(layout, x, y, buttons);
    if (!wasPressed || !m_enabled || m_alpha <= 0 || m_pParent == nullptr)
        return result;
    // The parent may delete this button: nothing of it is touched after.
    m_pParent->OnChildCommand(this);
    return 1;
}

// Sends the same command as a click but needs no earlier press. The result says that the parent
// was told, not what it answered.
int CLauncherButton::Press()
{
    if (!m_enabled || m_alpha <= 0 || m_pParent == nullptr)
        return 0;
    // The parent may delete this button: nothing of it is touched after.
    m_pParent->OnChildCommand(this);
    return 1;
}

int CLauncherButton::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int result = CSurfRoundButton::OnPointerMove(layout, x, y, buttons);
    // The parent hears of a move only when the base class handled it and the button slides; its
    // answer does not change the result.
    if (result == 1 && (m_style & SURF_BUTTON_SLIDE_X) && m_pParent != nullptr)
        m_pParent->OnChildNotify(this);
    return result;
}

// The looks are made of coloured layers and the icon child loads its own image, so the button has
// no images to load or release.
void CLauncherButton::LoadImages(int layout)
{
    (void)layout;
}

void CLauncherButton::ReleaseImages()
{}

// IsSelected changes at once, while the look fades from its present amount m_on, so a change in
// the middle of a fade goes on from there without a jump.
void CLauncherButton::SetSelected(bool selected)
{
    m_selected = selected;
    Animate(kAnimButtonOn, m_on, selected ? kButtonAmountFull : 0, kFadeMs, 0, SURF_CURVE_LINEAR, 0, 0, 0, nullptr);
}

// A disabled button stays half visible at 128, so the alpha test in OnPointerUp and Press would
// let it through; m_enabled is what stops its commands.
void CLauncherButton::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    FadeTo(enabled ? 255 : 128, kFadeMs);
}

// ---- CLauncherLinkSurf ---------------------------------------------------------------

CLauncherLinkSurf::CLauncherLinkSurf(CSurf* parent, const std::u16string& label, const std::u16string& target,
                                     int textFlags, uint32_t colour, int margin)
    : CLauncherSurf(parent), m_target(target), m_margin(margin)
{
    m_button = new CLauncherButton(this, std::u16string(), LAUNCHER_BUTTON_CLEAR);
    AppendChild(m_button);
    m_label = MakeLauncherLabel(this, NewLocalSurfId(), label, ScaleSize(14), colour, textFlags);
    m_label->SetStyle(m_label->GetStyle() | SURF_TEXT_UNDERLINE);
    AppendChild(m_label);
}

// The button covers the whole rectangle and only the label is inset, so the margin reacts to
// clicks as well.
void CLauncherLinkSurf::LayoutChildren(const CTQRect& rect, int layout)
{
    m_button->SetLayoutRect(layout, rect, 0);
    CTQRect inner = rect;
    inner.Inset(m_margin, m_margin);
    m_label->SetRect(inner, layout);
}

// Returns 1 even without a root, so the command ends here and does not go on to the link's
// parents.
int CLauncherLinkSurf::OnChildCommand(CSurf* child)
{
    (void)child;
    if (CSurfRoot* root = GetSurfRoot())
        root->RunProgram(TextFromUnits(m_target));
    return 1;
}

int CLauncherLinkSurf::GetFontSize() const
{
    return m_label->GetFontSize(0);
}

// ---- CHzSeparator --------------------------------------------------------------------

CHzSeparator::CHzSeparator(CSurf* parent) : CLauncherSurf(parent)
{
    m_shape = new CSurfVBO(this, NewLocalSurfId(), CTQRect(), CTQRect());
    CSurfVBO::Vertex v[8];
    const int xs[4] = {0, 100, 900, 1000};
    // Four columns of two vertices each, upper before lower: i = 5 gives x 900 and y 1000. All
    // share one colour, so the inner columns leave no visible step.
    for (int i = 0; i < 8; ++i)
        v[i] = {2, 2, xs[i / 2], (i % 2) * 1000, kColour, 0};
    m_shape->SetVertices(1, 0, 0, v, 8);
    AppendChild(m_shape);
}

void CHzSeparator::LayoutChildren(const CTQRect& rect, int layout)
{
    m_shape->SetRect(rect, layout);
}

// ---- CLauncherCheckBox ---------------------------------------------------------------

CLauncherCheckBox::CLauncherCheckBox(CLauncherSurf* owner, const std::u16string& text, bool checked)
    : CLauncherSurf(owner), m_owner(owner), m_checked(checked)
{
    m_box = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), 0xFFFFFF, kSurfTypeRectOutline);
    m_box->SetShape(10, 1, 0xFFFFFFFFu, 0);
    AppendChild(m_box);
    m_mark = new CLauncherIcon(this, NewLocalSurfId(), CTQRect(), CTQRect(), 5);
    m_mark->SetStyle(m_mark->GetStyle() | SURF_IMAGE_KEEP_ASPECT);
    // The mark exists in both states and is merely transparent while unchecked, so SetChecked only
    // has to fade it.
    if (!checked)
        m_mark->SetAlpha(0);
    AppendChild(m_mark);
    m_label = AddLabel(text, ScaleSize(16), 0xFFFFFF);
}

std::u16string CLauncherCheckBox::GetText() const
{
    return m_label->GetTextUnits();
}

// Does not tell the owner and does not look at m_mayUncheck; both belong to Toggle. The owner can
// therefore set the box itself without getting a call back.
void CLauncherCheckBox::SetChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    m_mark->FadeTo(checked ? 255 : 0, kFadeMs);
}

void CLauncherCheckBox::LayoutChildren(const CTQRect& rect, int layout)
{
    CTQRect r = rect;
    // Cuts the row from the left: a square as wide as the row is high for the box and the mark,
    // then a gap, wider in layout 0, and the rest for the label. Unscaled, a height of 40 uses 40
    // + 4 + 8 = 52 in layout 0 and 44 in layout 1.
    CTQRect square = r.SplitLeft(r.dy, 0, true);
    square.ShrinkSize(ScaleSize(30), ScaleSize(30));
    m_mark->SetRect(square, layout);
    m_box->SetRect(square, layout);
    r.SplitLeft(ScaleSize(4), 0, true);
    if (layout == 0)
        r.SplitLeft(ScaleSize(8), 0, true);
    r.ShrinkSize(r.dx, ScaleSize(16));
    m_label->SetRect(r, layout);
}

// The clip and the root rectangle are both in root coordinates, so they are intersected first and
// then shifted to the widget's origin. A box at x 100, 200 wide, under a clip ending at 250 yields
// 0 to 150, and a press at x 170 misses.
CDXYRect CLauncherCheckBox::VisiblePart(int layout, CClipStack* clip)
{
    CDXYRect root = GetRootRect(layout);
    CDXYRect visible = clip != nullptr ? CDXYRect(clip->GetTop().Intersect(root)) : root;
    visible.Offset(-root.x, -root.y);
    return visible;
}

int CLauncherCheckBox::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    (void)buttons;
    if (m_alpha < 1 || !VisiblePart(layout, clip).Contains(x, y))
        return kSurfNotHandled;
    m_pressed = true;
    m_box->FadeTo(255, 1);
    return 1;
}

// The position is ignored: once a press began on the visible part, the release toggles the box
// wherever it happens.
int CLauncherCheckBox::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    (void)layout;
    (void)x;
    (void)y;
    (void)buttons;
    if (!m_pressed)
        return kSurfNotHandled;
    m_pressed = false;
    Toggle();
    return 1;
}

// With m_mayUncheck off, a checked box stays checked and the owner hears nothing. Otherwise the
// owner is called last, when IsChecked already gives the new state.
void CLauncherCheckBox::Toggle()
{
    if (m_mayUncheck || !m_checked) {
        SetChecked(!m_checked);
        if (m_owner != nullptr)
            m_owner->OnCheckChanged(this, m_checked ? 1 : 0);
    }
}

// Returns 1 for a visible box even when Toggle left a checked box as it was.
int CLauncherCheckBox::Press()
{
    if (m_alpha < 1)
        return 0;
    Toggle();
    return 1;
}

int CLauncherCheckBox::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    if (!IsVisible(layout) || !VisiblePart(layout, clip).Contains(x, y))
        return 0;
    return (m_style & (0x1000u | 0x100000u)) ? 2 : 1;
}

// ---- CEditBox ------------------------------------------------------------------------

CEditBox::CEditBox(CLauncherSurf* owner, const std::u16string& text, const std::u16string& hint, bool outlined,
                   int passwordFlags)
    : CLauncherSurf(owner), m_owner(owner), m_hint(hint)
{
    m_background = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), 0x000000, kSurfTypeRect);
    m_background->SetShape(10, 0, 0xFFFFFFFFu, 0);
    m_background->SetAlpha(64);
    AppendChild(m_background);
    // Without an outline m_outline stays null, which is why SetEnabled and LayoutChildren test it.
    if (outlined) {
        m_outline = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), 0xFFFFFF, kSurfTypeRectOutline);
        m_outline->SetShape(10, 1, 0xFFFFFFFFu, 0);
        AppendChild(m_outline);
    }
    // The box passes itself as the field's listener; OnEditFocus and OnTextChanged below hand the
    // events on to the owner.
    m_field = new CSurfEditText(this, NewLocalSurfId(), CTQRect(), CTQRect(), text, ScaleSize(16), this);
    m_field->SetPasswordFlags(passwordFlags);
    AppendChild(m_field);
}

// Uses the setter without notification, so the owner does not hear OnTextChanged for a text the
// program put in.
void CEditBox::SetText(const std::u16string& text)
{
    m_field->SetTextNoNotify(text);
}

const std::u16string& CEditBox::GetText() const
{
    return m_field->GetText();
}

// Links by surf id and in one direction only: going back and forth between two boxes takes a call
// on each. Null sets the id to 0, for no next field.
void CEditBox::LinkNext(CEditBox* other)
{
    m_field->SetNextField(other != nullptr ? other->m_field->GetId() : 0);
}

void CEditBox::SetEnabled(bool enabled)
{
    m_field->SetEnabled(enabled);
    // Half of each normal alpha: 64 becomes 32 for the background and 255 becomes 128 for the
    // outline.
    m_background->FadeTo(enabled ? 64 : 32, kFadeMs);
    if (m_outline != nullptr)
        m_outline->FadeTo(enabled ? 255 : 128, kFadeMs);
}

void CEditBox::LayoutChildren(const CTQRect& rect, int layout)
{
    m_background->SetRect(rect, layout);
    if (m_outline != nullptr)
        m_outline->SetRect(rect, layout);
    CTQRect inner = rect;
    inner.Inset(ScaleSize(10), 0);
    m_field->SetRect(inner, layout);
}

// Passes on the inner field, not this box, so an owner of several boxes tells them apart by
// comparing with GetField.
void CEditBox::OnEditFocus(CSurfEditText* edit)
{
    if (m_owner != nullptr)
        m_owner->OnEditFocus(edit);
}

void CEditBox::OnTextChanged(CSurfEditText* edit)
{
    if (m_owner != nullptr)
        m_owner->OnTextChanged(edit);
}
