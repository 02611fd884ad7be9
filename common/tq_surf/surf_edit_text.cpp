/*
 * Implements an editable text field: it takes keys, characters, pointer events and messages,
 * changes the text and keeps caret, selection and scroll position in step with it. m_caret and
 * m_anchor are the two ends of the selection and m_scrollStart is the first character shown on a
 * single line. Edits change these first, then mark the text for rendering, and UpdateCaret turns
 * the indices into rectangles for two child surfs. Changes go out through an optional owner object
 * and through reports, which a field made with an owner does not send. Drawing paints the children
 * before the text.
 */
#include "tq_surf/surf_edit_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/gfx/events.h"
#include "platform/gfx/gl.h"
#include "platform/gfx/keys.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_gradient.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_rect.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqutil.h"

namespace {

constexpr uint32_t kBlinkMs = 250;
constexpr uint32_t kFadeMs = 250;
constexpr uint32_t kRevealMs = 1000;
constexpr uint32_t kDoubleReleaseMs = 200;
constexpr uint32_t kSelectionColour = 0x808080;
constexpr char16_t kMaskChar = 0x25CF;

CSurf* CreateEditText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    (void)typeCode;
    return new CSurfEditText(parent, id, rect0, rect1);
}

// Forwards to the platform's clipboard and holds no state, so one shared instance serves all
// fields.
class CDesktopClipboard : public CSurfClipboard {
public:
    bool SetText(const std::u16string& text) override { return GfxSetClipboardText(text); }
    bool GetText(std::u16string* text) override { return GfxGetClipboardText(text); }
};

CDesktopClipboard g_desktopClipboard;
// Null selects the desktop clipboard. The pointer is borrowed, so whoever sets another clipboard
// must keep it alive until it is replaced.
CSurfClipboard* g_clipboard = nullptr;

CSurfClipboard* Clipboard()
{
    return g_clipboard != nullptr ? g_clipboard : &g_desktopClipboard;
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool IsHexDigit(char16_t c)
{
    return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The value the way the C library's atoi reads it (leading blanks, a sign,
// digits up to the first other character), held to 64 bits so that a long
// run of digits cannot overflow.
int64_t DecimalValue(const std::u16string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= 9 && text[i] <= 13)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t v = 0;
    // The cap of 2^40 is applied after each digit, so the next v * 10 + 9 stays far below the
    // 64-bit limit. It also lies beyond the 32-bit limits that InitFromMessage reads, so a very
    // long number still compares as out of range.
    for (; i < text.size() && IsDigit(text[i]); ++i)
        v = std::min<int64_t>(v * 10 + (text[i] - u'0'), int64_t(1) << 40);
    return negative ? -v : v;
}

// Hex digits up to the first other character, held to 64 bits.
int64_t HexValue(const std::u16string& text)
{
    // No sign or leading blank is taken: "1F" gives 1 * 16 + 15 = 31, while " 1F" and an empty
    // text give 0. The cap works as in DecimalValue.
    int64_t v = 0;
    for (char16_t c : text) {
        int d;
        if (IsDigit(c))
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        v = std::min<int64_t>(v * 16 + d, int64_t(1) << 40);
    }
    return v;
}

} // namespace

// Returns the earlier setting so that a caller can put it back later. That may be null, which
// stands for the desktop clipboard and can be passed in again.
CSurfClipboard* SetSurfClipboard(CSurfClipboard* clipboard)
{
    CSurfClipboard* previous = g_clipboard;
    g_clipboard = clipboard;
    return previous;
}

void RegisterSurfEditTextTypes()
{
    RegisterSurfType(kSurfTypeEditText, CreateEditText);
}

// ---- construction ------------------------------------------------------------------

CSurfEditText::CSurfEditText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurfText(parent, id, rect0, rect1, kSurfTypeEditText)
{
    m_wrapMode = 3;
    m_textFlags = 0x11;
    m_color = 0xFFFFFF;
    Init();
}

// Makes a field for use inside the program: the owner is told of changes by direct calls and
// m_noReports silences the report functions. One clamped font size serves both layouts.
CSurfEditText::CSurfEditText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1,
                             const std::u16string& text, int fontSize, CSurfEditOwner* owner)
    : CSurfText(parent, id, rect0, rect1, kSurfTypeText)
{
    m_wrapMode = 3;
    m_textFlags = 0x11;
    m_color = 0xFFFFFF;
    m_owner = owner;
    m_noReports = true;
    m_text = text;
    m_requestedFontSize = std::clamp(fontSize, kMinFontSize, kMaxFontSize);
    m_fontSize[0] = m_fontSize[1] = m_requestedFontSize;
    MarkRerender();
    Init();
}

