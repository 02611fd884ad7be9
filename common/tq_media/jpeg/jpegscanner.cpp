#include "tq_media/jpeg/jpegscanner.h"

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

bool ReadJPEGSize(const uint8_t* data, size_t length, int* width, int* height)
{
    if (data == nullptr || width == nullptr || height == nullptr)
        return false;
    size_t i = 0;
    while (i + 1 < length) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t marker = data[i + 1];
        // Markers without a segment: SOI, fill bytes, stuffed zeros, restarts.
        if (marker == 0xD8 || marker == 0xFF || marker == 0x00 || marker == 0x01 ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            i += marker == 0xFF ? 1 : 2;
            continue;
        }
        // The scan (or the end) starts before any frame header this
        // scanner reads: progressive, lossless or arithmetic-coded.
        if (marker == 0xDA || marker == 0xD9)
            return false;
        if (marker == 0xC0 || marker == 0xC1) {
            if (length - i < 9)
                return false;
            const int h = tqbytes::GetBE16(data + i + 5);
            const int w = tqbytes::GetBE16(data + i + 7);
            if (w < 1 || w > kJpegScanMaxSide || h < 1 || h > kJpegScanMaxSide)
                return false;
            *width = w;
            *height = h;
            // A second picture behind this one (two frames sent as one)
            // is worth a report; the first one's size still holds.
            for (size_t k = i + 9; k + 1 < length; ++k) {
                if (data[k] == 0xFF && data[k + 1] == 0xD8) {
                    DebugTraceError("ReadJPEGSize: a second picture at %zu of %zu\n", k, length);
                    ReportAssert("jpegscanner", 66, 1);
                    break;
                }
            }
            return true;
        }
        if (length - i < 4)
            return false;
        i += 2 + static_cast<size_t>(tqbytes::GetBE16(data + i + 2));
    }
    return false;
}
