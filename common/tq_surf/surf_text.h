// CSurfText: one text from the controller, in a colour, aligned in the
// surf's rectangle: a single line cut with "...", a block wrapped into
// lines, or a single line that scrolls back and forth (the marquee) when it
// is wider than the surf. Optional: an outline, an underline, a shared font
// size across a text group, a controller-driven caret with tap-to-position
// and reports of the rendered size.
//
// Type codes (surf-record factory) 6, 24, 51 and 55; the record part each
// reads after the common surf record (colours are three bytes r, g, b):
//   string text, colour, font size (u32 for type 51, else u8), u8 text
//   flags, u8 wrap mode, u8 max lines;
//   types 24, 51, 55: u8 outline opacity, u8 (unused), u8 outline width,
//   outline colour;
//   type 55: u32 second size value.
//
// A text under an atlas root (a type-0 surf with style 0x100000) is drawn
// by that root from one shared texture (MeasureTextBounds, RenderTextToDib);
// any other text renders its own texture through the global font server at
// its first draw after a change.
//
// Reports (SURF_MSG_EVENT, u32 fields): id, 1, caret index (a tap chose it,
// -1 = after the last character); id, 2, layout, width, height (style
// 0x40000000, the rendered size changed). Data (SURF_MSG_EVENT to the
// surf): kind 1, caret index (stored, no report).
//
// Threads: the record, properties and data on the thread that dispatches
// controller messages (render lock held); drawing, input, timers on the main
// thread. GL objects are made and deleted in the draw pass (main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tq_graphics/fontserver.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_surf/surf.h"

class CMarqueeVBO;
class CTQString;

// Style bits of the text.
enum : uint32_t {
    SURF_TEXT_GROUP_MASK = 0x70000,
    SURF_TEXT_UNDERLINE = 0x200000,
    SURF_TEXT_GROUP_CLEAR = 0x1000000,
    SURF_TEXT_GROUP_APPLY = 0x2000000,
    SURF_TEXT_BADGE = 0x4000000,
    SURF_TEXT_BULLETS = 0x8000000,
    SURF_TEXT_TRIM = 0x10000000,
    SURF_TEXT_CARET = 0x20000000,
    SURF_TEXT_SIZE_REPORTS = 0x40000000,
};

// Text flags (one byte of the record).
enum : int {
    SURF_TEXTF_CENTER = 0x02,
    SURF_TEXTF_RIGHT = 0x04,
    SURF_TEXTF_VCENTER = 0x10,
    SURF_TEXTF_CENTER2 = 0x40,
};

// Wrap modes.
enum : int {
    SURF_TEXT_WRAP = 1,
    SURF_TEXT_MARQUEE = 4,
};

// Widget reports and widget data (viewer <-> controller): surf id, u32
// sub-code or kind, values.
constexpr uint16_t SURF_MSG_WIDGET_EVENT = 20185;
// Sub-codes of the text's reports and its data kinds.
constexpr uint32_t kTextReportCaret = 1;
constexpr uint32_t kTextReportSize = 2;
constexpr uint32_t kTextDataCaret = 1;

// The colour property and its animation kind; the marquee offset's kind.
constexpr int kPropTextColor = 0x2000000;
constexpr int kAnimTextColor = 39;
constexpr int kAnimMarqueeOffset = 55;

// Font sizes from the wire are held to this range.
constexpr int kMinFontSize = 1;
constexpr int kMaxFontSize = 1000;
// Lines of a wrapped text when the record says 0.
constexpr int kDefaultTextLines = 100;

// The text's prefix widths: width[i] is the width of the first i UTF-16
// units, from the advance of each unit alone (the font servers add
// advances without kerning). One pass over the text, so hit tests and
// caret placement stay linear in its length. A surrogate pair is measured
// as one character whose width lands on its second unit.
std::vector<int> MeasurePrefixWidths(CFontServer* fs, int size, int nominal, const std::u16string& text,
                                     uint32_t flags);
// The index of the boundary nearest to x among widths (ties: the first
// or the last such boundary, as asked).
int NearestBoundary(const std::vector<int>& widths, int x, bool preferLast);
// Measures through the server, falling back to the start-up server for a
// non-empty text that measures 0 wide (a downloaded font without those
// glyphs). fs may be null: then the fallback measures.
CTextExtent MeasureTextWithFallback(CFontServer* fs, int size, int nominal, const std::u16string& text, uint32_t flags);
// The start-up server used as that fallback (made on first use).
CFontServer* GetFallbackFontServer();
// A CTQString holding the UTF-16 units exactly (embedded NULs included).
CTQString TextFromUnits(const std::u16string& units);

class CSurfText : public CSurf {
public:
    CSurfText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfText() override;

    // Replaces the text and marks it for rendering.
    virtual void SetText(const CTQString& text);
    // The largest size step that fits the layout's width, or 0.
    virtual int FindFittingFont(int layout);
    // The text to render (edit fields mask passwords).
    virtual std::u16string GetDisplayText();
    // Called on the request before rendering.
    virtual void ApplyDrawState(CTextParams* params);

