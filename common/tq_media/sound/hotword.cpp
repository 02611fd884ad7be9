#include "tq_media/sound/hotword.h"

#include <algorithm>
#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/sound/rtsp_server.h"

namespace {

constexpr uint32_t kActiveWatchdogMs = 300000;
constexpr uint32_t kSpeechEndMs = 500;     // silence that ends speech
constexpr uint32_t kNoSpeechMs = 2500;     // after the hot word, nobody spoke
constexpr uint32_t kLongSilenceMs = 30000; // term mode 1
constexpr uint32_t kActivityRepeatSamples = 32000;
constexpr int kEndRepeatAfter = 5; // silent blocks before the end is repeated
constexpr int kEndRepeats = 10;
// A kit session's input stream holds 10 s of audio; a block is never more.
constexpr int kMaxBlockSamples = 160000;

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Session jobs of every detector: a job outliving its detector never
// matches a model of the next one.
std::atomic<uint64_t> g_lastSessionJob{0};

void TraceNoSession(const CVoiceProcessorModelConfig& config, int resource)
{
    const auto& res = config.resources;
    DebugTraceError("ERROR: Could not initiate hotword session with file (%s)\n",
                    size_t(resource) < res.size() ? res[size_t(resource)].fileName.c_str() : "");
}

} // namespace

// ---- CHotwordSessionJob ---------------------------------------------------------

CHotwordSessionJob::CHotwordSessionJob(CVoiceProcessorModelConfig* config, int resource, HotwordSpotterFactory factory,
                                       uint64_t serial)
    : m_config(config), m_resource(resource), m_factory(std::move(factory)), m_serial(serial)
{
    m_config->AddRef();
}

CHotwordSessionJob::~CHotwordSessionJob()
{
    m_session.reset();
    m_config->Release();
}

void CHotwordSessionJob::Run()
{
    m_session = m_factory(*m_config, m_resource);
    if (!m_session)
        TraceNoSession(*m_config, m_resource);
}

// ---- CHotwordModel ------------------------------------------------------------

CHotwordModel::CHotwordModel(CVoiceProcessorModelConfig* config, HotwordSpotterFactory factory)
    : m_config(config), m_factory(std::move(factory))
{
    m_config->AddRef();
}

CHotwordModel::~CHotwordModel()
{
    m_session.reset();
    m_config->Release();
}

void CHotwordModel::InitSession()
{
    m_session.reset();
    m_awaitedJob = 0; // this one is newer
    if (m_config->kind == kVoiceModelEnabled || m_config->kind == kVoiceModelDisabled || !m_factory)
        return;
    m_session = m_factory(*m_config, m_selected);
    if (!m_session)
        TraceNoSession(*m_config, m_selected);
}

std::unique_ptr<CHotwordSessionJob> CHotwordModel::MakeSessionJob()
{
    if (m_config->kind == kVoiceModelEnabled || m_config->kind == kVoiceModelDisabled || !m_factory)
        return nullptr;
    m_awaitedJob = ++g_lastSessionJob;
    return std::make_unique<CHotwordSessionJob>(m_config, m_selected, m_factory, m_awaitedJob);
}

bool CHotwordModel::AdoptSession(CHotwordSessionJob& job)
{
    if (m_awaitedJob == 0 || job.GetSerial() != m_awaitedJob)
        return false;
    m_awaitedJob = 0;
    m_session = std::move(job.Session());
    return true;
}

int CHotwordModel::RunDetection(const int16_t* samples, int count)
{
    if (!m_session)
        return 0;
    HotwordSpot spot;
    if (!m_session->Run(samples, count, &spot)) {
        // A failed run: a fresh session for the next block.
        InitSession();
        return 6;
    }
    if (spot.spotted && m_config->kind == kVoiceModelHotword) {
        m_resultFlags |= 1;
        m_detectedLength = std::max(0, spot.lengthSamples);
    }
    if (m_resultFlags & 1) {
        m_resultFlags &= ~1u;
        return 1;
    }
    return 6;
}

bool CHotwordModel::SelectResource(uint32_t on, uint32_t index, bool* changed)
{
    *changed = false;
    const uint32_t wanted = on != 0 ? index : 0;
    // The controller's index is checked: a resource the model lacks would
    // name no file.
    if (wanted != 0 && wanted >= m_config->resources.size())
        return false;
    if (int(wanted) != m_selected) {
        m_selected = int(wanted);
        // The old resource's phrases are heard no more.
        m_session.reset();
        m_awaitedJob = 0;
        *changed = true;
    }
    return true;
}

