/*
 * Renders a piece of text either into a texture of its own or, below an atlas root, into the
 * root's shared image, and adds a caret, a marquee, a round badge and a reflection on request. A
 * record or setter changes the fields and marks the text for rendering; DrawContent later calls
 * BuildOwnTexture, or the atlas pass calls MeasureTextBounds and then RenderTextToDib. Both routes
 * fill in the measured width, height and centre line, which placement, tap handling and paint area
 * read, so measuring has to come first. The marquee advances through timer ticks and finished
 * animations. When the font server cannot serve the atlas, the text detaches itself and goes on
 * with its own texture.
 */
#include "tq_surf/surf_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_marquee.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text_atlas.h"

namespace {

// Also the visible half of the caret's cycle: DrawCaret compares the tick count modulo 1000 with
// this value, so a change here must keep the two in step.
constexpr uint32_t kCaretBlinkMs = 500;
constexpr uint32_t kMarqueePauseMs = 1000;
// The way back is quick, but never longer than this.
constexpr int64_t kMarqueeBackMaxMs = 200;
// State bits the record looks at: the parent lays out its children (it
// re-measures them).
constexpr uint32_t kStateParentLayout = 0x100;
// Set on the parent, while kStateParentLayout is tested on the text itself.
constexpr uint32_t kStateRemeasure = 0x200;
constexpr uint32_t kStatePressTracked = 0x10000000;

CSurf* CreateText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfText(parent, id, rect0, rect1, typeCode);
}

int ClampFontSize(int64_t size)
{
    // Clamps before narrowing: an unsigned 32-bit size such as 4000000000 would turn negative if
    // it were cast to int first.
    return int(std::clamp<int64_t>(size, kMinFontSize, kMaxFontSize));
}

int64_t Half(int64_t v)
{
    // Rounds toward zero, so an odd box and an odd text are each halved down before they are
    // subtracted: 101 and 51 give 50 - 25 = 25.
    return v / 2;
}

} // namespace

void RegisterSurfTextTypes()
{
    // One creator serves the four codes; ReadRecord later chooses the record's layout by the
    // stored type code.
    for (int code : {kSurfTypeText, kSurfTypeTextOutlined, kSurfTypeTextLargeSize, kSurfTypeTextTwoSizes})
        RegisterSurfType(code, CreateText);
}

// ---- measuring helpers --------------------------------------------------------------

CFontServer* GetFallbackFontServer()
{
    // Built at the first call and shared by all callers, who must not delete it.
    static CWindowsFontServer server;
    return &server;
}

// The second server is asked whenever the first gives width 0, which covers both a missing server
// and one that cannot show the text. Empty text or a size of 0 or less returns the default extent
// without asking anyone.
CTextExtent MeasureTextWithFallback(CFontServer* fs, int size, int nominal, const std::u16string& text, uint32_t flags)
{
    CTextExtent e;
    if (text.empty() || size <= 0)
        return e;
    if (fs != nullptr)
        e = fs->MeasureChars(size, nominal, text.data(), int(std::min<size_t>(text.size(), INT32_MAX)), 1, flags, 1);
    if (e.width == 0)
        e = GetFallbackFontServer()->MeasureChars(size, nominal, text.data(),
                                                  int(std::min<size_t>(text.size(), INT32_MAX)), 1, flags, 1);
    return e;
}

// Entry i is the width of the first i units, so the result has one entry more than the text and is
// not empty even for empty text. Advances of 5, 7 and 5 give 0, 5, 12, 17. Units are measured one
// by one, so the last entry can differ from the width of the text measured as a whole.
std::vector<int> MeasurePrefixWidths(CFontServer* fs, int size, int nominal, const std::u16string& text, uint32_t flags)
{
    std::vector<int> widths(text.size() + 1, 0);
    if (fs == nullptr || size <= 0)
        return widths;
    // Advances repeat: a text of 10,000 characters has few distinct ones.
    char16_t cachedUnit[64] = {};
    int cachedWidth[64];
    // -1 marks a free slot, because 0 is a valid width.
    std::fill(std::begin(cachedWidth), std::end(cachedWidth), -1);
    int64_t x = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        int w = 0;
        // The index check keeps a high surrogate at the very end from reading past the text. A
        // surrogate without its partner is measured as a single unit below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // The pair's width lands on its second unit.
            widths[i + 1] = int(std::min<int64_t>(x, INT32_MAX));
            w = fs->MeasureChars(size, nominal, &text[i], 2, 1, flags, 1).width;
            // Steps onto the second unit, so the store after the branch writes the pair's width
            // there: a pair 10 wide at the start gives 0, 0, 10.
            ++i;
        } else {
            int slot = c & 63;
            // Units 64 apart share a slot: 0x41 and 0x81 both land in slot 1. Comparing the stored
            // unit keeps one from getting the other's width.
            if (cachedWidth[slot] >= 0 && cachedUnit[slot] == c) {
                w = cachedWidth[slot];
            } else {
                w = fs->MeasureChars(size, nominal, &c, 1, 1, flags, 1).width;
                cachedUnit[slot] = c;
                cachedWidth[slot] = w;
            }
        }
        x += w;
        // The sum is kept in 64 bits and capped on storing, so very long text levels off at the
        // limit instead of wrapping and breaking the rising order NearestBoundary searches.
        widths[i + 1] = int(std::min<int64_t>(x, INT32_MAX));
    }
    return widths;
}

// For widths 0, 10, 20, x = 14 gives index 1. x = 15 is a tie and gives 2 with preferLast,
// otherwise 1. Positions outside the text give the first or the last boundary.
int NearestBoundary(const std::vector<int>& widths, int x, bool preferLast)
{
    if (widths.empty())
        return 0;
    // The widths rise: find the first boundary at or past x, then compare
    // it with the one before.
    auto it = std::lower_bound(widths.begin(), widths.end(), x);
    size_t hi = size_t(it - widths.begin());
    if (hi >= widths.size())
        return int(widths.size() - 1);
    if (hi == 0)
        return 0;
    int64_t dHi = int64_t(widths[hi]) - x;
    int64_t dLo = int64_t(x) - widths[hi - 1];
    // Several equal widths (zero-width units) form one boundary.
    size_t lo = hi - 1;
    // For widths 0, 10, 10, 20 and x = 12, the search leaves lo at 2, the last of the equal pair;
    // without preferLast it walks back to 1.
    if (dLo < dHi || (dLo == dHi && !preferLast)) {
        while (lo > 0 && widths[lo - 1] == widths[lo] && !preferLast)
            --lo;
        return int(lo);
    }
    // The search found the first of a run of equal widths, so preferLast has to walk forward to
    // its end.
    while (preferLast && hi + 1 < widths.size() && widths[hi + 1] == widths[hi])
        ++hi;
    return int(hi);
}

