// CSurfPanel: a pane that shows a texture sampled at its own place on the
// screen, as if it were a window onto a picture spread over the whole
// target: a stored image (type 25) or the picture of another surf's render
// object (28, and 36 with an edge that fades out). The panel programs scale
// their alpha by the panel alpha (g_PanelAlpha), which the streamed-image
// surf sets while it draws; with style 0x10000 the panel shows at full
// strength on its own.
//
// Record parts after the common surf record:
//   25, 28  source id (u32): an image id (25) or a surf id (28)
//   36      source id (u32), shape (u32: 0 plain, 1 fades at the bottom,
//           2 fades at the top), height of the fading band (u32, pixels)
//
// The source surf of 28 and 36 is found again (by id, from the root) at
// every draw: the controller may delete it, and its render object with it,
// at any time.
//
// Threads: drawing on the main thread; the record under the root's render
// lock (the source image is taken and released there).
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CDIBDC32;

enum : uint32_t {
    SURF_PANEL_FULL_ALPHA = 0x10000, // draw at g_PanelAlpha 255
};

class CSurfPanel : public CSurf {
public:
    enum Shape { kPlain = 0, kFadeBottom = 1, kFadeTop = 2 };
    static constexpr uint32_t kNoSource = 0x7FFF;

    CSurfPanel(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfPanel() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // Its rectangle; a panel of another surf's picture changes with it.
    int GetPaintArea(int layout, CDXYRect* area) override;
    bool ShowsOtherSurfs() override;
    // The store is dropping images: the held one goes and is taken again
    // at the next draw.
    void OnGraphicsChanged() override;

    uint32_t GetSourceId() const { return m_sourceId; }
    int GetShape() const { return m_shape; }
    int GetBand() const { return m_band; }
    CDIBDC32* GetSourceImage() const { return m_pImage; }
    int GetBuildCount() const { return m_builds; }

private:
    void ReleaseImage();
    void ReleaseBuffer();
    // The GL texture to sample, or 0 when there is none yet.
    uint32_t FindTexture();

    uint32_t m_sourceId = kNoSource;
    CDIBDC32* m_pImage = nullptr;
    bool m_reloadImage = false;
    uint32_t m_buffer;
    int m_builtWidth = 0;
    int m_builtHeight = 0;
    int m_shape = kPlain;
    int m_band = 0;
    int m_builds = 0;
};

// Registers types 25, 28 and 36 with the surf-record factory.
void RegisterSurfPanelTypes();
