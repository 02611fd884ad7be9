#include "tq_graphics/gl_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Mat = std::array<float, 16>;
constexpr float kEps = 1e-6f;

Mat Identity()
{
    Mat m;
    MatrixLoadIdentity(m.data());
    return m;
}

void ExpectMatrixNear(const Mat& actual, const Mat& expected, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], kEps) << what << ", element " << i;
}

// Applies m to (x, y, z, 1) and returns the first three results.
std::array<float, 3> Apply(const Mat& m, float x, float y, float z)
{
    float out[16];
    MatrixTransformPoint(out, m.data(), x, y, z);
    return {out[0], out[1], out[2]};
}

TEST(MatrixTest, FrustumMatchesHandComputedElements)
{
    Mat m;
    m.fill(7.0f); // every element is overwritten
    MatrixFrustum(-1, 1, -1, 1, 1, 10, m.data());
    const Mat expected = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -11.0f / 9.0f, -1, 0, 0, -20.0f / 9.0f, 0};
    ExpectMatrixNear(m, expected, "frustum(-1, 1, -1, 1, 1, 10)");

    // An off-centre frustum carries its centre in elements 8 and 9.
    MatrixFrustum(0, 4, 1, 2, 2, 6, m.data());
    const Mat offCentre = {1, 0, 0, 0, 0, 4, 0, 0, 1, 3, -2, -1, 0, 0, -6, 0};
    ExpectMatrixNear(m, offCentre, "frustum(0, 4, 1, 2, 2, 6)");
}