CTQString TextFromUnits(const std::u16string& units)
{
    CTQString s;
    // The byte count includes the terminator.
    s.SetData(TQSTR_WIDE, int(std::min<size_t>((units.size() + 1) * 2, INT32_MAX - 1)), units.c_str());
    return s;
}

// ---- CSurfText ----------------------------------------------------------------------

CSurfText::CSurfText(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{
    m_state |= 0x400 | 0x800;
    // The text joins the atlas of its parent. The root is stored first, since the attach call goes
    // through it.
    if (parent != nullptr && parent->GetAtlasRoot() != nullptr) {
        SetAtlasRoot(parent->GetAtlasRoot());
        GetAtlasRoot()->AttachTextAtlas(this);
    }
}

CSurfText::~CSurfText()
{
    ReleaseTexture();
    // The atlas root was given a pointer to this text in the constructor, and so was the surf root
    // for its timers; both must let go before the object is gone.
    if (GetAtlasRoot() != nullptr)
        GetAtlasRoot()->DetachTextAtlas(this);
    if (CSurfRoot* root = GetSurfRoot()) {
        if (m_caretTimer || m_marquee)
            root->RemoveTimers(this);
    }
}

void CSurfText::ReleaseTexture()
{
    if (m_texture != nullptr) {
        m_texture->Release();
        // Clearing the pointer makes a second call harmless.
        m_texture = nullptr;
    }
}

void CSurfText::MarkRerender()
{
    // The next draw shows another texture: the frame redraws the text.
    NoteChanged();
    // Rendering itself waits for the next draw, so several changes in one frame cost a single
    // render.
    m_state |= kStateRerender;
}

void CSurfText::Redraw()
{
    // A cache root above holds a picture that includes this text, so invalidating the text alone
    // would leave the old picture in use.
    if (CSurf* cache = GetCacheRoot())
        cache->AddState(SURF_STATE_CACHE_DIRTY);
    Invalidate();
}

void CSurfText::SetFontSize(int layout, int size)
{
    // Size 0 is allowed here, unlike in ApplyRecord: FindFittingFont returns it when nothing fits,
    // and BuildOwnTexture then renders no text.
    m_fontSize[layout == 1 ? 1 : 0] = std::clamp(size, 0, kMaxFontSize);
    MarkRerender();
}

void CSurfText::SetText(const CTQString& text)
{
    // MakeWide converts in place, so it works on a copy and leaves the caller's string alone.
    CTQString copy(text);
    copy.MakeWide();
    const char16_t* p = copy.GetWide();
    m_text.assign(p ? p : u"", size_t(std::max(copy.GetLength(), 0)));
    m_renderWidth = 0;
    MarkRerender();
    if (GetAtlasRoot() != nullptr)
        GetAtlasRoot()->UpdateTextAtlas();
}

std::u16string CSurfText::GetDisplayText()
{
    // BuildOwnTexture renders what this returns, while the caret, the tap handling and the atlas
    // pass measure m_text itself. A different display text has to keep those positions meaningful.
    return m_text;
}

// Called by BuildOwnTexture once the request is filled in and before it is measured or rendered,
// so changes made to the parameters here take effect. The base text changes nothing.
void CSurfText::ApplyDrawState(CTextParams* params)
{
    (void)params;
}

int CSurfText::FindFittingFont(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    CTQLock lock(GetRootRenderLock());
    CFontServer* fs = GetFontServer();
    if (fs == nullptr)
        return 0;
    const int width = m_rect[l].dx;
    // Tries the server's sizes from the requested one downward, stopping before index 0. The text
    // must be strictly narrower than the box: 100 wide does not fit into 100. If no size fits, the
    // result is 0.
    for (int k = fs->SizeToIndex(m_requestedFontSize); k > 0; --k) {
        int size = fs->IndexToSize(k);
        if (size <= 0)
            continue;
        if (MeasureTextWithFallback(fs, size, 0, m_text, 0).width < width)
            return size;
    }
    return 0;
}

// ---- the record --------------------------------------------------------------------

void CSurfText::ReadRecord(CTQMSG* msg, std::u16string* text, uint32_t* colour, int* size, int* flags, int* wrap,
                           int* lines)
{
    // The reads follow the record's order and must not be rearranged or skipped, since each one
    // moves the message's position.
    CTQString s = msg->GetStringValue();
    s.MakeWide();
    const char16_t* p = s.GetWide();
    text->assign(p ? p : u"", size_t(std::max(s.GetLength(), 0)));
    *colour = msg->GetColor();
    // This one type sends the size in four bytes, the others in one; the wrong width would shift
    // every field after it.
    int64_t rawSize = m_typeCode == kSurfTypeTextLargeSize ? int64_t(msg->GetU32()) : int64_t(msg->GetU8());
    *size = ClampFontSize(rawSize);
    *flags = msg->GetU8();
    *wrap = msg->GetU8();
    *lines = msg->GetU8();
    if (m_typeCode == kSurfTypeTextOutlined || m_typeCode == kSurfTypeTextLargeSize ||
        m_typeCode == kSurfTypeTextTwoSizes) {
        // Three of the four types carry the outline fields, and one of these adds a second size
        // after them.
        m_outlineOpacity = msg->GetU8();
        (void)msg->GetU8();
        m_outlineWidth = msg->GetU8();
        m_outlineColor = msg->GetColor();
    }
    if (m_typeCode == kSurfTypeTextTwoSizes)
        m_secondSize = msg->GetS32();
}

void CSurfText::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    (void)flags;
    std::u16string text;
    uint32_t colour = 0;
    int size = 0, textFlags = 0, wrap = 0, lines = 0;
    ReadRecord(msg, &text, &colour, &size, &textFlags, &wrap, &lines);
    // With nothing changed the rest is skipped, including the redraw and the group step.
    if (!ApplyRecord(std::move(text), colour, size, textFlags, wrap, lines))
        return;
    if (GetAtlasRoot() != nullptr)
        GetAtlasRoot()->UpdateTextAtlas();
    if (m_state & SURF_STATE_DRAWN)
        Invalidate();
    // The text's size may have changed, so a parent that lays out its children has to measure them
    // again.
    if ((m_state & kStateParentLayout) && m_pParent != nullptr) {
        m_pParent->AddState(kStateRemeasure);
        m_pParent->Invalidate();
    }
    // Must follow ApplyRecord, which puts both layouts back to the requested size; a group size
    // set earlier would be overwritten.
    ApplyTextGroup();
    if (CSurf* cache = GetCacheRoot())
        cache->AddState(SURF_STATE_CACHE_DIRTY);
}

