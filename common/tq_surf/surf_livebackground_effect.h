// CEffectModel: the live-background model that runs a fragment shader the
// controller sends ("GLSL"), optionally under an overlay image
// ("GLSL-Overlay": a PNG; "GLSL-Overlay-Filter": the colours of a JPEG with
// the alpha of a PNG). The program is shared between surfs through the
// effect program table (CShaderEffects), keyed by 16 bytes.
//
// The effect runs on a 30 s loop: after 30 s it cross-fades over one second
// into its restarted self and goes on from effect time 1 s, so that shader
// times stay small enough for the GPU's floats.
//
// Keys (after the shared ones): "Color" (all foreground corners), "Color1"
// (all corners, both colours), "Color2" (all background corners),
// "Color_FG_UL" ... "Color_BG_LR" (one corner), "TextureXMin" ...
// "TextureYMax" (reals), "Speed" (per cent), "MinFrameUpdate" (ms between
// runs into the off-screen target), "ImageScaleMode" ("Stretch" / "Zoom").
//
// Model data: the overlay image(s) by kind, then the 16-byte program key,
// then u32 length and the shader text (at most 64000 bytes).
//
// Threads: as CBackgroundModel.
#pragma once

#include <cstdint>
#include <string>

#include "tq_graphics/gl_vbo.h"
#include "tq_surf/surf_livebackground_model.h"

class CTQDibDC;
class CGLDIB;

class CEffectModel : public CBackgroundModel {
public:
    enum Kind { kShaderOnly = 0, kOverlay = 1, kOverlayFilter = 2 };
    // The longest shader text a record may carry.
    static constexpr uint32_t kMaxShaderBytes = 64000;
    // One loop of the effect and the cross-fade into the next one.
    static constexpr uint32_t kLoopMs = 30000;
    static constexpr uint32_t kFadeMs = 1000;

    CEffectModel(int kind, int cornerRadius);
    ~CEffectModel() override;

    void SetParam(const char* key, const char* value) override;
    void InitFromMessage(CTQMSG* msg) override;
    void Resize(int width, int height) override;
    void Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                int intoTexture) override;
    void ResetGL() override;

    // Set up by code instead of a record (the ring spinner).
    void SetProgram(const uint8_t* key, const char* text);
    // 0x00BBGGRR of a corner: 0 UL, 1 UR, 2 LL, 3 LR.
    uint32_t GetForeground(int corner) const { return m_fg[corner & 3]; }
    uint32_t GetBackground(int corner) const { return m_bg[corner & 3]; }
    int GetSpeed() const { return m_speed; }
    bool IsStretch() const { return m_stretch; }
    const std::string& GetShaderText() const { return m_text; }
    bool HasShaderText() const { return m_hasText; }
    bool HasPendingImage() const { return m_pending != nullptr; }

private:
    bool TakeProgram();
    void BuildQuad(int w, int h);
    void DrawOverlay(CSurfDrawState* ds, const float* matrix, int alpha, int w, int h);

    const int m_kind;
    const int m_cornerRadius;
    uint32_t m_fg[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t m_bg[4] = {0, 0, 0, 0};
    float m_texRange[4] = {0.0f, 1.0f, 0.0f, 1.0f}; // x min, x max, y min, y max
    int m_speed = 100;
    int m_minFrameUpdate = 10;
    bool m_stretch = false;

    uint8_t m_key[16] = {};
    std::string m_text;
    bool m_hasText = false;
    int m_slot = -1;

    uint32_t m_start;
    uint32_t m_lastRun = 0;
    bool m_ran = false;

    CModelBuffer m_quad;
    int m_quadSize[2] = {-1, -1};
    CTQDibDC* m_pending = nullptr;
    CGLDIB* m_overlay = nullptr;
    CVBO m_overlayQuad;
    CRoundDIBVBO m_rounded;
};
