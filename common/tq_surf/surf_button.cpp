/*
 * Draws a button as image layers mixed by two amounts, how far it is pressed and how far it is on,
 * and turns pointer input into reports, sounds, repeats and dragging. Records, resizes and
 * graphics changes mostly just set state bits; DrawContent settles them in a fixed order before it
 * draws. The layers share one vertex buffer. A press sets the pressed flag that move, release,
 * cancel and the timer go by, and release or cancel clears it. Fades run as surf animations whose
 * values come back through ApplyAnimation.
 */
#include "tq_surf/surf_button.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_button_bar.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"

namespace {

// Record flags of the id part (the record's flag nibble).
constexpr uint32_t kRecordLayout1Only = 0x8;
// Either bit is enough: the record then carries one set of ids, which serves both layouts.
constexpr uint32_t kRecordSharedIds = 0x2 | 0x4;

// Modes of ControlPosition: stop, or the parent's edge to move to.
enum { kPositionStop = -1, kPositionTop = 0, kPositionBottom = 1, kPositionLeft = 2, kPositionRight = 3 };

// Layer blend bits of the type-27 record.
constexpr uint32_t kBlendNormal = 0x1;
constexpr uint32_t kBlendPressed = 0x2;
constexpr uint32_t kBlendOn = 0x4;

// Style bits that choose pointer shape 2 over 1.
constexpr uint32_t kCursorKind2Styles = SURF_STYLE_CURSOR_KIND2 | 0x100000;

CSurf* CreateButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfButton(parent, id, rect0, rect1, typeCode);
}

// Name 0 is GL's default texture and kGLNoName stands for none, so neither counts as an image that
// can be drawn.
bool HasTexture(const CGLDIB* texture)
{
    return texture != nullptr && texture->m_texture != 0 && texture->m_texture != kGLNoName;
}

// Nine-grids are 54 separate triangles; every other image buffer is a strip.
GLenum PrimitiveMode(const CVBO* vbo)
{
    return vbo->m_vertexCount == CVBO::kMaxVertices ? GL_TRIANGLES : GL_TRIANGLE_STRIP;
}

} // namespace

// The five codes share one class; the type code passed on decides which extra fields
// InitFromMessage reads.
void RegisterSurfButtonTypes()
{
    for (int code :
         {kSurfTypeButton, kSurfTypeButtonOverlay, kSurfTypeButtonBlend, kSurfTypeVolumeButton, kSurfTypeButtonInsets})
        RegisterSurfType(code, CreateButton);
}

CSurfButton::CSurfButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{
    m_style = 0;
}

// Gives back the references taken by LoadImages and SetOverlay; the vertex buffer object belongs
// to the button alone and is deleted.
CSurfButton::~CSurfButton()
{
    for (CDIBDC32*& image : m_pImages) {
        if (image != nullptr)
            image->Release();
        image = nullptr;
    }
    delete m_pImageVBO;
    m_pImageVBO = nullptr;
    ReleaseOverlay();
}

// ---- record, style, properties ---------------------------------------------------

void CSurfButton::ReadImageIds(CTQMSG* msg, uint32_t flags, uint32_t style, uint32_t ids[8])
{
    const bool fourth = (style & SURF_BUTTON_FOURTH_IDS) != 0;
    if (flags & kRecordLayout1Only) {
        // Ids are stored as slot * 2 + layout, so slot 1 of layout 1 is entry 3. This short form
        // fills the odd entries and leaves layout 0 as it was.
        for (int slot = kNormal; slot <= kOn; ++slot)
            ids[slot * 2 + 1] = msg->GetU32();
        return;
    }
    // kFourth doubles as the number of slots before it. Without the style bit the fourth pair is
    // neither read nor changed.
    const int slots = fourth ? kSlotCount : kFourth;
    for (int slot = 0; slot < slots; ++slot) {
        ids[slot * 2] = msg->GetU32();
        // Layout 1 starts as a copy of layout 0, which is the final answer when the record shares
        // its ids.
        ids[slot * 2 + 1] = ids[slot * 2];
    }
    if (!(flags & kRecordSharedIds)) {
        // The second set follows the whole first set; the two are not interleaved.
        for (int slot = 0; slot < slots; ++slot)
            ids[slot * 2 + 1] = msg->GetU32();
    }
}

