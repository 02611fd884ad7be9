#include "tq_surf/surf_textentry.h"

#include <algorithm>

#include "platform/gfx/events.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/launcher/launcher_surf.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_image_store.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

namespace {

constexpr uint32_t kShowMs = 250;
// Built-in images of the header's buttons.
constexpr int kCloseImage = 26;
constexpr int kMicrophoneImage = 28;

std::u16string Units(CTQString s)
{
    s.MakeWide();
    const char16_t* p = s.GetWide();
    return std::u16string(p ? p : u"", size_t(std::max(s.GetLength(), 0)));
}

int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

} // namespace

bool ReadTextEntryRequest(CTQMSG* msg, TextEntryRequest* request)
{
    static constexpr int kOrder[] = {0, 1, 2, 8, 3, 4, 5, 6, 7};
    for (int w : kOrder)
        request->words[w] = msg->GetU32();
    std::u16string title = Units(msg->GetStringValue());
    if (msg->GetError())
        return false;
    if (title.size() > size_t(TextEntryRequest::kTitleMax))
        title.resize(size_t(TextEntryRequest::kTitleMax));
    request->title = std::move(title);
    return true;
}

// ---- CSurfTextEntry ------------------------------------------------------------------

int CSurfTextEntry::ComputeShift(int64_t top, int64_t bottom, int height, int reserved)
{
    int64_t shift = 0;
    if (top < reserved)
        shift = reserved - top;
    if (bottom > height)
        shift = height - bottom;
    // Undone later by its negation.
    return ClampInt64ToInt(std::max<int64_t>(shift, -INT32_MAX));
}

CSurfTextEntry::CSurfTextEntry(CSurf* root, const CTQRect& rect0, const CTQRect& rect1, CSurf* target,
                               const TextEntryRequest& request)
    : CSurf(root, NewLocalSurfId(), rect0, rect1, kSurfTypePlain)
{
    m_targetId = target != nullptr ? target->GetId() : 0;
    m_flags = request.words[8];
    if (target != nullptr && (target->GetStyle() & 0x1000000))
        m_flags |= kTextEntryNoDim;
    CSurf* moved = request.words[7] != 0 && root != nullptr ? root->FindSurf(request.words[7]) : nullptr;
    if (moved == root)
        moved = nullptr;
    // Without one: the target's ancestor right below the root.
    for (CSurf* s = target != nullptr ? target->GetParent() : nullptr; moved == nullptr && s != nullptr;
         s = s->GetParent())
        if (s->GetParent() == root)
            moved = s;
    m_movedId = moved != nullptr ? moved->GetId() : 0;
    if (target != nullptr) {
        const int l = RootLayout();
        const int64_t top = target->GetRootY(l, 0);
        const int64_t bottom = top + target->GetRect(l).dy;
        m_shift = ComputeShift(top, bottom, GetRect(l).dy, ScaleSize(60) + ScaleSize(8));
    }
    MakeBackdrop();
    m_header = new CKeyboardHeader(this, GetClientRect(0), GetClientRect(1), target, request);
    AppendChild(m_header);
}

CSurfTextEntry::CSurfTextEntry(CSurf* root, const CTQRect& rect0, const CTQRect& rect1, CTQMSG* msg)
    : CSurf(root, NewLocalSurfId(), rect0, rect1, kSurfTypePlain)
{
    MakeBackdrop();
    m_header = new CKeyboardHeader(this, GetClientRect(0), GetClientRect(1), msg);
    AppendChild(m_header);
}

void CSurfTextEntry::MakeBackdrop()
{
    m_backdrop = new CSurfRect(this, NewLocalSurfId(), GetClientRect(0), GetClientRect(1), 0x000000, kSurfTypeRect);
    m_backdrop->SetAlpha(0);
    AppendChild(m_backdrop);
}

CSurf* CSurfTextEntry::FindTarget()
{
    CSurf* top = GetRootSurf();
    return m_targetId != 0 && top != nullptr ? top->FindSurf(m_targetId) : nullptr;
}

