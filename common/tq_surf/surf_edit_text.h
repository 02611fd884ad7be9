// CSurfEditText: a text the user edits with the keyboard, the pointer and
// the clipboard; the only keyboard target among the surfs. The root keeps
// at most one focused field (CSurfRoot::SetFocusedEditText) and the main
// window hands it key-downs (OnKeyDown), characters (OnChar) and the
// left-Ctrl shortcuts A, C and V (SelectAll, Copy, Paste).
//
// The controller's field is type 63; its record part after the common surf
// record: u32 input mode (0 text, 1 decimal, 3 hexadecimal), string text,
// colour (r, g, b), u32 font size, u8 text flags, u8 wrap mode, u8 max
// lines, and for modes 1 and 3 u32 minimum, u32 maximum (a range applies
// when minimum < maximum). The viewer's own screens make fields with an
// owner (CSurfEditOwner) that hears of focus and text changes; those send
// the controller nothing.
//
// Reports (SURF_MSG_WIDGET_EVENT, u32 fields): id, 21, string (the whole
// text, after every edit); id, 22 (focus gained); id, 23 (focus lost); id,
// 24, key code & 0xFF, modifier flags of a character or the key word of a
// key-down (keys and characters the field does not use). Data: kind 25
// takes the focus, 26 gives it up (both on the main thread).
//
// Style bits: 0x1000 pointer kind 2; 0x80000 read only (also property
// 0x80000). Edit fields never join a text atlas: the atlas would show the
// unmasked text.
//
// Threads: keys, characters, pointer, timers and drawing on the main thread
// under the render lock; the record and data on the thread that dispatches
// controller messages (render lock held), which only queues focus changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tq_surf/surf_edit_layout.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

class CSurfEditText;
class CSurfGradient;
class CSurfRect;

// What a field's owner (the viewer's own screens) hears of it.
class CSurfEditOwner {
public:
    // A press gave the field the focus.
    virtual void OnEditFocus(CSurfEditText* edit) = 0;
    // The text changed by typing, deleting, pasting or being set.
    virtual void OnTextChanged(CSurfEditText* edit) = 0;

protected:
    ~CSurfEditOwner() = default;
};

// The clipboard the fields copy to and paste from: the desktop's
// (CLIPBOARD selection) unless a test installs another.
class CSurfClipboard {
public:
    virtual ~CSurfClipboard() = default;
    virtual bool SetText(const std::u16string& text) = 0;
    // false when the clipboard holds no text.
    virtual bool GetText(std::u16string* text) = 0;
};
// Installs a clipboard (null: the desktop's); returns the previous one.
CSurfClipboard* SetSurfClipboard(CSurfClipboard* clipboard);

// Style bits of the field.
enum : uint32_t {
    SURF_EDIT_READ_ONLY = 0x80000,
    SURF_EDIT_HEX_GROUPS4 = 0x100000,
    SURF_EDIT_MULTI_LINE = 0x400000,
    SURF_EDIT_HEX_GROUPS2 = 0x800000,
};

// Report sub-codes and data kinds.
constexpr uint32_t kEditReportText = 21;
constexpr uint32_t kEditReportFocus = 22;
constexpr uint32_t kEditReportBlur = 23;
constexpr uint32_t kEditReportKey = 24;
constexpr uint32_t kEditDataFocus = 25;
constexpr uint32_t kEditDataBlur = 26;
constexpr int kPropReadOnly = 0x80000;

// Input modes.
enum : int { EDIT_MODE_TEXT = 0, EDIT_MODE_DECIMAL = 1, EDIT_MODE_HEX = 3 };

// Password masking (SetPasswordFlags).
enum : int { EDIT_PASSWORD_MASK = 1, EDIT_PASSWORD_REVEAL_LAST = 2 };

// Ids of the field's own children: the selection (a gradient, below) and
// the caret (above it).
constexpr uint32_t kEditCaretId = 0xFC000006u;
constexpr uint32_t kEditSelectionId = 0xFC000007u;
// The longest text a paste may make, in bytes of UTF-16 (the string limit
// of the controller's records).
constexpr size_t kEditMaxTextBytes = 20000;
// Modifier flags of OnChar.
enum : uint32_t { EDIT_CHAR_SHIFT = 1, EDIT_CHAR_CTRL = 2 };

