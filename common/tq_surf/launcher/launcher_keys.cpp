/*
 * Decides which widgets the keyboard can reach and in what order, and moves a focus ring among
 * them. Move collects the focusable widgets of the scopes, steps from the current one and builds a
 * new ring as a child of the next. Focus and ring are held as ids and looked up in the page at
 * each use, which lets Refresh notice that either has gone. PressLauncherWidget maps a press to
 * the widget's own action, and Move uses it to hand an edit box the keyboard.
 */
#include "tq_surf/launcher/launcher_keys.h"

#include <algorithm>

#include "platform/gfx/keys.h"
#include "tq_surf/launcher/launcher_dialog.h"
#include "tq_surf/launcher/launcher_scroll.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_root.h"

namespace {

// The alpha the surf is heading for: a running fade's target, else its own.
int HeadingAlpha(CSurf* surf)
{
    // The animation list is walked under the root's animation lock. A surf at alpha 255 that is
    // fading to 0 reports 0, so a widget on its way out is refused before it has disappeared.
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = surf->GetAnimations(); a != nullptr; a = a->GetNext())
        if (a->GetKind() == SURF_ANIM_ALPHA && !a->IsDone())
            return a->GetTo();
    return surf->GetAlpha();
}

bool IsWidgetKind(CSurf* s)
{
    // Collect stops descending at these kinds. A kind not listed here is never focusable itself,
    // and its children are searched instead.
    return dynamic_cast<CLauncherButton*>(s) != nullptr || dynamic_cast<CLauncherDialogButton*>(s) != nullptr ||
           dynamic_cast<CLauncherCheckBox*>(s) != nullptr || dynamic_cast<CEditBox*>(s) != nullptr;
}

bool IsEnabledWidget(CSurf* s)
{
    if (auto* button = dynamic_cast<CLauncherButton*>(s))
        return button->IsEnabled();
    if (auto* box = dynamic_cast<CEditBox*>(s))
        return box->GetField()->IsEnabled();
    // Kinds not tested above count as enabled.
    return true;
}

bool Overlaps(const CDXYRect& a, const CDXYRect& b)
{
    // The comparisons are strict, so rectangles that merely touch do not overlap: one from 0 to 10
    // and one starting at 10 give false.
    return a.x < b.x + b.dx && b.x < a.x + a.dx && a.y < b.y + b.dy && b.y < a.y + a.dy;
}

void Collect(CSurf* scope, CSurf* s, int layout, std::vector<CSurf*>* out)
{
    for (CSurf* c = s->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (IsWidgetKind(c)) {
            if (IsLauncherFocusable(c, scope, layout))
                out->push_back(c);
            // A widget that was refused ends the descent as well, so nothing inside a hidden or
            // disabled button is offered in its place.
            continue;
        }
        Collect(scope, c, layout, out);
    }
}

} // namespace

int DigitOfKey(uint32_t key)
{
    if (key >= '0' && key <= '9')
        return int(key - '0');
    if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
        return int(key - VK_NUMPAD0);
    return -1;
}

bool IsSurfUnder(const CSurf* surf, const CSurf* ancestor)
{
    // The walk starts at the surf itself and stops at null before comparing, so a null surf or a
    // null ancestor gives false.
    for (const CSurf* s = surf; s != nullptr; s = s->GetParent())
        if (s == ancestor)
            return true;
    return false;
}

bool IsLauncherFocusable(CSurf* widget, CSurf* scope, int layout)
{
    if (widget == nullptr || !IsWidgetKind(widget) || !IsEnabledWidget(widget) || !widget->IsVisible(layout))
        return false;
    // The rectangle tested against clipping ancestors. Once the walk below passes a scrolling
    // list, the list's own rectangle takes its place.
    CDXYRect place = widget->GetAnimatedRootRect(layout);
    if (place.dx <= 0 || place.dy <= 0)
        return false;
    // The scope's own alpha and clipping are tested too before the walk stops there. The scrolling
    // list has to be tested before the clip style: it carries that style itself, and the clip test
    // would refuse its scrolled-out rows.
    for (CSurf* s = widget; s != nullptr; s = s->GetParent()) {
        if (HeadingAlpha(s) <= 0)
            return false;
        // A scrolling list brings the row it focuses into view: the row
        // shows where the list shows.
        if (s != widget && dynamic_cast<CLauncherScrollSurf*>(s) != nullptr)
            place = s->GetAnimatedRootRect(layout);
        else if (s != widget && (s->GetStyle() & SURF_STYLE_STENCIL_CLIP) &&
                 !Overlaps(place, s->GetAnimatedRootRect(layout)))
            return false;
        if (s == scope)
            return true;
    }
    // Without a scope, any ancestor will do; else it lies outside it.
    return scope == nullptr;
}

