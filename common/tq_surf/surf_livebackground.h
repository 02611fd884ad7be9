// CSurfLiveBackground (type codes 49 and 65): a surf that fills its area
// with a picture computed on the GPU every frame by an effect model
// (CBackgroundModel), chosen by the record's "Model" pair and configured by
// its key/value pairs. While it is shown with alpha above 0 it registers as
// a frame-rate client of the main window, so the main loop redraws it at
// least every "FrameDwell" ms.
//
// Record part: type 65 first has i32 corner radius (handed to a GLSL effect,
// which then draws through a rounded off-screen target) and one i32 that is
// ignored; then u32 n and n text pairs (key, value); then the model's data.
// Pairs before "Model" only count for "FrameDwell".
//
// CSurfWaitGraphic2 (type codes 15 and 18, and the launcher pages' spinner)
// is a live background whose model is a built-in ring shader, turning ten
// times faster than real time; it reads no pairs.
//
// Threads: the record is read under the root's render lock on the thread
// that dispatches controller messages; a model it replaces is kept until
// the next draw and deleted there, on the main thread, with its GL objects.
// Everything else runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tq_surf/surf.h"
#include "tq_surf/surf_livebackground_model.h"

// Bits of the live background's own flag word.
enum : uint32_t {
    LIVEBG_RUNNING = 0x1,       // registered as a frame-rate client
    LIVEBG_CHECK_VISIBLE = 0x2, // start or stop by visibility at the next draw
    LIVEBG_RESIZE = 0x4,        // tell the model its size at the next draw
    LIVEBG_CONFIGURED = 0x8,    // a record came: alpha changes start and stop it
};

// Style bit: the model is sized to the surf, not to the root.
constexpr uint32_t SURF_LIVEBG_OWN_SIZE = 0x40000;

// A new model for a "Model" value, or null for a name no model has.
std::unique_ptr<CBackgroundModel> CreateBackgroundModel(const char* name, int cornerRadius);

class CSurfLiveBackground : public CSurf {
public:
    // The shortest redraw interval a record may ask for.
    static constexpr int kMinFrameDwellMs = 10;

    CSurfLiveBackground(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfLiveBackground() override;

    void StartAnimation();
    void StopAnimation();

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetAlpha(int alpha) override;
    int SetAlphaAndRedraw(int alpha, int noRedraw) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void OnTimer() override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // A background rendered to a texture (style 8) is drawn through it
    // with or without children: the model's picture is its content.
    bool CachesWithoutChildren() const override { return true; }

    CBackgroundModel* GetModel() const { return m_pModel.get(); }
    uint32_t GetBgFlags() const { return m_bgFlags; }
    int GetFrameDwell() const { return m_frameDwell; }
    int GetCornerRadius() const { return m_cornerRadius; }
    bool IsRunning() const { return (m_bgFlags & LIVEBG_RUNNING) != 0; }

protected:
    std::unique_ptr<CBackgroundModel> m_pModel;
    uint32_t m_bgFlags = 0;
    int m_frameDwell = 1000;
    int m_cornerRadius = 0;

private:
    // Models replaced by a record, deleted at the next draw (main thread).
    std::vector<std::unique_ptr<CBackgroundModel>> m_retired;
};

class CSurfWaitGraphic2 : public CSurfLiveBackground {
public:
    // Variant 0 (type 15), 1 (type 18) or 2 (the launcher pages' spinner).
    CSurfWaitGraphic2(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int variant);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetAlpha(int alpha) override;
    int SetAlphaAndRedraw(int alpha, int noRedraw) override;
    void SetProperty(int property, int value, uint32_t ms) override;

    int GetVariant() const { return m_variant; }
    bool IsEnabled() const { return m_enabled != 0; }

    // The ring's fragment shader.
    static const char* GetRingShader();

private:
    int m_variant;
    int m_enabled = 100;
    bool m_settingAlphaAndRedraw = false;
};

// Registers types 15, 18, 49 and 65 with the surf-record factory. Called
// once at start-up.
void RegisterSurfLiveBackgroundTypes();
