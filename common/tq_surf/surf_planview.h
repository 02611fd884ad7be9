// CSurfPlanView1: a floor plan shown in 3D (type codes 32 and 60), with the
// camera the user turns, tilts, pans and zooms, touchable entities, and the
// labels and overlays that follow entities on the screen (child types 34
// and 35, surf_planview_labels.h).
//
// Record part (after the common surf record), little-endian:
//   u8 floor count (more than 8 reads 8); each floor (the plan model's
//   floor record) and, for type 60, i32 floor alpha; two rectangles (four
//   u32: x, y, dx, dy), the label areas of layouts 0 and 1; type 60 only:
//   i32 pan x, i32 pan y (plan units), i32 tilt and i32 rotation
//   (thousandths of a degree), i32 zoom (per mille), u32 n and n overrides
//   of four i32: floor, entity, property (1 line colour, 2 fill colour,
//   3 alpha, 4 line highlight, 5 fill highlight), value.
//
// Data (SURF_MSG_EVENT to the view, i32 fields): 1 floor, entity, command
// (1 line colour, 2 fill colour: colour, ms; 3 alpha, 4 line alpha, 5 fill
// alpha: value, ms; 6 zone, n, ms, n pairs of field and value); 2 pan x,
// pan y (thousandths), tilt, rotation (thousandths of a degree), zoom, ms;
// 3 floor, alpha, ms; 5 layout, rectangle (the label area).
//
// Reports (SURF_MSG_EVENT, u32 fields): id, 2, layout, pan x, pan y, tilt,
// rotation (all thousandths), zoom: the camera, 250 ms after the user let
// go; id, 4, action (1 pressed, 0 released on the entity, 2 released off
// it), layout, x, y (root pixels), floor, entity: a touch.
//
// Style 0x800 makes the camera follow the pointer (drag: pan; Ctrl-drag:
// turn and tilt; right-drag and the wheel: zoom) and holds presses back
// 50 ms so that a drag does not press what it starts on. Style 0x1000
// fits the floors' bounds instead of the 1000 x 1000 area and the zoom.
//
// Entities are named by (floor << 24) | entity index. Nothing keeps a
// pointer to an entity across a new record: labels, overlays and the held
// press keep indices and look the entity up again at each use.
//
// Threads: everything on the main thread or the dispatching thread under
// the root's render lock; GL work in the draw pass.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tq_cfgdata/planlayout.h"
#include "tq_cfgdata/planlayout_camera.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_factory.h"

class CSurfPlanViewOverlay;

// The plan view's type codes under the names its tests and tools use.
constexpr int kPlanViewType = kSurfTypePlanView;
constexpr int kPlanViewType2 = kSurfTypePlanViewPlaced;
constexpr int kPlanViewTextType = kSurfTypePlanViewText;
constexpr int kPlanViewOverlayType = kSurfTypePlanViewOverlay;
constexpr int kPlanViewMaxFloors = 8;

// The overlay's anchor report: u32 surf id, i32 x, i32 y (view pixels).
constexpr uint16_t SURF_MSG_PLAN_TEXT_POSITION = 20227;

// Report sub-codes and touch actions.
enum : uint32_t {
    kPlanReportCamera = 2,
    kPlanReportTouch = 4,
};
enum : int {
    kPlanTouchReleased = 0,
    kPlanTouchPressed = 1,
    kPlanTouchReleasedOff = 2,
};

// Style and state bits of the view.
enum : uint32_t {
    kPlanStyleZoomable = 0x800,
    kPlanStyleFitContent = 0x1000,
    kPlanStateCameraReport = 0x20000000,
    kPlanStateLabelLayout = 0x40000000,
};

