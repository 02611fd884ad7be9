// A request to the controller and the wait for its answer.
//
// A query is a listener with a sink id of its own: it stamps that id into
// the request's first word, the controller echoes it in the reply, and the
// session routes the reply back here. The first record routed to the query
// ends the wait; it is accepted only when its code is the request's code + 1
// (wrapping at 16 bits). Broadcast records do not end the wait.
//
// Threads: a query runs on the thread that calls it and receives through
// CTQServer::WaitForSink; that thread must be the only one receiving on the
// session while it waits. OnMessage is called on that same thread.
#pragma once

#include <cstdint>

#include "tq_comm/tqserver.h"

class CTQQuery : public CSocketSink {
public:
    // Takes a fresh sink id from the session (the program's session when
    // null). Not registered until it sends.
    explicit CTQQuery(CTQServer* session = nullptr);
    ~CTQQuery() override;

    CTQQuery(const CTQQuery&) = delete;
    CTQQuery& operator=(const CTQQuery&) = delete;

    // Default 30000 ms.
    void SetTimeout(int ms) { m_timeoutMs = ms; }

    // Sends the request and waits for its answer. true with *reply set to
    // the answer, which the query keeps (valid until it is destroyed or
    // queries again) and hands out rewound. false leaves *reply unchanged.
    // The request's first word is changed to the query's sink id.
    bool Query(CTQMSG** reply, CTQMSG* request);
    // false when there is no session, the link is down or the send fails.
    bool SendRequest(CTQMSG* request);
    // Waits for the answer to the request sent.
    bool WaitReply(CTQMSG** reply);
    // Something answered the request, the expected code or another.
    bool WasAnswered() const { return m_pReply != nullptr; }

    void OnMessage(CTQMSG* msg) override;

private:
    void DeleteReply();

    CTQServer* m_pSession;
    int m_timeoutMs = 30000;
    int m_ownsReply = 0;
    bool m_waiting = false;     // a request is out and nothing came back yet
    CTQMSG* m_pReply = nullptr; // owned copy
    uint16_t m_expectedCode = 0;
    bool m_sent = false;
};