HotwordModelSet MakeHotwordModels(const CVoiceProcessorConfig& config, const HotwordSpotterFactory& factory,
                                  const std::atomic<bool>* stop)
{
    HotwordModelSet set;
    const int count = std::min(config.GetModelCount(), kMaxVoiceModels);
    for (int i = 0; i < count && (stop == nullptr || !stop->load()); ++i) {
        set.models[i] = std::make_unique<CHotwordModel>(config.GetModel(i), factory);
        set.models[i]->InitSession();
        set.count = i + 1;
    }
    return set;
}

// ---- CHotwordDetector -----------------------------------------------------------

CHotwordDetector::CHotwordDetector(CRTSPServer* server, HotwordSettings settings)
    : CRTSPClient(server, kHotwordClientId, nullptr, nullptr, kStreamClientAudioVAD, nullptr),
      m_settings(std::move(settings))
{
    if (m_settings.makeVoiceDetector)
        m_vad = m_settings.makeVoiceDetector();
    BindLocal(0);
}

CHotwordDetector::~CHotwordDetector() = default;

void CHotwordDetector::SetPeer(const uint8_t address[4], uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_peer = RelayPathPair{};
    m_peer.target.family = platform::kFamilyIPv4;
    m_peer.target.port = platform::HostToNet16(port);
    std::memcpy(m_peer.target.addr, address, 4);
    m_peer.via = m_peer.target; // straight, not relayed
}

void CHotwordDetector::LoadModels(const CVoiceProcessorConfig& config)
{
    // Sessions load their acoustic model: made before the lock is taken, so
    // blocks keep flowing meanwhile.
    InstallModels(MakeHotwordModels(config, m_settings.makeSpotter));
}

void CHotwordDetector::InstallModels(HotwordModelSet models)
{
    std::deque<std::unique_ptr<CHotwordSessionJob>> stale;
    std::lock_guard<std::mutex> lock(m_lock);
    for (int i = 0; i < kMaxVoiceModels; ++i)
        std::swap(m_models[i], models.models[i]);
    m_modelCount = models.count;
    stale.swap(m_sessionJobs);
    // An active model that is gone ends its activation at the next block.
}

std::unique_ptr<CHotwordSessionJob> CHotwordDetector::TakeSessionJob()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sessionJobs.empty())
        return nullptr;
    std::unique_ptr<CHotwordSessionJob> job = std::move(m_sessionJobs.front());
    m_sessionJobs.pop_front();
    return job;
}

void CHotwordDetector::InstallSession(std::unique_ptr<CHotwordSessionJob> job)
{
    if (!job)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    for (int i = 0; i < m_modelCount; ++i)
        if (m_models[i]->AdoptSession(*job))
            return;
    // A stale session is released once the lock is let go (the job was
    // made before it).
}

bool CHotwordDetector::AnyModelEnabled()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (int i = 0; i < m_modelCount; ++i)
        if (m_models[i]->GetKind() != kVoiceModelDisabled)
            return true;
    return false;
}

CHotwordModel* CHotwordDetector::FindModel(uint32_t modelId)
{
    for (int i = 0; i < m_modelCount; ++i)
        if (m_models[i]->GetModelId() == modelId)
            return m_models[i].get();
    return nullptr;
}

uint32_t CHotwordDetector::Now() const
{
    return m_settings.clock ? m_settings.clock() : TQGetTickCount();
}

int CHotwordDetector::RunModels(const int16_t* samples, int count, uint32_t now)
{
    for (int i = 0; i < m_modelCount; ++i) {
        if (m_models[i]->RunDetection(samples, count) == 1) {
            m_activeModel = m_models[i]->GetModelId();
            m_activeTime = now;
            return 1;
        }
    }
    return 6;
}

int CHotwordDetector::DetectVoice(const int16_t* samples, int count, uint32_t now)
{
    const int voice = m_vad->Detect(samples, count) ? 1 : 0;
    if (voice)
        m_lastVoice = now;
    return voice;
}

int CHotwordDetector::SendPacket(uint32_t modelId, uint32_t kind, uint32_t start, uint32_t end, const int16_t* samples,
                                 int count)
{
    uint8_t packet[kVoicePacketHeaderBytes + kMaxRawPCMSamples * 2];
    count = std::clamp(count, 0, kMaxRawPCMSamples);
    PutLE32(packet, modelId);
    PutLE32(packet + 4, kind);
    PutLE32(packet + 8, start);
    PutLE32(packet + 12, end);
    if (count > 0)
        std::memcpy(packet + kVoicePacketHeaderBytes, samples, size_t(count) * 2);
    return SendRaw(packet, kVoicePacketHeaderBytes + count * 2);
}