void CSurfEditText::Init()
{
    // The atlas would show the unmasked text and could not scroll.
    if (GetAtlasRoot() != nullptr) {
        GetAtlasRoot()->DetachTextAtlas(this);
        SetAtlasRoot(nullptr);
    }
    m_lastRelease = TQGetTickCount();
    // The selection first, so that the caret draws over it.
    m_selectionSurf =
        new CSurfGradient(this, kEditSelectionId, CTQRect(0, 0, 0, m_rect[0].dy), CTQRect(0, 0, 0, m_rect[1].dy));
    m_selectionSurf->SetColors(kSelectionColour, kSelectionColour);
    m_selectionSurf->SetAlpha(0);
    AppendChild(m_selectionSurf);
    m_caretSurf = new CSurfRect(this, kEditCaretId, CTQRect(0, 0, 1, m_rect[0].dy), CTQRect(0, 0, 1, m_rect[1].dy),
                                0xFFFFFF, kSurfTypeRect);
    m_caretSurf->SetAlpha(0);
    AppendChild(m_caretSurf);
}

// The root may still name this field as the focused one, so it has to hear of the destruction. The
// cursor is put back because no later pointer move can reach this object to do it.
CSurfEditText::~CSurfEditText()
{
    if (m_ibeam)
        GfxSetArrowCursor();
    if (CSurfRoot* root = GetSurfRoot())
        root->OnEditTextDestroyed(this);
}

// ---- helpers -----------------------------------------------------------------------

int CSurfEditText::CurrentLayout() const
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

int CSurfEditText::FontSizeNow() const
{
    return m_fontSize[CurrentLayout()];
}

// Each character is replaced by exactly one mask character, so caret, scroll and width indices fit
// both the real and the masked text. With the last one revealed, "abc" becomes two mask characters
// and "c".
std::u16string CSurfEditText::MaskedText() const
{
    if (!(m_passwordFlags & EDIT_PASSWORD_MASK))
        return m_text;
    std::u16string masked(m_text.size(), kMaskChar);
    if ((m_passwordFlags & EDIT_PASSWORD_REVEAL_LAST) && !m_text.empty())
        masked.back() = m_text.back();
    return masked;
}

std::u16string CSurfEditText::GetDisplayText()
{
    std::u16string masked = MaskedText();
    size_t start = std::min<size_t>(size_t(std::max(m_scrollStart, 0)), masked.size());
    return masked.substr(start);
}

// Returns prefix widths of the whole masked text, one entry more than it has characters. The cache
// is keyed by text and font size, so edits, masking and a layout switch renew it without an
// explicit reset. The reference shows new contents after a later call that measures again, so
// don't hold on to it across edits.
const std::vector<int>& CSurfEditText::Widths()
{
    std::u16string masked = MaskedText();
    const int size = FontSizeNow();
    if (size != m_widthsSize || masked != m_widthsText) {
        // Measuring goes through the root's font server, hence the render lock; a cache hit needs
        // no lock.
        CTQLock lock(GetRootRenderLock());
        m_widths = MeasurePrefixWidths(GetFontServer(), size, 0, masked, 0);
        m_widthsText = std::move(masked);
        m_widthsSize = size;
    }
    return m_widths;
}

// Subtracts two prefix widths. With widths 0, 5, 12, 20 the range 1 to 3 gives 20 - 5 = 15.
// Indices out of range are clamped and a reversed range gives 0.
int CSurfEditText::DisplayWidth(int from, int to)
{
    const std::vector<int>& w = Widths();
    const int n = int(w.size()) - 1;
    from = std::clamp(from, 0, n);
    to = std::clamp(to, 0, n);
    return to > from ? w[size_t(to)] - w[size_t(from)] : 0;
}

// The width that scrolling may fill: the field less one "W", which leaves space at the right for
// the caret and the next character. A field 100 wide with a 12 wide "W" has 88. The result is
// negative when the field is narrower than a "W".
int CSurfEditText::Room()
{
    CTQLock lock(GetRootRenderLock());
    int w = MeasureTextWithFallback(GetFontServer(), FontSizeNow(), 0, u"W", 0).width;
    return ClampInt64ToInt(int64_t(m_rect[CurrentLayout()].dx) - w);
}

// The x at which shown text begins. Centred text 40 wide in a field of 100 starts at 50 - 20 = 30;
// text wider than the field gives a negative offset. Only the part from m_scrollStart on is
// counted.
int CSurfEditText::Offset(int layout)
{
    if (!(m_textFlags & SURF_TEXTF_CENTER))
        return 0;
    const int l = layout == 1 ? 1 : 0;
    return m_rect[l].dx / 2 - DisplayWidth(m_scrollStart, int(m_text.size())) / 2;
}

// Moves the prefix widths into field coordinates, finds the nearest boundary and adds the scroll
// start again. With characters 5 wide, scroll start 2 and no centring, the boundaries begin 0, 5,
// 10; an x of 6 is nearest to the second, so the index is 1 + 2 = 3.
int CSurfEditText::IndexAtPoint(int layout, int x)
{
    const int offset = Offset(layout);
    const std::vector<int>& w = Widths();
    const int start = std::clamp(m_scrollStart, 0, int(w.size()) - 1);
    const int base = w[size_t(start)];
    // Boundaries of the shown characters, and one after the last.
    std::vector<int> shown(w.begin() + start, w.end());
    for (int& v : shown)
        v = v - base + offset;
    const int i = NearestBoundary(shown, x, false);
    return std::clamp(i + start, 0, int(m_text.size()));
}