// Animation kinds of the view.
enum : int {
    kPlanAnimLineColor = 39,
    kPlanAnimFillColor = 40,
    kPlanAnimPanX = 41,
    kPlanAnimPanY = 42,
    kPlanAnimTilt = 43,
    kPlanAnimRotation = 44,
    kPlanAnimZoom = 45,
    kPlanAnimAlpha = 46,
    kPlanAnimFloorAlpha = 47,
    kPlanAnimLineHighlight = 48,
    kPlanAnimFillHighlight = 49,
    kPlanAnimLineAlpha = 50,
    kPlanAnimFillAlpha = 51,
    kPlanAnimJogNone = 52,
    kPlanAnimJogTilt = 53,
    kPlanAnimJogRotation = 54,
    kPlanAnimZoneFirst = 79, // 79-85: zone fields 0-6
    kPlanAnimZoneLast = 85,
};

// Timings of the input.
constexpr uint32_t kPlanPressDelayMs = 50;
constexpr uint32_t kPlanCameraReportMs = 250;
constexpr uint32_t kPlanReleaseFadeMs = 250;
// A held press survives moves up to this many pixels each way.
constexpr int kPlanPressSlop = 10;
// Zoom bounds in per mille: the lower one the view's own, the upper one
// the framework's pinch maximum; the camera divides by neither, but a zoom
// far below would draw the plan as a dot and far above past the w guard.
constexpr int kPlanZoomMin = 250;
constexpr int kPlanZoomMax = 20000;
// The largest target side (pixels) the view believes its matrix gives.
constexpr int kPlanMaxTarget = 1 << 16;

class CSurfPlanView1 : public CSurf, public CPlanLayoutHost {
public:
    CSurfPlanView1(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfPlanView1() override;

    // ---- CSurf -----------------------------------------------------------
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void OnDataMessage(CTQMSG* msg) override;
    CSurf* CreateChild(int typeCode, uint32_t id, const CTQRect& rect0, const CTQRect& rect1) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    void ApplyAnimation(CSurfAnimation* animation) override;
    void Jog(int layout, int mode, int targetDown, int targetUp, int speed, int threshold) override;
    void OnTimer() override;
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    int OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value) override;
    int OnMouseWheel(int layout, int x, int y, int delta) override;

    // ---- CPlanLayoutHost -------------------------------------------------
    CDIBDC32* GetResourceImage(const uint8_t* key) override;
    CDIBDC32* LoadResourcePicture(const uint8_t* key) override;
    CPlanVideoSource* FindVideoSource(uint32_t surfId) override;

    // ---- What labels, overlays and tests ask -------------------------------
    int GetFloorCount() const { return int(m_floors.size()); }
    CPlanLayout* GetFloor(int index) const;
    // None for an id outside the floors or their entities.
    CPlanLayoutEntity* GetEntity(uint32_t id) const;
    // 255 for an index outside the floors.
    int GetFloorAlpha(int floorIndex) const;
    CScreenCoordinateProvider* GetEntityScreenCoordinateProvider(int floorIndex, int entityIndex) const;
    CRenderDelegate* GetEntityRenderDelegate(int floorIndex, int entityIndex) const;
    // The labels are placed again at the next draw.
    void RequestLabelLayout() { AddState(kPlanStateLabelLayout); }
    // The label area of a layout (0 or 1).
    const CTQRect& GetLabelArea(int layout) const { return m_labelArea[layout == 1 ? 1 : 0]; }
    int GetLabelCentreX() const { return m_labelCentreX; }
    int GetLabelCentreY() const { return m_labelCentreY; }

    // The camera as it stands (the pan of a drag in progress included).
    CPlanCamera GetCamera() const;
    float GetPanX() const { return m_panX; }
    float GetPanY() const { return m_panY; }
    float GetCameraRotation() const { return m_rotation; }
    float GetCameraTilt() const { return m_tilt; }
    int GetZoomScale() const { return m_zoom[0]; }
    int GetFrameInterval() const { return m_frameInterval; }
    bool IsPressPending() const { return m_pressPending != 0; }
    // The matrix of the last draw (plan units to clip space); hits use it.
    const float* GetHitMatrix() const { return m_hitMatrix; }
    // The view's top left in the pixels of the target it was last drawn
    // into (the window, or an ancestor's texture): projected points less
    // these are view pixels.
    int GetInTargetX() const { return m_inTargetX; }
    int GetInTargetY() const { return m_inTargetY; }

