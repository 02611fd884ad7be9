// The launcher's dialog box, its flat text button, and the password prompt.
//
// CLauncherDialog: a rounded dark box (at most 640 x 480, centred) with a
// title strip; subclasses place their content in LayoutContent.
// CLauncherDialogButton: a text button drawn only while pressed (a light
// grey rounded highlight at the press amount), telling its owner on
// release. CPasswordDlg: a dimming layer that takes every press, over a
// 400 x 150 box with a prompt, a masked field and "Cancel" / "Connect"; the
// handler hears the answer and closes the dialog itself.
//
// Threads: as CLauncherSurf.
#pragma once

#include <cstdint>
#include <string>

#include "tq_surf/launcher/launcher_keys.h"
#include "tq_surf/launcher/launcher_surf.h"
#include "tq_surf/surf_button.h"

class CSurfRect;
class CSurfText;

class CLauncherDialog : public CLauncherSurf {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr int kRadius = 20;

    CLauncherDialog(CSurf* parent, const std::u16string& title);
    // The box centred in rect, the title strip on top, then the content.
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // The content's placement inside the box (inset by 10); base: nothing.
    virtual void LayoutContent(const CTQRect& rect, int layout);

    CSurfRect* GetOuterPanel() const { return m_outer; }
    CSurfText* GetTitle() const { return m_title; }

protected:
    CSurfRect* m_outer;
    CSurfRect* m_frame;
    CSurfRect* m_inner;
    CSurfText* m_title;
};

class CLauncherDialogButton : public CSurfButton {
public:
    // Corner flags choose the rounded corners of the highlight (bit per
    // corner, as the rectangle's corner mask).
    CLauncherDialogButton(CSurf* owner, const std::u16string& text, int radius, uint32_t cornerFlags);
    // As CLauncherSurf::PlaceInRect, the label the only child to place; it
    // animates from an empty rectangle too.
    void PlaceInRect(const CTQRect& rect, int layout);
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    int SetLayoutRect(int layout, const CTQRect& rect, int noRedraw) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void LoadImages(int layout) override;
    void ReleaseImages() override;
    // The keyboard's press: the owner hears the command as after a click,
    // unless the button is transparent. 1 when it did.
    int Press();
    CSurfText* GetLabel() const { return m_label; }

private:
    void PlaceChildren(const CTQRect& rect, int layout);

    CSurf* m_owner;
    CSurfRect* m_highlight;
    CSurfText* m_label;
    int m_layoutPending = 3;
};

// Who hears the password prompt's answer.
class CPasswordHandler {
public:
    virtual void OnPasswordEntered(const std::u16string& text) = 0;
    virtual void OnPasswordCancelled() = 0;

protected:
    ~CPasswordHandler() = default;
};

class CEditBox;

class CPasswordDialogContent : public CLauncherDialog {
public:
    CPasswordDialogContent(CSurf* parent, const std::u16string& prompt, CPasswordHandler* handler);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    int OnChildCommand(CSurf* child) override;
    CEditBox* GetField() const { return m_field; }
    CLauncherDialogButton* GetConnect() const { return m_connect; }
    CLauncherDialogButton* GetCancel() const { return m_cancel; }

private:
    CPasswordHandler* m_handler;
    CEditBox* m_field;
    CSurfRect* m_lines[2];
    CLauncherDialogButton* m_cancel;
    CLauncherDialogButton* m_connect;
};

// Its field takes the keyboard on the main loop's next pass, once shown;
// Enter presses "Connect", Escape "Cancel".
class CPasswordDlg : public CLauncherSurf, public CLauncherKeyTarget {
public:
    CPasswordDlg(CSurf* parent, const std::u16string& prompt, CPasswordHandler* handler);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    void OnTimer() override;
    CSurf* GetEnterButton() override;
    CSurf* GetEscapeButton() override;
    CPasswordDialogContent* GetContent() const { return m_content; }

private:
    CSurfRect* m_dim;
    CPasswordDialogContent* m_content;
};