bool CSurfText::ApplyRecord(std::u16string text, uint32_t colour, int size, int flags, int wrap, int lines)
{
    // Compared before the text is moved into the member below.
    const bool textChanged = text != m_text;
    if (textChanged)
        m_renderWidth = 0;
    if (!textChanged && colour == m_color && size == m_requestedFontSize && wrap == m_wrapMode && lines == m_maxLines)
        return false;
    m_text = std::move(text);
    // A caret index runs from 0 to the last unit, and -1 stands for the end. When the text shrinks
    // to 5 units, an index of 8 becomes 4; empty text leaves -1.
    if (m_text.empty())
        m_caretIndex = -1;
    else if (m_caretIndex > int(m_text.size()) - 1)
        m_caretIndex = int(m_text.size()) - 1;
    m_color = colour;
    m_requestedFontSize = size;
    // Both layouts restart from the requested size, which drops any smaller size a text group had
    // set.
    m_fontSize[0] = size;
    m_fontSize[1] = size;
    m_textFlags = flags;
    m_wrapMode = wrap;
    m_maxLines = lines;
    MarkRerender();
    return true;
}

void CSurfText::SetLook(const std::u16string& text, uint32_t colour, int fontSize, int textFlags, int wrapMode,
                        int maxLines)
{
    ApplyRecord(text, colour, std::clamp(fontSize, kMinFontSize, kMaxFontSize), textFlags, wrapMode, maxLines);
    // ApplyRecord does not compare the flags, so a change in them alone arrives here still
    // unapplied.
    if (m_textFlags != textFlags) {
        m_textFlags = textFlags;
        MarkRerender();
    }
}

// Gives the members of a group one common size, the largest that fits them all. If three texts fit
// at 24, 18 and 20, each gets 18. The style bits split the work: one empties the group before this
// text joins, another starts the sizing after it has joined, so the latter belongs on the last
// text to arrive.
void CSurfText::ApplyTextGroup()
{
    const uint32_t key = m_style & SURF_TEXT_GROUP_MASK;
    CSurfRoot* root = GetSurfRoot();
    if (key == 0 || root == nullptr || root->GetTextGroup(key) == nullptr)
        return;
    if (m_style & SURF_TEXT_GROUP_CLEAR)
        root->ClearTextGroup(key);
    root->AddToTextGroup(key, this);
    if (!(m_style & SURF_TEXT_GROUP_APPLY))
        return;
    CSurfTextGroup* group = root->GetTextGroup(key);
    for (int layout = 0; layout < 2; ++layout) {
        int smallest = INT32_MAX;
        for (int i = 0; i < group->GetCount(); ++i) {
            // Members of other classes are passed over. A text for which no size fits returns 0,
            // and that becomes the size of the whole group.
            if (auto* t = dynamic_cast<CSurfText*>(group->GetMember(i)))
                smallest = std::min(smallest, t->FindFittingFont(layout));
        }
        // No member was a CSurfText, so there is no size to apply.
        if (smallest == INT32_MAX)
            continue;
        for (int i = 0; i < group->GetCount(); ++i) {
            if (auto* t = dynamic_cast<CSurfText*>(group->GetMember(i))) {
                t->SetFontSize(layout, smallest);
                t->Redraw();
            }
        }
    }
}

void CSurfText::SetProperty(int property, int value, uint32_t ms)
{
    if (property == kPropTextColor) {
        // The colour changes through ApplyAnimation, step by step; the mask keeps the 24 colour
        // bits.
        AnimateColor(kAnimTextColor, m_color, uint32_t(value) & 0xFFFFFF, ms, 0);
        return;
    }
    CSurf::SetProperty(property, value, ms);
}

void CSurfText::OnDataMessage(CTQMSG* msg)
{
    uint32_t kind = msg->GetU32();
    if (kind != kTextDataCaret)
        return;
    int index = msg->GetS32();
    if (msg->GetError())
        return;
    // Sets the caret without a report, unlike SetCaretIndex, so an index received by message is
    // not sent back. For 5 units the range is -1 to 4; for empty text both limits are -1.
    m_caretIndex = std::clamp(index, -1, std::max(int(m_text.size()) - 1, -1));
    Invalidate();
}

// ---- geometry ----------------------------------------------------------------------

int CSurfText::SetRect(const CTQRect& rect, int layout)
{
    return SetLayoutRect(layout, rect, 0);
}

int CSurfText::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    const int l = layout == 1 ? 1 : 0;
    CSurfRoot* root = GetSurfRoot();
    // A size change in the layout that is not showing needs no render now, because DrawContent
    // renders again when the layout switches. A mere move keeps the texture too.
    const bool current = root == nullptr || root->GetLayoutIndex() == l;
    if (current && (rect.dx != m_rect[l].dx || rect.dy != m_rect[l].dy)) {
        int64_t newWidth = int64_t(rect.dx) + 2 * int64_t(m_outlineWidth);
        int textureWidth = m_texture ? m_texture->m_width : 0;
        if (newWidth < m_renderWidth || textureWidth < m_renderWidth || m_renderWidth == 0)
            MarkRerender();
        if (GetAtlasRoot() != nullptr)
            GetAtlasRoot()->UpdateTextAtlas();
    }
    // Comes last because the comparison above needs the old rect.
    return CSurf::SetLayoutRect(layout, rect, noRedraw);
}

// Box 200 and text 150 give 100 - 75 = 25 centred and 50 right-aligned; text wider than its box
// gives a negative value. The texture includes the outline, so left-aligned drawing starts that
// far outside the box, while taps and the atlas pass use the bare edge.
int CSurfText::PlacementX(int layout, bool forDrawing) const
{
    const int64_t w = m_rect[layout == 1 ? 1 : 0].dx;
    if (m_textFlags & (SURF_TEXTF_CENTER | SURF_TEXTF_CENTER2))
        return ClampInt64ToInt(Half(w) - Half(m_measuredWidth));
    if (m_textFlags & SURF_TEXTF_RIGHT)
        return ClampInt64ToInt(w - m_measuredWidth);
    return forDrawing ? -m_outlineWidth : 0;
}

int CSurfText::PlacementY(int layout, bool forDrawing) const
{
    const int64_t h = m_rect[layout == 1 ? 1 : 0].dy;
    if (m_textFlags & SURF_TEXTF_VCENTER) {
        int64_t e = Half(h) - m_centreLine;
        e = std::min<int64_t>(e, h - m_measuredHeight);
        e = std::max<int64_t>(e, Half(h) - Half(m_measuredHeight) - m_outlineWidth);
        return ClampInt64ToInt(e);
    }
    return forDrawing ? -m_outlineWidth : 0;
}