    int SetRect(const CTQRect& rect, int layout) override;
    int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // Its rectangle grown by the outline, the text's texture at its
    // placement (a text wider or taller than the rectangle is not cut) and
    // the caret.
    int GetPaintArea(int layout, CDXYRect* area) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerCancel(int layout, int x, int y) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    CSurfAnimation* OnAnimationDone(CSurfAnimation* animation) override;
    void OnTimer() override;
    void GetSize(int layout, int* width, int* height) override;
    int GetHeight(int layout, int availableWidth) override;
    void OnDataMessage(CTQMSG* msg) override;
    void MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* bounds) override;
    void RenderTextToDib(int layout, int x, int y, int alpha, CAlphaDIB* image) override;

    // The whole look at once, for texts the viewer builds itself (no
    // record, no report): text, colour, font size (held to 1..1000), text
    // flags, wrap mode, line limit.
    void SetLook(const std::u16string& text, uint32_t colour, int fontSize, int textFlags, int wrapMode, int maxLines);
    // Stores the index (clamped to -1..length-1), redraws and reports it
    // when it changed.
    void SetCaretIndex(int index);

    const std::u16string& GetTextUnits() const { return m_text; }
    uint32_t GetColor() const { return m_color; }
    int GetFontSize(int layout) const { return m_fontSize[layout == 1 ? 1 : 0]; }
    void SetFontSize(int layout, int size);
    int GetRequestedFontSize() const { return m_requestedFontSize; }
    int GetTextFlags() const { return m_textFlags; }
    int GetWrapMode() const { return m_wrapMode; }
    int GetMaxLines() const { return m_maxLines; }
    int GetCaretIndex() const { return m_caretIndex; }
    int GetMeasuredWidth() const { return m_measuredWidth; }
    int GetMeasuredHeight() const { return m_measuredHeight; }
    int GetCentreLine() const { return m_centreLine; }
    int GetOutlineWidth() const { return m_outlineWidth; }
    bool HasTexture() const { return m_texture != nullptr; }
    const CMarqueeVBO* GetMarquee() const { return m_marquee.get(); }
    // The x and y added to the surf's origin where the text is placed
    // (forDrawing: the own texture's outline margin counts).
    int PlacementX(int layout, bool forDrawing) const;
    int PlacementY(int layout, bool forDrawing) const;

protected:
    // State bit: the text must be rendered again.
    static constexpr uint32_t kStateRerender = SURF_STATE_CACHE_DIRTY;

    // The request of a layout (second size and trimming only for the own
    // texture).
    CTextParams MakeParams(int layout, bool ownTexture);
    void BuildOwnTexture(int layout);
    // A disc with the text cut out (style 0x4000000): a coverage texture
    // K x K, K the text's inked width plus a fifth of the font size, in
    // steps of 4. Null when the text inks nothing.
    CGLDIB* BuildBadge(CFontServer* fs, const std::u16string& display, CTextParams* params);
    void ReleaseTexture();
    void ReportTextSize();
    // The text's own drawing at the placement (texture, reflection).
    void DrawTextTexture(int alpha, const float* matrix, CSurfDrawState* ds);
    void DrawReflection(int alpha, CClipStack* clip, int layout, int placementY, CSurfDrawState* ds);
    void DrawCaret(int alpha, const float* matrix, CSurfDrawState* ds);
    // Where DrawCaret draws, from the text's placement.
    CDXYRect CaretRect(int layout);
    void DrawMarquee(int alpha, const float* matrix, CSurfDrawState* ds);
    void StartMarqueeStep();
    void MarkRerender();
    // Mark the cache root dirty and ask for a redraw.
    void Redraw();
    void ReadRecord(CTQMSG* msg, std::u16string* text, uint32_t* colour, int* size, int* flags, int* wrap, int* lines);
    // Applies a read record; true when it counted as a change.
    bool ApplyRecord(std::u16string text, uint32_t colour, int size, int flags, int wrap, int lines);
    void ApplyTextGroup();
    void SendReport(uint32_t subCode, const int* values, int count);

    std::u16string m_text;
    uint32_t m_color = 0;
    int m_requestedFontSize = 0;
    int m_fontSize[2] = {0, 0};
    int m_secondSize = 0;
    int m_textFlags = 0;
    int m_wrapMode = 0;
    int m_maxLines = 0;
    int m_caretIndex = -1;
    int m_outlineOpacity = 0;
    int m_outlineWidth = 0;
    uint32_t m_outlineColor = 0;
    int m_renderWidth = 0;
    int m_measuredWidth = 0;
    int m_measuredHeight = 0;
    int m_centreLine = 0;
    int m_reportedWidth = 0;
    int m_reportedHeight = 0;
    int m_lastLayout = 2;
    bool m_caretTimer = false;
    int m_marqueeOffset = 0;
    CGLDIB* m_texture = nullptr;
    CVBO m_quad;
    std::unique_ptr<CMarqueeVBO> m_marquee;
};

// Registers the text's type codes (6, 24, 51, 55) with the factory.
void RegisterSurfTextTypes();
