// The download progress page: a launcher surf over the window holding a
// dialog box with the file name as title and a thin progress bar with a
// blue glow. The main window keeps it aside (not in the tree), draws it on
// top while a file comes from the controller, and deletes it afterwards.
//
// Threads: OnProgress runs on the downloading thread and only writes the
// percent (an atomic), asks the main thread to place the bar again and
// requests a redraw; placement and drawing stay on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tq_comm/morv_stun/file_download.h"
#include "tq_surf/launcher/launcher_dialog.h"

class CSurfRect;

class CDownloadDialog : public CLauncherDialog {
public:
    CDownloadDialog(CSurf* parent, const std::u16string& title);
    // false when p is the stored percent; else stores it and has the bar
    // placed again at the next draw. Any thread.
    bool SetPercent(int p);
    int GetPercent() const { return m_percent.load(); }
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    void LayoutContent(const CTQRect& rect, int layout) override;
    CSurfRect* GetTrack() const { return m_track; }
    CSurfRect* GetFill() const { return m_fill; }
    CSurfRect* GetGlow() const { return m_glow; }

private:
    std::atomic<int> m_percent{0};
    std::atomic<bool> m_relayout{false};
    CSurfRect* m_track;
    CSurfRect* m_glow;
    CSurfRect* m_fill;
};

class CSurfDownloadTracker : public CLauncherSurf, public CDownloadTracker {
public:
    CSurfDownloadTracker(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1, const std::u16string& title);
    // The downloading thread: done x 100 / total in 64 bits (0 without a
    // size, at most 100); a change asks for a redraw.
    void OnProgress(int received, int total) override;
    void LayoutChildren(const CTQRect& rect, int layout) override;
    CDownloadDialog* GetDialog() const { return m_dialog; }
    // The percent for done of total bytes.
    static int Percent(int64_t done, int64_t total);

private:
    CDownloadDialog* m_dialog;
};