int CSurfEditText::IndexAt(int layout, int x, int y)
{
    if (IsMultiLine())
        return LineIndexAtPoint(x, y);
    if (IsGrid())
        return GridIndexAtPoint(layout, x, y);
    return IndexAtPoint(layout, x);
}

// An index scrolled off to the left maps to the start of the shown text, so a selection that
// begins there is drawn from that edge instead of at a negative x.
int CSurfEditText::XOfIndex(int layout, int index)
{
    const int offset = Offset(layout);
    const int i = index - m_scrollStart;
    if (i <= 0)
        return offset;
    return offset + DisplayWidth(m_scrollStart, std::min(index, int(m_text.size())));
}

// Brings everything that depends on the caret up to date. Call it after changing the text, the
// caret, the anchor or the scroll start; it clamps both indices first, so a text that became
// shorter is fine here.
void CSurfEditText::UpdateCaret()
{
    const int layout = CurrentLayout();
    const int h = m_rect[layout].dy;
    m_caret = std::clamp(m_caret, 0, int(m_text.size()));
    m_anchor = std::clamp(m_anchor, 0, int(m_text.size()));
    int x = 0, y = 0, ch = h;
    if (IsMultiLine() || IsGrid()) {
        // These layouts draw their own selection.
        ch = FontSizeNow();
        if (IsMultiLine()) {
            // Lines are broken again only when the width differs from the one last used. Edits set
            // m_laidOutWidth to 0 to force this, and it must happen before CaretLinePosition looks
            // the caret up.
            if (m_laidOutWidth != m_rect[layout].dx)
                LayoutLines(m_rect[layout].dx);
            CTQLock lock(GetRootRenderLock());
            CaretLinePosition(m_caret, &x, &y);
        } else {
            const CEditGridMetrics m = GridMetrics(layout);
            // Column and row come from the remainder and quotient: with 48 characters per row and
            // cells 8 wide, caret 50 is in column 2 of row 1, so x is 16 and y is one font size.
            x = (m_caret % m.perRow) * m.cellWidth;
            y = (m_caret / m.perRow) * ch;
        }
    } else {
        x = XOfIndex(layout, m_caret);
    }
    if (m_caretSurf != nullptr) {
        m_caretSurf->SetLayoutRect(layout, CTQRect(x, y, 1, ch), 1);
        // The inactive layout gets the same position, computed from the active one; on a single
        // line its height comes from its own rectangle.
        m_caretSurf->SetLayoutRect(1 - layout, CTQRect(x, y, 1, IsMultiLine() || IsGrid() ? ch : m_rect[1 - layout].dy),
                                   1);
    }
    // A single line shows its selection through the selection surf; the
    // other layouts draw their own. Its alpha follows the focus, unless a
    // focus change is fading it.
    if (m_selectionSurf != nullptr) {
        const bool shows = HasSelection() && !IsMultiLine() && !IsGrid();
        int a = 0, b = 0;
        if (shows) {
            a = XOfIndex(layout, std::min(m_caret, m_anchor));
            b = XOfIndex(layout, std::max(m_caret, m_anchor));
        }
        // Without a selection to show, a and b are both 0 and the surf shrinks to zero width.
        m_selectionSurf->SetLayoutRect(layout, CTQRect(a, 0, b - a, h), 1);
        m_selectionSurf->SetLayoutRect(1 - layout, CTQRect(a, 0, b - a, m_rect[1 - layout].dy), 1);
        if (m_focused && m_selectionSurf->FindAnimation(SURF_ANIM_ALPHA) == nullptr)
            m_selectionSurf->SetAlpha(shows ? 255 : 0);
    }
    // Only the focused field passes its caret to the platform as the text input position, in root
    // coordinates; another field that is merely updated must not move it.
    if (m_focused) {
        CDXYRect r = GetRootRect(layout);
        GfxSetTextInputRect(ClampInt64ToInt(int64_t(r.x) + x), ClampInt64ToInt(int64_t(r.y) + y), 1, ch);
    }
}

// The usual refresh after a text change. The line layout is discarded before UpdateCaret, because
// UpdateCaret rebuilds it to place the caret; the other way round the caret would be placed by the
// old lines.
void CSurfEditText::Changed()
{
    MarkRerender();
    if (IsMultiLine())
        m_laidOutWidth = 0;
    UpdateCaret();
    Invalidate();
}

void CSurfEditText::ReportSimple(uint32_t subCode)
{
    if (m_noReports)
        return;
    SendReport(subCode, nullptr, 0);
}

// Sends the complete text each time instead of the single edit, so a receiver needs no earlier
// report to know the current state.
void CSurfEditText::ReportText()
{
    if (m_noReports)
        return;
    CTQMSG msg(0, SURF_MSG_WIDGET_EVENT, 0, 1);
    msg.PutU32(m_id);
    msg.PutU32(kEditReportText);
    msg.PutString(TextFromUnits(m_text));
    SendSurfReport(&msg);
}

