// Fuzz entry for the voice configuration reader (voice_config.h), shared by
// the libFuzzer program (voice_config_fuzz.cpp) and the corpus replay test.
//
// Input: the data of a 20229 record.
//
// What must hold: the reader never leaves the record, keeps at most 4
// models of at most 4 resources each, and a second load over the same
// configuration releases the first models (the sanitizers see a leak or a
// double release otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tq_core/msg/tqmsg.h"
#include "tq_media/sound/voice_config.h"

namespace voice_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void Config(const uint8_t* data, size_t size)
{
    if (size > size_t(kTQMsgMaxDataLength))
        return;
    std::vector<uint8_t> record(kTQMsgHeaderBytes + size);
    const int32_t length = int32_t(size);
    std::memcpy(record.data() + 4, &length, 4);
    if (size > 0)
        std::memcpy(record.data() + kTQMsgHeaderBytes, data, size);
    CVoiceProcessorConfig config;
    for (int pass = 0; pass < 2; ++pass) {
        CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
        config.Load(&msg);
        Check(msg.GetPosition() <= msg.GetLength());
        Check(config.GetModelCount() <= kMaxVoiceModels);
        for (int i = 0; i < config.GetModelCount(); ++i) {
            const CVoiceProcessorModelConfig* m = config.GetModel(i);
            Check(m->resources.size() <= size_t(kMaxVoiceResources));
            for (const CVoiceProcessorResource& r : m->resources)
                Check(r.fileName.size() <= size_t(msg.GetLength()));
        }
    }
}

} // namespace voice_fuzz