void CSurfButton::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // The number of ids depends on m_style, so the style must be in place before the record is
    // read, or the fields after the ids are read from the wrong offset.
    ReadImageIds(msg, flags, m_style, m_imageIds);
    switch (m_typeCode) {
    case kSurfTypeButtonOverlay: {
        const uint32_t overlay = msg->GetU32();
        m_overlayLevel = msg->GetU8();
        // A record that repeats the id keeps the image already held and changes just its level.
        if (overlay != m_overlayId)
            SetOverlay(overlay);
        break;
    }
    case kSurfTypeButtonBlend:
        m_blendFlags = msg->GetU32();
        msg->GetU32(); // sent, not used
        break;
    case kSurfTypeVolumeButton:
        m_volumeChannel = static_cast<int>(msg->GetU32());
        msg->GetU32(); // sent, not used
        break;
    case kSurfTypeButtonInsets:
        for (int& inset : m_hitInsets)
            inset = msg->GetS16();
        break;
    default:
        break;
    }
    // No image is loaded here; the bits make the next DrawContent drop the old ones and fetch the
    // new ids.
    AddState(SURF_BUTTON_STATE_RELOAD | SURF_BUTTON_STATE_DROP_IMAGES);

    // A volume knob shows the volume in force: its x along the parent's
    // width. A knob as wide as its parent (or wider) has nowhere to go.
    CSurfRoot* root = GetSurfRoot();
    const uint32_t volumeKnob = SURF_BUTTON_VOLUME | SURF_BUTTON_SLIDE_X;
    if ((m_style & volumeKnob) == volumeKnob && m_volumeChannel != kButtonVolumeKeep && root != nullptr &&
        m_pParent != nullptr) {
        const int l = LayoutIndex(root->GetLayoutIndex());
        const int64_t range = int64_t(m_pParent->GetRect(l).dx) - m_rect[l].dx;
        if (range > 0) {
            CTQRect r = m_rect[l];
            // With a parent 300 wide and a knob 20 wide the range is 280, so volume 50 puts the
            // knob at x 140. DragAxis does the reverse sum.
            r.x = static_cast<int>(int64_t(std::clamp(root->GetVolume(), 0, 100)) * range / 100);
            SetLayoutRect(l, r, 1);
        }
    }
}

// A new style also sets the on look outright, without a fade, so a caller that wants to keep the
// look must change the bit as SetProperty does. The base runs first because m_style is read back
// after it.
void CSurfButton::SetStyle(uint32_t style)
{
    CSurf::SetStyle(style);
    m_on = (m_style & SURF_BUTTON_START_ON) ? kButtonAmountFull : 0;
}

int CSurfButton::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    const int l = LayoutIndex(layout);
    CSurfRoot* root = GetSurfRoot();
    // The vertices hold the button's size but not its place, so a plain move keeps them. The
    // comparison has to come before the base call, which stores the new rectangle. A resize in the
    // layout not on show needs no bit, as DrawContent rebuilds on a layout switch.
    if (root != nullptr && root->GetLayoutIndex() == l && (rect.dx != m_rect[l].dx || rect.dy != m_rect[l].dy))
        AddState(SURF_BUTTON_STATE_REBUILD_VBO);
    return CSurf::SetLayoutRect(layout, rect, noRedraw);
}

