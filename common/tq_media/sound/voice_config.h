// The controller's voice configuration (VOICE_PROCESSOR_CONFIG, 20229):
// where the user's voice goes and which hot-word models listen for it.
//
// Record, in order (little-endian): u32 value A, u32 value B, u32 unused,
// the receiver's IPv4 address (4 bytes, network order) and u16 port (the
// next field follows it directly, unaligned), u32 model count, then per
// model u32 kind, u32 model id, u32 resource count, and per resource u32
// number, string file name, 16-byte MD5 digest of the file.
//
// At most 4 models and 4 resources per model are read; the rest of a
// longer list stays unread. Model configurations are reference counted: the
// configuration holds one reference on each and every hot-word model built
// from one holds another, so a model keeps its configuration after a new
// 20229 replaced the old one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CTQMSG;

constexpr int kMaxVoiceModels = 4;
constexpr int kMaxVoiceResources = 4;

enum VoiceModelKind : uint32_t {
    kVoiceModelHotword = 0,  // a spotting session listens
    kVoiceModelEnabled = 1,  // enabled without a session: never detects
    kVoiceModelDisabled = 2, // no session, does not keep the detector attached
};

struct CVoiceProcessorResource {
    uint32_t number = 0;
    std::string fileName; // as sent; checked as a bare name where it is used
    uint8_t md5[16] = {};
};

class CVoiceProcessorModelConfig {
public:
    CVoiceProcessorModelConfig() = default;
    CVoiceProcessorModelConfig(const CVoiceProcessorModelConfig&) = delete;
    CVoiceProcessorModelConfig& operator=(const CVoiceProcessorModelConfig&) = delete;

    void AddRef() { m_refs.fetch_add(1); }
    void Release()
    {
        if (m_refs.fetch_sub(1) == 1)
            delete this;
    }

    uint32_t kind = kVoiceModelDisabled;
    uint32_t modelId = 0;
    std::vector<CVoiceProcessorResource> resources; // at most 4

private:
    ~CVoiceProcessorModelConfig() = default;
    std::atomic<int> m_refs{1};
};

class CVoiceProcessorConfig {
public:
    CVoiceProcessorConfig() = default;
    ~CVoiceProcessorConfig();
    CVoiceProcessorConfig(const CVoiceProcessorConfig&) = delete;
    CVoiceProcessorConfig& operator=(const CVoiceProcessorConfig&) = delete;

    // Reads the record from the message's position; the previous models are
    // released first. false when the record ends early (the models read
    // whole until then are kept).
    bool Load(CTQMSG* msg);
    void ReleaseModels();

    int GetModelCount() const { return int(m_models.size()); }
    // No reference is added: AddRef to keep one.
    CVoiceProcessorModelConfig* GetModel(int index) const { return m_models[size_t(index)]; }

    uint32_t valueA = 100;
    uint32_t valueB = 100;
    uint8_t address[4] = {};
    uint16_t port = 0;

private:
    std::vector<CVoiceProcessorModelConfig*> m_models;
};