CSurf* CSurfTextEntry::FindMoved()
{
    CSurf* top = GetRootSurf();
    return m_movedId != 0 && top != nullptr ? top->FindSurf(m_movedId) : nullptr;
}

CSurfEditText* CSurfTextEntry::GetField() const
{
    return m_header != nullptr ? m_header->GetField() : nullptr;
}

void CSurfTextEntry::Show(int layout, int mode)
{
    const int l = layout == 1 ? 1 : 0;
    if (CSurfRoot* root = GetSurfRoot())
        root->ResetAnimationsSettled();
    const int alpha = mode == 0 ? 255 : 0;
    CSurf* target = FindTarget();
    CSurf* moved = FindMoved();
    if (mode == 0) {
        if (m_targetId != 0) {
            if (target != nullptr)
                target->FadeTo(0, kShowMs);
            m_header->SlideField(m_shift, 255);
        } else {
            m_backdrop->FadeTo(200, kShowMs);
        }
        if (moved != nullptr) {
            moved->ZoomTo(l, CTQRect(0, m_shift, 1000, 1000), kShowMs);
            if (!(m_flags & kTextEntryNoDim))
                moved->FadeTo(64, kShowMs);
        }
    } else if (mode == 2) {
        if (m_targetId != 0) {
            if (target != nullptr)
                target->FadeTo(255, kShowMs);
            m_header->SlideField(-m_shift, 0);
        }
        m_backdrop->FadeTo(0, kShowMs);
        if (moved != nullptr) {
            moved->ZoomTo(l, CTQRect(0, 0, 1000, 1000), kShowMs);
            moved->FadeTo(255, kShowMs);
        }
    }
    m_header->AnimateRect(l, SURF_ANIM_LAYOUT_RECT, m_header->GetRect(l), GetClientRect(l), 0, kShowMs, 0,
                          SURF_CURVE_THREE_PHASE, 0);
    m_header->FadeTo(alpha, kShowMs);
}

void CSurfTextEntry::SetFocus()
{
    if (CSurfEditText* f = GetField())
        f->SetFocus();
}

void CSurfTextEntry::Paste()
{
    if (CSurfEditText* f = GetField())
        f->Paste();
}

void CSurfTextEntry::Copy()
{
    if (CSurfEditText* f = GetField())
        f->Copy();
}

void CSurfTextEntry::SelectAll()
{
    if (CSurfEditText* f = GetField())
        f->SelectAll();
}

void CSurfTextEntry::OnKeyDown(uint32_t key, uint32_t keyData)
{
    if (CSurfEditText* f = GetField())
        f->OnKeyDown(key, keyData);
}

void CSurfTextEntry::OnChar(char16_t ch, uint32_t modifiers)
{
    CSurfEditText* field = GetField();
    if (field == nullptr || (ch >= 1 && ch <= 4) || ch == 22 || ch == 24)
        return;
    if (ch != 13) {
        field->OnChar(ch, modifiers);
        return;
    }
    GfxSetArrowCursor();
    const std::u16string text = field->GetText();
    uint32_t id = m_header->GetReportedId();
    if (m_targetId != 0) {
        // A target the controller deleted meanwhile gets no text, but the
        // controller still hears what was entered for that id.
        if (auto* t = dynamic_cast<CSurfText*>(FindTarget()))
            t->SetText(TextFromUnits(text));
        id = m_targetId;
    }
    if (CSurfRoot* root = GetSurfRoot())
        root->FinishTextEntry(id, 1, TextFromUnits(text));
}

int CSurfTextEntry::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    CSurf::OnPointerDown(layout, x, y, buttons, clip);
    return 1;
}

int CSurfTextEntry::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    CSurf::OnPointerUp(layout, x, y, buttons);
    return 1;
}

void CSurfTextEntry::OnDataMessage(CTQMSG* msg)
{
    m_header->OnDataMessage(msg);
}

// ---- CKeyboardHeader -----------------------------------------------------------------

