/*
 * Draws surfs whose content is an animated model and keeps them redrawing while they can be seen.
 * The factory creates the surf, InitFromMessage builds the model from key and value texts, and
 * DrawContent sizes and renders it. LIVEBG_RUNNING ties the parts together: alpha changes,
 * properties and animations set or clear it through StartAnimation and StopAnimation, which
 * register the surf with the root for frames, and OnTimer then asks for a redraw. The wait graphic
 * reuses this with a ring shader built in its constructor and its own rules for starting.
 */
#include "tq_surf/surf_livebackground.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/md5.h"
#include "tq_core/util/tqstring.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_glsl2model.h"
#include "tq_surf/surf_livebackground_effect.h"
#include "tq_surf/surf_livebackground_particles.h"
#include "tq_surf/surf_root.h"

namespace {

constexpr int kPropertyAlpha = 1;
// CSurfWaitGraphic2 handles this property itself and does not hand it to CSurf.
constexpr int kPropertyEnabled = 0x10000;
constexpr int kRingDwellMs = 20;

// A ring of radius 0.9 and thickness 0.1 in the -1..1 square: two bright
// opposite arcs (where |cos| < 0.7) on a dim ring, turning at one radian
// per second of effect time.
const char kRingShader[] = R"(uniform float time;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
void main()
{
    float r = length(TexCoordOut);
    float fade = clamp((0.1 - abs(r - 0.9)) * 3.0 / 0.1, 0.0, 1.0);
    float angle = atan(TexCoordOut.x, TexCoordOut.y) + time;
    float factor = (abs(cos(angle)) < 0.7 ? 1.0 : 0.0) + 0.1;
    gl_FragColor = vec4(InputColor1Out, fade * factor);
}
)";

// Serves both the plain and the rounded type. The type code passed on decides later whether
// InitFromMessage reads a corner radius.
CSurf* CreateLiveBackground(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfLiveBackground(parent, id, rect0, rect1, typeCode);
}

CSurf* CreateWaitGraphic2(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfWaitGraphic2(parent, id, rect0, rect1, typeCode == kSurfTypeWaitRingColoured ? 1 : 0);
}

// A text of the record as 8-bit characters; empty when it cannot be read.
std::string ReadText(CTQMSG* msg)
{
    CTQString text;
    if (!msg->GetString(text))
        return std::string();
    return text.GetAnsi();
}

} // namespace

// Names must match exactly, including case. An unknown name gives null, and the surf then draws
// nothing.
std::unique_ptr<CBackgroundModel> CreateBackgroundModel(const char* name, int cornerRadius)
{
    if (std::strcmp(name, "Bubbles") == 0)
        return std::make_unique<CBubbleModel>();
    if (std::strcmp(name, "LensFlare1") == 0)
        return std::make_unique<CLensFlareModel>();
    if (std::strcmp(name, "MoveForward") == 0)
        return std::make_unique<CMoveForwardModel>();
    if (std::strcmp(name, "GLSL") == 0)
        return std::make_unique<CEffectModel>(CEffectModel::kShaderOnly, cornerRadius);
    if (std::strcmp(name, "GLSL-Overlay") == 0)
        return std::make_unique<CEffectModel>(CEffectModel::kOverlay, cornerRadius);
    if (std::strcmp(name, "GLSL-Overlay-Filter") == 0)
        return std::make_unique<CEffectModel>(CEffectModel::kOverlayFilter, cornerRadius);
    if (std::strcmp(name, "GLSL2") == 0)
        return std::make_unique<CGLSL2Model>();
    return nullptr;
}

void RegisterSurfLiveBackgroundTypes()
{
    RegisterSurfType(kSurfTypeLiveBackground, CreateLiveBackground);
    RegisterSurfType(kSurfTypeLiveBackgroundRounded, CreateLiveBackground);
    RegisterSurfType(kSurfTypeWaitRing, CreateWaitGraphic2);
    RegisterSurfType(kSurfTypeWaitRingColoured, CreateWaitGraphic2);
}

// ---- CSurfLiveBackground ------------------------------------------------------------