void CHotwordDetector::EndRecording()
{
    SendPacket(m_activeModel, kVoiceEnd, 0, 0);
    m_endModel = m_activeModel;
    m_state = VOICE_RECOG_STATE_LISTENING;
    m_endRepeat = 0;
    m_endBudget = kEndRepeats;
}

void CHotwordDetector::OnTrigger()
{
    CHotwordModel* model = FindModel(m_activeModel);
    int frames = model != nullptr ? model->GetDetectedLength() / kVoiceRingFrameSamples : 0;
    // A phrase longer than the ring holds (with its pre-roll) is replayed
    // from the oldest frame: counting further back would wrap into frames
    // newer than the hot word.
    frames = std::min(frames, kVoiceRingFrames - kVoicePreRollFrames);
    m_replayStart = (m_write - frames + kVoiceRingFrames) % kVoiceRingFrames;
    DebugTrace("---- HOTWORD DETECTED ---- start = %d cur = %d\n", m_replayStart, m_write);
    m_termMode = 0;
    SendPacket(m_activeModel, kVoiceTrigger, kVoiceTriggerStart,
               kVoiceTriggerStart + uint32_t(frames) * kVoiceRingFrameSamples);
    const int replay = frames + kVoicePreRollFrames;
    for (int k = 0; k < replay; ++k) {
        const int index = (m_write - replay + k + 2 * kVoiceRingFrames) % kVoiceRingFrames;
        if (SendPacket(m_activeModel, kVoiceAudio, 0, 0, m_ring[index], kVoiceRingFrameSamples))
            ++m_audioSent;
    }
    m_state = VOICE_RECOG_STATE_RECORDING_1;
}

