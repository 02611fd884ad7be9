// The login that follows every link the session opens by address or by
// name: challenge, enciphered response, client identity, ready.
#include <cstring>
#include <memory>

#include "tq_comm/morv_stun/connlistener.h"
#include "tq_comm/tqquery.h"
#include "tq_comm/tqserver.h"
#include "tq_core/util/tqcode.h"
#include "tq_core/util/tqtrace.h"

const char kViewerVersionText[] = "8.9 Build 2.37 Rel";

namespace {

struct ClientKind {
    int32_t code; // sent to the controller
    const char* name;
};

// Indexed by client kind. The codes are the controller's; the names only
// label the version text.
const ClientKind kClientKinds[kClientKindCount] = {
    {0, "Launcher"}, {3, "Panel"},    {4, "Viewer"},  {9, "Kiosk"},   {0, "Client"},
    {0, "Locator"},  {13, "Remote"},  {5, "Monitor"}, {18, "Tablet"}, {19, "Phone"},
    {0, "Loopback"}, {20, "Console"}, {22, "Wall"},   {24, "Setup"},  {25, "Service"},
};

// The cipher takes keys of 16, 24 or 32 bytes; a password is padded to a
// multiple of 16, so it may hold at most 32.
constexpr int kMaxKeyBytes = 32;
constexpr int kResponseBytes = 16;

void Progress(CConnectionListener* listener, const char* text)
{
    DebugTrace("Login: %s\n", text);
    if (listener != nullptr)
        listener->OnConnectProgress(text, 0);
}

// Scrubs a key or response buffer before it is freed: nothing of the login
// stays in memory after it returns.
void Wipe(void* p, size_t n)
{
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0;
}

} // namespace

int32_t GetClientKindCode(int kind)
{
    if (kind < 0 || kind >= kClientKindCount)
        return -1;
    return kClientKinds[kind].code;
}

const char* GetClientKindName(int kind)
{
    if (kind < 0 || kind >= kClientKindCount)
        return nullptr;
    return kClientKinds[kind].name;
}

bool CTQServer::Login(CConnectionListener* listener)
{
    // The challenge.
    Progress(listener, "Get Challenge");
    CTQMSG challengeRequest(0, TQMSG_GET_CHALLENGE);
    CTQQuery challengeQuery(this);
    challengeQuery.SetTimeout(m_challengeTimeoutMs);
    CTQMSG* reply = nullptr;
    if (!challengeQuery.Query(&reply, &challengeRequest) || reply->GetCode() != TQMSG_CHALLENGE) {
        Progress(listener, "No Response From Server");
        m_connectFailure = m_stopConnecting.load() ? CONNECT_FAILED_STOPPED : CONNECT_FAILED_NO_ANSWER;
        return false;
    }
    CTQString challenge(TQSTR_ANSI);
    reply->GetString(challenge);
    Progress(listener, "Challenge OK");

    // The response: the challenge's first block enciphered under the
    // password.
    CTQString password = m_password;
    if (!challenge.SetWidth(TQSTR_ANSI) || !password.SetWidth(TQSTR_ANSI)) {
        DebugTraceError("Login: challenge or password holds characters above 255\n");
        Progress(listener, "Password Rejected");
        m_connectFailure = CONNECT_FAILED_PASSWORD;
        return false;
    }
    int keyLength = 0;
    std::unique_ptr<uint8_t[]> key = PadToBlock(password, &keyLength, 0);
    if (key == nullptr || keyLength > kMaxKeyBytes) {
        // No key of that size exists; an unkeyed response would be sent
        // as whatever the buffer held.
        DebugTraceError("Login: password of %d bytes is longer than %d\n", password.GetLength(), kMaxKeyBytes);
        if (key != nullptr)
            Wipe(key.get(), static_cast<size_t>(keyLength));
        Progress(listener, "Password Rejected");
        m_connectFailure = CONNECT_FAILED_PASSWORD;
        return false;
    }
    uint8_t response[kResponseBytes] = {};
    {
        CTQCode cipher;
        const uint8_t chain[16] = {};
        int blockLength = 0;
        std::unique_ptr<uint8_t[]> block = PadToBlock(challenge, &blockLength, 0);
        bool ok = block != nullptr && blockLength >= kResponseBytes &&
                  cipher.MakeKey(key.get(), chain, keyLength, kResponseBytes) == 1 &&
                  cipher.EncryptBlock(block.get(), response) == 1;
        Wipe(key.get(), static_cast<size_t>(keyLength));
        if (block != nullptr)
            Wipe(block.get(), static_cast<size_t>(blockLength));
        if (!ok) {
            DebugTraceError("Login: no response block could be made\n");
            Progress(listener, "Password Rejected");
            m_connectFailure = CONNECT_FAILED_PASSWORD;
            return false;
        }
    }

    // The login record.
    if (m_clientKind < 0 || m_clientKind >= kClientKindCount) {
        DebugTraceError("Login: client kind %d outside 0-%d\n", m_clientKind, kClientKindCount - 1);
        Wipe(response, sizeof(response));
        m_connectFailure = CONNECT_FAILED_OTHER;
        return false;
    }
    CTQString kindText(TQSTR_ANSI);
    kindText.Format("%s %s", kClientKinds[m_clientKind].name, kViewerVersionText);
    CTQMSG login(0, TQMSG_LOGIN);
    login.PutU32(static_cast<uint32_t>(kLoginProtocolVersion));
    login.PutU32(static_cast<uint32_t>(kClientKinds[m_clientKind].code));
    login.PutString(kindText);
    login.PutU32(kResponseBytes);
    login.PutBytes(response, kResponseBytes);
    login.PutU32(2);
    login.PutString(m_identity[0]);
    login.PutString(m_identity[2]);
    login.PutString(m_identity[3]);
    login.PutString(m_identity[1]);
    Wipe(response, sizeof(response));

    CTQQuery loginQuery(this);
    loginQuery.SetTimeout(m_loginTimeoutMs);
    reply = nullptr;
    if (!loginQuery.Query(&reply, &login) || reply->GetCode() != TQMSG_LOGIN_OK) {
        Progress(listener, "Password Rejected");
        // An answer other than the acceptance refuses the login; none at
        // all is a system that stopped answering.
        if (loginQuery.WasAnswered())
            m_connectFailure = CONNECT_FAILED_PASSWORD;
        else
            m_connectFailure = m_stopConnecting.load() ? CONNECT_FAILED_STOPPED : CONNECT_FAILED_NO_ANSWER;
        return false;
    }

    // Accepted: tell the controller the viewer is ready.
    Progress(listener, "Login OK");
    m_connectFailure = CONNECT_FAILED_NONE;
    CTQMSG ready(0, TQMSG_CLIENT_READY);
    Send(&ready);
    return true;
}