void CSurfText::GetSize(int layout, int* width, int* height)
{
    const int l = layout == 1 ? 1 : 0;
    CTextExtent e;
    {
        // The lock covers the use of the font server and ends before the results are stored.
        // Either output pointer may be null.
        CTQLock lock(GetRootRenderLock());
        CFontServer* fs = GetFontServer();
        if (fs != nullptr)
            e = MeasureTextWithFallback(fs, m_fontSize[l], m_secondSize, m_text, 0);
    }
    if (width)
        *width = e.width;
    if (height)
        *height = e.height;
}

int CSurfText::GetHeight(int layout, int availableWidth)
{
    const int l = layout == 1 ? 1 : 0;
    // The height depends on the available width only for wrapped text; other modes leave the
    // answer to the base class.
    if (m_wrapMode != SURF_TEXT_WRAP)
        return CSurf::GetHeight(layout, availableWidth);
    CTQLock lock(GetRootRenderLock());
    CFontServer* fs = GetFontServer();
    if (fs == nullptr || m_fontSize[l] <= 0)
        return 0;
    int lines = fs->CountLines(m_fontSize[l], m_secondSize, availableWidth,
                               m_maxLines != 0 ? m_maxLines : kDefaultTextLines, TextFromUnits(m_text));
    // Three lines of height 20 give 60; the product is formed in 64 bits and then clamped.
    return ClampInt64ToInt(int64_t(lines) * fs->GetLineHeight(m_fontSize[l], m_secondSize));
}

// ---- reports -----------------------------------------------------------------------

void CSurfText::SendReport(uint32_t subCode, const int* values, int count)
{
    // The report is this surf's id, the sub code, and then the values in the caller's order.
    CTQMSG msg(0, SURF_MSG_WIDGET_EVENT, 0, 1);
    msg.PutU32(m_id);
    msg.PutU32(subCode);
    for (int i = 0; i < count; ++i)
        msg.PutU32(uint32_t(values[i]));
    SendSurfReport(&msg);
}

void CSurfText::SetCaretIndex(int index)
{
    index = std::clamp(index, -1, std::max(int(m_text.size()) - 1, -1));
    // An unchanged index ends here, so repeated taps on one place send a single report.
    if (index == m_caretIndex)
        return;
    m_caretIndex = index;
    Invalidate();
    SendReport(kTextReportCaret, &index, 1);
}

void CSurfText::ReportTextSize()
{
    if (!(m_style & SURF_TEXT_SIZE_REPORTS))
        return;
    // Rendering again at the same size, for instance after a colour change, sends nothing.
    if (m_measuredWidth == m_reportedWidth && m_measuredHeight == m_reportedHeight)
        return;
    m_reportedWidth = m_measuredWidth;
    m_reportedHeight = m_measuredHeight;
    CSurfRoot* root = GetSurfRoot();
    const int values[3] = {root ? root->GetLayoutIndex() : 0, m_measuredWidth, m_measuredHeight};
    SendReport(kTextReportSize, values, 3);
}

// ---- rendering ---------------------------------------------------------------------

CTextParams CSurfText::MakeParams(int layout, bool ownTexture)
{
    const int l = layout == 1 ? 1 : 0;
    CTextParams p;
    p.size = uint32_t(std::max(m_fontSize[l], 0));
    // The second size and the trimming apply to the text's own texture; the atlas pass asks
    // without them.
    p.nominalSize = ownTexture ? uint32_t(m_secondSize) : 0;
    p.flags = uint32_t(m_textFlags);
    if (m_style & SURF_TEXT_BULLETS)
        p.flags |= TEXT_FLAG_PASSWORD;
    if (ownTexture && (m_style & SURF_TEXT_TRIM))
        p.flags |= TEXT_FLAG_TRIM;
    p.colour = m_color;
    p.wrapMode = uint32_t(m_wrapMode);
    p.maxLines = uint32_t(m_maxLines != 0 ? m_maxLines : kDefaultTextLines);
    // The outline needs room on both sides: a box 100 wide with outline 2 asks for 104.
    // RenderTextToDib replaces width and height with the bare box.
    p.width = ClampInt64ToInt(int64_t(m_rect[l].dx) + 2 * int64_t(m_outlineWidth));
    p.height = uint32_t(std::max<int64_t>(int64_t(m_rect[l].dy) + 2 * int64_t(m_outlineWidth), 0));
    p.outlineWidth = m_outlineWidth;
    p.outlineColour = m_outlineColor;
    p.outlineAlpha = m_outlineOpacity;
    if (m_style & SURF_TEXT_UNDERLINE)
        p.output |= TEXT_OUTPUT_UNDERLINE;
    return p;
}

void CSurfText::BuildOwnTexture(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    CFontServer* fs = GetFontServer();
    CTextParams p = MakeParams(l, true);
    if (m_texture != nullptr) {
        // The server may refill the old texture or releases it itself.
        p.prevTexture = int32_t(m_texture->m_texture);
        p.prevTextureWidth = uint32_t(m_texture->m_textureWidth);
        p.prevTextureHeight = uint32_t(m_texture->m_textureHeight);
        p.prevFlags = uint32_t(m_texture->m_flags) | CGLDIB::kFlagNotOwned;
        // The GL name now travels in the request, so the wrapper has to be marked as no longer
        // owning it before Release; otherwise the name could be deleted while the server still
        // refills it.
        m_texture->m_flags |= CGLDIB::kFlagNotOwned;
        m_texture->Release();
        m_texture = nullptr;
    }
    ApplyDrawState(&p);
    const std::u16string display = GetDisplayText();
    if (m_wrapMode == SURF_TEXT_MARQUEE && fs != nullptr) {
        // The marquee shows the whole line: the server must not cut it.
        int64_t whole = int64_t(MeasureTextWithFallback(fs, int(p.size), int(p.nominalSize), display, p.flags).width) +
                        2 * int64_t(m_outlineWidth) + 1;
        // Box 100, text 250 and outline 2 ask for 250 + 4 + 1 = 255. The limit on the buffer side
        // applies to the text, and the box width remains the minimum.
        p.width = ClampInt64ToInt(std::max<int64_t>(p.width, std::min<int64_t>(whole, kMaxTextBufferSide)));
    }
    CGLDIB* t = nullptr;
    if ((m_style & SURF_TEXT_BADGE) && !display.empty() && p.size > 0 && p.width > 0)
        t = BuildBadge(fs, display, &p);
    if (t != nullptr) {
        // The badge took the request's previous texture over.
    } else if (!display.empty() && p.size > 0 && p.width > 0) {
        const CTQString text = TextFromUnits(display);
        if (fs != nullptr)
            t = fs->RenderText(text, &p);
        // A server that returns nothing is followed by the fallback server, after the old texture
        // in the request has been given up.
        if (t == nullptr) {
            ReleasePreviousTexture(&p);
            t = GetFallbackFontServer()->RenderText(text, &p);
        }
    } else {
        // No server gets the request in this case, so the old texture, which m_texture no longer
        // owns, has to be released by hand.
        ReleasePreviousTexture(&p);
    }
    m_texture = t;
    // Stores the box width and not p.width, which the marquee may have enlarged, because
    // SetLayoutRect compares it with box widths.
    m_renderWidth = ClampInt64ToInt(int64_t(m_rect[l].dx) + 2 * int64_t(m_outlineWidth));
    // The rendered texture is the source of the measurements; without one they fall to 0, and the
    // placement of a lone caret relies on that.
    m_measuredWidth = t ? t->m_width : 0;
    m_measuredHeight = t ? t->m_height : 0;
    m_centreLine = t ? t->m_textOffset : 0;
    ReportTextSize();
    if (t != nullptr)
        m_quad.SetTexturedRect(0, 0, t->m_width, t->m_height, t, 0, nullptr);
}

