// CSurfButton: the controller's button. It is drawn from up to three stored
// images (normal, pressed, on) that cross-fade as the button is pressed or
// switched on, optionally under an overlay image; it reports presses,
// releases, auto-repeats and cancels to the controller (20201), and it can
// act as a horizontal or vertical slider knob, one kind of which sets the
// viewer's volume. The round, picture and bar buttons (surf_button_round,
// surf_button_ext, surf_button_bar) and the scrolling widgets' buttons derive
// from it and change what is drawn and what the record carries.
//
// Type codes and the record part each reads after the common surf record
// (f = the record's flag nibble, type-word bits 28-31):
//   f & 0x8:  only the layout-1 ids follow: normal, pressed, on (u32 each)
//   else:     the layout-0 ids normal, pressed, on, and a fourth with style
//             0x20000000; layout 1 takes the same ids unless f has neither
//             0x2 nor 0x4, in which case the layout-1 ids follow likewise
//   4   nothing more
//   26  overlay image id (u32), overlay level (u8)
//   27  blend flags (u32: bit 0 normal, 1 pressed, 2 on image additive),
//       one u32 read and ignored
//   48  volume channel (u32; 8 leaves a volume knob where it was put), one
//       u32 read and ignored
//   53  touch-area insets left, right, top, bottom (i16 each)
//
// Reports (20201, first word 0, 32-bit fields): a press (style 0x800000)
// (parent, id, 1, pointer buttons); each auto-repeat tick (parent, id, 1);
// a release (style 0x1000000) (parent, id, 0 inside the touch area or 2
// outside, pointer buttons); a cancelled press (parent, id, 2). Sliders
// report their position with 20207 as they move.
//
// Threads: drawing and input on the main thread under the root's render
// lock; record reading, properties and position control on the thread that
// dispatches controller messages, which holds the render lock. The held
// images change only under the render lock.
#pragma once

#include <cstdint>

#include "tq_surf/surf.h"

class CDIBDC32;
class CVBO;

// Style bits of a button.
enum : uint32_t {
    SURF_BUTTON_START_ON = 0x2,             // starts switched on
    SURF_BUTTON_ADDITIVE_LOOK = 0x40000,    // the normal image is never drawn
    SURF_BUTTON_TOGGLE = 0x80000,           // a release inside switches it on
    SURF_BUTTON_NO_PRESS_LOOK = 0x200000,   // a press changes no look
    SURF_BUTTON_REPEAT = 0x400000,          // auto-repeat while pressed
    SURF_BUTTON_REPORT_PRESS = 0x800000,    // report the press
    SURF_BUTTON_REPORT_RELEASE = 0x1000000, // report the release
    SURF_BUTTON_SLIDE_X = 0x2000000,        // horizontal slider knob
    SURF_BUTTON_SLIDE_Y = 0x4000000,        // vertical slider knob
    SURF_BUTTON_PRESS_LOCK = 0x8000000,     // a reported press starts the root's press lock
    SURF_BUTTON_SILENT = 0x10000000,        // no click sound
    SURF_BUTTON_FOURTH_IDS = 0x20000000,    // the record carries fourth image ids
    SURF_BUTTON_VOLUME = 0x40000000,        // with SURF_BUTTON_SLIDE_X: the volume knob
    SURF_BUTTON_CLICK_ON_RELEASE = 0x80000000u,
};

// State bits of a button.
constexpr uint32_t SURF_BUTTON_STATE_DROP_IMAGES = 0x10000;  // release the images at the next draw
constexpr uint32_t SURF_BUTTON_STATE_REBUILD_VBO = 0x400000; // rebuild the image buffer
constexpr uint32_t SURF_BUTTON_STATE_RELOAD = 0x800000;      // take the images of the layout again

// Animation kinds of a button, and the properties (20120) that start them.
constexpr int kAnimButtonPress = 0;
constexpr int kAnimButtonOn = 1;
constexpr int kAnimButtonOverlay = 31;
constexpr int kPropButtonOn = 2;
constexpr int kPropButtonPress = 4;
// AnimateCustom (20136) flag of the overlay: (image id, level, ms).
constexpr uint32_t kCustomButtonOverlay = 0x40000;

// Amounts run 0-32: 32 is the whole look.
constexpr int kButtonAmountFull = 32;
// The report code and the auto-repeat period.
constexpr uint16_t SURF_MSG_BUTTON = 20201;
constexpr uint32_t kButtonRepeatMs = 250;
// The volume channel that leaves a volume knob where the controller put it.
constexpr int kButtonVolumeKeep = 8;

class CSurfButton : public CSurf {
public:
    // Image slots, and the index of an id in the id table: slot x 2 + layout.
    enum ImageSlot { kNormal = 0, kPressed = 1, kOn = 2, kFourth = 3, kSlotCount = 4 };

    CSurfButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfButton() override;