class CSurfEditText : public CSurfText, public CSurfFocusable {
public:
    // The controller's field (type 63).
    CSurfEditText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    // A field of the viewer's own screens: an initial text and font size,
    // an owner (may be null), no controller reports.
    CSurfEditText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, const std::u16string& text,
                  int fontSize, CSurfEditOwner* owner);
    ~CSurfEditText() override;

    // CSurfFocusable
    void SetFocus() override;
    void KillFocus() override;

    // Keys from the main window: virtual key and the key word.
    virtual void OnKeyDown(uint32_t key, uint32_t keyData);
    // A character (one UTF-16 unit) with EDIT_CHAR_* flags.
    virtual void OnChar(char16_t ch, uint32_t modifiers);
    // 0 left, 1 right, anything else the start.
    virtual void MoveCaret(int direction);
    void SelectAll();
    void Copy();
    void Paste();
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    bool IsFocused() const { return m_focused; }
    void SetTextNoNotify(const std::u16string& text);
    void ReplaceText(const std::u16string& text);
    const std::u16string& GetText() const { return m_text; }
    std::u16string GetSelectedText() const;

    void SetText(const CTQString& text) override;
    std::u16string GetDisplayText() override;
    void ApplyDrawState(CTextParams* params) override;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void OnDataMessage(CTQMSG* msg) override;
    void OnTimer() override;
    // The selection and the caret lie under the text: DrawContent draws
    // them first and DrawChildren draws nothing.
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // A one-line field draws as a text does; the others are not measured.
    int GetPaintArea(int layout, CDXYRect* area) override;
    void DrawChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    // Multi-line fields scroll by whole lines (1); others take no wheel.
    int OnMouseWheel(int layout, int x, int y, int delta) override;

    // Set by the owner: masking, and the fields Tab and Shift+Tab move to
    // (kept by id and found again at each use).
    void SetPasswordFlags(int flags) { m_passwordFlags = flags; }
    int GetPasswordFlags() const { return m_passwordFlags; }
    void SetNextField(uint32_t id) { m_nextField = id; }
    void SetPreviousField(uint32_t id) { m_previousField = id; }

    int GetCaret() const { return m_caret; }
    int GetAnchor() const { return m_anchor; }
    int GetScrollStart() const { return m_scrollStart; }
    int GetInputMode() const { return m_inputMode; }
    CSurfRect* GetCaretSurf() const { return m_caretSurf; }
    CSurfGradient* GetSelectionSurf() const { return m_selectionSurf; }
    // The selection's rectangle in the field (dx 0 when none shows).
    CTQRect GetSelectionRect() const;
    // The index nearest to x (single line), and the x of an index.
    int IndexAtPoint(int layout, int x);
    // The index at a point in any layout.
    int IndexAt(int layout, int x, int y);
    int XOfIndex(int layout, int index);
    bool IsMultiLine() const { return (m_style & SURF_EDIT_MULTI_LINE) != 0; }
    bool IsGrid() const
    {
        return !IsMultiLine() && (m_style & (uint32_t(SURF_EDIT_HEX_GROUPS2) | uint32_t(SURF_EDIT_HEX_GROUPS4))) != 0;
    }
    // Multi-line: lays the text out for a width, moves the caret by lines
    // (0: only keeps its line visible), where an index lies (y from the
    // field's top, scrolled).
    void LayoutLines(int width);
    void MoveLine(int delta);
    void CaretLinePosition(int index, int* x, int* y);
    int GetLineCount() const { return int(m_lines.size()); }
    const CEditTextLine* GetLine(int i) const
    {
        return i >= 0 && i < int(m_lines.size()) ? m_lines[size_t(i)].get() : nullptr;
    }
    int GetFirstLine() const { return m_firstLine; }
    void SetFirstLine(int line) { m_firstLine = std::max(line, 0); }
    // Grid: the cells of the layout.
    CEditGridMetrics GridMetrics(int layout);
    // The text with every character masked (password fields), from the
    // first character.
    std::u16string MaskedText() const;

private:
    void Init();
    int CurrentLayout() const;
    int FontSizeNow() const;
    // Prefix widths of MaskedText() at the current font size (cached for
    // the text they were made for).
    const std::vector<int>& Widths();
    int DisplayWidth(int from, int to);
    int Room();
    int Offset(int layout);
    bool HasSelection() const { return m_caret != m_anchor; }
    void RemoveSelection();
    // Caret and selection rectangles; tells the platform where text input
    // happens while focused.
    void UpdateCaret();
    void Changed();
    void ReportText();
    void ReportKey(uint32_t code, uint32_t fourth);
    void ReportSimple(uint32_t subCode);
    bool InRange(const std::u16string& text) const;
    void ScrollForward();
    void DrawLines(int alpha, const float* matrix, CSurfDrawState* ds);
    void DrawGrid(int alpha, const float* matrix, CSurfDrawState* ds);
    int LineIndexAtPoint(int x, int y);
    int GridIndexAtPoint(int layout, int x, int y);
    CSurfEditText* FindField(uint32_t id);

    int m_inputMode = EDIT_MODE_TEXT;
    bool m_enabled = true;
    bool m_focused = false;
    int m_caret = 0;
    int m_anchor = 0;
    bool m_dragging = false;
    bool m_ibeam = false;
    int m_scrollStart = 0;
    int m_passwordFlags = 0;
    CSurfRect* m_caretSurf = nullptr;
    CSurfGradient* m_selectionSurf = nullptr;
    CSurfEditOwner* m_owner = nullptr;
    uint32_t m_lastRelease = 0;
    bool m_noReports = false;
    uint32_t m_nextField = 0;
    uint32_t m_previousField = 0;
    int m_blink = 0;
    uint32_t m_lastEdit = 0;
    int64_t m_minValue = 0;
    int64_t m_maxValue = 0;
    std::u16string m_widthsText;
    int m_widthsSize = -1;
    std::vector<int> m_widths;
    std::vector<std::unique_ptr<CEditTextLine>> m_lines;
    int m_firstLine = 0;
    int m_laidOutWidth = 0;
    std::unique_ptr<CHexGlyphs> m_glyphs;
};

// Registers the field's type code (63) with the factory.
void RegisterSurfEditTextTypes();