std::vector<CSurf*> CollectLauncherFocusables(const std::vector<CSurf*>& scopes, int layout)
{
    std::vector<CSurf*> found;
    for (CSurf* scope : scopes)
        if (scope != nullptr)
            Collect(scope, scope, layout, &found);
    // A scrolling list's rows read where the list stands, then in their
    // own order: rows scrolled out of view come before what follows the
    // list, not where their hidden places would put them.
    struct Placed {
        // `outer` is the place of the outermost scrolling list above the widget, or the widget's
        // own place when there is none.
        CDXYRect outer, own;
        CSurf* surf;
    };
    std::vector<Placed> placed;
    placed.reserve(found.size());
    for (CSurf* s : found) {
        const CDXYRect own = s->GetAnimatedRootRect(layout);
        CDXYRect outer = own;
        // There is no break: each list found further up replaces the one before, so nested lists
        // sort by the outermost.
        for (CSurf* p = s->GetParent(); p != nullptr; p = p->GetParent())
            if (dynamic_cast<CLauncherScrollSurf*>(p) != nullptr)
                outer = p->GetAnimatedRootRect(layout);
        placed.push_back({outer, own, s});
    }
    auto before = [](const CDXYRect& a, const CDXYRect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
    // The stable sort keeps tree order for widgets at the same place.
    std::stable_sort(placed.begin(), placed.end(), [&before](const Placed& a, const Placed& b) {
        // Rows of one list have equal outer places, so neither comes before the other and their
        // own places decide. A row scrolled to y -40 in a list at y 100 still sorts after a button
        // at y 50.
        if (before(a.outer, b.outer) || before(b.outer, a.outer))
            return before(a.outer, b.outer);
        return before(a.own, b.own);
    });
    for (size_t i = 0; i < placed.size(); ++i)
        found[i] = placed[i].surf;
    return found;
}

int StepFocusIndex(int count, int current, bool backward)
{
    if (count <= 0)
        return -1;
    // An index outside the range counts as no focus, so the step enters at one end of the order.
    if (current < 0 || current >= count)
        return backward ? count - 1 : 0;
    // Adding count keeps the left side of the modulo from going negative: with 3 items, stepping
    // back from 0 gives (0 + 3 - 1) % 3 = 2.
    return backward ? (current + count - 1) % count : (current + 1) % count;
}

bool IsLauncherButton(CSurf* widget)
{
    return dynamic_cast<CLauncherButton*>(widget) != nullptr || dynamic_cast<CLauncherDialogButton*>(widget) != nullptr;
}

int PressLauncherWidget(CSurf* widget)
{
    if (auto* button = dynamic_cast<CLauncherButton*>(widget))
        return button->Press();
    if (auto* button = dynamic_cast<CLauncherDialogButton*>(widget))
        return button->Press();
    if (auto* box = dynamic_cast<CLauncherCheckBox*>(widget))
        return box->Press();
    if (auto* box = dynamic_cast<CEditBox*>(widget)) {
        CSurfEditText* field = box->GetField();
        // A disabled field returns 0 here and does not get the keyboard.
        if (!field->IsEnabled())
            return 0;
        field->SetFocus();
        return 1;
    }
    return 0;
}

// ---- CLauncherFocus ------------------------------------------------------------------

CSurf* CLauncherFocus::GetFocused(CSurf* page) const
{
    // Id 0 means that nothing is focused and is not looked up.
    return m_focusId != 0 && page != nullptr ? page->FindSurf(m_focusId) : nullptr;
}

CSurfRect* CLauncherFocus::GetMark(CSurf* page) const
{
    return m_markId != 0 && page != nullptr ? dynamic_cast<CSurfRect*>(page->FindSurf(m_markId)) : nullptr;
}

void CLauncherFocus::Clear(CSurf* page)
{
    // When the mark is not found under the page, only the two ids are reset.
    if (CSurfRect* mark = GetMark(page)) {
        mark->GetParent()->RemoveChild(mark);
        // Deleted on the main loop's next pass, where its drawing objects
        // may go.
        if (CSurfRoot* root = GetSurfRoot())
            root->AddToGarbage(mark);
        else
            delete mark;
    }
    m_markId = 0;
    m_focusId = 0;
}

void CLauncherFocus::PlaceMark(CSurf* widget, CSurfRect* mark)
{
    // The ring's rectangle is relative to the widget, its parent. With an outset of 5, a widget of
    // 100 x 30 gets a ring at -5, -5 of 110 x 40.
    const int outset = ScaleSize(kGap + kWidth);
    for (int l = 0; l < 2; ++l) {
        const CDXYRect r = widget->GetRect(l);
        const CTQRect ring(-outset, -outset, r.dx + 2 * outset, r.dy + 2 * outset);
        const CDXYRect now = mark->GetRect(l);
        // Refresh comes through here before a frame, so the rectangle is set only when it differs.
        if (now.x != ring.x || now.y != ring.y || now.dx != ring.dx || now.dy != ring.dy)
            mark->CSurf::SetLayoutRect(l, ring, 0);
    }
}

bool CLauncherFocus::Move(CSurf* page, const std::vector<CSurf*>& scopes, bool backward, int layout)
{
    const std::vector<CSurf*> items = CollectLauncherFocusables(scopes, layout);
    if (items.empty())
        return false;
    CSurf* keyboard = nullptr;
    if (CSurfRoot* root = GetSurfRoot())
        keyboard = root->GetFocusedEditText();
    int current = -1;
    CSurf* focused = GetFocused(page);
    for (int i = 0; i < int(items.size()); ++i) {
        // The marked widget wins and ends the search. A widget that holds the keyboard's field is
        // only a provisional match, used when the mark is not among the items.
        if (items[size_t(i)] == focused) {
            current = i;
            break;
        }
        if (keyboard != nullptr && current < 0 && IsSurfUnder(keyboard, items[size_t(i)]))
            current = i;
    }
    CSurf* next = items[size_t(StepFocusIndex(int(items.size()), current, backward))];
    // Clear resets the focus id, so it must come after GetFocused has supplied the starting point.
    // The old ring goes even when the step returns to the same widget.
    Clear(page);

    // The keyboard goes with the focus: into an edit box's field, or out of
    // the field a button now stands in front of.
    if (auto* box = dynamic_cast<CEditBox*>(next)) {
        PressLauncherWidget(box);
    } else if (auto* field = dynamic_cast<CSurfEditText*>(keyboard)) {
        for (CSurf* scope : scopes)
            if (scope != nullptr && IsSurfUnder(field, scope))
                field->KillFocus();
    }

    // The keyboard user must see where the focus went.
    for (CSurf* s = next->GetParent(); s != nullptr; s = s->GetParent())
        if (auto* list = dynamic_cast<CLauncherScrollSurf*>(s))
            list->ScrollIntoView(next, layout);

    auto* mark = new CSurfRect(next, NewLocalSurfId(), CTQRect(), CTQRect(), kColour, kSurfTypeRectOutline);
    mark->SetShape(ScaleSize(kRadius), ScaleSize(kWidth), 0xFFFFFFFFu, 1);
    // Placed before it is linked, so the ring enters the tree with its size set in both layouts.
    PlaceMark(next, mark);
    next->AppendChild(mark);
    m_focusId = next->GetId();
    m_markId = mark->GetId();
    return true;
}

void CLauncherFocus::Refresh(CSurf* page)
{
    if (m_focusId == 0)
        return;
    CSurf* focused = GetFocused(page);
    CSurfRect* mark = GetMark(page);
    // The widget and its ring must both be found and still belong together; otherwise the focus is
    // dropped rather than moved to another widget.
    if (focused == nullptr || mark == nullptr || mark->GetParent() != focused) {
        Clear(page);
        return;
    }
    PlaceMark(focused, mark);
}
