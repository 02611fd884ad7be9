// The controller's audio stream (RTSP_AUDIO_COMMAND 20158, its relayed form
// 21225, and the peer address of 20300 sub-code 3): one receiver per
// window, made at the first command, played through the audio player.
//
// Threads: the handlers run on the thread that dispatches controller
// messages; the window resets its receiver on the worker when the
// connection changes and closes it on the main thread as it goes.
#pragma once

#include <memory>
#include <mutex>

class CDispatchTarget;
class CRTSPAudio;
class CSurfRoot;
class CTQMSG;

// The window's receiver, kept by the window. Its lock guards only the
// pointer: the receiver works with it released, held by the caller.
class CControllerAudio {
public:
    // owner: where the receiver sends its reports and volume (the window).
    explicit CControllerAudio(CSurfRoot* owner) : m_owner(owner) {}
    CControllerAudio(const CControllerAudio&) = delete;
    CControllerAudio& operator=(const CControllerAudio&) = delete;

    // The receiver, made on first need (and again after Close).
    std::shared_ptr<CRTSPAudio> Get();
    // The receiver, or null while none is made.
    std::shared_ptr<CRTSPAudio> Existing();
    // The connection changed: the stream stops and is forgotten.
    void Reset();
    // Ends the receiver; once it returns its thread is gone.
    void Close();

private:
    CSurfRoot* m_owner;
    std::mutex m_lock; // guards m_audio
    std::shared_ptr<CRTSPAudio> m_audio;
};

// 20158 and 21225.
void HandleControllerAudioCommand(CDispatchTarget& wnd, CTQMSG* msg, int items);
// 20300 sub-code 3: the peer's address pair follows the sub-code.
void HandleControllerAudioPeer(CDispatchTarget& wnd, CTQMSG* msg);