    // Sends the camera report (sub-code 2) now; the overlays that ask
    // report their anchors with it.
    void ReportViewState();
    // Overlays with style 0x20000000 report their anchors (20227).
    void ReportOverlayPositions();
    // Places every overlay child for a layout (run by the draw when labels
    // must be placed again).
    void PlaceLabels(int layout);
    // The anchor dot of a connector: a soft white disc of radius 5 at (x, y)
    // under the matrix.
    void DrawAnchorDot(CSurfDrawState* ds, const float* matrix, int alpha, int x, int y);

private:
    void DeleteFloors();
    void SetEntityProperty(int floorIndex, int entityIndex, int property, int value);
    void AnimateEntityProperty(uint32_t id, CTQMSG* msg);
    void AnimateCamera(CTQMSG* msg);
    // The area the camera fits into the view.
    CTQRect GetFitArea() const;
    CTQRect GetContentBounds() const;
    // The last draw's matrix and the size of the target it was drawn into.
    CPlanViewport HitViewport() const;
    // Finds the target's size and the view's place in it from the matrix
    // the view is drawn with (the root's when the matrix gives neither).
    void UpdateTargetPlace(int layout, const float* matrix, int offsetX, int offsetY, int w, int h);
    void UpdateFrameRate(int interval);
    // Overlay children, in child order.
    std::vector<CSurfPlanViewOverlay*> Overlays() const;
    // Highlight feedback for a press answer on an entity and its linked
    // entities (same linkId and group on the same floor).
    void PressEntity(int floorIndex, int entityIndex, int answer);
    void SendTouchReport(int action, int layout, int x, int y, int floorIndex, int entityIndex);
    // The pending press is reported now (timer step 1).
    void FirePendingPress();
    void CancelPendingPress();
    void CameraChanged();
    void StartCameraReportTimer();
    void SetZoomScale(int scale);
    // A background animation of an entity property keyed by its id.
    void AnimateEntity(int kind, int from, int to, uint32_t ms, uint32_t id, const void* owner = nullptr);
    void AnimateEntityColor(int kind, uint32_t from, uint32_t to, uint32_t ms, uint32_t id);

    std::vector<std::unique_ptr<CPlanLayout>> m_floors;
    std::vector<CPlanLayout*> m_sortedFloors;

    float m_panDeltaX = 0.0f;
    float m_panDeltaY = 0.0f;
    float m_panX = 0.0f;
    float m_panY = 0.0f;
    float m_rotation = 0.0f;
    float m_tilt = 0.0f;
    float m_hitMatrix[16] = {};
    bool m_hitMatrixValid = false;
    // The size of the target the last draw went into and the view's top
    // left in it, in its pixels: projections and hits are in these.
    int m_targetW = 0;
    int m_targetH = 0;
    int m_inTargetX = 0;
    int m_inTargetY = 0;
    int m_gestureMode = 0;
    int m_dragStartX = 0;
    int m_dragStartY = 0;
    int m_dragActive = 0;
    float m_startRotation = 0.0f;
    float m_startTilt = 0.0f;
    CTQRect m_fitRect{0, 0, 1000, 1000};
    int m_labelCentreX = 0;
    int m_labelCentreY = 0;

    int m_pressPending = 0;
    int m_pressLayout = 0;
    int m_pressX = 0; // root pixels, as reported
    int m_pressY = 0;
    int m_pressHitX = 0; // target pixels, as hit
    int m_pressHitY = 0;
    int m_pressFloor = -1;
    int m_pressIndex = -1;

    CTQRect m_labelArea[2];
    int m_frameInterval = 0;
    // The draw quadrant the floors were last sorted for (-1: none yet).
    int m_quadrant = -1;
    // A camera animation ended: the overlays report their anchors after
    // the next draw.
    bool m_overlayReportDue = false;
};

void RegisterSurfPlanViewTypes();
