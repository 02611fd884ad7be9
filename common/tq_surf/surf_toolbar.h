// CSurfToolBarButton (types 8, 23, 31): a button drawn without images, as a
// rectangle with a vertical colour gradient inside a one-pixel border, in
// three colour sets: the normal look (set 0), and two looks that fade in
// over it as the button's levels rise (set 2 with the press level, set 1
// with the on level). Pressing, releasing, reporting and sliding are the
// button's own (CSurfButton); its own type code is 4.
//
// Record part (it replaces the button's): for each set 0, 1, 2: top,
// bottom, light border and dark border colours (r, g, b bytes each), and on
// type 23 alpha 1 (interior) and alpha 2 (border) (u8 each); type 31 then
// u32 blend flags (bit 0 set 0, bit 1 set 2, bit 2 set 1 additive) and one
// u32 that is not used.
//
// CToolBarImage is the vertex buffer of one such rectangle: 30 vertices of
// x, y, z (floats) and r, g, b, a (bytes).
//
// Threads: as CSurfButton; buffers are made and drawn on the main thread,
// their names handed to the release queues by the destructor.
#pragma once

#include <cstdint>

#include "tq_surf/surf_button.h"

class CToolBarImage {
public:
    static constexpr int kVertices = 30;
    static constexpr int kVertexBytes = 16;

    CToolBarImage(uint32_t top, uint32_t bottom, uint32_t light, uint32_t dark, int alpha1, int alpha2, int width,
                  int height);
    virtual ~CToolBarImage();
    CToolBarImage(const CToolBarImage&) = delete;
    CToolBarImage& operator=(const CToolBarImage&) = delete;

    // A new size marks the buffer for rebuilding.
    void SetSize(int width, int height);
    // The 480 bytes of the five quads (interior, top, bottom, left, right).
    void MakeVertices(uint8_t* out) const;
    // flag: additive; also chooses the per-vertex alpha program.
    void Draw(int alpha, const float* matrix, CSurfDrawState* ds, int flag);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    uint32_t GetBuffer() const { return m_buffer; }

private:
    uint32_t m_top, m_bottom, m_light, m_dark;
    int m_alpha1, m_alpha2;
    uint32_t m_buffer = kGLNoName;
    int m_width, m_height;
    int m_rebuild = 0;
};

class CSurfToolBarButton : public CSurfButton {
public:
    static constexpr int kSets = 3;

    CSurfToolBarButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfToolBarButton() override;

    int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;

    int GetToolBarType() const { return m_toolBarType; }
    uint32_t GetColour(int set, int which) const { return m_colours[set][which]; }
    int GetAlpha1(int set) const { return m_alpha1[set]; }
    int GetAlpha2(int set) const { return m_alpha2[set]; }
    CToolBarImage* GetImage(int set) const { return m_images[set]; }

private:
    void DeleteImages();
    void DrawSet(int set, int alpha, int flag, const float* matrix, CSurfDrawState* ds);

    int m_toolBarType;
    int m_alpha1[kSets] = {255, 255, 255};
    int m_alpha2[kSets] = {255, 255, 255};
    uint32_t m_colours[kSets][4] = {}; // top, bottom, light, dark
    CToolBarImage* m_images[kSets] = {};
    int m_drawnLayout = -1;
};

void RegisterSurfToolBarTypes();