CSurfLiveBackground::CSurfLiveBackground(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1,
                                         int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{}

// The root holds this surf as a frame-rate client, so it must be taken off before the object is
// gone.
CSurfLiveBackground::~CSurfLiveBackground()
{
    StopAnimation();
}

void CSurfLiveBackground::StartAnimation()
{
    // The flag makes repeated calls harmless: the many callers can ask for a start at every alpha
    // change, and the surf is registered once.
    if (m_bgFlags & LIVEBG_RUNNING)
        return;
    m_bgFlags |= LIVEBG_RUNNING;
    if (CSurfRoot* root = GetSurfRoot())
        root->AddFrameRateClient(this, uint32_t(m_frameDwell));
}

void CSurfLiveBackground::StopAnimation()
{
    if (!(m_bgFlags & LIVEBG_RUNNING))
        return;
    m_bgFlags &= ~uint32_t(LIVEBG_RUNNING);
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveFrameRateClient(this);
}

void CSurfLiveBackground::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // The model being drawn may hold GL objects: the main thread deletes it.
    if (m_pModel)
        m_retired.push_back(std::move(m_pModel));
    // The rounded type has two extra words ahead of the pair count. The second one is not used but
    // has to be read, or the count would be taken from the wrong place.
    if (m_typeCode == kSurfTypeLiveBackgroundRounded) {
        m_cornerRadius = std::max(0, msg->GetS32());
        msg->GetU32();
    }
    // The count comes from the message, so the loop also ends on a read error or when fewer than 8
    // bytes are left. A count of 1000 with 40 bytes to go runs at most 5 times.
    const uint32_t pairs = msg->GetU32();
    // Each pair takes at least two length words.
    for (uint32_t i = 0; i < pairs && !msg->GetError() && msg->GetRemaining() >= 8; ++i) {
        const std::string key = ReadText(msg);
        const std::string value = ReadText(msg);
        if (msg->GetError())
            break;
        if (key == "FrameDwell") {
            // Faster than every 10 ms would keep the main loop busy drawing.
            const int dwell = ParseModelInt(value.c_str());
            m_frameDwell = std::max(dwell, int(kMinFrameDwellMs));
            // The dwell is handed over at registration, so a running surf has to register again
            // for the new value to count.
            if (m_bgFlags & LIVEBG_RUNNING) {
                StopAnimation();
                StartAnimation();
            }
        }
        // Order matters: until a Model pair has created the model, other keys apart from
        // FrameDwell are lost. Once there is a model, a second Model key reaches it as an ordinary
        // parameter and does not replace it.
        if (m_pModel)
            m_pModel->SetParam(key.c_str(), value.c_str());
        else if (key == "Model")
            m_pModel = CreateBackgroundModel(value.c_str(), m_cornerRadius);
    }
    if (m_pModel && !msg->GetError())
        m_pModel->InitFromMessage(msg);
    // Visibility and size are settled at the next DrawContent, where the layout is known. From
    // here on, alpha changes may start and stop the animation.
    m_bgFlags |= LIVEBG_CHECK_VISIBLE | LIVEBG_RESIZE | LIVEBG_CONFIGURED;
    Invalidate();
}

void CSurfLiveBackground::SetAlpha(int alpha)
{
    if (m_bgFlags & LIVEBG_CONFIGURED) {
        if (alpha > 0)
            StartAnimation();
        else
            StopAnimation();
    }
    CSurf::SetAlpha(alpha);
}

int CSurfLiveBackground::SetAlphaAndRedraw(int alpha, int noRedraw)
{
    if (m_bgFlags & LIVEBG_CONFIGURED) {
        if (alpha > 0)
            StartAnimation();
        else
            StopAnimation();
    }
    return CSurf::SetAlphaAndRedraw(alpha, noRedraw);
}

void CSurfLiveBackground::SetProperty(int property, int value, uint32_t ms)
{
    // This only starts: the alpha may still be 0 while it is on its way to the value. Stopping is
    // left to SetAlpha and ApplyAnimation, so a fade to 0 keeps moving until it ends.
    if ((m_bgFlags & LIVEBG_CONFIGURED) && property == kPropertyAlpha && value > 0)
        StartAnimation();
    CSurf::SetProperty(property, value, ms);
}

void CSurfLiveBackground::ApplyAnimation(CSurfAnimation* animation)
{
    if (animation && animation->GetKind() == SURF_ANIM_ALPHA) {
        if (animation->GetCurrent() > 0)
            StartAnimation();
        else
            StopAnimation();
    }
    CSurf::ApplyAnimation(animation);
}

void CSurfLiveBackground::OnTimer()
{
    // A timer call that comes after the animation was stopped clears the surf's timers instead of
    // drawing.
    if (!(m_bgFlags & LIVEBG_RUNNING)) {
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
        return;
    }
    if (m_alpha >= 1) {
        AddState(SURF_STATE_REDRAW);
        Invalidate();
        if (CSurfRoot* root = GetSurfRoot())
            root->Wake();
    }
}

