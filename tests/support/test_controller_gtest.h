// GoogleTest helpers around the test controller: a session fixture on a
// private servers.txt, a listener that records what it is given, a progress
// recorder and a bounded pump loop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tq_comm/morv_stun/connlistener.h"
#include "tq_comm/tqserver.h"

namespace kestrel_test {

// A listener that keeps a copy of every record and link change it sees.
class RecordingSink : public CSocketSink {
public:
    struct Seen {
        uint16_t sinkId;
        uint16_t code;
        std::vector<uint8_t> data;
    };

    RecordingSink(CTQServer* session, uint16_t sinkId, bool registerNow = true)
        : CSocketSink(sinkId), m_session(session)
    {
        if (registerNow)
            m_session->AddListener(this);
    }
    ~RecordingSink() override { m_session->RemoveListener(this); }

    void OnMessage(CTQMSG* msg) override
    {
        Seen s{msg->GetFirstWord(), msg->GetCode(), {}};
        if (msg->GetLength() > 0)
            s.data.assign(msg->GetData(), msg->GetData() + msg->GetLength());
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.push_back(std::move(s));
        if (m_onMessage)
            m_onMessage(msg);
    }
    void OnConnectionState(int connected) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_states.push_back(connected);
    }

    std::vector<uint16_t> Codes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<uint16_t> codes;
        for (const Seen& s : m_seen)
            codes.push_back(s.code);
        return codes;
    }
    std::vector<Seen> SeenRecords()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    std::vector<int> States()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_states;
    }
    // Called from OnMessage on the receiving thread.
    void SetOnMessage(std::function<void(CTQMSG*)> f) { m_onMessage = std::move(f); }

private:
    CTQServer* m_session;
    std::mutex m_lock;
    std::vector<Seen> m_seen;
    std::vector<int> m_states;
    std::function<void(CTQMSG*)> m_onMessage;
};

class ProgressRecorder : public CConnectionListener {
public:
    void OnConnectProgress(const char* text, int replace) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

// Pumps in short steps until done() holds or ms have passed. The deadline
// runs on the system's steady clock, so it holds while a test drives the
// program's clock by hand.
inline bool PumpUntil(CTQServer& session, const std::function<bool()>& done, int ms = 60000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        session.Pump(10);
    }
    return true;
}

// A test controller and a session on a private relay list. The login
// waits are short so that failures come quickly.
class ControllerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(controller.Start());
        session = std::make_unique<CTQServer>(folder.File("servers.txt"));
        session->SetLoginTimeouts(kShortWaitMs, kShortWaitMs);
    }
    void TearDown() override
    {
        session.reset();
        controller.Stop();
    }

    // Connects directly and logs in with the controller's password.
    bool ConnectAndLogin(const std::string& password, ProgressRecorder* progress = nullptr)
    {
        controller.SetPassword(password);
        session->SetClientKind(CLIENT_KIND_VIEWER, CTQString(password.c_str()), 0);
        return session->ConnectAddress(controller.GetAddress(), progress, 2000);
    }

    // A loopback link without primer or login: the controller sees records
    // at once.
    bool ConnectLoopback()
    {
        controller.SetExpectPrimer(false);
        return session->ConnectLocalPort(controller.GetPort()) && controller.WaitForClient(kWaitMs);
    }

    static constexpr int kShortWaitMs = 400;
    // A wait for an event ends when it comes; the limit holds on a loaded
    // machine.
    static constexpr int kWaitMs = 60000;

    TempFolder folder;
    CTestController controller;
    std::unique_ptr<CTQServer> session;
};

} // namespace kestrel_test
