// The launcher's two small modal dialogs: CMessageDialog shows a text with
// "Ok", CConfirmDialog asks a question with "Cancel" and "Ok". Each is a
// dimming layer that takes every press over the whole dialog rectangle and
// a 400 x 150 box centred in it; the text is white, 16 pixels, centred and
// wrapped into at most four lines. The answer goes to the CDialogHandler
// given at construction, which closes the dialog: the dialog never closes
// itself. Being ordinary surfs they stand over the launcher's pages or over
// the controller's.
//
// Threads: as CLauncherSurf (main thread, or under the render lock).
#pragma once

#include <string>

#include "tq_surf/launcher/launcher_dialog.h"

class CSurfRect;
class CSurfText;

// Who hears a message or confirm dialog's answer.
class CDialogHandler {
public:
    virtual void OnDialogOK() = 0;
    virtual void OnDialogCancel() = 0;

protected:
    ~CDialogHandler() = default;
};

// The box of both dialogs: the text above a 60-pixel button strip whose top
// row is a separator line; "Ok" alone, or "Cancel" (left) and "Ok" (right)
// split by a vertical line.
class CMessageDialogContent : public CLauncherDialog {
public:
    static constexpr int kButtonStrip = 60;
    static constexpr int kMaxLines = 4;

    CMessageDialogContent(CSurf* parent, const std::u16string& text, CDialogHandler* handler);
    void LayoutChildren(const CTQRect& rect, int layout) override;
    // "Ok" -> OnDialogOK, "Cancel" -> OnDialogCancel (1); anything else 0.
    int OnChildCommand(CSurf* child) override;

    CSurfText* GetText() const { return m_title; }
    CLauncherDialogButton* GetOk() const { return m_ok; }
    // Null in the message box.
    CLauncherDialogButton* GetCancel() const { return m_cancel; }

protected:
    CMessageDialogContent(CSurf* parent, const std::u16string& text, CDialogHandler* handler, bool withCancel);

private:
    CDialogHandler* m_handler;
    CLauncherDialogButton* m_ok = nullptr;
    CLauncherDialogButton* m_cancel = nullptr;
    CSurfRect* m_lines[2] = {};
};

class CConfirmDialogContent : public CMessageDialogContent {
public:
    CConfirmDialogContent(CSurf* parent, const std::u16string& text, CDialogHandler* handler);
};

// The dimming layer and the box, placed by LayoutChildren. Enter presses
// "Ok"; Escape "Cancel", or "Ok" where it is the only way out.
class CLauncherModalDialog : public CLauncherSurf, public CLauncherKeyTarget {
public:
    static constexpr int kBoxWidth = 400;
    static constexpr int kBoxHeight = 150;

    // The dimming layer covers rect; the box is centred, shrunk only where
    // rect is smaller.
    void LayoutChildren(const CTQRect& rect, int layout) override;
    CSurf* GetEnterButton() override;
    CSurf* GetEscapeButton() override;
    CMessageDialogContent* GetContent() const { return m_content; }
    CSurfRect* GetDim() const { return m_dim; }

protected:
    CLauncherModalDialog(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1);
    void SetContent(CMessageDialogContent* content);

private:
    CSurfRect* m_dim;
    CMessageDialogContent* m_content = nullptr;
};

class CMessageDialog : public CLauncherModalDialog {
public:
    CMessageDialog(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, const std::u16string& text,
                   CDialogHandler* handler);
};

class CConfirmDialog : public CLauncherModalDialog {
public:
    CConfirmDialog(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, const std::u16string& text,
                   CDialogHandler* handler);
    // 1 x 1 rectangles until the launcher page shows it over itself.
    CConfirmDialog(CSurf* parent, const std::u16string& text, CDialogHandler* handler);
};