// Only the low byte of the code is sent: 0x1234 would arrive as 0x34. The second value passes
// through whole.
void CSurfEditText::ReportKey(uint32_t code, uint32_t fourth)
{
    if (m_noReports)
        return;
    const int values[2] = {int(code & 0xFF), int(fourth)};
    SendReport(kEditReportKey, values, 2);
}

// Looks a neighbour up by id through the whole tree. An id of 0 means there is none, and a surf of
// another type also gives null.
CSurfEditText* CSurfEditText::FindField(uint32_t id)
{
    if (id == 0)
        return nullptr;
    CSurf* top = GetRootSurf();
    return top != nullptr ? dynamic_cast<CSurfEditText*>(top->FindSurf(id)) : nullptr;
}

// ---- focus -------------------------------------------------------------------------

void CSurfEditText::SetFocus()
{
    // A second call does nothing, so it does not replace the user's selection with a full one.
    if (m_focused)
        return;
    m_focused = true;
    // Focus gained this way selects the whole text with the caret at its end, while OnPointerDown
    // places the caret where the press landed.
    m_anchor = 0;
    m_caret = int(m_text.size());
    UpdateCaret();
    if (m_caretSurf)
        m_caretSurf->FadeTo(255, kFadeMs);
    if (m_selectionSurf && HasSelection() && !IsMultiLine() && !IsGrid()) {
        // UpdateCaret has just set the selection to full alpha, as m_focused is already true.
        // Going back to 0 lets the fade start from nothing, and the later Changed leaves the
        // running fade alone.
        m_selectionSurf->SetAlpha(0);
        m_selectionSurf->FadeTo(255, kFadeMs);
    }
    if (CSurfRoot* root = GetSurfRoot()) {
        root->SetFocusedEditText(this);
        root->AddTimer(this, kBlinkMs, 1);
    }
    ReportSimple(kEditReportFocus);
    Changed();
}

void CSurfEditText::KillFocus()
{
    if (!m_focused)
        return;
    // A field without focus shows its text from the beginning and, if masked, with no character
    // revealed.
    m_scrollStart = 0;
    m_passwordFlags &= ~EDIT_PASSWORD_REVEAL_LAST;
    // Cleared before UpdateCaret and the calls to the root: UpdateCaret then leaves the fading
    // selection and the text input position alone, and a nested KillFocus returns at once.
    m_focused = false;
    if (m_caretSurf)
        m_caretSurf->FadeTo(0, kFadeMs);
    if (m_selectionSurf)
        m_selectionSurf->FadeTo(0, kFadeMs);
    UpdateCaret();
    if (CSurfRoot* root = GetSurfRoot()) {
        root->RemoveTimers(this);
        m_caretTimer = false;
        // The root may still name this field (a kill asked for by the
        // controller or Tab): it holds the keyboard no longer.
        if (root->GetFocusedEditText() == this)
            root->SetFocusedEditText(nullptr);
    }
    Changed();
    ReportSimple(kEditReportBlur);
}

void CSurfEditText::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    // Focus is given up before the field is disabled, so a disabled field is not left with the
    // keyboard, a blinking caret or a running timer.
    if (!enabled)
        KillFocus();
    m_enabled = enabled;
    FadeTo(enabled ? 255 : 128, kFadeMs);
}

void CSurfEditText::OnTimer()
{
    if (m_focused) {
        // Counts 0 to 3 and hides the caret on 3. At one tick per 250 ms the caret shows for 750
        // ms and is gone for 250.
        m_blink = (m_blink + 1) % 4;
        if (m_caretSurf)
            m_caretSurf->SetAlpha(m_blink == 3 ? 0 : 255);
        // The last character is masked again once more than a second has passed since the last
        // edit. This is checked on ticks, so it can take up to about one tick longer.
        if ((m_passwordFlags & EDIT_PASSWORD_MASK) && (m_passwordFlags & EDIT_PASSWORD_REVEAL_LAST) &&
            GetTickDelta(m_lastEdit) > kRevealMs) {
            m_passwordFlags &= ~EDIT_PASSWORD_REVEAL_LAST;
            MarkRerender();
        }
        Invalidate();
    }
    CSurf::OnTimer();
}

// ---- the record, data, property ----------------------------------------------------