int CHotwordDetector::OnMicAudio(const int16_t* samples, int count, int, int)
{
    if (count != kVoiceRingFrameSamples)
        DebugTraceError("ERROR: Wrong Frame Size (%d)\n", count);
    if (samples == nullptr || count <= 0 || count > kMaxBlockSamples)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t now = Now();
    int voice = -1; // -1: the voice detector did not run for this block
    int models = 0; // 0: the models did not run

    // 1. Detection.
    if (m_activeModel != kNoActiveModel) {
        CHotwordModel* active = FindModel(m_activeModel);
        if (now - m_activeTime > kActiveWatchdogMs) {
            DebugTraceError("WARN: Active Processor watchdog\n");
            m_activeModel = kNoActiveModel;
        } else if (active == nullptr) {
            m_activeModel = kNoActiveModel;
        } else if ((active->GetKind() == kVoiceModelHotword || active->GetKind() == kVoiceModelDisabled) &&
                   m_termMode == 0 && m_vad) {
            voice = DetectVoice(samples, count, now);
        }
    }
    if (m_activeModel == kNoActiveModel) {
        models = RunModels(samples, count, now);
        if (models == 1)
            m_lastVoice = now;
    }
    if (m_state >= VOICE_RECOG_STATE_RECORDING_1 && m_state <= 8 && voice < 0 && m_vad)
        voice = DetectVoice(samples, count, now);

    // 2. The ring: the last 2 s.
    if (count <= kVoiceRingFrameSamples) {
        std::memcpy(m_ring[m_write], samples, size_t(count) * 2);
        std::fill(m_ring[m_write] + count, m_ring[m_write] + kVoiceRingFrameSamples, int16_t(0));
        m_write = (m_write + 1) % kVoiceRingFrames;
    }

    // 3. Activity: the controller learns that the models listen.
    if (kHotwordCreateFlags & 4) {
        m_activitySamples += uint32_t(count);
        if (models != 0) {
            if (m_activitySamples >= kActivityRepeatSamples || !m_activitySent) {
                SendPacket(0, kVoiceActivity, 0, 0);
                m_activitySamples = 0;
                m_activitySent = true;
            }
        } else if (m_activitySent) {
            SendPacket(0, kVoiceActivityEnded, 0, 0);
            m_activitySent = false;
        }
    }

    // 4. The state step.
    switch (m_state) {
    case VOICE_RECOG_STATE_IDLE:
        m_state = VOICE_RECOG_STATE_LISTENING;
        break;
    case VOICE_RECOG_STATE_LISTENING:
        if (models == 1) {
            OnTrigger();
        } else if (voice != 1 && m_endBudget != 0) {
            // The end is repeated for a controller that missed it.
            if (++m_endRepeat > kEndRepeatAfter) {
                m_endRepeat = kEndRepeatAfter;
                SendPacket(m_endModel, kVoiceEnd, 0, 0);
                --m_endBudget;
                m_activeModel = kNoActiveModel;
            }
        }
        break;
    case VOICE_RECOG_STATE_RECORDING_1:
    case VOICE_RECOG_STATE_RECORDING_2: {
        uint32_t limit = kSpeechEndMs;
        if (m_state == VOICE_RECOG_STATE_RECORDING_1) {
            if (voice == 1) {
                m_state = VOICE_RECOG_STATE_RECORDING_2;
                DebugTrace("MOVING to RECOG_STATE_RECORDING_2\n");
            } else {
                limit = kNoSpeechMs;
            }
        }
        if (m_termMode == 1)
            limit = kLongSilenceMs;
        if (voice != 1 && now - m_lastVoice > limit) {
            DebugTrace("---- VOICE INACTIVE ----\n");
            EndRecording();
            return 0;
        }
        break;
    }
    case VOICE_RECOG_STATE_MANUAL_1:
        if (voice != 0) {
            m_silentBlocks = 0;
        } else if (++m_silentBlocks >= 2 || m_termMode != 0) {
            SendPacket(m_activeModel, kVoiceManualStart, 0, 0);
            if (m_termMode == 1)
                m_state = VOICE_RECOG_STATE_RECORDING_2;
            else if (m_manualMax == 0)
                m_state = VOICE_RECOG_STATE_RECORDING_1;
            else
                m_state = VOICE_RECOG_STATE_MANUAL_2;
            m_lastVoice = now;
        }
        break;
    case VOICE_RECOG_STATE_MANUAL_2:
    case VOICE_RECOG_STATE_MANUAL_3:
    case 8:
    case VOICE_RECOG_STATE_MANUAL_END:
        if (m_manual) {
            if (m_state == VOICE_RECOG_STATE_MANUAL_2) {
                if (voice == 1) {
                    m_state = VOICE_RECOG_STATE_MANUAL_3;
                } else if (now - m_manualStart > m_manualMax) {
                    m_state = VOICE_RECOG_STATE_MANUAL_END;
                    DebugTrace("VOICE NOT ACTIVE, ACTIVITY TIMEOUT\n");
                }
            } else if (m_state == VOICE_RECOG_STATE_MANUAL_3 && voice != 1 && now - m_lastVoice > kSpeechEndMs) {
                m_state = VOICE_RECOG_STATE_MANUAL_END;
                DebugTrace("VOICE WAS ACTIVE, ACTIVITY TIMEOUT\n");
            }
        }
        if (now - m_manualStart > m_manualMax || m_state == VOICE_RECOG_STATE_MANUAL_END) {
            EndRecording();
            m_activeModel = kNoActiveModel;
            bool enabled = false;
            for (int i = 0; i < m_modelCount; ++i)
                enabled = enabled || m_models[i]->GetKind() != kVoiceModelDisabled;
            if (!enabled && m_server != nullptr)
                m_server->RemoveClient(this);
            return 0;
        }
        break;
    default:
        break;
    }

    // 5. Live audio while recording.
    if (m_state == VOICE_RECOG_STATE_RECORDING_1 || m_state == VOICE_RECOG_STATE_RECORDING_2 ||
        m_state == VOICE_RECOG_STATE_MANUAL_2 || m_state == VOICE_RECOG_STATE_MANUAL_3) {
        if (!SendPacket(m_activeModel, kVoiceAudio, 0, 0, samples, count))
            return 2;
        ++m_audioSent;
        return 1;
    }
    return 0;
}

