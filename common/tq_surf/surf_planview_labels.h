// The plan view's children that follow entities on the screen.
//
// CSurfPlanViewText (child type 34): a text kept centred on a text or point
// entity. Record: i32 floor, i32 entity, then the text's own record (type
// 24 form).
//
// CSurfPlanViewOverlay (child type 35): a container tied to an entity,
// either centred on it or placed as a callout at an edge of the view's
// label area, stacked with its neighbours and joined to the entity by a
// soft white line ending in a dot. Record: i32 floor, i32 entity. Its
// style carries the placement mode in bits 16-23 (layout 0) and 24-31
// (layout 1, without 0x20000000); style 0x20000000 asks for anchor reports
// (20227). A video surf inside an overlay on a video-map entity finds the
// map through QueryAncestor.
//
// Both look their entity up through the parent view at each use, by
// floor and entity index: a new record of the view never leaves them on
// an entity that is gone.
//
// Threads: as the view (surf_planview.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/gl.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_text.h"

class CSurfPlanView1;
class CScreenCoordinateProvider;

// Placement modes of an overlay.
enum : int {
    kPlanPlaceCentred = 0,
    kPlanPlaceRight = 1,
    kPlanPlaceLeft = 2,
    kPlanPlaceTop = 3,
    kPlanPlaceBottom = 4,
    kPlanPlaceLeftStacked = 5,
    kPlanPlaceTopOrBottom = 6,
    kPlanPlaceNearestEdge = 7,
    kPlanPlaceBeside = 8,
    kPlanPlaceCentredInside = 16,
};

// Edges of the label area.
enum : int {
    kPlanEdgeLeft = 0,
    kPlanEdgeRight = 1,
    kPlanEdgeTop = 2,
    kPlanEdgeBottom = 3,
};

// Overlays per edge; further ones keep their places.
constexpr int kPlanMaxEdgeLabels = 32;
// Style bit of an overlay: report the anchor.
constexpr uint32_t kPlanOverlayReports = 0x20000000;
// Animation kinds of an overlay's width and height.
constexpr int kPlanAnimOverlayWidth = 65;
constexpr int kPlanAnimOverlayHeight = 66;

// One label of an edge as the stacking sees it: where its entity is along
// the edge, its extent along the edge and whether it stacks from the start
// (mode 5) regardless of the anchor.
struct CPlanEdgeItem {
    int anchor = 0;
    int extent = 0;
    bool stacked = false;
};

// Centres along the edge for the items, in the order given, spread so that
// neighbours keep one pixel between them and all stay inside lo..hi as far
// as they fit. The items are sorted by anchor first (stable).
std::vector<int> StackEdgeLabels(const std::vector<CPlanEdgeItem>& items, int lo, int hi, std::vector<int>* order);

class CSurfPlanViewText : public CSurfText {
public:
    CSurfPlanViewText(CSurf* parent, uint32_t id);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;

    int GetFloorIndex() const { return m_floorIndex; }
    int GetEntityIndex() const { return m_entityIndex; }

private:
    CSurfPlanView1* View() const;
    CScreenCoordinateProvider* Provider() const;

    int m_floorIndex = -1;
    int m_entityIndex = -1;
    int m_textWidth = 0;
    int m_textHeight = 0;
};

class CSurfPlanViewOverlay : public CSurf {
public:
    CSurfPlanViewOverlay(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfPlanViewOverlay() override;

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    CRenderDelegate* QueryAncestor(CSurf* asker) override;
    int Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds) override;
    int GetMaxAlpha() override;
    void SetProperty(int property, int value, uint32_t ms) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void DrawOverlay(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;

    // The placement mode of a layout.
    int GetMode(int layout) const;
    // The anchor follows the entity (view pixels of layout L); nothing
    // without an entity.
    void UpdateAnchor(int layout);
    // Sends 20227 when the anchor moved since the last report.
    void ReportPosition();
    // The first placement in a layout is set at once, later ones animate
    // over 500 ms.
    void MoveTo(int layout, const CTQRect& rect);
    bool HasProvider() const { return Provider() != nullptr; }
    // The entity's alpha (255 without an entity).
    int EntityAlpha() const;

    int GetAnchorX() const { return m_anchorX; }
    int GetAnchorY() const { return m_anchorY; }

private:
    CSurfPlanView1* View() const;
    CScreenCoordinateProvider* Provider() const;
    void DrawConnector(CSurfDrawState* ds, const float* matrix, int alpha, int layout, int c, int d, int e, int f);

    int m_floorIndex = -1;
    int m_entityIndex = -1;
    int m_anchorX = 0;
    int m_anchorY = 0;
    GLuint m_connectorBuffer = kGLNoName;
    struct Vertex {
        float x, y, z;
        uint8_t rgba[4];
    };
    Vertex m_connector[6] = {};
    int m_lastAttachX = 0;
    int m_lastAttachY = 0;
    int m_lastAnchorX = 0;
    int m_lastAnchorY = 0;
    CTQRect m_lastRect;
    int m_reportedX = 0;
    int m_reportedY = 0;
    bool m_reported = false;
};
