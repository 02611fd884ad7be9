#include "tq_ez/ezcompress.h"

#include <climits>
#include <cstring>
#include <zlib.h>

namespace {

bool BadArguments(unsigned char* dest, int* destLength, const unsigned char* source, int sourceLength)
{
    if (destLength == nullptr || *destLength < 0 || sourceLength < 0)
        return true;
    if (dest == nullptr && *destLength > 0)
        return true;
    return source == nullptr && sourceLength > 0;
}

// The whole result must be reported in a 32-bit length.
int StoreLength(int* destLength, uLong total)
{
    if (total > static_cast<uLong>(INT_MAX)) {
        *destLength = INT_MAX;
        return Z_MEM_ERROR;
    }
    *destLength = static_cast<int>(total);
    return Z_OK;
}

} // namespace

extern "C" int ezcompress(unsigned char* dest, int* destLength, const unsigned char* source, int sourceLength)
{
    if (BadArguments(dest, destLength, source, sourceLength))
        return Z_STREAM_ERROR;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int err = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (err != Z_OK)
        return err;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(sourceLength);

    // A destination too small for the stream is reused from its start until
    // the stream ends, so that the total tells the caller the size needed.
    int overflows = 0;
    for (;;) {
        stream.next_out = dest;
        stream.avail_out = static_cast<uInt>(*destLength);
        err = deflate(&stream, Z_FINISH);
        if (err == Z_STREAM_END)
            break;
        if (err == Z_OK && stream.avail_out == 0) {
            ++overflows;
            continue;
        }
        deflateEnd(&stream);
        return err == Z_OK ? Z_BUF_ERROR : err;
    }
    int stored = StoreLength(destLength, stream.total_out);
    err = deflateEnd(&stream);
    if (err != Z_OK)
        return err;
    if (stored != Z_OK)
        return stored;
    return overflows > 0 ? Z_BUF_ERROR : Z_OK;
}

extern "C" int ezcompressTS2(unsigned char* dest, int* destLength, const unsigned char* source, int sourceLength)
{
    return ezcompress(dest, destLength, source, sourceLength);
}

extern "C" int ezuncompress(unsigned char* dest, int* destLength, const unsigned char* source, int sourceLength)
{
    if (BadArguments(dest, destLength, source, sourceLength))
        return Z_STREAM_ERROR;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(sourceLength);
    int err = inflateInit(&stream);
    if (err != Z_OK)
        return err;

    int overflows = 0;
    for (;;) {
        stream.next_out = dest;
        stream.avail_out = static_cast<uInt>(*destLength);
        uLong inBefore = stream.total_in, outBefore = stream.total_out;
        err = inflate(&stream, Z_FINISH);
        if (err == Z_STREAM_END)
            break;
        if (err == Z_NEED_DICT) {
            err = Z_DATA_ERROR;
        } else if (err == Z_BUF_ERROR || err == Z_OK) {
            bool progress = stream.total_in != inBefore || stream.total_out != outBefore;
            if (stream.avail_out == 0 && progress) {
                // Output full: go on counting the size from the start of the destination.
                ++overflows;
                continue;
            }
            // No room at all (an empty destination) cannot be measured; room
            // left but no input to fill it means the stream is cut short.
            err = stream.avail_out == 0 ? Z_BUF_ERROR : Z_DATA_ERROR;
        }
        inflateEnd(&stream);
        return err;
    }
    int stored = StoreLength(destLength, stream.total_out);
    inflateEnd(&stream);
    if (stored != Z_OK)
        return stored;
    return overflows > 0 ? Z_BUF_ERROR : Z_OK;
}