void CSurfButton::SetProperty(int property, int value, uint32_t ms)
{
    switch (property) {
    case kPropButtonOn:
        // Any value but 0 means fully on. The fade starts from the present amount, so reversing it
        // halfway does not jump.
        Animate(kAnimButtonOn, m_on, value ? kButtonAmountFull : 0, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        break;
    case kPropButtonPress:
        Animate(kAnimButtonPress, m_press, value ? kButtonAmountFull : 0, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        break;
    case SURF_BUTTON_NO_PRESS_LOOK:
    case SURF_BUTTON_SLIDE_X:
    // For these three the property number is the style bit itself.
    case SURF_BUTTON_SLIDE_Y:
        // The bit alone: SetStyle would also reset the on look.
        if (value)
            m_style |= uint32_t(property);
        else
            m_style &= ~uint32_t(property);
        break;
    default:
        CSurf::SetProperty(property, value, ms);
        break;
    }
}

// Here a is the overlay's image id and b its level. The image changes at once and the level fades
// over ms; if no image was found there is nothing to fade.
void CSurfButton::AnimateCustom(uint32_t flags, int a, int b, uint32_t ms)
{
    if (!(flags & kCustomButtonOverlay))
        return;
    const uint32_t overlay = uint32_t(a);
    if (overlay != m_overlayId)
        SetOverlay(overlay);
    if (m_pOverlay != nullptr)
        Animate(kAnimButtonOverlay, m_overlayLevel, std::clamp(b, 0, 255), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
}

// The clamps keep the layer weights and alphas derived from these amounts within range, whatever
// value an animation delivers.
void CSurfButton::ApplyAnimation(CSurfAnimation* animation)
{
    const int value = animation->GetCurrent();
    switch (animation->GetKind()) {
    case kAnimButtonPress:
        m_press = std::clamp(value, 0, kButtonAmountFull);
        break;
    case kAnimButtonOn:
        m_on = std::clamp(value, 0, kButtonAmountFull);
        break;
    case kAnimButtonOverlay:
        m_overlayLevel = std::clamp(value, 0, 255);
        break;
    default:
        CSurf::ApplyAnimation(animation);
        return;
    }
    // A cached ancestor would go on showing its stored picture of the button, so its cache is
    // marked stale as well.
    if (m_pCacheRoot != nullptr)
        m_pCacheRoot->AddState(SURF_STATE_CACHE_DIRTY);
    Invalidate();
}

// ---- images ---------------------------------------------------------------------

void CSurfButton::SetOverlay(uint32_t imageId)
{
    ReleaseOverlay();
    // The id is kept even when no image is found, so callers that compare ids do not look the same
    // one up again.
    m_overlayId = imageId;
    if (CGraphicStore* store = GetGraphicStore()) {
        m_pOverlay = store->GetItem(imageId, 0);
        if (m_pOverlay != nullptr)
            m_pOverlay->AddRef();
    }
}

void CSurfButton::ReleaseOverlay()
{
    if (m_pOverlay != nullptr)
        m_pOverlay->Release();
    m_pOverlay = nullptr;
}

void CSurfButton::LoadImages(int layout)
{
    // Releasing first balances the references taken below. It also sets the reload bit, which is
    // why the caller clears that bit after this method and not before.
    ReleaseImages();
    CGraphicStore* store = GetGraphicStore();
    if (store == nullptr)
        return;
    const int l = LayoutIndex(layout);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        m_pImages[slot] = store->GetItem(m_imageIds[slot * 2 + l], 0);
        if (m_pImages[slot] != nullptr)
            m_pImages[slot]->AddRef();
    }
}

// The vertices depend on the texture's size and caps, so dropping the images also marks the buffer
// for rebuilding.
void CSurfButton::ReleaseImages()
{
    for (CDIBDC32*& image : m_pImages) {
        if (image != nullptr)
            image->Release();
        image = nullptr;
    }
    AddState(SURF_BUTTON_STATE_REBUILD_VBO | SURF_BUTTON_STATE_RELOAD);
}

void CSurfButton::OnGraphicsChanged()
{
    ReleaseImages();
    CSurf::OnGraphicsChanged();
}

// Picks one of three shapes: a plain rectangle without caps, a nine-grid when the image is lower
// than the button, otherwise three slices side by side. The caller owns the result; null means
// there is no texture or no area to draw.
CVBO* CSurfButton::BuildImageVBO(int layout, CDIBDC32* image)
{
    if (image == nullptr)
        return nullptr;
    CGLDIB* texture = image->GetGLDIB();
    const CTQRect& r = m_rect[LayoutIndex(layout)];
    if (!HasTexture(texture) || r.dx < 1 || r.dy < 1)
        return nullptr;
    CVBO* vbo = new CVBO();
    m_imageVBOWidth = r.dx;
    m_imageVBOHeight = r.dy;
    // In the three-slice form these two are the left and right cap widths; in the nine-grid the
    // larger one becomes the corner size.
    const int capX = image->GetX();
    const int capY = image->GetY();
    if (capX == 0 && capY == 0) {
        vbo->SetTexturedRect(0, 0, r.dx, r.dy, texture, 0, nullptr);
    } else if (texture->m_height < r.dy) {
        // Corners keep their pixel size; none may pass half a side of the
        // image or of the button, or the edge cells would turn inside out.
        const int limit = std::min({texture->m_width, texture->m_height, r.dx, r.dy}) / 2;
        // For caps 20 and 8, a 40 x 30 image and a 100 x 60 button, the limit is 15, so the corner
        // size of 20 becomes 15.
        vbo->BuildNinePatch(0, 0, r.dx, r.dy, texture, std::clamp(std::max(capX, capY), 0, limit));
    } else {
        // The caps together leave at least one column of the image for the
        // middle, so its texture span never closes up.
        const int left = std::clamp(capX, 0, texture->m_width / 2);
        // An image 21 wide with caps of 15 and 15 gets left 10 and right 10, leaving 1 column for
        // the middle.
        const int right = std::clamp(capY, 0, std::max(0, texture->m_width - 1 - left));
        vbo->SetThreeSlice(0, 0, r.dx, r.dy, texture, left, right);
    }
    return vbo;
}

// The button keeps one buffer and owns it; callers must not hold the pointer past the next
// rebuild. Whichever image comes first after a rebuild sets the geometry for the layers drawn
// after it. With honourRebuild false the bit stays set for the next DrawLayer.
CVBO* CSurfButton::GetImageVBO(int layout, CDIBDC32* image, bool honourRebuild)
{
    if (honourRebuild && (GetState() & SURF_BUTTON_STATE_REBUILD_VBO)) {
        delete m_pImageVBO;
        m_pImageVBO = nullptr;
        ClearState(SURF_BUTTON_STATE_REBUILD_VBO);
    }
    if (m_pImageVBO == nullptr)
        m_pImageVBO = BuildImageVBO(layout, image);
    if (m_pImageVBO != nullptr && m_pImageVBO->m_buffer == kGLNoName) {
        // No buffer could be made: try again at the next draw.
        delete m_pImageVBO;
        m_pImageVBO = nullptr;
    }
    return m_pImageVBO;
}

// ---- drawing ----------------------------------------------------------------------

void CSurfButton::GetLayerWeights(int press, int on, uint32_t style, int* normal, int* onWeight, int* pressed)
{
    int n = kButtonAmountFull, o = 0, p = 0;
    if (press > 0 && on > 0) {
        if (on >= kButtonAmountFull) {
            // Fully on, the on image replaces the normal one, and the pressed image is laid over
            // it by its own amount.
            n = 0;
            o = kButtonAmountFull;
        } else {
            // The normal layer gives way to the stronger amount: pressed a half and on a quarter
            // leaves normal at a half, so the weights may add up to more than full.
            n = kButtonAmountFull - std::max(press, on);
            o = on;
        }
        p = press;
    } else if (on > 0) {
        o = on;
        n = kButtonAmountFull - o;
    } else if (press > 0) {
        p = press;
        n = kButtonAmountFull - p;
    }
    // An additive button has no resting look, which matches DrawContent leaving early when both
    // amounts are 0.
    if (style & SURF_BUTTON_ADDITIVE_LOOK)
        n = 0;
    *normal = n;
    *onWeight = o;
    *pressed = p;
}

int CSurfButton::GetPaintArea(int layout, CDXYRect* area)
{
    // typeid compares the exact class, so a further derived class gets the base's answer and not
    // this rectangle.
    if (typeid(*this) != typeid(CSurfButton) && typeid(*this) != typeid(CSurfButtonBarButton))
        return CSurf::GetPaintArea(layout, area);
    // After a shrink from 100 to 60 the old buffer is still 100 wide until it is rebuilt, so the
    // larger size counts.
    const CTQRect& r = m_rect[LayoutIndex(layout)];
    *area = CDXYRect(0, 0, std::max(r.dx, m_imageVBOWidth), std::max(r.dy, m_imageVBOHeight));
    return SURF_PAINT_AREA;
}

void CSurfButton::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    // Ids and rectangles are kept per layout, so a switch outdates both the images and the
    // vertices.
    if (l != m_lastLayout) {
        AddState(SURF_BUTTON_STATE_REBUILD_VBO | SURF_BUTTON_STATE_RELOAD);
        m_lastLayout = l;
    }
    // Must come before the reload test: OnGraphicsChanged sets the reload bit, so the images come
    // back within the same draw.
    if (GetState() & SURF_BUTTON_STATE_DROP_IMAGES) {
        OnGraphicsChanged();
        ClearState(SURF_BUTTON_STATE_DROP_IMAGES);
    }
    if (GetState() & SURF_BUTTON_STATE_RELOAD) {
        LoadImages(l);
        // Cleared last, since LoadImages sets the bit again by way of ReleaseImages.
        ClearState(SURF_BUTTON_STATE_RELOAD);
    }
    // Such a button at rest draws nothing, its overlay included.
    if ((m_style & SURF_BUTTON_ADDITIVE_LOOK) && m_press < 1 && m_on < 1)
        return;

    CDIBDC32* normal = m_pImages[kNormal];
    // The overlay goes beneath the layers, with the normal image's texture as its mask; without a
    // normal image it is not drawn.
    if (m_pOverlay != nullptr && normal != nullptr && m_overlayLevel > 0 && g_pShaderTexture != nullptr) {
        CGLDIB* mask = normal->GetGLDIB();
        CGLDIB* panel = m_pOverlay->GetGLDIB();
        UpdateMatrix(matrix, ds);
        CVBO* vbo = GetImageVBO(l, normal, false);
        if (vbo != nullptr && HasTexture(mask) && HasTexture(panel))
            g_pShaderTexture->DrawPanelMask(ds, m_model, alpha, m_overlayLevel, vbo->m_buffer, mask->m_texture,
                                            panel->m_texture, PrimitiveMode(vbo), vbo->m_vertexCount);
    }

    int n, o, p;
    // The drawing order is normal, on, pressed, so the pressed image ends up on top.
    GetLayerWeights(m_press, m_on, m_style, &n, &o, &p);
    if (n != 0)
        DrawLayer(kNormal, n, (m_blendFlags & kBlendNormal) != 0, alpha, clip, matrix, ds);
    if (o != 0)
        DrawLayer(kOn, o, (m_blendFlags & kBlendOn) != 0, alpha, clip, matrix, ds);
    if (p != 0)
        DrawLayer(kPressed, p, (m_blendFlags & kBlendPressed) != 0, alpha, clip, matrix, ds);
}

void CSurfButton::DrawLayer(int slot, int weight, int additive, int alpha, CClipStack* clip, const float* matrix,
                            CSurfDrawState* ds)
{
    CDIBDC32* image = m_pImages[slot];
    if (image == nullptr || g_pShaderTexture == nullptr)
        return;
    CGLDIB* texture = image->GetGLDIB();
    if (!HasTexture(texture))
        return;
    const int l = ds->layout == 1 ? 1 : 0;
    CVBO* vbo = GetImageVBO(l, image, true);
    if (vbo == nullptr)
        return;
    // At alpha 255 a layer of half weight is drawn with 127. A result of 0 ends the layer, its
    // reflection included.
    const int a = alpha * weight / kButtonAmountFull;
    if (a < 1)
        return;
    if (a > 255)
        ReportAssert("surf_button", 1054, 1);
    UpdateMatrix(matrix, ds);
    // Stored images are premultiplied.
    g_pShaderTexture->Draw(ds, m_model, a, vbo->m_buffer, texture->m_texture, PrimitiveMode(vbo), vbo->m_vertexCount,
                           GL_ONE, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);

    // Under a mirror surf: the layer again, upside down about the mirror
    // line, at the reflection's strength.
    const int reflection = clip != nullptr ? clip->GetReflectionAlpha() : 0;
    // A layer alpha of 200 under a reflection of 128 gives 200 * 128 / 255 = 100.
    const int mirrorAlpha = a * reflection / 255;
    if (reflection > 0 && mirrorAlpha >= 1) {
        // Turns the mirror line from root into local coordinates: a line at 500 and a button at
        // root y 460 give 40. The flip works on the matrix the upright copy was drawn with, so it
        // has to follow that draw.
        const int64_t line = int64_t(clip->GetReflectionY()) - GetRootY(l, 0);
        FlipMatrixY(ClampInt64ToInt(line));
        g_pShaderTexture->Draw(ds, m_model, mirrorAlpha, vbo->m_buffer, texture->m_texture, PrimitiveMode(vbo),
                               vbo->m_vertexCount, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}

// ---- input ------------------------------------------------------------------------

CDXYRect CSurfButton::GetTouchRect(int layout) const
{
    const CTQRect& r = m_rect[LayoutIndex(layout)];
    // The insets are stored as left, right, top, bottom, and positive values enlarge the area: 5
    // on each side of a 40 x 20 button gives -5, -5, 50, 30. Negative ones shrink it.
    const int64_t left = m_hitInsets[0], right = m_hitInsets[1], top = m_hitInsets[2], bottom = m_hitInsets[3];
    return CDXYRect(ClampInt64ToInt(-left), ClampInt64ToInt(-top), ClampInt64ToInt(r.dx + left + right),
                    ClampInt64ToInt(r.dy + top + bottom));
}

// Leaves the touch area on the clip stack so that children are tested within it; the caller must
// pop it on every way out. The result is the visible part in the button's own coordinates.
CDXYRect CSurfButton::PushTouchClip(int layout, CClipStack* clip)
{
    const CDXYRect root = GetRootRect(layout);
    const CDXYRect touch = GetTouchRect(layout);
    clip->Push(CTQRect(ClampInt64ToInt(int64_t(root.x) + touch.x), ClampInt64ToInt(int64_t(root.y) + touch.y), touch.dx,
                       touch.dy));
    CDXYRect visible = clip->GetTop();
    visible.x = ClampInt64ToInt(int64_t(visible.x) - root.x);
    visible.y = ClampInt64ToInt(int64_t(visible.y) - root.y);
    return visible;
}

// State 1 is a press or a repeat, 0 a release inside, 2 a release outside or a cancel. Without a
// buttons pointer the message is one field shorter, as for repeats and cancels.
void CSurfButton::SendButtonReport(int state, const uint32_t* buttons)
{
    CTQMSG msg(0, SURF_MSG_BUTTON);
    msg.PutU32(m_pParent != nullptr ? m_pParent->GetId() : 0);
    msg.PutU32(m_id);
    msg.PutU32(uint32_t(state));
    if (buttons != nullptr)
        msg.PutU32(*buttons);
    SendSurfReport(&msg);
}

int CSurfButton::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    if (!IsVisible(layout))
        return kSurfNotHandled;
    const int l = LayoutIndex(layout);
    const CDXYRect visible = PushTouchClip(l, clip);
    CDIBDC32* normal = m_pImages[kNormal];
    // The point must lie in the visible touch area and also hit the normal image; while no such
    // image is loaded, the area alone decides.
    if (!visible.Contains(x, y) || (normal != nullptr && !normal->HitTest(x, y))) {
        clip->Pop();
        return kSurfNotHandled;
    }
    // Children are asked from the last to the first, and the first one to take the press ends the
    // search before the button changes its own state.
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        const CTQRect& cr = c->GetRect(l);
        const int result =
            c->OnPointerDown(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons, clip);
        if (result != kSurfNotHandled) {
            clip->Pop();
            return result;
        }
    }
    clip->Pop();

    if (!(m_style & (SURF_BUTTON_TOGGLE | SURF_BUTTON_NO_PRESS_LOOK))) {
        // A fade still running from the last release would otherwise overwrite the full press set
        // below.
        StopAnimation(kAnimButtonPress, 2);
        if (m_press != kButtonAmountFull) {
            m_press = kButtonAmountFull;
            Invalidate();
        }
    }
    // Set even when the press is passed on, because OnPointerUp needs it to fade the look out
    // again.
    m_pressed = 1;
    CSurfRoot* root = GetSurfRoot();
    if (root != nullptr && !(m_style & (SURF_BUTTON_SILENT | SURF_BUTTON_CLICK_ON_RELEASE)))
        root->PlayClickSound();

    // A button that neither reports, repeats nor slides shows its look and
    // lets the surfs below take the press.
    m_pressPassedOn =
        !(m_style & (SURF_BUTTON_REPEAT | SURF_BUTTON_REPORT_PRESS | SURF_BUTTON_SLIDE_X | SURF_BUTTON_SLIDE_Y));
    if (m_pressPassedOn)
        return kSurfNotHandled;

    if (m_style & SURF_BUTTON_REPORT_PRESS) {
        // The lock is tested before this button starts it: the press that
        // starts the lock is reported, the presses after it are not.
        if (root == nullptr || !root->IsPressLockActive()) {
            if (root != nullptr && (m_style & SURF_BUTTON_PRESS_LOCK))
                root->StartPressLock();
            SendButtonReport(1, &buttons);
        }
    }
    if ((m_style & SURF_BUTTON_REPEAT) && root != nullptr)
        root->AddTimer(this, m_repeatMs, 1);
    if (m_style & (SURF_BUTTON_SLIDE_X | SURF_BUTTON_SLIDE_Y)) {
        // Entries 0 and 1 hold the knob's place in its parent, 2 and 3 the pointer's place in the
        // knob; DragAxis relies on this pairing.
        m_dragStart[0] = m_rect[l].x;
        m_dragStart[1] = m_rect[l].y;
        m_dragStart[2] = x;
        m_dragStart[3] = y;
    }
    return 1;
}

int CSurfButton::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    const int l = LayoutIndex(layout);
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        const CTQRect& cr = c->GetRect(l);
        const int result =
            c->OnPointerUp(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons);
        if (result != kSurfNotHandled)
            return result;
    }
    if (!m_pressed)
        return kSurfNotHandled;
    CSurfRoot* root = GetSurfRoot();
    if ((m_style & SURF_BUTTON_REPEAT) && root != nullptr)
        root->RemoveTimers(this);
    const bool inside = GetTouchRect(l).Contains(x, y);
    // A release turns a toggle on but not off; SetProperty or SetStyle takes the on look away.
    if ((m_style & SURF_BUTTON_TOGGLE) && inside)
        Animate(kAnimButtonOn, m_on, kButtonAmountFull, 0, 0, SURF_CURVE_LINEAR, 1, 0, 1, nullptr);
    if ((m_style & SURF_BUTTON_CLICK_ON_RELEASE) && !(m_style & SURF_BUTTON_SILENT) && inside && root != nullptr)
        root->PlayClickSound();
    m_pressed = 0;
    if (m_style & SURF_BUTTON_REPORT_RELEASE)
        SendButtonReport(inside ? 0 : 2, &buttons);
    // The press look fades from its present amount, so a quick tap still shows.
    Animate(kAnimButtonPress, m_press, 0, kButtonRepeatMs, 0, SURF_CURVE_LINEAR, 1, 0, 1, nullptr);
    // The surfs below that took the press take its release too.
    return m_pressPassedOn ? kSurfNotHandled : 1;
}

