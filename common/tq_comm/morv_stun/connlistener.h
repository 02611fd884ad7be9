// Progress of a connect attempt.
//
// The connect operations (login, relay set-up, the relay list fetch) hand
// their progress and error lines to a CConnectionListener; the launcher's
// pages show them. The listener is called on the connecting thread and hands
// the text to its UI itself.
#pragma once

// Why a connect attempt failed, as far as the code that gave up knows it:
// the launcher tells the user the cause in words.
enum ConnectFailure : int {
    CONNECT_FAILED_NONE = 0,
    CONNECT_FAILED_NO_NETWORK = 1, // the machine has no route off itself
    CONNECT_FAILED_RELAY = 2,      // no relay server answers
    CONNECT_FAILED_OFFLINE = 3,    // the relay service does not have the system active
    CONNECT_FAILED_NO_ANSWER = 4,  // the system (or its address) does not answer
    CONNECT_FAILED_REFUSED = 5,    // the system's address refused the connection
    CONNECT_FAILED_PASSWORD = 6,   // the system refused the login
    CONNECT_FAILED_STOPPED = 7,    // the attempt was told to stop
    CONNECT_FAILED_OTHER = 8,      // a fault of this program (no socket, a name it cannot send)
    CONNECT_FAILED_NO_RELAY = 9,   // no relay service is set up (servers.txt names none)
    CONNECT_FAILED_CLOSED = 10,    // a link that was made has closed
};

// The failure a refused, timed-out or unroutable TCP connect's errno means.
int ConnectFailureFromErrno(int err);

class CConnectionListener {
public:
    virtual ~CConnectionListener() = default;
    // One progress or error line (8-bit text). replace 1: the line replaces
    // the previous one (a growing row of dots).
    virtual void OnConnectProgress(const char* text, int replace) = 0;
};