    // Base, then the on amount follows style bit 0x2.
    void SetStyle(uint32_t style) override;
    // A size change in the root's layout rebuilds the image buffer.
    int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // The layers' images over its rectangle (and over the size the image
    // buffer was made for, until it is made again). Classes that draw
    // otherwise do not inherit it.
    int GetPaintArea(int layout, CDXYRect* area) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerCancel(int layout, int x, int y) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    // 2: on look, 4: press look (to 32 for a non-zero value, else 0, over
    // ms); 0x200000, 0x2000000, 0x4000000: set or clear that style bit.
    void SetProperty(int property, int value, uint32_t ms) override;
    // kCustomButtonOverlay: a new overlay image and level.
    void AnimateCustom(uint32_t flags, int a, int b, uint32_t ms) override;
    void OnGraphicsChanged() override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    // The auto-repeat report while pressed.
    void OnTimer() override;
    // 20149: mode -1 stops and reports the position; 0 and 1 move to the
    // top and bottom of the parent, 2 and 3 to the left and right; `time`
    // is the duration of a move across the whole range.
    void ControlPosition(int layout, int mode, int time, const CTQRect& rect) override;

    // Takes the four images of layout L from the store (each held with a
    // reference); the old ones are released first.
    virtual void LoadImages(int layout);
    // Releases the four images; the buffer is rebuilt and the images taken
    // again at the next draw.
    virtual void ReleaseImages();
    // A new buffer showing the image at the layout-L size (a nine-grid or a
    // three-slice when the image carries caps); null without a texture.
    virtual CVBO* BuildImageVBO(int layout, CDIBDC32* image);

    // The button's record ids (normal, pressed, on, fourth; layouts 0 and 1
    // each): the record of a button or a button bar. Reads what the flags
    // and the style say.
    static void ReadImageIds(CTQMSG* msg, uint32_t flags, uint32_t style, uint32_t ids[8]);
    // Weights out of 32 of the normal, on and pressed layers for the
    // amounts (and the additive look's style).
    static void GetLayerWeights(int press, int on, uint32_t style, int* normal, int* onWeight, int* pressed);

    uint32_t GetImageId(int slot, int layout) const { return m_imageIds[(slot & 3) * 2 + (layout == 1 ? 1 : 0)]; }
    int GetPressAmount() const { return m_press; }
    int GetOnAmount() const { return m_on; }
    int IsPressed() const { return m_pressed; }
    uint32_t GetBlendFlags() const { return m_blendFlags; }
    int GetVolumeChannel() const { return m_volumeChannel; }
    int GetHitInset(int i) const { return i >= 0 && i < 4 ? m_hitInsets[i] : 0; }
    uint32_t GetOverlayId() const { return m_overlayId; }
    int GetOverlayLevel() const { return m_overlayLevel; }
    CDIBDC32* GetImage(int slot) const { return slot >= 0 && slot < kSlotCount ? m_pImages[slot] : nullptr; }
    CDIBDC32* GetOverlayImage() const { return m_pOverlay; }

protected:
    // The touch area in the surf's own coordinates: its client rectangle of
    // the layout widened by the hit insets.
    CDXYRect GetTouchRect(int layout) const;
    // The visible part of the touch area in the surf's own coordinates,
    // with the touch area pushed on the clip stack (the caller pops it).
    CDXYRect PushTouchClip(int layout, CClipStack* clip);
    // Sends 20201: (parent, id, state) and the pointer buttons when given.
    void SendButtonReport(int state, const uint32_t* buttons);
    void SetOverlay(uint32_t imageId);
    void ReleaseOverlay();
    // Draws one image layer (and its reflection under a mirror).
    void DrawLayer(int slot, int weight, int additive, int alpha, CClipStack* clip, const float* matrix,
                   CSurfDrawState* ds);
    // The image buffer, built from `image` when missing (or marked for a
    // rebuild); null when none can be built.
    CVBO* GetImageVBO(int layout, CDIBDC32* image, bool honourRebuild);
    // Moves a slider knob along one axis; true when it moved.
    bool DragAxis(int layout, bool horizontal, int pointer);

    uint32_t m_imageIds[8] = {};
    uint32_t m_overlayId = 0;
    int m_overlayLevel = 0;
    CDIBDC32* m_pOverlay = nullptr;
    CDIBDC32* m_pImages[kSlotCount] = {};
    CVBO* m_pImageVBO = nullptr;
    // The size the image buffer was made for.
    int m_imageVBOWidth = 0;
    int m_imageVBOHeight = 0;
    int m_press = 0;
    int m_on = 0;
    int m_pressed = 0;
    // Knob x and y, pointer x and y when the press began.
    int m_dragStart[4] = {};
    uint32_t m_blendFlags = 0;
    int m_volumeChannel = 0;
    // Left, right, top, bottom.
    int m_hitInsets[4] = {};
    uint32_t m_repeatMs = kButtonRepeatMs;
    int m_lastLayout = -1;
    // The press went on to the surfs below (the button reports nothing of
    // it), so the release goes on to them as well.
    bool m_pressPassedOn = false;
};

// Registers the button's type codes (4, 26, 27, 48, 53) with the factory.
void RegisterSurfButtonTypes();
