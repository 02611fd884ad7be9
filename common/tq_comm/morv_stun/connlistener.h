// Progress of a connect attempt.
//
// The connect operations (login, relay set-up, the relay list fetch) hand
// their progress and error lines to a CConnectionListener; the launcher's
// pages show them. The listener is called on the connecting thread and hands
// the text to its UI itself.
#pragma once

class CConnectionListener {
public:
    virtual ~CConnectionListener() = default;
    // One progress or error line (8-bit text). replace 1: the line replaces
    // the previous one (a growing row of dots).
    virtual void OnConnectProgress(const char* text, int replace) = 0;
};