void CSurfEditText::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    (void)flags;
    // The fields are read in the order they lie in the message, and reading one more or less
    // shifts all that follow. The two limits are present only in the decimal and hex modes.
    m_inputMode = int(msg->GetU32());
    CTQString s = msg->GetStringValue();
    s.MakeWide();
    const char16_t* p = s.GetWide();
    std::u16string text(p ? p : u"", size_t(std::max(s.GetLength(), 0)));
    uint32_t colour = msg->GetColor();
    // Widened to 64 bits before clamping, so a huge unsigned size ends at the maximum; as a 32-bit
    // int it could turn negative and end at the minimum.
    int size = int(std::clamp<int64_t>(int64_t(msg->GetU32()), kMinFontSize, kMaxFontSize));
    int textFlags = msg->GetU8();
    int wrap = msg->GetU8();
    int lines = msg->GetU8();
    if (m_inputMode == EDIT_MODE_DECIMAL || m_inputMode == EDIT_MODE_HEX) {
        m_minValue = msg->GetS32();
        m_maxValue = msg->GetS32();
    }
    // Lines end at a single line feed here, so a CR LF pair must lose its CR or it would remain as
    // an extra character in the line.
    if (m_style & SURF_EDIT_MULTI_LINE)
        std::erase(text, u'\r');
    if (!ApplyRecord(std::move(text), colour, size, textFlags, wrap, lines))
        return;
    // The new text may be shorter than the old one, so all three indices are brought back into it
    // before anything uses them.
    m_caret = std::clamp(m_caret, 0, int(m_text.size()));
    m_anchor = std::clamp(m_anchor, 0, int(m_text.size()));
    m_scrollStart = std::clamp(m_scrollStart, 0, int(m_text.size()));
    m_laidOutWidth = 0;
    if (m_state & SURF_STATE_DRAWN)
        Invalidate();
}

void CSurfEditText::OnDataMessage(CTQMSG* msg)
{
    uint32_t kind = msg->GetU32();
    CSurfRoot* root = GetSurfRoot();
    if (msg->GetError() || root == nullptr)
        return;
    // Focus changes are posted to the root instead of made here, and requests for the state the
    // field is already in are dropped.
    if (kind == kEditDataFocus && !m_focused)
        root->PostEditTextFocus(this);
    else if (kind == kEditDataBlur && m_focused)
        root->PostEditTextUnfocus(this);
}

void CSurfEditText::SetProperty(int property, int value, uint32_t ms)
{
    // Read-only is kept as a style bit, which OnChar, Paste and the Delete key test. It blocks
    // editing by the user, while SetText and ReplaceText still work.
    if (property == kPropReadOnly) {
        if (value != 0)
            m_style |= SURF_EDIT_READ_ONLY;
        else
            m_style &= ~uint32_t(SURF_EDIT_READ_ONLY);
        return;
    }
    CSurfText::SetProperty(property, value, ms);
}

// ---- text operations ---------------------------------------------------------------

std::u16string CSurfEditText::GetSelectedText() const
{
    // Caret and anchor may be in either order and the higher end is not included: caret 5 and
    // anchor 2 give characters 2, 3 and 4.
    const int a = std::clamp(std::min(m_caret, m_anchor), 0, int(m_text.size()));
    const int b = std::clamp(std::max(m_caret, m_anchor), 0, int(m_text.size()));
    return m_text.substr(size_t(a), size_t(b - a));
}

// Changes only the text and the indices. The caller has to mark the text for rendering, refresh
// the caret and send the report.
void CSurfEditText::RemoveSelection()
{
    const int a = std::clamp(std::min(m_caret, m_anchor), 0, int(m_text.size()));
    const int b = std::clamp(std::max(m_caret, m_anchor), 0, int(m_text.size()));
    m_text.erase(size_t(a), size_t(b - a));
    m_caret = m_anchor = a;
    m_renderWidth = 0;
}

// Tells the owner but sends no report. SetTextNoNotify does neither, and ReplaceText does both and
// moves the caret to the end; choose by who has to hear of the change.
void CSurfEditText::SetText(const CTQString& text)
{
    CSurfText::SetText(text);
    Changed();
    if (m_owner)
        m_owner->OnTextChanged(this);
}

void CSurfEditText::SetTextNoNotify(const std::u16string& text)
{
    m_text = text;
    m_renderWidth = 0;
    Changed();
}

void CSurfEditText::ReplaceText(const std::u16string& text)
{
    m_text = text;
    m_renderWidth = 0;
    m_caret = m_anchor = int(m_text.size());
    Changed();
    if (m_owner)
        m_owner->OnTextChanged(this);
    ReportText();
}

void CSurfEditText::SelectAll()
{
    m_anchor = 0;
    m_caret = int(m_text.size());
    Changed();
}

void CSurfEditText::Copy()
{
    // A password never leaves the field.
    if (m_passwordFlags & EDIT_PASSWORD_MASK)
        return;
    Clipboard()->SetText(GetSelectedText());
}

void CSurfEditText::Paste()
{
    if (m_style & SURF_EDIT_READ_ONLY)
        return;
    std::u16string pasted;
    if (!Clipboard()->GetText(&pasted))
        return;
    const size_t a = size_t(std::clamp(std::min(m_caret, m_anchor), 0, int(m_text.size())));
    const size_t b = size_t(std::clamp(std::max(m_caret, m_anchor), 0, int(m_text.size())));
    // The length after the selection has been replaced, checked as two bytes per character: 10
    // characters with 3 selected and 5 pasted give 12, or 24 bytes. Above the limit the paste is
    // refused whole and the selection stays.
    const size_t length = m_text.size() - (b - a) + pasted.size();
    if (length * 2 > kEditMaxTextBytes)
        return;
    m_text.replace(a, b - a, pasted);
    m_caret = m_anchor = int(a + pasted.size());
    m_renderWidth = 0;
    Changed();
    if (m_owner)
        m_owner->OnTextChanged(this);
    ReportText();
}