TEST(MatrixTest, RotationsTurnTheAxesCounterClockwise)
{
    struct Case {
        const char* name;
        void (*rotate)(float, const float*, float*);
        std::array<float, 3> from, to;
    } cases[] = {
        {"Z", MatrixRotateZ, {1, 0, 0}, {0, 1, 0}},
        {"Z", MatrixRotateZ, {0, 1, 0}, {-1, 0, 0}},
        {"X", MatrixRotateX, {0, 1, 0}, {0, 0, 1}},
        {"Y", MatrixRotateY, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Mat m;
        const Mat id = Identity();
        c.rotate(90.0f, id.data(), m.data());
        const auto p = Apply(m, c.from[0], c.from[1], c.from[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], c.to[k], kEps) << c.name << " component " << k;
    }

    // The 90-degree Z rotation element by element.
    Mat rz;
    const Mat id = Identity();
    MatrixRotateZ(90.0f, id.data(), rz.data());
    ExpectMatrixNear(rz, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "Rz(90)");
}

TEST(MatrixTest, HelpersPostMultiplySoTheLastCallActsFirst)
{
    Mat m = Identity();
    MatrixTranslate(10, 20, 0, m.data(), m.data());
    MatrixScale(2, 3, 1, m.data(), m.data());
    MatrixRotateZ(90, m.data(), m.data());
    // (1, 0, 0) is turned to (0, 1, 0), scaled to (0, 3, 0), then moved.
    const auto p = Apply(m, 1, 0, 0);
    EXPECT_NEAR(p[0], 10.0f, kEps);
    EXPECT_NEAR(p[1], 23.0f, kEps);
    EXPECT_NEAR(p[2], 0.0f, kEps);
}

TEST(MatrixTest, ProductsAreRightWhenOutputSharesStorageWithAnInput)
{
    Mat a, b = Identity();
    for (int i = 0; i < 16; ++i)
        a[i] = static_cast<float>(i + 1);
    MatrixTranslate(1, 2, 3, b.data(), b.data()); // b = T(1, 2, 3)
    Mat expected;
    MatrixMultiply(expected.data(), a.data(), b.data());
    // Hand check of the translation column: a x (1, 2, 3, 1).
    EXPECT_FLOAT_EQ(expected[12], 1 * 1 + 5 * 2 + 9 * 3 + 13);
    EXPECT_FLOAT_EQ(expected[15], 4 * 1 + 8 * 2 + 12 * 3 + 16);

    Mat inPlace = a;
    MatrixTranslateInPlace(1, 2, 3, inPlace.data());
    ExpectMatrixNear(inPlace, expected, "translate in place");

    Mat aliased = a;
    MatrixMultiply(aliased.data(), aliased.data(), b.data());
    ExpectMatrixNear(aliased, expected, "multiply with out == a");
}

TEST(MatrixTest, RotateAxisIsTheTransposedLineRotation)
{
    const Mat id = Identity();
    Mat axis, rz;
    MatrixRotateAxis(90, 0, 0, 0, 0, 0, 1, id.data(), axis.data());
    MatrixRotateZ(-90, id.data(), rz.data());
    ExpectMatrixNear(axis, rz, "axis (0,0,0)-(0,0,1)");

    // A line off the origin: the translation terms land in the bottom row
    // (elements 3 and 7), not in the translation column.
    MatrixRotateAxis(90, 1, 0, 0, 1, 0, 1, id.data(), axis.data());
    ExpectMatrixNear(axis, {0, -1, 0, 1, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1}, "axis through x=1");

    // Two equal points give a zero direction: the upper 3 x 3 block is zero.
    MatrixRotateAxis(90, 2, 3, 4, 2, 3, 4, id.data(), axis.data());
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(axis[4 * c + r], 0.0f) << "row " << r << " column " << c;
}

TEST(MatrixTest, LookAtPutsTheEyeAtTheOriginLookingDownMinusZ)
{
    struct Case {
        float eye[3];
        float point[3];
        std::array<float, 3> view;
    } cases[] = {
        // Eye on +z looking at the origin: only a move by -5 along z.
        {{0, 0, 5}, {0, 0, 0}, {0, 0, -5}},
        {{0, 0, 5}, {1, 2, 0}, {1, 2, -5}},
        // Eye on +x looking back at the origin: world +z is to the left.
        {{3, 0, 0}, {0, 0, 0}, {0, 0, -3}},
        {{3, 0, 0}, {0, 0, 1}, {-1, 0, -3}},
        {{3, 0, 0}, {3, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Mat m;
        MatrixLookAt(c.eye[0], c.eye[1], c.eye[2], 0, 0, 0, 0, 1, 0, m.data());
        const auto p = Apply(m, c.point[0], c.point[1], c.point[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], c.view[k], 1e-5f) << "eye " << c.eye[0] << "," << c.eye[2] << " k " << k;
    }
}

TEST(MatrixTest, TransformPointFillsFourResultsAndZeroesTheRest)
{
    float out[16];
    for (float& f : out)
        f = 9.0f;
    const Mat id = Identity();
    MatrixTransformPoint(out, id.data(), 2, 3, 4);
    const float expected[16] = {2, 3, 4, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;

    // With a frustum, w carries the depth for the perspective divide.
    Mat f;
    MatrixFrustum(-1, 1, -1, 1, 1, 10, f.data());
    MatrixTransformPoint(out, f.data(), 1, 1, -2);
    EXPECT_NEAR(out[0] / out[3], 0.5f, kEps);
    EXPECT_NEAR(out[1] / out[3], 0.5f, kEps);
    EXPECT_NEAR(out[3], 2.0f, kEps);
}

TEST(MatrixTest, PageProjectionPutsEveryUnitOnItsOwnPixel)
{
    // Pixel edges must land on whole window pixels: an edge off by a
    // fraction moves the pixel centre a 1-pixel rectangle covers.
    struct Case {
        int width, height;
        float nearZ, eyeZ;
    } cases[] = {
        {1024, 576, 500.0f, 1.5f}, {576, 1024, 500.0f, 1.5f},  {801, 601, 456.0f, 1.5f},  {4096, 2160, 1937.5f, 1.5f},
        {1, 1, 0.7f, 1.5f},        {1024, 576, 500.0f, 0.25f}, {640, 480, 300.0f, 40.0f},
    };
    for (const Case& c : cases) {
        Mat view, projection, combined;
        MatrixLookAt(0, 0, c.eyeZ, 0, 0, 0, 0, 1, 0, view.data());
        MatrixPageProjection(c.width, c.height, c.nearZ, 6.0f * c.nearZ, c.eyeZ, projection.data());
        MatrixMultiply(combined.data(), projection.data(), view.data());
        auto window = [&](int x, int y, double* wx, double* wy) {
            float p[16];
            MatrixTransformPoint(p, combined.data(), float(x), float(y), 0.0f);
            *wx = (double(p[0]) / p[3] + 1.0) * c.width / 2.0;
            *wy = (1.0 - double(p[1]) / p[3]) * c.height / 2.0;
        };
        const int n = std::max(c.width, c.height);
        for (int i = 0; i <= n; ++i) {
            const int x = std::min(i, c.width), y = std::min(i, c.height);
            double wx, wy;
            window(x, c.height - y, &wx, &wy);
            ASSERT_NEAR(wx, x, 1e-3) << c.width << "x" << c.height << " eye " << c.eyeZ;
            ASSERT_NEAR(wy, c.height - y, 1e-3) << c.width << "x" << c.height << " eye " << c.eyeZ;
        }
    }
}

TEST(MatrixTest, VectorHelpers)
{
    float zero[3] = {0, 0, 0};
    VectorNormalize(zero);
    EXPECT_EQ(zero[0], 0.0f);
    EXPECT_EQ(zero[1], 0.0f);
    EXPECT_EQ(zero[2], 0.0f);

    float v[3] = {3, 0, 4};
    VectorNormalize(v);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[2], 0.8f);

    const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    float z[3];
    VectorCross(x, y, z);
    EXPECT_EQ(z[0], 0.0f);
    EXPECT_EQ(z[1], 0.0f);
    EXPECT_EQ(z[2], 1.0f);
}

} // namespace