CKeyboardHeader::CKeyboardHeader(CSurfTextEntry* entry, const CTQRect& rect0, const CTQRect& rect1, CSurf* target,
                                 const TextEntryRequest& request)
    : CSurf(entry, NewLocalSurfId(), rect0, rect1, kSurfTypePlain), m_entry(entry), m_request(request)
{
    m_reportedId = target != nullptr ? target->GetId() : 0;
    AddBar();
    AddTitle(request.title);
    AddCloseButton();
    m_container = new CSurf(this, NewLocalSurfId(), rect0, rect1, kSurfTypePlain);
    AppendChild(m_container);
    AddFieldFrame(m_container);
    auto* text = dynamic_cast<CSurfText*>(target);
    const int size = text != nullptr ? text->GetFontSize(0) : ScaleSize(18);
    m_field = new CSurfEditText(m_container, NewLocalSurfId(), CTQRect(), CTQRect(),
                                text != nullptr ? text->GetTextUnits() : std::u16string(), size, nullptr);
    m_container->AppendChild(m_field);
    // Typing replaces the preloaded text, even before the focus (which
    // moves on the main thread) has arrived.
    m_field->SelectAll();
    m_container->SetAlpha(0);
    m_close->SetAlpha(0);
    LayoutBoth();
}

CKeyboardHeader::CKeyboardHeader(CSurfTextEntry* entry, const CTQRect& rect0, const CTQRect& rect1, CTQMSG* msg)
    : CSurf(entry, NewLocalSurfId(), rect0, rect1, kSurfTypePlain), m_entry(entry), m_freeStanding(true)
{
    m_reportedId = msg->GetU32();
    std::u16string title = Units(msg->GetStringValue());
    std::u16string initial = Units(msg->GetStringValue());
    const uint32_t iconId = msg->GetU32();
    for (int i = 0; i < 3; ++i)
        msg->GetU32();
    m_voiceId = msg->GetU32();
    const uint32_t flags = msg->GetU32();
    if (msg->GetError()) {
        m_voiceId = kTextEntryNoVoice;
        title.clear();
        initial.clear();
    }
    if (title.size() > size_t(TextEntryRequest::kTitleMax))
        title.resize(size_t(TextEntryRequest::kTitleMax));
    m_icon = new CSurfImageStore(this, NewLocalSurfId(), CTQRect(), CTQRect(), kSurfTypeImage);
    m_icon->SetImageId(iconId);
    m_icon->SetStyle(m_icon->GetStyle() | 0x30000);
    m_icon->OnGraphicsChanged();
    AppendChild(m_icon);
    AddBar();
    AddCloseButton();
    const bool listening = m_voiceId != kTextEntryNoVoice && (flags & 1);
    if (m_voiceId != kTextEntryNoVoice)
        AddVoiceControls(listening);
    AddTitle(title);
    AddFieldFrame(this);
    m_field = new CSurfEditText(this, NewLocalSurfId(), CTQRect(), CTQRect(), initial, ScaleSize(18), nullptr);
    AppendChild(m_field);
    LayoutBoth();
    if (listening)
        SendVoiceReport(1);
}

CKeyboardHeader::~CKeyboardHeader()
{
    // Every entry that goes tells the controller that voice input is off,
    // whether or not it offered it: the controller may have started
    // listening for this entry on its own.
    SendVoiceReport(0);
}

void CKeyboardHeader::AddBar()
{
    m_bar = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), 0x3C3C3C, kSurfTypeRect);
    m_bar->SetAlpha(200);
    AppendChild(m_bar);
    m_line = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), 0xFFFFFF, kSurfTypeRect);
    m_line->SetAlpha(64);
    AppendChild(m_line);
}

void CKeyboardHeader::AddTitle(const std::u16string& title)
{
    m_title = MakeLauncherLabel(this, NewLocalSurfId(), title, ScaleSize(20), 0xFFFFFF, 0x11);
    AppendChild(m_title);
}

