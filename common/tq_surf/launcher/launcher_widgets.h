// The launcher's widgets: a text, a link, a horizontal separator, an icon
// of a built-in image, a round button (text, icon or nothing), a check box
// and an edit box. The button and the icon derive from the framework's
// round button and image surf and repeat the launcher placement; the others
// are launcher surfs placed by their owner. Colours 0x00BBGGRR, or
// 0xAABBGGRR where an alpha is part of them.
//
// Threads: as CLauncherSurf (main thread, or under the render lock).
#pragma once

#include <cstdint>
#include <string>

#include "tq_surf/launcher/launcher_surf.h"
#include "tq_surf/surf_button_round.h"
#include "tq_surf/surf_image_store.h"

class CDIBDC32;
class CSurfRect;
class CSurfText;
class CSurfVBO;

// Makes a plain launcher text surf (type 6): text, font size, colour, text
// flags; not linked.
CSurfText* MakeLauncherLabel(CSurf* parent, uint32_t id, const std::u16string& text, int fontSize, uint32_t colour,
                             int textFlags);

// A text in one of the launcher's text styles, filling the widget.
class CLauncherText : public CLauncherSurf {
public:
    CLauncherText(CSurf* parent, const std::u16string& text, int textStyle, int textFlags);
    void SetText(const std::u16string& text);
    std::u16string GetText() const;
    int GetFontSize() const;
    // Wrapped lines, at most maxLines.
    void SetWrap(int maxLines);
    void GetSize(int layout, int* width, int* height) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    CSurfText* GetTextSurf() const { return m_text; }

private:
    CSurfText* m_text;
};

// An icon of the image store's built-in images (index 0-31), the same for
// both layouts. The image is taken at the first draw of a layout and held
// with a reference.
class CLauncherIcon : public CSurfImageStore {
public:
    CLauncherIcon(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int builtinIndex);
    ~CLauncherIcon() override;
    void SetImageId(int builtinIndex);
    int GetBuiltinIndex() const { return m_index; }
    // The largest rectangle of the image's aspect centred in rect; rect
    // without an image.
    CTQRect GetImageFitRect(const CTQRect& rect);
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    void OnGraphicsChanged() override;
    // As CLauncherSurf::MoveTo.
    void MoveTo(const CTQRect& rect, int layout);

private:
    void Load(int layout);
    void Drop();

    int m_index;
    CDIBDC32* m_pBuiltin = nullptr;
    int m_loadedLayout = -1;
};

// Looks of CLauncherButton.
enum LauncherButtonKind {
    LAUNCHER_BUTTON_PILL = 0,
    LAUNCHER_BUTTON_CLEAR = 2,      // invisible except when selected
    LAUNCHER_BUTTON_RING = 3,       // thick blue ring when selected
    LAUNCHER_BUTTON_GREY_RING = 4,  // invisible until pressed or selected
    LAUNCHER_BUTTON_PRESS_ONLY = 6, // invisible until pressed
};

// The launcher's round button: a label, an icon or nothing; a release after
// a press tells the parent (OnChildCommand) while enabled and visible.
class CLauncherButton : public CSurfRoundButton {
public:
    // Text form: a centred white label of size 16.
    CLauncherButton(CSurf* parent, const std::u16string& text, int kind);
    // Icon form: a built-in image.
    CLauncherButton(CSurf* parent, int builtinIndex, int kind);
    // Plain form.
    CLauncherButton(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, int kind);

    virtual void LayoutChildren(const CTQRect& rect, int layout);
    virtual void PlaceInRect(const CTQRect& rect, int layout);
    virtual void FadeToAlpha(int alpha);

    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    void LoadImages(int layout) override;
    void ReleaseImages() override;

    // The keyboard's press: the parent hears the command as after a click,
    // while the button is enabled and not transparent. 1 when it did.
    int Press();

    void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }
    // Fades to 255 or 128 over 250 ms; a disabled button sends no command.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    int GetKind() const { return m_kind; }
    CSurfText* GetLabel() const { return m_label; }
    CLauncherIcon* GetIcon() const { return m_icon; }

    // The three looks of a kind (normal, pressed, selected).
    static void MakeLooks(int kind, CRoundButtonLook looks[3]);

private:
    void Init(int kind);

    bool m_enabled = true;
    bool m_selected = false;
    int m_kind = 0;
    CLauncherIcon* m_icon = nullptr;
    CSurfText* m_label = nullptr;
    int m_layoutPending = 3;
};

// A link: a clear button over a label (underlined); a click opens the
// target with the desktop's opener.
class CLauncherLinkSurf : public CLauncherSurf {
public:
    CLauncherLinkSurf(CSurf* parent, const std::u16string& label, const std::u16string& target, int textFlags,
                      uint32_t colour, int margin);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    int OnChildCommand(CSurf* child) override;
    int GetFontSize() const;
    CLauncherButton* GetButton() const { return m_button; }

private:
    std::u16string m_target;
    CLauncherButton* m_button;
    CSurfText* m_label;
    int m_margin;
};

// A solid line in 0xEFAE00 (blue) over the whole widget.
class CHzSeparator : public CLauncherSurf {
public:
    static constexpr uint32_t kColour = 0xFFEFAE00u;
    explicit CHzSeparator(CSurf* parent);
    void LayoutChildren(const CTQRect& rect, int layout) override;

private:
    CSurfVBO* m_shape;
};

// A check box: a white rounded outline with a check mark, and a label. A
// release after a press toggles it (a checked box unchecks only while
// may-uncheck is set) and tells the owner.
class CLauncherCheckBox : public CLauncherSurf {
public:
    CLauncherCheckBox(CLauncherSurf* owner, const std::u16string& text, bool checked);
    virtual std::u16string GetText() const;
    virtual void SetChecked(bool checked);
    bool IsChecked() const { return m_checked; }
    void SetMayUncheck(bool may) { m_mayUncheck = may; }
    // The keyboard's press: toggles as a click does. 1 unless transparent.
    int Press();
    void LayoutChildren(const CTQRect& rect, int layout) override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override;
    CLauncherIcon* GetMark() const { return m_mark; }
    CSurfRect* GetBox() const { return m_box; }

private:
    // The widget's visible part in its own coordinates.
    CDXYRect VisiblePart(int layout, CClipStack* clip);
    void Toggle();

    CLauncherSurf* m_owner;
    CSurfRect* m_box;
    CLauncherIcon* m_mark;
    CSurfText* m_label;
    bool m_checked;
    bool m_pressed = false;
    bool m_mayUncheck = true;
};

// An edit box: a translucent black rounded background, an optional white
// outline, and a launcher edit field (font 16) whose focus and text changes
// reach the owner.
class CEditBox : public CLauncherSurf {
public:
    CEditBox(CLauncherSurf* owner, const std::u16string& text, const std::u16string& hint, bool outlined,
             int passwordFlags);
    void SetText(const std::u16string& text);
    const std::u16string& GetText() const;
    // Tab in this box's field moves to the other's.
    void LinkNext(CEditBox* other);
    void SetEnabled(bool enabled);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    void OnEditFocus(CSurfEditText* edit) override;
    void OnTextChanged(CSurfEditText* edit) override;
    CSurfEditText* GetField() const { return m_field; }
    const std::u16string& GetHint() const { return m_hint; }

private:
    CLauncherSurf* m_owner;
    CSurfRect* m_background;
    CSurfRect* m_outline = nullptr;
    CSurfEditText* m_field;
    std::u16string m_hint;
};
