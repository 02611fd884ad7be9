#include "tq_media/sound/voice_config.h"

#include <algorithm>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqstring.h"

namespace {

// File names are plain ASCII on the controller's side; anything else
// becomes an empty name, which no check or download accepts.
std::string Narrow(CTQString& text)
{
    if (text.GetLength() == 0 || !text.MakeAnsi())
        return std::string();
    return text.GetAnsi();
}

} // namespace

CVoiceProcessorConfig::~CVoiceProcessorConfig()
{
    ReleaseModels();
}

void CVoiceProcessorConfig::ReleaseModels()
{
    for (CVoiceProcessorModelConfig* m : m_models)
        m->Release();
    m_models.clear();
}

bool CVoiceProcessorConfig::Load(CTQMSG* msg)
{
    ReleaseModels();
    valueA = msg->GetU32();
    valueB = msg->GetU32();
    msg->GetU32();
    for (uint8_t& b : address)
        b = msg->GetU8();
    port = msg->GetU16();
    const uint32_t count = msg->GetU32();
    if (msg->GetError())
        return false;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, kMaxVoiceModels); ++i) {
        auto* model = new CVoiceProcessorModelConfig();
        model->kind = msg->GetU32();
        model->modelId = msg->GetU32();
        const uint32_t resources = msg->GetU32();
        for (uint32_t r = 0; r < std::min<uint32_t>(resources, kMaxVoiceResources) && !msg->GetError(); ++r) {
            CVoiceProcessorResource res;
            res.number = msg->GetU32();
            CTQString name;
            msg->GetString(name);
            res.fileName = Narrow(name);
            for (uint8_t& b : res.md5)
                b = msg->GetU8();
            model->resources.push_back(std::move(res));
        }
        if (msg->GetError()) {
            model->Release();
            return false;
        }
        m_models.push_back(model);
    }
    return true;
}