namespace {

// The text's coverage in memory: the start-up server draws it in software;
// other servers are asked for memory output.
bool TextCoverage(CFontServer* fs, const CTQString& text, const CTextParams& request, CTextBitmap* out)
{
    CTextParams p = request;
    // Works on a copy without a previous texture, so a badge that fails leaves the caller's
    // request fit for the normal path.
    p.prevTexture = -1;
    // A coloured bitmap is refused: the badge needs one coverage byte per pixel.
    if (auto* windows = dynamic_cast<CWindowsFontServer*>(fs))
        return windows->RenderCoverage(text, &p, out) && !out->rgba;
    if (fs == nullptr)
        return false;
    p.output |= TEXT_OUTPUT_MEMORY;
    CGLDIB* memory = fs->RenderText(text, &p);
    if (memory == nullptr)
        return false;
    bool ok = false;
    if (const uint8_t* bytes = static_cast<const uint8_t*>(memory->GetMemory())) {
        out->width = memory->m_textureWidth;
        out->height = memory->m_textureHeight;
        out->pixels.reset(new (std::nothrow) uint8_t[size_t(out->width) * size_t(out->height)]);
        if (out->pixels) {
            std::copy(bytes, bytes + size_t(out->width) * size_t(out->height), out->pixels.get());
            ok = true;
        }
    }
    // The bytes belong to this object, so it is released after they have been copied.
    memory->Release();
    return ok;
}

} // namespace

// Returns null while the text has no ink, the size is out of range or memory is short, and
// BuildOwnTexture then renders plain text. Those exits come before the request reaches
// UploadCoverage, so its previous texture is still there to hand on.
CGLDIB* CSurfText::BuildBadge(CFontServer* fs, const std::u16string& display, CTextParams* params)
{
    CTextBitmap text;
    if (!TextCoverage(fs != nullptr ? fs : GetFallbackFontServer(), TextFromUnits(display), *params, &text))
        return nullptr;
    // The inked box.
    int x1 = text.width, x2 = -1, y1 = text.height, y2 = -1;
    for (int y = 0; y < text.height; ++y) {
        for (int x = 0; x < text.width; ++x) {
            if (text.At(x, y) != 0) {
                x1 = std::min(x1, x);
                x2 = std::max(x2, x);
                y1 = std::min(y1, y);
                y2 = std::max(y2, y);
            }
        }
    }
    // x2 keeps its starting value when no pixel is inked, as with text made of spaces.
    if (x2 < 0)
        return nullptr;
    const int inkW = x2 - x1 + 1;
    const int inkH = y2 - y1 + 1;
    // The side is the ink's width plus a fifth of the font size, rounded up to a multiple of 4:
    // ink 30 at size 24 gives 30 + 4 = 34, then 36. The ink's height plays no part.
    const int64_t k64 = (int64_t(inkW) + int64_t(params->size) * 20 / 100 + 3) / 4 * 4;
    if (k64 < 4 || k64 > kMaxTextBufferSide)
        return nullptr;
    const int k = int(k64);
    std::unique_ptr<uint8_t[]> disc(new (std::nothrow) uint8_t[size_t(k) * size_t(k)]);
    if (!disc)
        return nullptr;
    // A disc of radius k / 2 with a one-pixel soft edge, the text cut out
    // of it at its middle.
    const float r = float(k) / 2.0f;
    // Centres the ink: side 36 and ink 30 start at 18 - 15 = 3. Ink larger than the disc starts at
    // 0 and is cut at the far edge.
    const int ox = std::max(k / 2 - inkW / 2, 0);
    const int oy = std::max(k / 2 - inkH / 2, 0);
    for (int y = 0; y < k; ++y) {
        for (int x = 0; x < k; ++x) {
            const float dx = float(x) + 0.5f - r;
            const float dy = float(y) + 0.5f - r;
            // Pixel centres half a pixel or more inside the radius get full alpha, those half a
            // pixel outside get 0, and one exactly on it gets 127.
            float a = (r - std::sqrt(dx * dx + dy * dy) + 0.5f) * 255.0f;
            int alpha = int(std::clamp(a, 0.0f, 255.0f));
            const int tx = x - ox + x1;
            const int ty = y - oy + y1;
            // Full ink lowers the alpha to 0 and half ink to about half. Taking the minimum means
            // that ink beyond the disc's edge cannot make a pixel there opaque.
            if (tx >= x1 && tx <= x2 && ty >= y1 && ty <= y2)
                alpha = std::min(alpha, 255 - int(text.At(tx, ty)));
            disc[size_t(y) * size_t(k) + size_t(x)] = uint8_t(alpha);
        }
    }
    return UploadCoverage(disc.get(), k, k, k, k, k / 2, params, false);
}

