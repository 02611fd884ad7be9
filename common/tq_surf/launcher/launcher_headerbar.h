// CHeaderBar: a thin bar that the main window keeps above the surf tree: a
// back arrow and a title that together form one button, which drops the
// connection to the controller. The main window owns it (not a child of
// the tree), draws it above the tree while it is visible and offers it
// pointer input first. It starts hidden and shows only in layout 1.
//
// Threads: main thread (drawing, input); SetVisible from any thread.
#pragma once

#include <atomic>
#include <string>

#include "tq_surf/launcher/launcher_surf.h"

class CLauncherButton;
class CLauncherIcon;
class CLauncherText;

class CHeaderBar : public CLauncherSurf {
public:
    // The bar's height in design pixels.
    static constexpr int kBarHeight = 14;

    explicit CHeaderBar(CSurf* parent);

    // Visible only with the flag set and in layout 1.
    bool IsVisible(int layout) override;
    // The button's command: the controller session is disconnected.
    int OnChildCommand(CSurf* child) override;
    // Button over arrow, title and margins on the left; the rest empty.
    void LayoutChildren(const CTQRect& rect, int layout) override;

    void SetVisible(bool visible) { m_visible = visible; }
    void SetTitle(const std::u16string& title);
    int GetBarHeight() const { return ScaleSize(kBarHeight); }
    CLauncherButton* GetButton() const { return m_button; }
    CLauncherIcon* GetBackIcon() const { return m_back; }
    CLauncherText* GetTitle() const { return m_title; }

protected:
    // Drops the controller link; tests replace it.
    virtual void Disconnect();

private:
    CLauncherButton* m_button;
    CLauncherIcon* m_back;
    CLauncherText* m_title;
    std::atomic<bool> m_visible{false};
};
