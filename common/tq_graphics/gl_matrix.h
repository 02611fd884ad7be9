// 4 x 4 matrix helpers for the GL drawing.
//
// A matrix is 16 floats in OpenGL column-major order (element 4c + r is row
// r, column c; the translation sits in 12, 13, 14), the layout handed to
// glUniformMatrix4fv without transpose. A vector is 3 floats. Angles are in
// degrees.
//
// Every "apply" helper writes out = in x T (post-multiplication), so the
// transform applied last in a sequence of calls acts first on the vertices.
// Output may be the same storage as any input: results are assembled in a
// local and then copied out.
//
// No state, no GL, no allocation; callable from any thread.
#pragma once

void MatrixLoadIdentity(float* m);
// out = a x b.
void MatrixMultiply(float* out, const float* a, const float* b);

void MatrixTranslate(float tx, float ty, float tz, const float* in, float* out);
void MatrixTranslateInPlace(float tx, float ty, float tz, float* m);
void MatrixScale(float sx, float sy, float sz, const float* in, float* out);
void MatrixRotateX(float angle, const float* in, float* out);
void MatrixRotateY(float angle, const float* in, float* out);
void MatrixRotateZ(float angle, const float* in, float* out);

// Rotation about the line through (x1, y1, z1) and (x2, y2, z2). The
// textbook rows are written into consecutive storage, so read column-major
// the matrix is transposed: with the first point at the origin it turns by
// minus the angle, and the translation terms land in the bottom row. The
// 3-D plan view is built on exactly this matrix.
void MatrixRotateAxis(float angle, float x1, float y1, float z1, float x2, float y2, float z2, const float* in,
                      float* out);

void MatrixFrustum(float left, float right, float bottom, float top, float nearZ, float farZ, float* out);

// The page projection: with a view that puts the eye eyeZ in front of the
// plane z = 0, that plane shows one unit per pixel of a width x height
// viewport, (0, 0) at the top-left corner and y growing downwards. The
// frustum's edges at the near plane are +-width / 4 and +-height / 4; the
// page is moved back to exactly twice the near distance from the eye
// (eyeZ included), where those edges span the whole viewport, so no page
// pixel is resampled. out = frustum x translation.
void MatrixPageProjection(int width, int height, float nearZ, float farZ, float eyeZ, float* out);

void MatrixLookAt(float eyeX, float eyeY, float eyeZ, float centreX, float centreY, float centreZ, float upX, float upY,
                  float upZ, float* out);

// out[0..3] = m x (x, y, z, 1); out[4..15] = 0. out holds 16 floats.
void MatrixTransformPoint(float* out, const float* m, float x, float y, float z);

void VectorCross(const float* a, const float* b, float* out);
// A zero vector is left unchanged.
void VectorNormalize(float* v);