void CHotwordDetector::OnSubMessage(CTQMSG* msg)
{
    const uint32_t command = msg->GetU32();
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    if (command == kVoiceControlManual || command == kVoiceControlModelSwitch) {
        a = msg->GetU32();
        b = msg->GetU32();
        c = msg->GetU32();
    } else if (command == kVoiceControlTermMode) {
        a = msg->GetU32();
    }
    if (msg->GetError())
        return;
    bool attach = false;
    std::unique_ptr<CHotwordSessionJob> stale; // released after the lock
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const uint32_t now = Now();
        switch (command) {
        case kVoiceControlManual: {
            m_manual = a != 0;
            m_manualMax = b;
            if (FindModel(c) != nullptr) {
                m_activeModel = c;
                m_activeTime = now;
            }
            attach = true;
            for (int i = 0; i < m_modelCount; ++i)
                attach = attach && m_models[i]->GetKind() == kVoiceModelDisabled;
            m_manualStart = now;
            m_state = VOICE_RECOG_STATE_MANUAL_1;
            m_silentBlocks = 0;
            break;
        }
        case kVoiceControlStop:
            m_state = VOICE_RECOG_STATE_MANUAL_END;
            break;
        case kVoiceControlTermMode:
            m_termMode = a;
            break;
        case kVoiceControlModelSwitch: {
            CHotwordModel* model = FindModel(c);
            bool changed = false;
            if (model != nullptr && !model->SelectResource(a, b, &changed))
                DebugTraceError("VOICE_CONTROL: model %u has no resource %u\n", c, b);
            // The new session is set up where the wait harms nothing: the
            // records after this one, and the blocks, go on meanwhile. A
            // session still wanted for an older switch of the model is not.
            if (changed) {
                if (std::unique_ptr<CHotwordSessionJob> job = model->MakeSessionJob()) {
                    for (auto it = m_sessionJobs.begin(); it != m_sessionJobs.end(); ++it) {
                        if ((*it)->GetModelId() == c) {
                            stale = std::move(*it);
                            m_sessionJobs.erase(it);
                            break;
                        }
                    }
                    m_sessionJobs.push_back(std::move(job));
                }
            }
            m_activeModel = a != 0 && model != nullptr ? c : kNoActiveModel;
            m_activeTime = now;
            break;
        }
        default:
            break;
        }
    }
    if (attach && m_server != nullptr)
        m_server->AddClient(this);
}

int CHotwordDetector::GetState()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

uint32_t CHotwordDetector::GetActiveModel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_activeModel;
}

uint32_t CHotwordDetector::GetAudioPacketsSent()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_audioSent;
}

int CHotwordDetector::GetSessionResource(uint32_t modelId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CHotwordModel* model = FindModel(modelId);
    return model != nullptr && model->HasSession() ? model->GetSelectedResource() : -1;
}

// ---- the stream server's voice configuration -------------------------------------

void CRTSPServer::SetVoiceConfig(const CVoiceProcessorConfig* config, HotwordModelSet* models)
{
    std::lock_guard<std::mutex> voice(m_voiceLock);
    if (config == nullptr || config->GetModelCount() == 0) {
        CRTSPClient* gone = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(m_clientLock);
            std::swap(gone, m_hotword);
        }
        if (gone != nullptr) {
            RemoveClient(gone);
            gone->Close();
            delete gone;
        }
        return;
    }
    auto* detector = MakeHotwordDetectorLocked();
    detector->SetPeer(config->address, config->port);
    if (models != nullptr)
        detector->InstallModels(std::move(*models));
    else
        detector->LoadModels(*config);
    if (detector->AnyModelEnabled())
        AddClient(detector);
    else
        RemoveClient(detector);
}

std::unique_ptr<CHotwordSessionJob> CRTSPServer::TakeHotwordSessionJob()
{
    std::lock_guard<std::mutex> voice(m_voiceLock);
    return m_hotword != nullptr ? static_cast<CHotwordDetector*>(m_hotword)->TakeSessionJob() : nullptr;
}

void CRTSPServer::InstallHotwordSession(std::unique_ptr<CHotwordSessionJob> job)
{
    std::lock_guard<std::mutex> voice(m_voiceLock);
    if (m_hotword != nullptr)
        static_cast<CHotwordDetector*>(m_hotword)->InstallSession(std::move(job));
}

HotwordSpotterFactory CRTSPServer::GetHotwordSpotterFactory()
{
    std::lock_guard<std::mutex> voice(m_voiceLock);
    return MakeHotwordDetectorLocked()->GetSpotterFactory();
}

CHotwordDetector* CRTSPServer::MakeHotwordDetectorLocked()
{
    if (m_hotword == nullptr) {
        std::unique_ptr<CHotwordDetector> made =
            m_hooks.makeHotwordDetector ? m_hooks.makeHotwordDetector(*this)
                                        : std::make_unique<CHotwordDetector>(this, DefaultHotwordSettings());
        std::lock_guard<std::recursive_mutex> guard(m_clientLock);
        m_hotword = made.release();
    }
    return static_cast<CHotwordDetector*>(m_hotword);
}
