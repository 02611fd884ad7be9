// CMainWnd: frames of new camera pictures drawn over the kept page.
//
// A camera view's new picture used to redraw the whole tree. The page
// cache (surf_page_cache.h) keeps every whole frame without its live
// surfs; a pass in which only pictures came draws that copy and the views
// over it. Any other change asks for a frame of the tree: a whole one
// replaces the copy; one that draws only what changed (surf_damage.h)
// copies its rectangles into it where no view lies and drops it
// otherwise, and the next pictures then come with a whole frame that
// makes the copy again. Where the copy cannot be kept (something covers a
// view), pictures come in frames of what changed: the views.
//
// Cameras send their pictures each at its own pace: a frame for each would
// show the window again and again. The first picture after a frame asks
// for the next one a refresh interval after that frame began at the
// earliest (and after it was shown: the loop draws one frame at a time);
// the views whose pictures came by then are all drawn in it. Counted from
// the frame's start, not its end, frames of pictures keep the display's
// rate and a camera's own while a frame takes long to draw. Every other
// reason for a frame (input, records, animations) draws at once, the
// pictures that wait included.
//
// A view that cannot show (transparent, hidden, outside the window,
// scrolled out) is held when the pass finds its new picture: its pictures
// then ask for no pass at all until a pass finds it can show again, and
// the frame that shows it uploads its newest picture. Its camera's stream
// goes on.
//
// Where the window can show parts of the back buffer alone, a frame of
// pictures in which only some views changed draws only those views into
// the back buffer and shows only them: the window holds the last frame
// everywhere else. A frame of pictures drawn whole (as every one is from a
// resize until a frame of the new size was shown) is swapped whole as
// before; parts the window refuses are drawn again whole
// (PresentWholePictureFrame).
#include "kestrel_ts_opengl/mainwnd.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/gfx/gl.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/surf_frame_budget.h"

void CMainWnd::RequestPictureRedraw(uint32_t surfId)
{
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        // The view keeps its newest picture for the frame that shows it.
        if (std::find(m_heldPictureIds.begin(), m_heldPictureIds.end(), surfId) != m_heldPictureIds.end())
            return;
        if (std::find(m_pictureIds.begin(), m_pictureIds.end(), surfId) == m_pictureIds.end())
            m_pictureIds.push_back(surfId);
    }
    // The first picture since the last frame of pictures wakes the loop,
    // which then waits until that frame is due; the others join it.
    if (!m_pictureRedraw.exchange(true))
        Wake();
}

void CMainWnd::HoldHiddenPictures(std::vector<uint32_t>* ids)
{
    std::vector<uint32_t> held;
    ids->erase(std::remove_if(ids->begin(), ids->end(),
                              [&](uint32_t id) {
                                  CSurf* view = FindSurf(id);
                                  if (view == nullptr || view->CanShowPixels(this, m_layoutIndex))
                                      return false;
                                  held.push_back(id);
                                  return true;
                              }),
               ids->end());
    if (held.empty())
        return;
    std::lock_guard<std::mutex> lock(m_pictureLock);
    for (uint32_t id : held)
        if (std::find(m_heldPictureIds.begin(), m_heldPictureIds.end(), id) == m_heldPictureIds.end())
            m_heldPictureIds.push_back(id);
}

void CMainWnd::ReleaseShownPictures()
{
    std::lock_guard<std::mutex> lock(m_pictureLock);
    if (m_heldPictureIds.empty())
        return;
    bool released = false;
    m_heldPictureIds.erase(std::remove_if(m_heldPictureIds.begin(), m_heldPictureIds.end(),
                                          [&](uint32_t id) {
                                              CSurf* view = FindSurf(id);
                                              if (view == nullptr)
                                                  return true;
                                              if (!view->CanShowPixels(this, m_layoutIndex))
                                                  return false;
                                              if (std::find(m_pictureIds.begin(), m_pictureIds.end(), id) ==
                                                  m_pictureIds.end())
                                                  m_pictureIds.push_back(id);
                                              released = true;
                                              return true;
                                          }),
                           m_heldPictureIds.end());
    // This pass draws them, with the change that shows them or in a frame
    // of pictures: no wake needed.
    if (released)
        m_pictureRedraw.store(true);
}

