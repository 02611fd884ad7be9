#include "kestrel_ts_opengl/dispatch_voice.h"

#include <memory>

#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_comm/tqmsg.h"
#include "tq_sound/rtsp_server.h"
#include "tq_util/tqtrace.h"

void HandleVoiceProcessorConfig(CDispatchTarget& wnd, CTQMSG* msg, int)
{
    auto config = std::make_unique<CVoiceProcessorConfig>();
    // A record cut short is refused whole: half a model list would end the
    // models it lost.
    if (!config->Load(msg)) {
        DebugTraceError("VOICE_PROCESSOR_CONFIG: the record ends early (%d bytes)\n", msg->GetLength());
        return;
    }
    wnd.SetPendingVoiceConfig(std::move(config));
}

void CMainWnd::SetPendingVoiceConfig(std::unique_ptr<CVoiceProcessorConfig> config)
{
    std::unique_ptr<CVoiceProcessorConfig> old;
    {
        CTQLock lock(&m_procLock);
        old = std::move(m_pendingVoiceConfig);
        m_pendingVoiceConfig = std::move(config);
    }
}

int CMainWnd::EnsureVoiceModels(const CVoiceProcessorConfig* config)
{
    if (config == nullptr)
        return 0;
    int result = 1;
    for (int i = 0; i < config->GetModelCount(); ++i) {
        for (const CVoiceProcessorResource& res : config->GetModel(i)->resources) {
            if (CheckCachedFile(res.fileName.c_str(), res.md5) == 1)
                continue;
            if (DownloadToCache(res.fileName.c_str()) != 1)
                result = 0;
        }
    }
    return result;
}

void CMainWnd::ApplyPendingVoiceConfig()
{
    // Taken out first: a 20229 arriving while the downloads pump the
    // session replaces the pending one, never the one being walked.
    std::unique_ptr<CVoiceProcessorConfig> config;
    {
        CTQLock lock(&m_procLock);
        config = std::move(m_pendingVoiceConfig);
    }
    if (!config)
        return;
    if (!EnsureVoiceModels(config.get()))
        DebugTraceError("Voice models: not every model file could be brought into the cache\n");
    if (CRTSPServer* server = GetStreamServer())
        server->SetVoiceConfig(config.get());
}