// Direction 0 is left, 1 is right and any other value goes to the start. With a selection, left
// and right only move the caret to that edge. The anchor is not touched, so the caller must set it
// to collapse the selection.
void CSurfEditText::MoveCaret(int direction)
{
    if (HasSelection() && (direction == 0 || direction == 1)) {
        m_caret = direction == 0 ? std::min(m_caret, m_anchor) : std::max(m_caret, m_anchor);
        return;
    }
    if (direction == 0)
        m_caret = std::max(m_caret - 1, 0);
    else if (direction == 1)
        m_caret = std::min(m_caret + 1, int(m_text.size()));
    else
        m_caret = 0;
}

// Drops characters on the left until the stretch up to the caret fits. With characters 10 wide, a
// room of 50 and the caret at 8, the start goes from 0 to 3, where 50 is no longer too wide.
void CSurfEditText::ScrollForward()
{
    const int room = Room();
    const int before = m_scrollStart;
    while (m_scrollStart < int(m_text.size()) && DisplayWidth(m_scrollStart, m_caret) > room)
        ++m_scrollStart;
    if (m_scrollStart != before)
        MarkRerender();
}

// ---- keys --------------------------------------------------------------------------

void CSurfEditText::OnKeyDown(uint32_t key, uint32_t keyData)
{
    switch (key) {
    case VK_LEFT:
        // The first call collapses the selection to its left edge and the second then moves one
        // further: with 2 to 5 selected the caret ends at 1. The Right key mirrors this and ends
        // at 6.
        if (HasSelection()) {
            MoveCaret(0);
            m_anchor = m_caret;
        }
        MoveCaret(0);
        m_anchor = m_caret;
        // A caret that moves left of the shown text pulls the scroll start along, so it stays
        // visible.
        if (m_caret < m_scrollStart) {
            m_scrollStart = m_caret;
            MarkRerender();
        }
        if (IsMultiLine())
            MoveLine(0);
        break;
    case VK_RIGHT:
        if (HasSelection()) {
            MoveCaret(1);
            m_anchor = m_caret;
        }
        MoveCaret(1);
        m_anchor = m_caret;
        if (IsMultiLine())
            MoveLine(0);
        else if (!IsGrid())
            ScrollForward();
        break;
    case VK_UP:
    case VK_DOWN:
        if (IsMultiLine())
            MoveLine(key == VK_UP ? -1 : 1);
        break;
    case VK_HOME:
        m_caret = m_anchor = 0;
        break;
    case VK_END:
        m_caret = m_anchor = int(m_text.size());
        break;
    case VK_DELETE:
        if (m_style & SURF_EDIT_READ_ONLY)
            break;
        if (HasSelection()) {
            RemoveSelection();
            MarkRerender();
            m_laidOutWidth = 0;
            UpdateCaret();
            Invalidate();
            ReportText();
            return;
        }
        if (m_caret < int(m_text.size())) {
            m_text.erase(size_t(m_caret), 1);
            m_renderWidth = 0;
        }
        MarkRerender();
        m_laidOutWidth = 0;
        if (m_owner)
            m_owner->OnTextChanged(this);
        ReportText();
        break;
    case VK_OEM_PERIOD:
    case VK_DECIMAL:
        // In decimal mode OnChar does not accept the period and reports it from there, so the key
        // is not reported here as well.
        if (m_inputMode == EDIT_MODE_DECIMAL)
            break;
        ReportKey(key, keyData);
        return;
    default:
        // Keys the field has no use for go out as reports and change nothing, so the refresh below
        // is skipped.
        ReportKey(key, keyData);
        return;
    }
    UpdateCaret();
    Invalidate();
}

// A minimum equal to or above the maximum means no limit; otherwise both ends are included. The
// text is judged as it stands, so a lone "-" counts as 0.
bool CSurfEditText::InRange(const std::u16string& text) const
{
    if (m_minValue >= m_maxValue)
        return true;
    int64_t v = m_inputMode == EDIT_MODE_DECIMAL ? DecimalValue(text) : HexValue(text);
    return v >= m_minValue && v <= m_maxValue;
}