void CSurfText::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    (void)clip;
    const int layout = ds->layout == 1 ? 1 : 0;
    // Under an atlas root the root draws the text.
    if (GetAtlasRoot() != nullptr) {
        // The flag just passes the request on: the root renders the shared image again, and no
        // texture is made here.
        if (m_state & kStateRerender) {
            GetAtlasRoot()->UpdateTextAtlas();
            m_state &= ~kStateRerender;
        }
        return;
    }
    // Its own texture.
    if (layout != m_lastLayout) {
        // Box and font size differ between the layouts, so one texture cannot serve both.
        MarkRerender();
        m_lastLayout = layout;
    }
    // Without a font server the flag stays set, and the next draw tries again.
    if ((m_state & kStateRerender) && GetFontServer() != nullptr) {
        BuildOwnTexture(layout);
        m_state &= ~kStateRerender;
    }
    // Text with a caret goes on without a texture, so that an empty field still shows where typing
    // begins.
    if (!(m_style & SURF_TEXT_CARET) && m_texture == nullptr)
        return;
    // The marquee.
    if (m_texture != nullptr && m_measuredWidth > m_rect[layout].dx && m_wrapMode == SURF_TEXT_MARQUEE) {
        DrawMarquee(alpha, matrix, ds);
        return;
    }
    // Text that fits again, or has left marquee mode, drops the marquee; a later overflow starts
    // with a new one.
    m_marquee.reset();
    // The text and the caret at the placement.
    const int dx = PlacementX(layout, true);
    const int dy = PlacementY(layout, true);
    // The draw state is shared with the caller, so the placement added here is taken off again at
    // the end. The return paths above leave before it is added.
    ds->offsetX = ClampInt64ToInt(int64_t(ds->offsetX) + dx);
    ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) + dy);
    UpdateMatrix(matrix, ds);
    DrawTextTexture(alpha, matrix, ds);
    DrawReflection(alpha, clip, layout, dy, ds);
    if (m_style & SURF_TEXT_CARET)
        DrawCaret(alpha, matrix, ds);
    ds->offsetX = ClampInt64ToInt(int64_t(ds->offsetX) - dx);
    ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) - dy);
}

