/*
 * Builds and combines 4 x 4 transforms for the drawing code. Each transform helper fills a local
 * matrix and hands it to MatrixMultiply, which does the one real product; the projection and
 * look-at builders write their output directly and then append a translation in place. Rotations
 * about the main axes share RotateInPlane and its fixed rounding in CosSin. Degenerate input is
 * not reported, so callers must pass distinct points and non-empty ranges.
 */
#include "tq_graphics/gl_matrix.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// Degrees to radians in double precision, rounded to float; cosine and sine
// then again in double, stored as floats. Rotations must match this exact
// rounding so that turned layouts land on the same pixels every time.
void CosSin(float angle, float* c, float* s)
{
    // The rounding to float here is visible in results: 90 degrees gives a cosine of about
    // -4.4e-8, not 0.
    float radians = static_cast<float>(static_cast<double>(angle) * kDegreesToRadians);
    *c = static_cast<float>(std::cos(static_cast<double>(radians)));
    *s = static_cast<float>(std::sin(static_cast<double>(radians)));
}

// out = in x R, R turning axis a towards axis b (0 x, 1 y, 2 z) by the
// angle: column a gets (cos, sin) in rows a and b, column b (-sin, cos).
void RotateInPlane(float angle, int a, int b, const float* in, float* out)
{
    // With a = 1 and b = 2 (turning about x) the cosines go to elements 5 and 10, the sine to 6
    // and its negative to 9.
    float c, s, r[16];
    CosSin(angle, &c, &s);
    MatrixLoadIdentity(r);
    r[5 * a] = c;
    r[4 * a + b] = s;
    r[4 * b + a] = -s;
    r[5 * b] = c;
    MatrixMultiply(out, in, r);
}

} // namespace

void MatrixLoadIdentity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void MatrixMultiply(float* out, const float* a, const float* b)
{
    // The product is collected here because out may be a or b; writing directly would overwrite
    // factors still to be read.
    float r[16];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            r[i + 4 * j] =
                a[i] * b[4 * j] + a[i + 4] * b[4 * j + 1] + a[i + 8] * b[4 * j + 2] + a[i + 12] * b[4 * j + 3];
    std::memcpy(out, r, sizeof r);
}

void MatrixTranslate(float tx, float ty, float tz, const float* in, float* out)
{
    float t[16];
    MatrixLoadIdentity(t);
    t[12] = tx;
    t[13] = ty;
    t[14] = tz;
    MatrixMultiply(out, in, t);
}

void MatrixTranslateInPlace(float tx, float ty, float tz, float* m)
{
    MatrixTranslate(tx, ty, tz, m, m);
}

void MatrixScale(float sx, float sy, float sz, const float* in, float* out)
{
    float s[16];
    MatrixLoadIdentity(s);
    s[0] = sx;
    s[5] = sy;
    s[10] = sz;
    MatrixMultiply(out, in, s);
}

void MatrixRotateX(float angle, const float* in, float* out)
{
    RotateInPlane(angle, 1, 2, in, out);
}

void MatrixRotateY(float angle, const float* in, float* out)
{
    // The axes are given as z towards x, not x towards z. Swapping them would reverse the sense of
    // the turn.
    RotateInPlane(angle, 2, 0, in, out);
}

void MatrixRotateZ(float angle, const float* in, float* out)
{
    RotateInPlane(angle, 0, 1, in, out);
}