void CSurfEditText::OnChar(char16_t ch, uint32_t modifiers)
{
    // 1-3.
    if (ch == 27 || (m_style & SURF_EDIT_READ_ONLY))
        return;
    // These control characters are dropped without a report, unlike those the input modes refuse
    // below.
    if (ch == 1 || ch == 2 || ch == 3 || ch == 4 || ch == 22 || ch == 24)
        return;
    // Tab.
    if (ch == 9) {
        CSurfEditText* other = nullptr;
        if (modifiers & EDIT_CHAR_SHIFT)
            other = FindField(m_previousField);
        else if (CSurfEditText* next = FindField(m_nextField); next != nullptr && next->IsEnabled())
            other = next;
        // The old field lets go first, so its blur report precedes the other's focus report.
        // Without another field to go to, Tab is reported as a key and the focus stays.
        if (other != nullptr && other != this) {
            KillFocus();
            other->SetFocus();
        } else {
            ReportKey(9, modifiers);
        }
        return;
    }
    // Input modes.
    if (m_inputMode == EDIT_MODE_DECIMAL && !(IsDigit(ch) || ch == u'+' || ch == u'-' || ch == 8)) {
        ReportKey(ch, modifiers);
        return;
    }
    if (m_inputMode == EDIT_MODE_HEX && !(IsHexDigit(ch) || ch == 8)) {
        ReportKey(ch, modifiers);
        return;
    }
    // 6.
    if (ch == 16)
        return;
    // Enter becomes a line feed in a multi-line field and is otherwise dropped. In the decimal and
    // hex modes it does not get this far: the filters above have already reported it.
    if (ch == 13) {
        if (!(m_style & SURF_EDIT_MULTI_LINE))
            return;
        ch = 10;
    }
    // A selection goes first.
    if (HasSelection()) {
        RemoveSelection();
        if (ch == 8) {
            Changed();
            ReportText();
            return;
        }
    }
    // 8.
    if (ch == 0)
        return;
    if (ch == 8) {
        // 9.
        if (m_caret <= 0) {
            Changed();
            ReportText();
            return;
        }
        m_caret = std::min(m_caret, int(m_text.size()));
        m_text.erase(size_t(m_caret - 1), 1);
        --m_caret;
    } else {
        // A grid takes hex digits and spaces while it has room,
        // dropping anything else silently.
        if (IsGrid()) {
            if ((HexDigitIndex(ch) < 0 && ch != u' ') || int(m_text.size()) >= GridMetrics(CurrentLayout()).capacity)
                return;
        } else if (!IsMultiLine()) {
            // Scrolls before inserting, so that the new character falls into the space of one "W"
            // that Room holds back. The loop stops at the caret, which therefore can't be scrolled
            // off to the left.
            const int room = Room();
            while (m_scrollStart < int(m_text.size()) && m_scrollStart < std::min(m_caret, m_anchor) &&
                   DisplayWidth(m_scrollStart, int(m_text.size())) > room)
                ++m_scrollStart;
        }
        const std::u16string before = m_text;
        const int caretBefore = m_caret;
        if (m_caret >= int(m_text.size()))
            m_text.push_back(ch);
        else
            m_text.insert(size_t(m_caret), 1, ch);
        m_caret = std::min(m_caret + 1, int(m_text.size()));
        // The check needs the finished text, so the character goes in first and is taken back on
        // failure. With limits 0 to 255, "25" followed by "6" gives 256, and text and caret return
        // to "25".
        if ((m_inputMode == EDIT_MODE_DECIMAL || m_inputMode == EDIT_MODE_HEX) && !InRange(m_text)) {
            m_text = before;
            m_caret = caretBefore;
        }
    }
    // 11.
    m_renderWidth = 0;
    if (m_owner)
        m_owner->OnTextChanged(this);
    // Starts the time after which OnTimer masks the last character again.
    m_lastEdit = TQGetTickCount();
    m_passwordFlags |= EDIT_PASSWORD_REVEAL_LAST;
    m_anchor = m_caret;
    MarkRerender();
    m_laidOutWidth = 0;
    // After a deletion the scroll start moves back to fill the freed space. With characters 10
    // wide, a room of 50, 8 characters left and start 5, the shown width grows from 30 to 50 and
    // the start stops at 3.
    if (ch == 8 && !IsMultiLine() && !IsGrid()) {
        const int room = Room();
        while (m_scrollStart > 0 && DisplayWidth(m_scrollStart, int(m_text.size())) < room)
            --m_scrollStart;
    }
    m_scrollStart = std::clamp(m_scrollStart, 0, int(m_text.size()));
    UpdateCaret();
    Invalidate();
    ReportText();
}

// ---- pointer -----------------------------------------------------------------------

int CSurfEditText::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(layout) || !m_enabled || x < 0 || y < 0 || x >= m_rect[l].dx || y >= m_rect[l].dy)
        return 0;
    // Children are asked first, with the point moved into their own coordinates, and the first
    // non-zero answer wins.
    for (CSurf* c = m_pFirstChild; c; c = c->GetNextSibling()) {
        const CDXYRect r = c->GetRect(l);
        if (int kind = c->GetCursorKind(l, ClampInt64ToInt(int64_t(x) - r.x), ClampInt64ToInt(int64_t(y) - r.y), clip);
            kind != 0)
            return kind;
    }
    return (m_style & (uint32_t(SURF_STYLE_CURSOR_KIND2) | uint32_t(SURF_EDIT_HEX_GROUPS4))) ? 2 : 1;
}

