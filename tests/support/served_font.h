// A controller that serves a TrueType file when the viewer asks for its
// font: the file's bytes, the byte sum the font record names, and the hook
// that answers each request in chunks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_codes.h"
#include "support/test_controller.h"

namespace kestrel_test {

struct ServedFont {
    std::vector<uint8_t> bytes; // empty when the file could not be read
    uint32_t sum = 0;
};

inline ServedFont ReadServedFont(const std::string& path)
{
    ServedFont font;
    std::ifstream in(path, std::ios::binary);
    font.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    for (uint8_t b : font.bytes)
        font.sum += b;
    return font;
}

// Answers every font request with the whole file, 100,000 bytes a chunk,
// to the sink the request came from (the hook keeps its own copy).
inline void ServeFontOnRequest(CTestController& controller, std::vector<uint8_t> bytes)
{
    controller.SetRecordHook([&controller, bytes = std::move(bytes)](const WireRecord& rec) {
        if (rec.code != kestrel_e2e::codes::kMsgFontRequest)
            return;
        const size_t step = 100000;
        for (size_t at = 0; at < bytes.size(); at += step) {
            const size_t n = std::min(step, bytes.size() - at);
            RecordWriter chunk;
            chunk.U32(uint32_t(bytes.size())).U32(uint32_t(n)).Bytes(bytes.data() + at, n);
            controller.SendRecord(rec.sinkId, kestrel_e2e::codes::kMsgFileChunk, chunk.Data());
        }
    });
}

} // namespace kestrel_test
