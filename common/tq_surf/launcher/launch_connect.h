// Connecting from the launcher, and the connect dialog of a command-line
// start.
//
// CLaunchConnectJob runs one connect attempt of the session on a thread of
// its own. The thread never touches a surf: it keeps the progress lines
// the session reports and the outcome, and the main thread takes them
// (TakeProgress, GetResult) from a timer of the surf that started it. A
// wake callback, when given, ends the main loop's wait after each change.
// The session must outlive the job; Stop (and the destructor) end a
// connect in progress and wait for the thread, bounded.
//
// CConnectDlg ("Connecting to System") connects to the system a quoted
// -systemid= start named, on the thread "CreateConnection", and shows the
// session's progress and error texts as a log of the last 32 lines under a
// turning spinner. On success the root starts its worker, whose link-up
// report removes the launcher (and the dialog with it); a failure stops the
// spinner and ends the log with its cause in words, in the failure colour,
// and the dialog stays so.
//
// Threads: main thread, except the job's thread and the session's
// callbacks into the job.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tq_comm/morv_stun/connlistener.h"
#include "tq_core/os/tqthread.h"
#include "tq_surf/launcher/launcher_dialog.h"

class CSurfRect;
class CSurfText;
class CSurfWaitGraphic2;
class CTQServer;

// How long a connect job's Stop waits for its thread: a relay attempt
// takes up to 5 s to stop, a login under way ends when its link is cut.
constexpr uint32_t kConnectJobStopMs = 7000;

// The launcher's colours for a connection (0x00BBGGRR): white text on a
// dark blue while it connects and on a dark red once it failed, each
// readable at a glance and neither mistaken for the other; the failure text
// on the dialog's grey is a light red.
constexpr uint32_t kConnectingColour = 0x6E3A14;
constexpr uint32_t kFailedColour = 0x1E1EA8;
constexpr uint32_t kFailedTextColour = 0x7878FF;

// A ConnectFailure in words for the user.
const char16_t* ConnectFailureText(int failure);

// The cause of a relay connection when servers.txt names no relay server.
constexpr char16_t kNoRelayServiceText[] = u"No relay service set up: add one to servers.txt";

struct ConnectProgressLine {
    std::string text;
    int replace = 0; // 1: the text replaces the line written last
};

class CLaunchConnectJob {
public:
    enum Result { kRunning = -1, kFailed = 0, kConnected = 1 };

    CLaunchConnectJob();
    ~CLaunchConnectJob();
    CLaunchConnectJob(const CLaunchConnectJob&) = delete;
    CLaunchConnectJob& operator=(const CLaunchConnectJob&) = delete;

    // Starts `connect` (true: connected and logged in) on a thread of that
    // name. The listener it gets keeps the progress lines. false when a
    // thread of this job still runs or none could be started.
    bool Start(const char* threadName, CTQServer* session, std::function<bool(CConnectionListener*)> connect,
               std::function<void()> wake);
    // Ends a connect in progress (the session's StopConnecting) and waits
    // up to kConnectJobStopMs. false when the thread still runs.
    bool Stop();
    bool IsRunning();

    // The lines reported since the last call, oldest first.
    std::vector<ConnectProgressLine> TakeProgress();
    // kRunning until the attempt ends (also before any start).
    int GetResult() const;
    // Why a failed attempt failed (a ConnectFailure), once GetResult says
    // kFailed.
    int GetFailure() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    CTQThread m_thread;
    CTQServer* m_session = nullptr;
};

class CConnectDlg : public CLauncherDialog {
public:
    static constexpr int kLines = 32;
    static constexpr int kLineHeight = 16;
    // The main thread looks at the connection this often while it runs.
    static constexpr uint32_t kPollMs = 50;

    // Starts "CreateConnection" at once (nothing without a session or
    // without a command-line login in it).
    CConnectDlg(CSurf* parent, CTQServer* session);
    // Waits (bounded) for the thread.
    ~CConnectDlg() override;

    // The log: a line with flags bit 0 replaces the newest line in place;
    // any other becomes the new bottom line and the older ones move up.
    void AddLine(const std::u16string& text, int flags);
    void LayoutContent(const CTQRect& rect, int layout) override;
    int OnChildCommand(CSurf* child) override;
    // Takes the connection's progress and outcome (main thread).
    void OnTimer() override;

    // The line at ring position `age` back from the newest (0: newest).
    std::u16string GetLine(int age) const;
    int GetRingIndex() const { return m_ring; }
    CSurfText* GetLineSurf(int index) const { return m_lines[index]; }
    CSurfWaitGraphic2* GetSpinner() const { return m_spinner; }
    CLauncherSurf* GetLogArea() const { return m_log; }
    int GetResult() const { return m_job.GetResult(); }
    // The connection failed and its cause ends the log.
    bool HasFailed() const { return m_failed; }

private:
    CSurfWaitGraphic2* m_spinner;
    CSurfRect* m_separators[2];
    CLauncherSurf* m_log;
    CSurfText* m_lines[kLines];
    int m_ring = 0;
    bool m_done = false;
    bool m_failed = false;
    CLaunchConnectJob m_job;
};