int CSurfEditText::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    (void)buttons;
    (void)clip;
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(layout) || !m_enabled || x < 0 || y < 0 || x >= m_rect[l].dx || y >= m_rect[l].dy)
        return kSurfNotHandled;
    // A press puts both ends at the same index; dragging then moves only the caret, and the anchor
    // keeps the place of the press.
    m_caret = m_anchor = IndexAt(l, x, y);
    m_dragging = true;
    // Focus is taken here instead of through SetFocus, which would select the whole text and lose
    // the pressed position.
    if (!m_focused) {
        m_focused = true;
        MarkRerender();
        if (m_caretSurf)
            m_caretSurf->FadeTo(255, kFadeMs);
        if (m_owner)
            m_owner->OnEditFocus(this);
        if (CSurfRoot* root = GetSurfRoot()) {
            root->SetFocusedEditText(this);
            root->AddTimer(this, kBlinkMs, 1);
        }
        ReportSimple(kEditReportFocus);
    }
    UpdateCaret();
    Invalidate();
    return 1;
}

int CSurfEditText::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    (void)buttons;
    const int l = layout == 1 ? 1 : 0;
    if (m_dragging) {
        // x is held to the field, so dragging past a side selects up to the nearest shown position
        // there.
        int index = IndexAt(l, std::clamp(x, 0, std::max(m_rect[l].dx, 0)), y);
        if (index != m_caret) {
            m_caret = index;
            UpdateCaret();
            Invalidate();
        }
    }
    const bool inside = x >= 0 && y >= 0 && x < m_rect[l].dx && y < m_rect[l].dy;
    // The result says whether the cursor shape changed, not whether a drag moved the caret.
    // m_ibeam remembers the shape, so the cursor is set only on entering and leaving, and the
    // destructor knows whether to restore it.
    if (inside) {
        if (m_ibeam)
            return kSurfNotHandled;
        GfxSetIBeamCursor();
        m_ibeam = true;
        return 1;
    }
    if (!m_ibeam)
        return kSurfNotHandled;
    GfxSetArrowCursor();
    m_ibeam = false;
    return 1;
}

int CSurfEditText::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    (void)buttons;
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(layout) || !m_enabled || !m_focused)
        return kSurfNotHandled;
    // The time since the previous release must be read before it is overwritten. A release outside
    // the field also updates it.
    const uint32_t since = GetTickDelta(m_lastRelease);
    m_lastRelease = TQGetTickCount();
    if (x < 0 || y < 0 || x >= m_rect[l].dx || y >= m_rect[l].dy) {
        m_dragging = false;
        return kSurfNotHandled;
    }
    m_dragging = false;
    // A second release 150 ms after the first selects everything; at 200 ms or more it is a plain
    // release. Then only the caret moves, which keeps a selection made by dragging.
    if (since < kDoubleReleaseMs) {
        m_anchor = 0;
        m_caret = int(m_text.size());
    } else {
        m_caret = IndexAt(l, x, y);
    }
    UpdateCaret();
    Invalidate();
    return 1;
}

// ---- drawing -----------------------------------------------------------------------

void CSurfEditText::ApplyDrawState(CTextParams* params)
{
    // While editing, the caret is placed by the widths of the full text, so an ellipsis in place
    // of characters would put it beside the wrong ones.
    if (m_focused)
        params->prevFlags |= TEXT_PREV_NO_ELLIPSIS;
}

// Gives an empty rectangle while the selection surf is fully transparent; during a fade the real
// one is returned.
CTQRect CSurfEditText::GetSelectionRect() const
{
    if (m_selectionSurf == nullptr || m_selectionSurf->GetAlpha() == 0)
        return CTQRect(0, 0, 0, 0);
    return m_selectionSurf->GetRect(CurrentLayout());
}

// Left empty on purpose: DrawContent has already drawn the children under the text, and drawing
// them here would paint them a second time, over it.
void CSurfEditText::DrawChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    (void)alpha;
    (void)clip;
    (void)matrix;
    (void)ds;
}

int CSurfEditText::GetPaintArea(int layout, CDXYRect* area)
{
    if (IsMultiLine() || IsGrid())
        return SURF_PAINT_ANYWHERE;
    return CSurfText::GetPaintArea(layout, area);
}

void CSurfEditText::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    // The selection and the caret first, the way the tree draws children
    // (one level deeper, under this field's dim), so the text lies on top.
    ++ds->depth;
    // Dim and depth are raised only for the children and restored before the text is drawn, since
    // the same draw state continues to be used for it.
    const int savedDim = ds->dim;
    ds->dim = std::max(m_dim, ds->dim);
    CSurf::DrawChildren(alpha, clip, matrix, ds);
    ds->dim = savedDim;
    --ds->depth;
    if (IsMultiLine()) {
        DrawLines(alpha, matrix, ds);
        return;
    }
    if (IsGrid()) {
        DrawGrid(alpha, matrix, ds);
        return;
    }
    CSurfText::DrawContent(alpha, clip, matrix, ds);
}
