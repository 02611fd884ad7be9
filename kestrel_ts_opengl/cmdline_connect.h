// Connecting a start with the quoted -systemid= options.
//
// Such a start hands the system name and the login data to the session
// (SetLoginInfo with the auto-start flag) and leaves the connect to the
// launcher's connect dialog. Until that dialog exists, this object stands
// in for its connection thread: "CreateConnection" runs
// CTQServer::ConnectByName, traces each progress line (the dialog would
// show them), and on success has the main thread start the worker, which
// then reports the link up and sends the hello. A failed connect leaves
// the window as it is, as the dialog would.
//
// Threads: Start and Stop on the main thread; OnConnectProgress on the
// connecting threads.
#pragma once

#include <mutex>

#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_comm/morv_stun/connlistener.h"
#include "tq_os/tqthread.h"

class CTQServer;

// How long Stop waits for the connection thread: its relay attempt takes
// up to 5 s to stop, a login that is under way gives up when its link is
// cut.
constexpr uint32_t kCommandLineConnectStopMs = 7000;

class CCommandLineConnect : public CConnectionListener {
public:
    CCommandLineConnect(CTQServer* session, CMainWnd* root);
    // Stops the thread (bounded).
    ~CCommandLineConnect() override;
    CCommandLineConnect(const CCommandLineConnect&) = delete;
    CCommandLineConnect& operator=(const CCommandLineConnect&) = delete;

    void Start();
    // Ends a connect in progress and waits for the thread. false when it
    // still runs: the session and the root must then be left alone.
    bool Stop();

    void OnConnectProgress(const char* text, int replace) override;

private:
    // Starts the worker on the main thread: the close path stops it there.
    class StartWorkerProc : public CMainThreadProc {
    public:
        explicit StartWorkerProc(CMainWnd* root) : m_root(root) {}
        void Run() override { m_root->StartWorker(); }

    private:
        CMainWnd* m_root;
    };

    static uint32_t ThreadProc(void* param);
    void Connect();

    CTQServer* m_session;
    CMainWnd* m_root;
    StartWorkerProc m_startWorker;
    CTQThread m_thread;
    std::mutex m_lock; // guards m_stopping against posting the worker's start
    bool m_stopping = false;
};
