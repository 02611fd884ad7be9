// The login over a real loopback link against the test controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_controller_gtest.h"
#include "tq_comm/tqserver.h"

namespace {

using kestrel_test::ControllerSessionTest;
using kestrel_test::CTestController;
using kestrel_test::ProgressRecorder;
using kestrel_test::RecordingSink;
using kestrel_test::RecordReader;
using kestrel_test::WireRecord;

std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

// The response block inside a TQMSG_LOGIN record.
std::vector<uint8_t> ResponseOf(const WireRecord& login)
{
    RecordReader r(login.data);
    r.U32();
    r.U32();
    r.Str();
    EXPECT_EQ(r.U32(), 16u);
    return r.Bytes(16);
}

using LoginTest = ControllerSessionTest;

TEST_F(LoginTest, AcceptedLoginReportsProgressAndSendsReadyOnce)
{
    RecordingSink main(session.get(), 0);
    session->SetMainSink(&main);
    ProgressRecorder progress;
    ASSERT_TRUE(ConnectAndLogin("secret", &progress));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Get Challenge", "Challenge OK", "Login OK"}));
    EXPECT_TRUE(controller.PrimerSeen());
    EXPECT_EQ(controller.GetLoginResult(), 1);

    ASSERT_TRUE(controller.WaitForRecord(TQMSG_CLIENT_READY, kWaitMs));
    auto records = controller.GetRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].code, TQMSG_GET_CHALLENGE);
    EXPECT_TRUE(records[0].data.empty());
    EXPECT_EQ(records[1].code, TQMSG_LOGIN);
    EXPECT_EQ(records[2].code, TQMSG_CLIENT_READY);
    EXPECT_EQ(records[2].sinkId, 0);
    EXPECT_TRUE(records[2].data.empty());
    // The query ids of the two requests differ from each other and from 0.
    EXPECT_NE(records[0].sinkId, 0);
    EXPECT_NE(records[1].sinkId, 0);
    EXPECT_NE(records[0].sinkId, records[1].sinkId);

    platform::SockAddrV4 remembered;
    ASSERT_TRUE(session->GetRememberedAddress(&remembered));
    EXPECT_EQ(remembered.port, controller.GetAddress().port);

    // The main window is offered the two answers like every record, but the
    // controller's version answer (8121) is consumed by the session; a
    // record sent after it marks that it has been read.
    ASSERT_TRUE(controller.SendRecord(0, 1111));
    ASSERT_TRUE(kestrel_test::PumpUntil(*session, [&] {
        auto codes = main.Codes();
        return !codes.empty() && codes.back() == 1111;
    }));
    EXPECT_EQ(main.Codes(), (std::vector<uint16_t>{TQMSG_CHALLENGE, TQMSG_LOGIN_OK, 1111}));
}

