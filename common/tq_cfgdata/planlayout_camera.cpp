/*
 * Works out the plan's scale, its camera matrix and its light values from the arguments alone,
 * with no state kept between calls. BuildPlanCameraMatrix takes its scale from PlanFitScale and
 * stacks its steps on the incoming matrix, while PlanLightValues derives the light from the same
 * rotation and tilt.
 */
#include "tq_cfgdata/planlayout_camera.h"

#include "tq_graphics/gl_matrix.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDegreesToRadians = 3.141592653589793 / 180.0;
// Reach of the light around the plan.
constexpr float kLightDistance = 2000.0f;

} // namespace

int PlanDrawQuadrant(float rotation)
{
    double r = std::fmod(double(rotation), 360.0);
    // fmod gives NaN for an infinite or NaN rotation, so this one test sends both to quadrant 0.
    if (!std::isfinite(r))
        r = 0;
    if (r < 0)
        r += 360.0;
    // The shared edges go to the earlier tests: 45 and 315 give 0, 135 and 225 give 1. A rotation
    // of -90 has become 270 and gives 3.
    if (r >= 315.0 || r <= 45.0)
        return 0;
    if (r >= 135.0 && r <= 225.0)
        return 1;
    if (r >= 225.0 && r < 315.0)
        return 3;
    return 2;
}

double PlanFitScale(int viewWidth, int viewHeight, const CTQRect& area, const CPlanCamera& camera)
{
    if (viewWidth < 1 || viewHeight < 1)
        return 0.0;
    const int64_t w = viewWidth;
    const int64_t h = viewHeight;
    // An empty area counts as 1 wide and high, which avoids a division by zero.
    const int64_t bw = std::max(area.dx, 1);
    const int64_t bh = std::max(area.dy, 1);
    // Works in thousandths and lets the tighter side decide: a view of 800 x 600 on an area of
    // 1000 x 500 compares 1333 with 2000, so the width rules and fit is 800, a scale of 0.8.
    int64_t fit = w * 1000 / h > bw * 1000 / bh ? h * 1000 / bh : w * 1000 / bw;
    // zoomScale is in thousandths too: 1500 turns a fit of 800 into 1200.
    if (!camera.fitContent)
        fit = fit * std::max(camera.zoomScale, 1) / 1000;
    return double(fit) / 1000.0;
}

bool BuildPlanCameraMatrix(const float* incoming, int offsetX, int offsetY, int viewWidth, int viewHeight,
                           const CTQRect& area, const CPlanCamera& camera, float* out)
{
    if (incoming == nullptr || viewWidth < 1 || viewHeight < 1)
        return false;
    const double u = PlanFitScale(viewWidth, viewHeight, area, camera);
    const double w = viewWidth;
    const double h = viewHeight;
    const double tilt = camera.tilt * kDegreesToRadians;
    const double q = -camera.rotation * kDegreesToRadians;
    const double px = camera.panX;
    const double py = camera.panY;

    float m[16];
    MatrixTranslate(float(offsetX + w / 2.0), float(offsetY + h / 2.0), 0.0f, incoming, m);
    MatrixRotateAxis(camera.rotation, 0, 0, 0, 0, float(std::sin(tilt)), float(-std::cos(tilt)), m, m);
    MatrixRotateX(camera.tilt, m, m);
    // The area's centre is multiplied by u because the scale is applied after this translation.
    // The two half widths cancel except for an odd view: 801 leaves -0.5.
    const double tx =
        double(viewWidth / 2) - (double(area.x) + area.dx / 2) * u - w / 2.0 + px * std::cos(q) - py * std::sin(q);
    const double ty =
        double(viewHeight / 2) - (double(area.y) + area.dy / 2) * u - h / 2.0 + px * std::sin(q) + py * std::cos(q);
    MatrixTranslate(float(tx), float(ty), float(-py * std::sin(tilt)), m, m);
    // out is first written here, so a false return leaves it untouched.
    MatrixScale(float(u), float(u), float(u), m, out);
    return true;
}

void PlanLightValues(const CPlanCamera& camera, const CTQRect& fitRect, float* out)
{
    const double q = -camera.rotation * kDegreesToRadians;
    const double tilt = camera.tilt * kDegreesToRadians;
    const double sr = std::sin(q), cr = std::cos(q), st = std::sin(tilt), ct = std::cos(tilt);
    const double cx = double(fitRect.x) + fitRect.dx / 2;
    const double cy = double(fitRect.y) + fitRect.dy / 2;
    const double d = kLightDistance;
    // Fills eight floats. With no rotation, tilt or pan the first four are (cx, cy, -2000, 6000)
    // and the direction is (0, 0, 1).
    out[0] = float(-(sr * st / 2) * d + cx);
    out[1] = float(-(cr * st / 2) * d + cy);
    out[2] = float(-ct * d - camera.panY * st);
    out[3] = float(3 * d);
    float dir[3] = {float(sr * st / 2), float(cr * st / 2), float(ct)};
    // The halved x and y leave the vector short of unit length: a tilt of 90 without rotation
    // gives about (0, 0.5, 0), which becomes (0, 1, 0).
    VectorNormalize(dir);
    out[4] = dir[0];
    out[5] = dir[1];
    out[6] = dir[2];
    out[7] = 1.0f;
}