void MatrixRotateAxis(float angle, float x1, float y1, float z1, float x2, float y2, float z2, const float* in,
                      float* out)
{
    float dir[3] = {x2 - x1, y2 - y1, z2 - z1};
    // The two points must differ: a zero direction makes the whole 3 x 3 part of m zero.
    VectorNormalize(dir);
    const float u = dir[0], v = dir[1], w = dir[2];
    const float a = x1, b = y1, c = z1;
    float C, S;
    CosSin(angle, &C, &S);
    const float K = 1.0f - C;
    const float u2 = u * u, v2 = v * v, w2 = w * w;

    float m[16];
    // For the z axis through the origin and 90 degrees, u = v = 0 and w = 1, so element 1 is -1
    // and element 4 is 1. MatrixRotateZ puts 1 and -1 there, the opposite turn. Correcting the
    // signs in one place would break callers that rely on this layout.
    m[0] = u2 + (v2 + w2) * C;
    m[1] = u * v * K - w * S;
    m[2] = u * w * K + v * S;
    m[3] = (a * (v2 + w2) - u * (b * v + c * w)) * K + (b * w - c * v) * S;
    m[4] = u * v * K + w * S;
    m[5] = v2 + (u2 + w2) * C;
    m[6] = v * w * K - u * S;
    m[7] = (b * (u2 + w2) - v * (a * u + c * w)) * K + (c * u - a * w) * S;
    m[8] = u * w * K - v * S;
    m[9] = v * w * K + u * S;
    m[10] = w2 + (u2 + v2) * C;
    m[11] = (c * (u2 + v2) - w * (a * u + b * v)) * K + (a * v - b * u) * S;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
    MatrixMultiply(out, in, m);
}

// Each pair of bounds must differ, since their differences are divisors. Element 11 makes the
// clip-space w equal to minus the eye-space z, which gives the perspective division.
void MatrixFrustum(float left, float right, float bottom, float top, float nearZ, float farZ, float* out)
{
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = 2.0f * nearZ / (right - left);
    out[5] = 2.0f * nearZ / (top - bottom);
    out[8] = (right + left) / (right - left);
    out[9] = (top + bottom) / (top - bottom);
    out[10] = -(farZ + nearZ) / (farZ - nearZ);
    out[11] = -1.0f;
    out[14] = -2.0f * farZ * nearZ / (farZ - nearZ);
}

void MatrixPageProjection(int width, int height, float nearZ, float farZ, float eyeZ, float* out)
{
    const float fx = float(width) / 4.0f;
    const float fy = float(height) / 4.0f;
    // Top and bottom swapped: y grows downwards, as on the screen.
    MatrixFrustum(-fx, fx, fy, -fy, nearZ, farZ, out);
    // For 800 x 600 the edges are +-200 and +-150 and the page moves by (-400, -300). Its right
    // edge x = 800 lands at 400; times near / 200 that is twice the near distance, and divided by
    // the equal w it gives 1, the viewport's right edge.
    MatrixTranslateInPlace(-2.0f * fx, -2.0f * fy, eyeZ - 2.0f * nearZ, out);
}

// The rows are the side vector, the recomputed up vector and minus the viewing direction. The up
// vector given need not be at right angles to the view, but must not be parallel to it: the cross
// product would then be zero and two rows would vanish.
void MatrixLookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ, float upX, float upY,
                  float upZ, float* out)
{
    float f[3] = {centreX - eyeX, centreY - eyeY, centreZ - eyeZ};
    const float up[3] = {upX, upY, upZ};
    VectorNormalize(f);
    float s[3];
    VectorCross(f, up, s);
    VectorNormalize(s);
    float v[3];
    VectorCross(s, f, v);
    VectorNormalize(v);

    out[0] = s[0];
    out[1] = v[0];
    out[2] = -f[0];
    out[3] = 0.0f;
    out[4] = s[1];
    out[5] = v[1];
    out[6] = -f[1];
    out[7] = 0.0f;
    out[8] = s[2];
    out[9] = v[2];
    out[10] = -f[2];
    out[11] = 0.0f;
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
    // Appended last, so it acts first on a vertex: the eye moves to the origin before the axes are
    // turned.
    MatrixTranslateInPlace(-eyeX, -eyeY, -eyeZ, out);
}

void MatrixTransformPoint(float* out, const float* m, float x, float y, float z)
{
    // Computed before out is cleared, so out may be the matrix itself. The result is not divided
    // by w.
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m[i] * x + m[i + 4] * y + m[i + 8] * z + m[i + 12];
    std::memset(out, 0, 16 * sizeof(float));
    std::memcpy(out, r, sizeof r);
}

void VectorCross(const float* a, const float* b, float* out)
{
    float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, sizeof r);
}

void VectorNormalize(float* v)
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Dividing by a zero length would fill the vector with NaN.
    if (length == 0.0f)
        return;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}
