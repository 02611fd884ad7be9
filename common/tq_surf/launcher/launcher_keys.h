// The launcher's keyboard, as a desktop user expects it: Tab and Shift+Tab
// move a focus mark through the buttons, check boxes and edit boxes of the
// screen in front (the open dialog, else the top screen and its bar) in
// reading order; Space presses the marked button; Enter presses the marked
// button, or else the screen's or dialog's default one; Escape presses its
// back or cancel button; a screen may take keys of its own (the pass-code
// keypad takes the digits).
//
// The mark is a ring drawn around the focused widget, as a child of it, so
// that it moves, fades and clips with the widget. It shows only once the
// keyboard moved the focus: a pointer press takes it away again, and a
// field that a press or the screen itself focused shows its caret alone.
//
// Threads: main thread, under the root's render lock.
#pragma once

#include <cstdint>
#include <vector>

class CSurf;
class CSurfRect;

// What a screen, its bar or a dialog offers the keyboard.
class CLauncherKeyTarget {
public:
    // The button Enter presses while no button holds the focus; null: none.
    virtual CSurf* GetEnterButton() { return nullptr; }
    // The button Escape presses (back, cancel); null: none.
    virtual CSurf* GetEscapeButton() { return nullptr; }
    // A key of the screen's own while no field has the keyboard; 1 when
    // taken.
    virtual int OnScreenKey(uint32_t key)
    {
        (void)key;
        return 0;
    }

protected:
    ~CLauncherKeyTarget() = default;
};

// The digit a key types: the top row and the keypad give 0-9; any other
// key -1.
int DigitOfKey(uint32_t key);

// Whether the keyboard may take the widget now: an enabled launcher button,
// a dialog button, a check box, or an edit box whose field is enabled; shown
// in the layout, and neither it nor an ancestor below `scope` fading out or
// gone transparent, nor lying outside a clipping ancestor. A row scrolled
// out of a scrolling list counts as shown where the list shows: the focus
// scrolls it into view. A null scope reads as the root.
bool IsLauncherFocusable(CSurf* widget, CSurf* scope, int layout);

// The widgets under the scopes that the keyboard may take, in reading
// order: by the top of their final place on the screen, then by its left;
// a scrolling list's rows by the list's place, then by their own.
// A taken widget's own children are not looked at.
std::vector<CSurf*> CollectLauncherFocusables(const std::vector<CSurf*>& scopes, int layout);

// The index Tab (or Shift+Tab) moves to from `current` among `count`,
// wrapping; from -1 (nothing focused) the first (the last). -1 when count
// is 0.
int StepFocusIndex(int count, int current, bool backward);

// Whether the widget is a button: Enter and Space press it.
bool IsLauncherButton(CSurf* widget);

// What a press does: a button's command, a check box toggled, an edit box's
// field given the keyboard. 1 when something happened (a disabled or
// transparent button does nothing).
int PressLauncherWidget(CSurf* widget);

// The focus and its mark, kept by surf id so that a widget that goes takes
// no stale pointer with it.
class CLauncherFocus {
public:
    // The ring: outside the widget by kGap, kWidth wide, in the launcher's
    // blue (0x00BBGGRR).
    static constexpr int kGap = 2;
    static constexpr int kWidth = 3;
    static constexpr int kRadius = 10;
    static constexpr uint32_t kColour = 0xEFAE00;

    // Tab: the next (previous) of the scopes' widgets after the focused
    // one, or after the field that has the keyboard; the mark moves there,
    // and a scrolling list it lies in scrolls to show it whole.
    // An edit box takes the keyboard; a field of the scopes that had it
    // loses it when a button takes the focus. false when the scopes hold
    // nothing to focus.
    bool Move(CSurf* page, const std::vector<CSurf*>& scopes, bool backward, int layout);
    // The focused widget while it still lies under the page (null: none).
    CSurf* GetFocused(CSurf* page) const;
    // Forgets the focus; the mark goes.
    void Clear(CSurf* page);
    // Before a frame: a focus that left the page is forgotten; the mark
    // follows the widget's size.
    void Refresh(CSurf* page);
    CSurfRect* GetMark(CSurf* page) const;

private:
    void PlaceMark(CSurf* widget, CSurfRect* mark);

    uint32_t m_focusId = 0;
    uint32_t m_markId = 0;
};

// Whether `surf` is `ancestor` or lies under it.
bool IsSurfUnder(const CSurf* surf, const CSurf* ancestor);