TEST_F(LoginTest, FailuresReportTheirTextAndCloseTheLink)
{
    struct Case {
        const char* name;
        CTestController::ChallengeMode challenge;
        CTestController::LoginMode login;
        const char* viewerPassword;
        std::vector<std::string> texts;
        bool loginSent;
        int failure; // what the session says it was
    } cases[] = {
        {"wrong response",
         CTestController::ChallengeMode::Answer,
         CTestController::LoginMode::Check,
         "guess",
         {"Get Challenge", "Challenge OK", "Password Rejected"},
         true,
         CONNECT_FAILED_PASSWORD},
        {"other reply code",
         CTestController::ChallengeMode::Answer,
         CTestController::LoginMode::Reject,
         "secret",
         {"Get Challenge", "Challenge OK", "Password Rejected"},
         true,
         CONNECT_FAILED_PASSWORD},
        {"login unanswered",
         CTestController::ChallengeMode::Answer,
         CTestController::LoginMode::Silent,
         "secret",
         {"Get Challenge", "Challenge OK", "Password Rejected"},
         true,
         CONNECT_FAILED_NO_ANSWER},
        {"dropped at login",
         CTestController::ChallengeMode::Answer,
         CTestController::LoginMode::Drop,
         "secret",
         {"Get Challenge", "Challenge OK", "Password Rejected"},
         true,
         CONNECT_FAILED_NO_ANSWER},
        {"challenge unanswered",
         CTestController::ChallengeMode::Silent,
         CTestController::LoginMode::Check,
         "secret",
         {"Get Challenge", "No Response From Server"},
         false,
         CONNECT_FAILED_NO_ANSWER},
        {"dropped at challenge",
         CTestController::ChallengeMode::Drop,
         CTestController::LoginMode::Check,
         "secret",
         {"Get Challenge", "No Response From Server"},
         false,
         CONNECT_FAILED_NO_ANSWER},
        // No key is that long: the login fails before anything is sent.
        {"password of 33 bytes",
         CTestController::ChallengeMode::Answer,
         CTestController::LoginMode::Accept,
         "0123456789abcdef0123456789abcdef!",
         {"Get Challenge", "Challenge OK", "Password Rejected"},
         false,
         CONNECT_FAILED_PASSWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.SetChallengeMode(c.challenge);
        controller.SetLoginMode(c.login);
        controller.SetPassword("secret");
        session->SetClientKind(CLIENT_KIND_VIEWER, CTQString(c.viewerPassword), 0);
        size_t before = controller.GetRecords().size();
        ProgressRecorder progress;
        EXPECT_FALSE(session->ConnectAddress(controller.GetAddress(), &progress, 2000));
        EXPECT_EQ(progress.texts, c.texts);
        EXPECT_EQ(session->GetConnectFailure(), c.failure);
        EXPECT_FALSE(session->IsConnected());
        EXPECT_FALSE(session->GetRememberedAddress(nullptr));
        EXPECT_TRUE(controller.WaitForDisconnect(kWaitMs));
        int logins = 0, ready = 0;
        auto records = controller.GetRecords();
        for (size_t i = before; i < records.size(); ++i) {
            logins += records[i].code == TQMSG_LOGIN;
            ready += records[i].code == TQMSG_CLIENT_READY;
        }
        EXPECT_EQ(logins, c.loginSent ? 1 : 0);
        EXPECT_EQ(ready, 0);
    }
}

TEST_F(LoginTest, ClientKindOutsideTheTableFailsWithoutText)
{
    controller.SetPassword("secret");
    session->SetClientKind(15, CTQString("secret"), 0);
    ProgressRecorder progress;
    EXPECT_FALSE(session->ConnectAddress(controller.GetAddress(), &progress, 2000));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Get Challenge", "Challenge OK"}));
    EXPECT_TRUE(controller.WaitForDisconnect(kWaitMs));
    for (const WireRecord& rec : controller.GetRecords())
        EXPECT_NE(rec.code, TQMSG_LOGIN);
}

TEST_F(LoginTest, NoControllerListeningFailsBeforeTheLogin)
{
    platform::SockAddrV4 addr = controller.GetAddress();
    controller.Stop();
    ProgressRecorder progress;
    EXPECT_FALSE(session->ConnectAddress(addr, &progress, 1000));
    EXPECT_TRUE(progress.texts.empty());
    EXPECT_EQ(session->GetConnectFailure(), CONNECT_FAILED_REFUSED);
}

TEST_F(LoginTest, ResponseBlockMatchesTheCipherStandard)
{
    // Expected blocks worked out with an independent AES implementation:
    // the password zero-padded to 16 (AES-128) or 32 bytes (AES-256) is the
    // key, the challenge's first 16 bytes (zero-padded) the plain block,
    // one block in ECB mode without padding.
    struct Case {
        const char* password;
        const char* challenge;
        const char* block;
    } cases[] = {
        {"", "ABCDE", "34727446fa57adc8e2a898e1e57244fd"},
        {"secret", "0123456789abcdef", "85d5bf732aab9d5d2923030e031fa3fa"},
        {"0123456789ABCDEF", "The quick brown fox jumps over the lazy dog!!!!!", "8f473f5defc7dbed82568d0217851962"},
        {"0123456789ABCDEFG", "challenge", "96dbe273a9179b80e641de2496cfb40d"},
        {"0123456789ABCDEF0123456789abcdef", "xyz", "ddcb5945ebf8491d8869e0f3be3795fa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        std::vector<uint8_t> expected = Hex(c.block);
        controller.SetChallenge(c.challenge);
        controller.SetExpectedResponse(expected.data());
        size_t before = controller.GetRecords().size();
        session->SetClientKind(CLIENT_KIND_VIEWER, CTQString(c.password), 0);
        EXPECT_TRUE(session->ConnectAddress(controller.GetAddress(), nullptr, 2000));
        auto records = controller.GetRecords();
        const WireRecord* login = nullptr;
        for (size_t i = before; i < records.size(); ++i) {
            if (records[i].code == TQMSG_LOGIN)
                login = &records[i];
        }
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(ResponseOf(*login), expected);
        session->Disconnect();
        ASSERT_TRUE(controller.WaitForDisconnect(kWaitMs));
    }
}

TEST_F(LoginTest, LoginRecordCarriesKindVersionAndIdentityInTheirWidths)
{
    controller.SetLoginMode(CTestController::LoginMode::Accept);
    session->SetClientIdentity(CTQString(u"00-11-22-33-44-55"), CTQString(u"KITCHEN-PC"), CTQString("WINDOWS"),
                               CTQString("LINUX"));
    struct Case {
        int kind;
        uint32_t code;
        std::string name;
    } cases[] = {
        {0, 0, GetClientKindName(0)},
        {CLIENT_KIND_VIEWER, 0, GetClientKindName(CLIENT_KIND_VIEWER)},
        {6, 13, GetClientKindName(6)},
        {14, 25, GetClientKindName(14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        session->SetClientKind(c.kind, CTQString("pw"), 0);
        size_t before = controller.GetRecords().size();
        ASSERT_TRUE(session->ConnectAddress(controller.GetAddress(), nullptr, 2000));
        WireRecord login;
        bool found = false;
        auto records = controller.GetRecords();
        for (size_t i = before; i < records.size() && !found; ++i) {
            if (records[i].code == TQMSG_LOGIN) {
                login = records[i];
                found = true;
            }
        }
        ASSERT_TRUE(found);
        RecordReader r(login.data);
        EXPECT_EQ(r.U32(), 1610u);
        EXPECT_EQ(r.U32(), c.code);
        EXPECT_EQ(r.Str(), c.name + " 8.9 Build 2.37 Rel");
        EXPECT_FALSE(r.LastWasWide());
        EXPECT_EQ(r.U32(), 16u);
        r.Bytes(16);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.Str(), "00-11-22-33-44-55");
        EXPECT_TRUE(r.LastWasWide());
        EXPECT_EQ(r.Str(), "WINDOWS");
        EXPECT_FALSE(r.LastWasWide());
        EXPECT_EQ(r.Str(), "LINUX");
        EXPECT_FALSE(r.LastWasWide());
        EXPECT_EQ(r.Str(), "KITCHEN-PC");
        EXPECT_TRUE(r.LastWasWide());
        EXPECT_FALSE(r.Failed());
        EXPECT_EQ(r.Remaining(), 0u);
        session->Disconnect();
        ASSERT_TRUE(controller.WaitForDisconnect(kWaitMs));
    }
}

TEST(ClientKinds, CodesFollowTheControllersTable)
{
    const int32_t codes[kClientKindCount] = {0, 3, 4, 9, 0, 0, 13, 5, 18, 19, 0, 20, 22, 24, 25};
    for (int kind = 0; kind < kClientKindCount; ++kind) {
        EXPECT_EQ(GetClientKindCode(kind), codes[kind]) << kind;
        EXPECT_NE(GetClientKindName(kind), nullptr);
    }
    EXPECT_EQ(GetClientKindCode(-1), -1);
    EXPECT_EQ(GetClientKindCode(15), -1);
}

TEST(LoginData, ClientKindDecidesWhereTheTextGoes)
{
    kestrel_test::TempFolder folder;
    CTQServer session(folder.File("servers.txt"));
    session.SetLoginInfo(13, CTQString("Home"), CTQString("pw"), CTQString("u"), CTQString("a"), 1);
    EXPECT_EQ(session.GetAutoStart(), 1);
    for (int kind : {5, 6, 7}) {
        session.SetClientKind(kind, CTQString("Cabin"), 1);
        EXPECT_EQ(session.GetSystemName().Compare("Cabin"), 0);
        EXPECT_EQ(session.GetAutoStart(), 0);
        EXPECT_EQ(session.GetLoopback(), 1);
    }
    session.SetClientKind(4, CTQString("other"), 0);
    EXPECT_EQ(session.GetSystemName().Compare("Cabin"), 0);
    session.SetLoginInfo(13, CTQString("Home"), CTQString("pw"), CTQString("u"), CTQString("a"), 1);
    EXPECT_EQ(session.GetLoopback(), 0);
    session.ClearClientKind();
    EXPECT_EQ(session.GetClientKind(), 0);
    EXPECT_EQ(session.GetAutoStart(), 0);
}

} // namespace