void CKeyboardHeader::AddCloseButton()
{
    m_close = new CLauncherButton(this, kCloseImage, LAUNCHER_BUTTON_PRESS_ONLY);
    AppendChild(m_close);
}

void CKeyboardHeader::AddFieldFrame(CSurf* parent)
{
    m_shadow = new CSurfRect(parent, NewLocalSurfId(), CTQRect(), CTQRect(), 0x000000, kSurfTypeRect);
    m_shadow->SetShape(10, 0, 0xFFFFFFFFu, 0);
    m_shadow->SetAlpha(64);
    parent->AppendChild(m_shadow);
    m_frame = new CSurfRect(parent, NewLocalSurfId(), CTQRect(), CTQRect(), 0xFFFFFF, kSurfTypeRectOutline);
    m_frame->SetShape(10, 1, 0xFFFFFFFFu, 0);
    parent->AppendChild(m_frame);
}

void CKeyboardHeader::AddVoiceControls(bool listening)
{
    m_voiceMode = listening ? 1 : 0;
    m_abc = new CLauncherButton(this, u"ABC", LAUNCHER_BUTTON_PILL);
    AppendChild(m_abc);
    m_mic = new CLauncherButton(this, kMicrophoneImage, LAUNCHER_BUTTON_PILL);
    AppendChild(m_mic);
    m_listening = MakeLauncherLabel(this, NewLocalSurfId(), u"Listening...", ScaleSize(20), 0xFFFFFF, 0x12);
    AppendChild(m_listening);
    m_go = new CLauncherButton(this, u"Go", LAUNCHER_BUTTON_PILL);
    AppendChild(m_go);
    if (!listening) {
        m_listening->SetAlpha(0);
        m_go->SetAlpha(0);
    }
}

void CKeyboardHeader::LayoutBoth()
{
    Layout(0);
    Layout(1);
}

void CKeyboardHeader::Layout(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    const CTQRect r = GetClientRect(l);
    if (m_container != nullptr)
        m_container->SetLayoutRect(l, r, 1);
    const int barHeight = ScaleSize(50);
    CTQRect bar(0, 0, r.dx, barHeight);
    m_bar->SetLayoutRect(l, bar, 1);
    m_line->SetLayoutRect(l, CTQRect(0, barHeight, r.dx, 1), 1);
    CTQRect close = bar.SplitRight(barHeight, 0, true);
    close.Inset(ScaleSize(2), ScaleSize(2));
    m_close->PlaceInRect(close, l);
    if (m_voiceId != kTextEntryNoVoice && m_abc != nullptr) {
        CTQRect strip = bar.SplitRight(2 * barHeight, 0, true);
        strip.Inset(ScaleSize(2), 0);
        m_abc->PlaceInRect(strip, l);
        m_mic->PlaceInRect(strip, l);
        m_abc->FadeToAlpha(m_voiceMode == 1 ? 255 : 0);
        m_mic->FadeToAlpha(m_voiceMode == 0 ? 255 : 0);
        m_listening->SetLayoutRect(l, r.TopPart(r.dy / 2), 1);
        CTQRect go = r.BottomPart(ScaleSize(50));
        go.ShrinkWidth(ScaleSize(200));
        go.Offset(0, -ScaleSize(8));
        m_go->PlaceInRect(go, l);
    }
    bar.SplitLeft(ScaleSize(8), 0, true);
    m_title->SetRect(bar, l);

    CTQRect field = r;
    field.ShrinkSize(ScaleSize(800), ScaleSize(40));
    if (m_icon != nullptr) {
        CTQRect icon = field.SplitLeft(field.dy, 0, true);
        m_icon->SetLayoutRect(l, icon, 1);
        field.SplitLeft(ScaleSize(18), 0, true);
    }
    if (!m_freeStanding) {
        CSurf* top = GetRootSurf();
        CSurf* anchor = m_request.words[6] != 0 && m_request.words[6] != 0x7FFF && top != nullptr
                            ? top->FindSurf(m_request.words[6])
                            : nullptr;
        CSurf* target = m_reportedId != 0 && top != nullptr ? top->FindSurf(m_reportedId) : nullptr;
        if (anchor != nullptr) {
            field = anchor->GetRootRect(l);
        } else if (target != nullptr) {
            // The target may lie anywhere the int range reaches.
            const CDXYRect t = target->GetRootRect(l);
            const int h = ScaleSize(40);
            field = CDXYRect(t.x, ClampInt64ToInt(int64_t(t.y) + t.dy / 2 - h / 2), t.dx, h);
            field.Inset(-ScaleSize(10), 0);
        }
    }
    m_shadow->SetLayoutRect(l, field, 1);
    m_frame->SetLayoutRect(l, field, 1);
    CTQRect inner = field;
    inner.Inset(ScaleSize(10), 0);
    m_field->SetRect(inner, l);
}