void CSurfText::DrawTextTexture(int alpha, const float* matrix, CSurfDrawState* ds)
{
    (void)matrix;
    if (m_texture == nullptr || m_quad.m_buffer == kGLNoName)
        return;
    if (m_texture->m_flags & CGLDIB::kFlagAlpha) {
        // Coverage: the colour comes from the shader.
        if (g_pShaderText)
            g_pShaderText->Draw(ds, m_model, alpha, int(ApplyTint(ds, m_color)), m_quad.m_buffer, m_texture->m_texture,
                                GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else if (g_pShaderTexture) {
        // Outlined text: the colours are in the texture.
        g_pShaderTexture->Draw(ds, m_model, alpha, m_quad.m_buffer, m_texture->m_texture, GL_TRIANGLE_STRIP, 4,
                               GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
}

void CSurfText::DrawReflection(int alpha, CClipStack* clip, int layout, int placementY, CSurfDrawState* ds)
{
    // The reflection a mirror surf asks for: the text again, upside down
    // about the mirror line, in the (tinted) text colour at the mirror's
    // strength.
    const int reflection = clip != nullptr ? clip->GetReflectionAlpha() : 0;
    // The clip may be null, which counts as no reflection; the clip is used again below only after
    // that case has returned.
    const int mirrorAlpha = SurfScaleAlpha(alpha, reflection, 255);
    if (reflection <= 0 || mirrorAlpha <= 0 || m_texture == nullptr || m_quad.m_buffer == kGLNoName ||
        g_pShaderText == nullptr)
        return;
    // The line in the coordinates of the model matrix, which starts at the
    // text's placement.
    const int64_t localY = int64_t(clip->GetReflectionY()) - GetRootY(layout, 0) - placementY;
    // Mirror line at root y 300, text at 250, placement 10: the local line is 40. The flip changes
    // m_model, so the reflection comes after the upright text, and DrawCaret sets up its own
    // matrix afterwards.
    FlipMatrixY(int(std::clamp<int64_t>(localY, INT32_MIN / 2, INT32_MAX / 2)));
    g_pShaderText->Draw(ds, m_model, mirrorAlpha, int(ApplyTint(ds, m_color)), m_quad.m_buffer, m_texture->m_texture,
                        GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

CDXYRect CSurfText::CaretRect(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    const int size = m_fontSize[l];
    int width = 0;
    if (!m_text.empty()) {
        // -1 measures the whole text. The upper limit protects substr when the text has become
        // shorter than the stored index.
        const size_t n = m_caretIndex < 0 ? m_text.size() : std::min<size_t>(size_t(m_caretIndex), m_text.size());
        const uint32_t flags = (m_style & SURF_TEXT_BULLETS) ? uint32_t(TEXT_FLAG_PASSWORD) : 0u;
        width = MeasureTextWithFallback(GetFontServer(), size, m_secondSize, m_text.substr(0, n), flags).width;
    }
    // A tenth of the font size, at least 1: size 32 gives a caret 3 wide, moved left by 1 to
    // straddle the boundary.
    const int w = std::max(size / 10, 1);
    // Without rendered text, vertical centring places the origin on the middle of the box, so the
    // caret starts half its height above: box 40 and size 20 give 20 - 10 = 10, reaching to 30.
    const int y = m_measuredHeight == 0 ? -size / 2 : 0;
    return CDXYRect(ClampInt64ToInt(int64_t(width) - w / 2), y, w, size);
}

void CSurfText::DrawCaret(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const int layout = ds->layout == 1 ? 1 : 0;
    const CDXYRect caret = CaretRect(layout);
    // The timer starts with the first drawn caret. OnTimer stops it and clears the flag while the
    // text is hidden, so drawing again restarts it.
    if (!m_caretTimer) {
        if (CSurfRoot* root = GetSurfRoot())
            root->AddTimer(this, kCaretBlinkMs, 1);
        m_caretTimer = true;
    }
    // The phase comes from the clock, not from a counter: tick 1250 shows the caret, tick 1700
    // hides it.
    if (TQGetTickCount() % 1000 >= kCaretBlinkMs)
        return;
    UpdateMatrixAt(matrix, ds, caret.x, caret.y);
    if (g_pShaderFill)
        g_pShaderFill->DrawRect(ds, m_model, alpha, caret.dx, caret.dy, int(ApplyTint(ds, m_color)), GL_SRC_ALPHA,
                                GL_ONE_MINUS_SRC_ALPHA);
}

int CSurfText::GetPaintArea(int layout, CDXYRect* area)
{
    const int l = layout == 1 ? 1 : 0;
    const int64_t o = std::max(m_outlineWidth, 0);
    int64_t x1 = -o, y1 = -o, x2 = int64_t(m_rect[l].dx) + o, y2 = int64_t(m_rect[l].dy) + o;
    // Grows the area to cover another box. Empty boxes are left out, since their position alone
    // would stretch it: a caret at 99 with width 3 moves the right edge of a 100 wide box to 102.
    auto add = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
        if (w < 1 || h < 1)
            return;
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x + w);
        y2 = std::max(y2, y + h);
    };
    const int64_t px = PlacementX(l, true), py = PlacementY(l, true);
    if (m_texture != nullptr)
        add(px, py, m_texture->m_width, m_texture->m_height);
    // The caret is included even in the hidden half of its cycle, so the area does not change with
    // the blinking.
    if (m_style & SURF_TEXT_CARET) {
        const CDXYRect caret = CaretRect(l);
        add(px + caret.x, py + caret.y, caret.dx, caret.dy);
    }
    *area = CDXYRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(x2 - x1), ClampInt64ToInt(y2 - y1));
    return SURF_PAINT_AREA;
}

// ---- the marquee -------------------------------------------------------------------

void CSurfText::DrawMarquee(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const int layout = ds->layout == 1 ? 1 : 0;
    if (!m_marquee)
        m_marquee = std::make_unique<CMarqueeVBO>();
    // Starts the first pause once; further draws find the state already advanced.
    if (m_marquee->state == CMarqueeVBO::kNew) {
        m_marquee->state = CMarqueeVBO::kWaitStart;
        if (CSurfRoot* root = GetSurfRoot())
            root->AddTimer(this, kMarqueePauseMs, 0);
    }
    const int64_t w = m_rect[layout].dx;
    const int64_t h = m_rect[layout].dy;
    const int64_t f = m_fontSize[layout];
    const int64_t off = m_marquee->offset;
    int64_t left = f;
    // The left edge zone grows with the scrolled distance: font size 20, height 40 and offset 10
    // give 20 * 10 / 40 = 5, and from offset 40 on it is the full 20. The right one shrinks in the
    // same way as the end of the text nears. The height test avoids a division by 0.
    if (off < h)
        left = h > 0 ? f * off / h : 0;
    int64_t rest = int64_t(m_texture->m_width) - w - off;
    int64_t right = f;
    if (rest < h)
        right = h > 0 ? f * rest / h : 0;
    m_marquee->Build(int(w), int(h), m_texture, ClampInt64ToInt(left), ClampInt64ToInt(right), int(off));
    UpdateMatrix(matrix, ds);
    if (g_pShaderTextAlphaMap && m_marquee->GetBuffer() != kGLNoName)
        g_pShaderTextAlphaMap->Draw(ds, m_model, alpha, int(ApplyTint(ds, m_color)), m_marquee->GetBuffer(),
                                    m_marquee->GetVertexCount(), m_texture->m_texture, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void CSurfText::StartMarqueeStep()
{
    if (!m_marquee || m_texture == nullptr)
        return;
    CSurfRoot* root = GetSurfRoot();
    const int layout = root ? root->GetLayoutIndex() : 0;
    const int64_t overflow = int64_t(m_texture->m_width) - m_rect[layout].dx;
    const int64_t f = m_fontSize[layout];
    // Also keeps the divisions by the font size below from dividing by 0.
    if (overflow <= 0 || f <= 0)
        return;
    if (m_marquee->state == CMarqueeVBO::kWaitStart) {
        // 400 ms for each font size of distance, rounded up to whole seconds: an overflow of 305
        // at size 20 takes 6100, so 7000 ms.
        int64_t d = overflow * 400 / f;
        if (d < 0)
            return;
        int64_t ms = (d + 999) / 1000 * 1000;
        m_marquee->state = CMarqueeVBO::kForward;
        Animate(kAnimMarqueeOffset, 0, ClampInt64ToInt(overflow), uint32_t(std::min<int64_t>(ms, INT32_MAX)), 0,
                SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0, 1, nullptr);
    } else if (m_marquee->state == CMarqueeVBO::kWaitEnd) {
        // An overflow of 300 at size 20 would take 15000 ms, so the limit of 200 applies.
        int64_t d = std::min<int64_t>(overflow * 1000 / f, kMarqueeBackMaxMs);
        m_marquee->state = CMarqueeVBO::kBack;
        Animate(kAnimMarqueeOffset, ClampInt64ToInt(overflow), 0, uint32_t(d), 0, SURF_CURVE_LINEAR,
                SURF_ANIM_FLAG_DEFAULT, 0, 1, nullptr);
    }
}

void CSurfText::OnTimer()
{
    // The caret's timer arrives here too, so a tick can come while the marquee is moving. The
    // state and the search for a running animation keep it from starting a second one.
    if (m_marquee && (m_marquee->state == CMarqueeVBO::kWaitStart || m_marquee->state == CMarqueeVBO::kWaitEnd) &&
        FindAnimation(kAnimMarqueeOffset) == nullptr)
        StartMarqueeStep();
    if (m_style & SURF_TEXT_CARET) {
        CSurfRoot* root = GetSurfRoot();
        if (root != nullptr && !IsVisible(root->GetLayoutIndex())) {
            root->RemoveTimers(this);
            // Clearing the flag lets DrawCaret add the timer again once the text is visible.
            m_caretTimer = false;
        }
        Invalidate();
    }
    CSurf::OnTimer();
}

void CSurfText::ApplyAnimation(CSurfAnimation* animation)
{
    switch (animation->GetKind()) {
    case kAnimMarqueeOffset:
        // DrawContent may have dropped the marquee while its animation was still running.
        if (m_marquee)
            m_marquee->offset = animation->GetCurrent();
        Redraw();
        return;
    case kAnimTextColor:
        m_color = animation->GetCurrentColor() & 0xFFFFFF;
        Redraw();
        return;
    default:
        CSurf::ApplyAnimation(animation);
    }
}

CSurfAnimation* CSurfText::OnAnimationDone(CSurfAnimation* animation)
{
    if (animation->GetKind() == kAnimMarqueeOffset && m_marquee) {
        // The cycle is wait, forward, wait, back. The state changes before the timer is set,
        // because OnTimer starts the next move from a waiting state.
        if (m_marquee->state == CMarqueeVBO::kForward)
            m_marquee->state = CMarqueeVBO::kWaitEnd;
        else if (m_marquee->state == CMarqueeVBO::kBack)
            m_marquee->state = CMarqueeVBO::kWaitStart;
        if (CSurfRoot* root = GetSurfRoot())
            root->AddTimer(this, kMarqueePauseMs + TQGetTickCount() % 500, 0);
        return nullptr;
    }
    return CSurf::OnAnimationDone(animation);
}

// ---- taps --------------------------------------------------------------------------

int CSurfText::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    // Placing the caret is the one thing handled here; text without a caret leaves the press to
    // the base class.
    if (!(m_style & SURF_TEXT_CARET))
        return CSurf::OnPointerDown(layout, x, y, buttons, clip);
    if (!IsVisible(layout))
        return kSurfNotHandled;
    const int l = layout == 1 ? 1 : 0;
    CDXYRect rootRect = GetRootRect(l);
    // Pushed in root coordinates and tested in local ones. The children need the entry for their
    // own tests, so it is popped after them or on an earlier return.
    clip->Push(rootRect);
    CDXYRect top = clip->GetTop();
    top.x = ClampInt64ToInt(int64_t(top.x) - rootRect.x);
    top.y = ClampInt64ToInt(int64_t(top.y) - rootRect.y);
    if (!top.Contains(x, y)) {
        clip->Pop();
        return kSurfNotHandled;
    }
    for (CSurf* c = m_pFirstChild; c; c = c->GetNextSibling()) {
        const CDXYRect cr = c->GetRect(l);
        int result =
            c->OnPointerDown(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons, clip);
        if (result != kSurfNotHandled) {
            clip->Pop();
            return result;
        }
    }
    clip->Pop();
    const int px = ClampInt64ToInt(int64_t(x) - PlacementX(l, false));
    int index;
    // Left of the text selects the first position, right of it the end; the font server is needed
    // just for the part between.
    if (px < 0) {
        index = 0;
    } else if (px > m_measuredWidth) {
        index = -1;
    } else {
        CTQLock lock(GetRootRenderLock());
        const uint32_t flags = (m_style & SURF_TEXT_BULLETS) ? uint32_t(TEXT_FLAG_PASSWORD) : 0u;
        std::vector<int> widths = MeasurePrefixWidths(GetFontServer(), m_fontSize[l], m_secondSize, m_text, flags);
        // Measured against the rendered width for the whole text; a tie
        // keeps the longer prefix.
        widths.back() = m_measuredWidth;
        index = NearestBoundary(widths, px, true);
        // The boundary after the last unit is stored as -1: for 5 units, result 5 becomes -1 while
        // 4 stays.
        if (index >= int(m_text.size()))
            index = -1;
    }
    SetCaretIndex(index);
    return 1;
}

int CSurfText::OnPointerCancel(int layout, int x, int y)
{
    // A press the text was tracking ends here.
    ClearState(kStatePressTracked);
    return CSurf::OnPointerCancel(layout, x, y);
}

// ---- the atlas pass ----------------------------------------------------------------

void CSurfText::MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* bounds)
{
    const int l = layout == 1 ? 1 : 0;
    CFontServer* fs = GetFontServer();
    CTextExtent e;
    // Asks the text's own server without the fallback, because that server also has to draw into
    // the atlas. Width 0 for text that is not empty therefore means leaving the atlas.
    if (fs != nullptr && m_fontSize[l] > 0 && !m_text.empty())
        e = fs->MeasureChars(m_fontSize[l], m_secondSize, m_text.data(),
                             int(std::min<size_t>(m_text.size(), INT32_MAX)), 1, 0, 1);
    if (e.width == 0 && !m_text.empty() && GetAtlasRoot() != nullptr) {
        // The server cannot show this text: it leaves the atlas for good
        // and renders its own texture.
        GetAtlasRoot()->DetachTextAtlas(this);
        // Must follow the detach, which still needs the root. From here on DrawContent takes the
        // path with the text's own texture.
        SetAtlasRoot(nullptr);
        MarkRerender();
        Invalidate();
        m_measuredWidth = m_measuredHeight = 0;
        CSurf::MeasureTextBounds(layout, x, y, bounds);
        return;
    }
    // Limited to the box, so long text does not claim atlas space beyond it. These values must be
    // set before PlacementX below and RenderTextToDib later read them.
    m_measuredWidth = std::min(e.width, m_rect[l].dx);
    m_measuredHeight = std::min(e.height, m_rect[l].dy);
    m_centreLine = e.middle;
    if (m_measuredWidth >= 1 && m_measuredHeight >= 1) {
        int ax = ClampInt64ToInt(int64_t(x) + PlacementX(l, false));
        int ay = y;
        if (m_textFlags & SURF_TEXTF_VCENTER)
            ay = ClampInt64ToInt(int64_t(y) + Half(m_rect[l].dy) - m_centreLine);
        int x2 = ClampInt64ToInt(int64_t(ax) + m_measuredWidth);
        int y2 = ClampInt64ToInt(int64_t(ay) + m_measuredHeight);
        // The first text sets the bounds and later ones widen them; before that the coordinates
        // must not be compared.
        if (!bounds->found) {
            bounds->found = 1;
            bounds->x1 = ax;
            bounds->x2 = x2;
            bounds->y1 = ay;
            bounds->y2 = y2;
        } else {
            bounds->x1 = std::min(bounds->x1, ax);
            bounds->x2 = std::max(bounds->x2, x2);
            bounds->y1 = std::min(bounds->y1, ay);
            bounds->y2 = std::max(bounds->y2, y2);
        }
    }
    CSurf::MeasureTextBounds(layout, x, y, bounds);
}

// Uses the size and centre line MeasureTextBounds left behind, so that pass has to run first; a
// measured side of 0 skips the drawing.
void CSurfText::RenderTextToDib(int layout, int x, int y, int alpha, CAlphaDIB* image)
{
    const int l = layout == 1 ? 1 : 0;
    CFontServer* fs = GetFontServer();
    if (fs != nullptr && GetAtlasRoot() != nullptr && m_measuredWidth >= 1 && m_measuredHeight >= 1) {
        CTextParams p = MakeParams(l, false);
        // Replaces the enlarged size from MakeParams, since the atlas positions are taken from the
        // bare box.
        p.width = m_rect[l].dx;
        p.height = uint32_t(std::max(m_rect[l].dy, 0));
        int ax = ClampInt64ToInt(int64_t(x) + PlacementX(l, false));
        int ay = y;
        if (m_textFlags & SURF_TEXTF_VCENTER)
            ay = ClampInt64ToInt(int64_t(y) + Half(m_rect[l].dy) - m_centreLine);
        if (!fs->DrawTextToDib(TextFromUnits(m_text), &p, ax, ay, image, alpha)) {
            // A server that cannot draw into images (the start-up server):
            // the text leaves the atlas for good and draws itself.
            GetAtlasRoot()->DetachTextAtlas(this);
            SetAtlasRoot(nullptr);
            MarkRerender();
            Invalidate();
        }
    }
    // Runs in either case, so the base class's part of the pass continues even when this text has
    // just left the atlas.
    CSurf::RenderTextToDib(layout, x, y, alpha, image);
}