int CMainWnd::PictureWait() const
{
    if (m_framesShown == 0)
        return 0;
    const int64_t frequency = GetPerfFrequency();
    const int64_t interval = m_pictureInterval > 0 ? m_pictureInterval : frequency / kDefaultRefreshHz;
    return PictureFrameWait(TQGetPerfCounter() - m_lastShownStartPerf, interval, frequency);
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
    const CDXYRect r = WindowArea();
    m_pageCache.SetPartialPresent(m_window.CanPresentRects());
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

void CMainWnd::MarkWaitingPictures()
{
    // A frame of the tree draws the pictures that wait as well: it comes
    // instead of a frame of pictures whenever anything else is to be drawn,
    // in every pass while a surf is drawn continuously (a scope, a movie)
    // and with every picture of the local camera's preview. Unmarked, a
    // view kept its old picture there for as long as such a surf stayed,
    // even one that draws nothing (transparent, hidden): that frame's
    // damage was empty. A view that asks while the frame is drawn asks
    // for the next frame.
    m_pictureRedraw.store(false);
    std::vector<uint32_t> waiting;
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        waiting.swap(m_pictureIds);
    }
    HoldHiddenPictures(&waiting);
    for (uint32_t id : waiting)
        if (CSurf* view = FindSurf(id))
            view->NoteChanged();
}

bool CMainWnd::DrawPictureFrame()
{
    if (!m_glReady)
        return false;
    m_frameStartPerf = TQGetPerfCounter();
    const CDXYRect r = WindowArea();
    // Views that asked after this are drawn by the next pass.
    std::vector<uint32_t> changed;
    {
        std::lock_guard<std::mutex> lock(m_pictureLock);
        changed.swap(m_pictureIds);
    }
    // Pictures only of views that cannot show: no frame. Their views keep
    // them for the frame that shows them again (ReleaseShownPictures).
    const bool pictures = !changed.empty();
    HoldHiddenPictures(&changed);
    if (pictures && changed.empty() && !(GetState() & (uint32_t(ROOT_STATE_SIZE_CHANGED) | SURF_STATE_TREE_CHANGED)))
        return false;
    if ((GetState() & (uint32_t(ROOT_STATE_SIZE_CHANGED) | SURF_STATE_TREE_CHANGED)) ||
        !m_pageCache.CanDrawLive(r.dx, r.dy)) {
        // A frame of the tree. Where the page cannot be kept (something
        // covers a view) it draws the changed views over the last frame;
        // otherwise it is whole, and keeps the page for the next pictures.
        for (uint32_t id : changed)
            if (CSurf* view = FindSurf(id))
                view->NoteChanged();
        return DrawFrame(!m_pageCache.IsBlocked());
    }
    // Their pictures went into the last frame already.
    if (changed.empty())
        return false;
    CTQLock frame(&m_frameLock);
    if (!m_window.MakeCurrent())
        return false;
    // Where the window shows parts of a frame, only the changed views go
    // to the back buffer and on the screen (PresentFrame). Not while the
    // window has another size than the page, or a new size waits to be
    // taken over (the worker takes it once the window has been still for a
    // while): the parts are cut to the page's size, and the window's other
    // pixels, which a resize discards, are not the last frame's. The whole
    // frame goes to the window until a frame of the new size was shown.
    const bool partsAlone = CanShowParts();
    m_shownRects.clear();
    m_showWholeAsPart = false;
    m_pageCache.DrawLive(this, &changed, partsAlone ? &m_shownRects : nullptr);
    m_shownHeight = r.dy;
    m_frameKind = FrameKind::Pictures;
    return true;
}