void CKeyboardHeader::ApplyAnimation(CSurfAnimation* animation)
{
    CSurf::ApplyAnimation(animation);
    if (animation->GetKind() == SURF_ANIM_LAYOUT_RECT)
        Layout(animation->GetLayout());
}

void CKeyboardHeader::SlideField(int dy, int alpha)
{
    if (m_container == nullptr)
        return;
    const int l = RootLayout();
    CTQRect to = m_container->GetRect(l);
    to.Offset(0, dy);
    m_container->AnimateRect(l, SURF_ANIM_LAYOUT_RECT, m_container->GetRect(l), to, 0, kShowMs, 0,
                             SURF_CURVE_THREE_PHASE, 0);
    m_container->FadeTo(alpha, kShowMs);
    m_close->FadeTo(alpha, kShowMs);
}

void CKeyboardHeader::Cancel()
{
    if (m_field != nullptr)
        m_field->KillFocus();
    Finish(0, std::u16string());
}

void CKeyboardHeader::Finish(int accepted, const std::u16string& text)
{
    if (CSurfRoot* root = GetSurfRoot())
        root->FinishTextEntry(m_reportedId, accepted, TextFromUnits(text));
}

void CKeyboardHeader::SetVoiceMode(int mode)
{
    m_voiceMode = mode;
    SendVoiceReport(mode);
    const int alpha = mode == 1 ? 255 : 0;
    m_listening->FadeTo(alpha, kShowMs);
    m_go->FadeTo(alpha, kShowMs);
    m_abc->FadeTo(mode == 1 ? 255 : 0, kShowMs);
    m_mic->FadeTo(mode == 0 ? 255 : 0, kShowMs);
}

void CKeyboardHeader::SendVoiceReport(int on)
{
    // Dropped by the root while no controller is connected.
    CTQMSG msg(0, TQMSG_TEXT_ENTRY_VOICE, 0, 1);
    msg.PutU32(on ? 1 : 0);
    msg.PutU32(m_voiceId);
    if (CSurfRoot* root = GetSurfRoot())
        root->SendToController(&msg);
}

int CKeyboardHeader::OnChildCommand(CSurf* child)
{
    if (child == nullptr)
        return 0;
    if (child == m_close) {
        Cancel();
        return 1;
    }
    if (m_abc != nullptr && child == m_abc) {
        SetVoiceMode(0);
        return 1;
    }
    if (m_mic != nullptr && child == m_mic) {
        SetVoiceMode(1);
        return 1;
    }
    if (m_go != nullptr && child == m_go) {
        Finish(1, m_field->GetText());
        return 1;
    }
    return 0;
}

void CKeyboardHeader::OnDataMessage(CTQMSG* msg)
{
    const uint32_t kind = msg->GetU32();
    if (msg->GetError())
        return;
    if (kind == 0) {
        if (m_voiceMode == 1 && m_abc != nullptr)
            SetVoiceMode(0);
    } else if (kind == 1) {
        std::u16string text = Units(msg->GetStringValue());
        if (!msg->GetError())
            m_field->ReplaceText(text);
    }
}
