#include "tq_media/sound/g711.h"

int16_t ULawToLinear(uint8_t value)
{
    // Stored inverted; bias 132 (0x84) is added before the segment shift
    // when encoding and taken off here.
    int u = ~value & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

int16_t ALawToLinear(uint8_t value)
{
    // Even bits are inverted on the line (0x55).
    int a = value ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    switch (seg) {
    case 0:
        t += 8;
        break;
    case 1:
        t += 0x108;
        break;
    default:
        t += 0x108;
        t <<= seg - 1;
        break;
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

size_t ULawBlockToLinear(const uint8_t* in, size_t n, int16_t* out)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = ULawToLinear(in[i]);
    return 2 * n;
}

size_t ALawBlockToLinear(const uint8_t* in, size_t n, int16_t* out)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = ALawToLinear(in[i]);
    return 2 * n;
}