int CSurfButton::OnPointerCancel(int layout, int x, int y)
{
    const int l = LayoutIndex(layout);
    if (m_pressed) {
        if (!(m_style & SURF_BUTTON_TOGGLE))
            Animate(kAnimButtonPress, m_press, 0, kButtonRepeatMs, 0, SURF_CURVE_LINEAR, 1, 0, 1, nullptr);
        // A cancelled press repeats no more.
        CSurfRoot* root = GetSurfRoot();
        if ((m_style & SURF_BUTTON_REPEAT) && root != nullptr)
            root->RemoveTimers(this);
        // A cancel is reported whether or not the style asks for release reports.
        SendButtonReport(2, nullptr);
        m_pressed = 0;
    }
    int result = kSurfNotHandled;
    // Unlike a release, a cancel goes to every child, even after one has handled it.
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        const CTQRect& cr = c->GetRect(l);
        const int r = c->OnPointerCancel(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y));
        if (r != kSurfNotHandled)
            result = r;
    }
    return result;
}

bool CSurfButton::DragAxis(int layout, bool horizontal, int pointer)
{
    if (m_pParent == nullptr)
        return false;
    const CTQRect& own = m_rect[layout];
    const CTQRect& parent = m_pParent->GetRect(layout);
    const int64_t range = horizontal ? int64_t(parent.dx) - own.dx : int64_t(parent.dy) - own.dy;
    // A knob as large as its parent (or larger) has no travel.
    if (range <= 0)
        return false;
    const int axis = horizontal ? 0 : 1;
    const int64_t old = horizontal ? own.x : own.y;
    // A knob at x 100 gripped at local 10, with the pointer now at 35, goes to 100 + 35 - 10 =
    // 125, held within 0..range.
    const int64_t pos = std::clamp<int64_t>(int64_t(m_dragStart[axis]) + pointer - m_dragStart[axis + 2], 0, range);
    if (pos == old)
        return false;
    if (horizontal && (m_style & SURF_BUTTON_VOLUME)) {
        // Position 125 in a range of 280 gives volume 44, rounded down. The early return above
        // means a knob that stays put does not set the volume again.
        if (CSurfRoot* root = GetSurfRoot())
            root->SetVolume(m_volumeChannel, static_cast<int>(pos * 100 / range));
    }
    // The pointer's local coordinates move with the knob.
    m_dragStart[axis + 2] = ClampInt64ToInt(int64_t(m_dragStart[axis + 2]) - (pos - old));
    // A copy, because own refers to the live rectangle that SetLayoutRect compares with the new
    // one.
    CTQRect r = own;
    (horizontal ? r.x : r.y) = static_cast<int>(pos);
    SetLayoutRect(layout, r, 0);
    return true;
}

