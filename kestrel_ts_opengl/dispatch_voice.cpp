#include "kestrel_ts_opengl/dispatch_voice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/sound/hotword.h"
#include "tq_media/sound/rtsp_server.h"

// One configuration's models, or the session one model switch wants, being
// made on the "Voice Models" thread. The thread uses nothing but this: it
// may outlive the window.
struct CVoiceModelLoad {
    std::unique_ptr<CVoiceProcessorConfig> config;
    std::unique_ptr<CHotwordSessionJob> session; // instead of a configuration
    HotwordSpotterFactory factory;
    std::atomic<bool> stop{false}; // no further model is made
    std::mutex lock;
    // Guarded by lock.
    HotwordModelSet models;
    bool done = false;
    bool abandoned = false;     // the models are not handed over
    std::function<void()> wake; // the worker; cleared at the end
};

namespace {

void MakeModels(CVoiceModelLoad& load)
{
    HotwordModelSet models;
    if (!load.session)
        models = MakeHotwordModels(*load.config, load.factory, &load.stop);
    else if (!load.stop)
        load.session->Run();
    std::lock_guard<std::mutex> lock(load.lock);
    load.models = std::move(models);
    load.done = true;
    if (load.wake)
        load.wake();
}

uint32_t VoiceModelsProc(void* param)
{
    ThreadStartHook();
    std::unique_ptr<std::shared_ptr<CVoiceModelLoad>> load(static_cast<std::shared_ptr<CVoiceModelLoad>*>(param));
    MakeModels(**load);
    return 0;
}

} // namespace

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
            // A worker told to stop asks for nothing more: the download in
            // hand has ended on the stop, and so would each one after it.
            if ((GetRunFlags() & RUN_WORKER) == 0)
                return 0;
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
    std::shared_ptr<CVoiceModelLoad> load;
    {
        std::lock_guard<std::mutex> guard(m_voiceLoadLock);
        load = m_voiceLoad;
    }
    if (load) {
        // A configuration that came later waits behind the one whose models
        // are being made: the controller sees each set up in turn.
        bool wanted = false;
        {
            std::lock_guard<std::mutex> lock(load->lock);
            if (!load->done)
                return;
            wanted = !load->abandoned;
        }
        // It ends right after its models.
        m_voiceLoader.WaitForExit(kThreadStopMaxMs);
        {
            std::lock_guard<std::mutex> guard(m_voiceLoadLock);
            m_voiceLoad.reset();
        }
        if (CRTSPServer* server = GetStreamServer(); server != nullptr && wanted) {
            if (load->session)
                server->InstallHotwordSession(std::move(load->session));
            else
                server->SetVoiceConfig(load->config.get(), &load->models);
        }
    }

    // Taken out first: a 20229 arriving while the downloads pump the
    // session replaces the pending one, never the one being walked.
    std::unique_ptr<CVoiceProcessorConfig> config;
    {
        CTQLock lock(&m_procLock);
        config = std::move(m_pendingVoiceConfig);
    }
    CRTSPServer* server = nullptr;
    if (!config) {
        // A session a model switch wants: the switch came after the models
        // it names were handed over (a configuration's models replace
        // them, and what was wanted for them, on the way).
        server = GetStreamServer();
        std::unique_ptr<CHotwordSessionJob> job = server != nullptr ? server->TakeHotwordSessionJob() : nullptr;
        if (!job)
            return;
        load = std::make_shared<CVoiceModelLoad>();
        load->session = std::move(job);
    } else {
        if (!EnsureVoiceModels(config.get()))
            DebugTraceError("Voice models: not every model file could be brought into the cache\n");
        // Stopped during the downloads: nothing is set up for a worker that
        // ends.
        if ((GetRunFlags() & RUN_WORKER) == 0)
            return;
        server = GetStreamServer();
        if (server == nullptr)
            return;
        if (config->GetModelCount() == 0) {
            server->SetVoiceConfig(config.get());
            return;
        }
        load = std::make_shared<CVoiceModelLoad>();
        load->factory = server->GetHotwordSpotterFactory();
        load->config = std::move(config);
    }
    load->wake = [this] { WakeWorker(); };
    {
        std::lock_guard<std::mutex> guard(m_voiceLoadLock);
        m_voiceLoad = load;
    }
    auto* param = new std::shared_ptr<CVoiceModelLoad>(load);
    m_voiceLoader.Start(VoiceModelsProc, param, 0, "Voice Models");
    // A thread that has ended has made them; one that never ran has not.
    if (!m_voiceLoader.IsRunning()) {
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(load->lock);
            done = load->done;
        }
        if (done)
            return;
        // No thread: the models are made here, as they must be.
        delete param;
        MakeModels(*load);
    }
}

bool CMainWnd::IsVoiceLoadPending()
{
    std::lock_guard<std::mutex> guard(m_voiceLoadLock);
    return m_voiceLoad != nullptr;
}

void CMainWnd::AbandonVoiceLoad(bool stop)
{
    std::shared_ptr<CVoiceModelLoad> load;
    {
        std::lock_guard<std::mutex> guard(m_voiceLoadLock);
        load = m_voiceLoad;
    }
    if (!load)
        return;
    load->stop = true;
    std::lock_guard<std::mutex> lock(load->lock);
    load->abandoned = true;
    if (stop)
        load->wake = nullptr;
}
