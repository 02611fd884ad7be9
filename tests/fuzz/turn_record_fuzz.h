// The entry function of the relayed-stream record fuzz program
// (turn_record_fuzz.cpp): bytes as a relay might put them on a relayed
// stream, arriving in chunks, cut the way the stream's receive thread cuts
// records and the way Receive takes data blocks. The corpus replay test
// (tests/common/tq_comm/morv_stun/fuzz_corpus_test.cpp) calls it on every
// committed corpus file under the sanitizers of the test build.
//
// The input: byte 0 picks the chunk sizes (bits 0-3: 1 + that many x 37
// bytes), byte 1 the caller's buffer for data blocks (1 + its value x 16
// bytes); the rest is the stream.
//
// What must hold: every record cut lies whole in the buffer, its header's
// length matches its size and it wraps into a record of that size; every
// payload fits the caller's buffer; a reader never stalls with a full
// buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/byteorder.h"

namespace turn_fuzz {

// Small buffers reach the length limits with short inputs; the rules are
// the same at the streams' own sizes.
constexpr size_t kRunCapacity = 4096;
constexpr size_t kReadCapacity = 2048;

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline int Run(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t chunk = 1 + size_t(data[0] & 15) * 37;
    const size_t outSize = 1 + size_t(data[1]) * 16;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    CTurnRecordBuffer run(kRunCapacity);
    CTurnRecordBuffer read(kReadCapacity);
    Check(run.Allocate() && read.Allocate());
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize]);

    size_t runAt = 0, readAt = 0;
    while (runAt < length || readAt < length) {
        // The receive thread's side.
        if (runAt < length) {
            size_t n = std::min({chunk, run.FreeBytes(), length - runAt});
            Check(n > 0);
            std::memcpy(run.FreeSpace(), stream + runAt, n);
            run.Added(n);
            runAt += n;
            size_t total = 0;
            CTurnRecordBuffer::Cut cut;
            while ((cut = run.NextRecord(&total)) == CTurnRecordBuffer::CUT_RECORD) {
                Check(total >= size_t(kTQMsgHeaderBytes) && total <= run.Fill());
                Check(size_t(tqbytes::GetLE32(run.Data() + 4)) + kTQMsgHeaderBytes == total);
                CTQMSG msg(std::span<uint8_t>(run.Data(), total));
                Check(size_t(msg.GetTotalSize()) == total);
                Check(msg.GetCode() == tqbytes::GetLE16(run.Data() + 2));
                run.Consume(total);
            }
            if (cut == CTurnRecordBuffer::CUT_BAD)
                run.Clear(); // the stream is closed; a new one starts empty
            Check(run.FreeBytes() > 0);
        }
        // Receive's side.
        if (readAt < length) {
            size_t n = std::min({chunk, read.FreeBytes(), length - readAt});
            Check(n > 0);
            std::memcpy(read.FreeSpace(), stream + readAt, n);
            read.Added(n);
            readAt += n;
            size_t got = 0;
            while (read.NextData(out.get(), outSize, &got) == 1)
                Check(got > 0 && got <= outSize);
            Check(read.FreeBytes() > 0);
        }
    }
    return 0;
}

} // namespace turn_fuzz