int CSurfButton::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = LayoutIndex(layout);
    // While the button is held, moves go to its own dragging and children are not asked.
    if (!m_pressed) {
        for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
            const CTQRect& cr = c->GetRect(l);
            const int result =
                c->OnPointerMove(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons);
            if (result != kSurfNotHandled)
                return result;
        }
        return kSurfNotHandled;
    }
    bool moved = false;
    if (m_style & SURF_BUTTON_SLIDE_X)
        moved = DragAxis(l, true, x);
    if (m_style & SURF_BUTTON_SLIDE_Y)
        moved = DragAxis(l, false, y) || moved;
    if (moved)
        SendPositionReport(l, 0);
    // A held slider keeps the move even when the knob is at its end, so the surfs below do not
    // react to it.
    return (m_style & (SURF_BUTTON_SLIDE_X | SURF_BUTTON_SLIDE_Y)) ? 1 : kSurfNotHandled;
}

int CSurfButton::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    if (!IsVisible(layout))
        return 0;
    const int l = LayoutIndex(layout);
    const CDXYRect visible = PushTouchClip(l, clip);
    // The touch area alone decides here; the image is not hit-tested as it is for a press.
    if (!visible.Contains(x, y)) {
        clip->Pop();
        return 0;
    }
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        const CTQRect& cr = c->GetRect(l);
        const int kind =
            c->GetCursorKind(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), clip);
        if (kind != 0) {
            clip->Pop();
            return kind;
        }
    }
    clip->Pop();
    return (m_style & kCursorKind2Styles) ? 2 : 1;
}

