// CMainWnd: frames of new camera pictures drawn over the kept page.
//
// A camera view's new picture used to redraw the whole tree. The page
// cache (surf_page_cache.h) keeps every full frame without its live surfs;
// a pass in which only pictures came draws that copy and the views over
// it. Any other change asks for a whole frame (the surf's redraw state, a
// changed tree, a new size), which replaces the copy.
#include "kestrel_ts_opengl/mainwnd.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/gfx/gl.h"
#include "tq_graphics/thin_client/surf/surf_frame_budget.h"
#include "tq_util/tqtrace.h"

void CMainWnd::RequestPictureRedraw(uint32_t surfId)
{
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        if (std::find(m_pictureIds.begin(), m_pictureIds.end(), surfId) == m_pictureIds.end())
            m_pictureIds.push_back(surfId);
    }
    m_pictureRedraw.store(true);
    Wake();
}

bool CMainWnd::CursorShown() const
{
    // Parked on the root or following nothing, it is not drawn.
    return m_pCursor != nullptr && m_pCursor->GetTargetId() != GetId() &&
           m_pCursor->GetTargetId() != CSurfCursor::kNoTarget;
}

bool CMainWnd::DrawsOverTree() const
{
    return m_filterCount > 0 || CursorShown() || m_pCameraPreview != nullptr || m_pDownloadOverlay != nullptr;
}

void CMainWnd::DrawPage()
{
    const CDXYRect r = GetClientRect(m_layoutIndex);
    m_pageCache.BeginPage(m_combined, r.dx, r.dy);
    DrawTree();
    if (m_pFrameBudget != nullptr && m_pFrameBudget->WasSpent()) {
        m_pageCache.AbandonPage();
        return;
    }
    if (m_pageCache.EndPage())
        return;
    // Something drawn after a live surf covers it: the frame again with the
    // live surfs in their places (the cache only watches now).
    DebugTrace("page drawn again: a live surf is covered\n");
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_pageCache.BeginPage(m_combined, r.dx, r.dy);
    DrawTree();
    if (m_pFrameBudget != nullptr && m_pFrameBudget->WasSpent())
        m_pageCache.AbandonPage();
    else
        m_pageCache.EndPage();
}

bool CMainWnd::DrawPictureFrame()
{
    if (!m_glReady)
        return false;
    const CDXYRect r = GetClientRect(m_layoutIndex);
    if ((GetState() & (uint32_t(ROOT_STATE_SIZE_CHANGED) | SURF_STATE_TREE_CHANGED)) ||
        !m_pageCache.CanDrawLive(r.dx, r.dy))
        return DrawFrame();
    // Views that asked after this are drawn by the next pass.
    std::vector<uint32_t> changed;
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        changed.swap(m_pictureIds);
    }
    CTQLock frame(&m_frameLock);
    if (!m_window.MakeCurrent())
        return false;
    m_pageCache.DrawLive(this, &changed);
    return true;
}
