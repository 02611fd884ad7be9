// A small decoded picture for the view tests that draw pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tq_graphics/opengl/yuv.h"

namespace media_test {

// A 64 x 48 picture in 4:2:0: luma ramps across and down, chroma by `seed`.
struct Picture {
    std::vector<uint8_t> y, u, v;
    YUVFrame frame;
    explicit Picture(int seed)
    {
        const int w = 64, h = 48;
        y.resize(size_t(w * h));
        u.resize(size_t(w * h / 4));
        v.resize(size_t(w * h / 4));
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                y[size_t(row * w + col)] = uint8_t(16 + (col * 3 + row * 2 + seed * 40) % 220);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = uint8_t(64 + (i * 5 + size_t(seed) * 70) % 128);
            v[i] = uint8_t(200 - (i * 3 + size_t(seed) * 50) % 128);
        }
        frame.y = y.data();
        frame.u = u.data();
        frame.v = v.data();
        frame.yStride = w;
        frame.uStride = frame.vStride = w / 2;
        frame.width = w;
        frame.height = h;
    }
};

} // namespace media_test