void CSurfButton::OnTimer()
{
    // Position control keeps a timer too; only a held repeating button
    // repeats.
    if (m_pressed && (m_style & SURF_BUTTON_REPEAT))
        SendButtonReport(1, nullptr);
    CSurf::OnTimer();
}

void CSurfButton::ControlPosition(int layout, int mode, int time, const CTQRect& rect)
{
    const int l = LayoutIndex(layout);
    StopAnimation(SURF_ANIM_LAYOUT_RECT, 2);
    CSurfRoot* root = GetSurfRoot();
    // Stopping reports the place the button has reached and ends its timers.
    if (mode == kPositionStop) {
        SendPositionReport(l, 0);
        if (root != nullptr)
            root->RemoveTimers(this);
        return;
    }
    // One timer however often the controller asks.
    if (root != nullptr) {
        root->RemoveTimers(this);
        root->AddTimer(this, kButtonRepeatMs, 1);
    }
    const CTQRect& own = m_rect[l];
    // Without a parent both ranges are 0, so the moves aim at coordinate 0 and keep the default
    // duration.
    const CTQRect parent = m_pParent != nullptr ? m_pParent->GetRect(l) : own;
    const int64_t rangeX = int64_t(parent.dx) - own.dx;
    const int64_t rangeY = int64_t(parent.dy) - own.dy;
    CTQRect target = own;
    int64_t distance = 0, range = 0;
    switch (mode) {
    case kPositionTop:
        target.y = 0;
        distance = own.y;
        range = rangeY;
        break;
    case kPositionBottom:
        target.y = ClampInt64ToInt(rangeY);
        distance = rangeY - own.y;
        range = rangeY;
        break;
    case kPositionLeft:
        target.x = 0;
        distance = own.x;
        range = rangeX;
        break;
    case kPositionRight:
        target.x = ClampInt64ToInt(rangeX);
        distance = rangeX - own.x;
        range = rangeX;
        break;
    // An unknown mode leaves the target where the button already is.
    default:
        break;
    }
    // `time` is the duration of a move across the whole range, taken along
    // the axis the mode moves.
    int64_t duration = kButtonRepeatMs;
    // Scaling by distance keeps the speed constant: with time 1000 and range 280, a button at x
    // 210 takes 750 to the left edge and 250 to the right. A zero time or range keeps the default,
    // and the lower bound of 0 covers a button larger than its parent, whose range is negative.
    if (time != 0 && range != 0)
        duration = std::max(0, MulDivToInt(time, std::llabs(distance), range));
    AnimateRect(l, SURF_ANIM_LAYOUT_RECT, own, target, 0, static_cast<uint32_t>(duration), 0, SURF_CURVE_LINEAR, 0);
}
