// The plan view's camera as numbers: the draw quadrant that orders the
// entities, the scale that fits the plan into the view, the camera matrix
// every entity draws and is hit with, and the light values of the lit
// walls and stairs. Pure functions, so the view and the tests share one
// definition.
//
// The camera orbits the plan: a turn about the vertical axis (rotation), a
// tilt from looking straight down (0 degrees) to level (90), a pan in plan
// units and a zoom scale in per mille.
//
// Threads: no state.
#pragma once

#include "tq_core/util/tqrect.h"

struct CPlanCamera {
    float panX = 0.0f; // committed pan plus the pan of a drag in progress
    float panY = 0.0f;
    float rotation = 0.0f; // degrees
    float tilt = 0.0f;     // degrees
    int zoomScale = 1000;  // per mille; ignored when fitting the content
    bool fitContent = false;
};

// 0 for rotations (brought into 0..360) from 315 up or to 45, 1 for
// 135..225, 3 for 225..315, 2 otherwise.
int PlanDrawQuadrant(float rotation);

// Plan units to view pixels (the U of the camera): the area fills the
// view's width or height, whichever limits, times zoom / 1000 unless the
// content is fitted. 0 for a view smaller than one pixel; a zoom below 1
// counts as 1, so the plan is never mirrored or collapsed.
double PlanFitScale(int viewWidth, int viewHeight, const CTQRect& area, const CPlanCamera& camera);

// The camera matrix: incoming x Translate(ox + W / 2, oy + H / 2, 0) x
// RotateAxis(rotation about (0, sin tilt, -cos tilt)) x RotateX(tilt) x
// Translate(centring and pan) x Scale(U). False (out untouched) when the
// view is smaller than one pixel: there is nothing to draw or hit.
bool BuildPlanCameraMatrix(const float* incoming, int offsetX, int offsetY, int viewWidth, int viewHeight,
                           const CTQRect& area, const CPlanCamera& camera, float* out);

// The eight light values (light position x, y, z, range, direction x, y, z,
// 1) for a camera, around the centre of the fit rectangle.
void PlanLightValues(const CPlanCamera& camera, const CTQRect& fitRect, float* out);