void CSurfLiveBackground::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    m_retired.clear();
    const int l = ds->layout == 1 ? 1 : 0;
    if (m_bgFlags & LIVEBG_CHECK_VISIBLE) {
        if (IsVisible(l))
            StartAnimation();
        else
            StopAnimation();
        m_bgFlags &= ~uint32_t(LIVEBG_CHECK_VISIBLE);
    }
    if (!m_pModel)
        return;
    if (m_bgFlags & LIVEBG_RESIZE) {
        // The model is sized to the root surf unless SURF_LIVEBG_OWN_SIZE is set or there is no
        // root surf, while Render below gets this surf's own width and height.
        CDXYRect size = GetRect(l);
        CSurf* top = GetRootSurf();
        if (!(m_style & SURF_LIVEBG_OWN_SIZE) && top)
            size = top->GetRect(l);
        m_pModel->Resize(size.dx, size.dy);
        m_bgFlags &= ~uint32_t(LIVEBG_RESIZE);
    }
    // Draws held back so far must go out before depth writes are switched off, and the model's own
    // before they are switched on again. Otherwise they would run with the wrong depth mask.
    shaderdraw::FlushHeldDraws();
    glDepthMask(GL_FALSE);
    UpdateMatrix(matrix, ds);
    m_pModel->Render(alpha, m_rect[l].dx, m_rect[l].dy, l, CSurf::m_model, ds,
                     (m_style & SURF_STYLE_RENDER_TO_TEXTURE) ? 1 : 0);
    shaderdraw::FlushHeldDraws();
    glDepthMask(GL_TRUE);
}

// ---- CSurfWaitGraphic2 ----------------------------------------------------------------

CSurfWaitGraphic2::CSurfWaitGraphic2(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1,
                                     int variant)
    : CSurfLiveBackground(parent, id, rect0, rect1, kSurfTypeLiveBackground), m_variant(variant)
{
    auto model = std::make_unique<CEffectModel>(CEffectModel::kShaderOnly, 0);
    CMD5 md5;
    md5.Update(kRingShader, std::strlen(kRingShader));
    md5.Final();
    // The program is passed with the MD5 digest of its source, so the digest must be computed from
    // the same text.
    model->SetProgram(md5.GetDigest(), kRingShader);
    // These ranges give the shader coordinates from -1 to 1 on both axes, the square in which its
    // ring of radius 0.9 is defined.
    for (const char* key : {"TextureXMin", "TextureYMin"})
        model->SetParam(key, "-1");
    for (const char* key : {"TextureXMax", "TextureYMax"})
        model->SetParam(key, "1");
    model->SetParam("Color1", "255,255,255");
    model->SetParam("RenderMode", "Alpha");
    model->SetParam("Speed", "1000");
    m_pModel = std::move(model);
    m_frameDwell = kRingDwellMs;
}

const char* CSurfWaitGraphic2::GetRingShader()
{
    return kRingShader;
}

void CSurfWaitGraphic2::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // Variant 1 carries a colour and four bytes that change nothing.
    if (m_variant == 1) {
        // The values are read only to move past them, so that the message stands at the right
        // place afterwards.
        msg->GetColor();
        for (int i = 0; i < 4; ++i)
            msg->GetU8();
    }
}

void CSurfWaitGraphic2::SetAlpha(int alpha)
{
    // A plain alpha change starts the spinner even when it is disabled;
    // one with a redraw (which sets the alpha through here) only when it is
    // enabled.
    if (!m_settingAlphaAndRedraw) {
        if (alpha > 0)
            StartAnimation();
        else
            StopAnimation();
    }
    CSurf::SetAlpha(alpha);
}

int CSurfWaitGraphic2::SetAlphaAndRedraw(int alpha, int noRedraw)
{
    if (alpha <= 0)
        StopAnimation();
    else if (m_enabled)
        StartAnimation();
    // The flag is up only during the base call, which comes back through SetAlpha. For a disabled
    // spinner and alpha 255, nothing starts above, and without the flag SetAlpha would start it
    // after all.
    m_settingAlphaAndRedraw = true;
    const int changed = CSurf::SetAlphaAndRedraw(alpha, noRedraw);
    m_settingAlphaAndRedraw = false;
    return changed;
}

void CSurfWaitGraphic2::SetProperty(int property, int value, uint32_t ms)
{
    if (property == kPropertyEnabled) {
        m_enabled = value;
        // Enabling a spinner whose alpha is 0 does not run it; a later alpha change starts it.
        if (m_enabled && m_alpha > 0)
            StartAnimation();
        else
            StopAnimation();
        return;
    }
    // As with a plain SetAlpha, m_enabled is not looked at here.
    if (property == kPropertyAlpha && value > 0)
        StartAnimation();
    CSurf::SetProperty(property, value, ms);
}
