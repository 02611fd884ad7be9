// A stand-in controller on loopback for tests and demos.
//
// It listens on 127.0.0.1 (a port the system picks), takes one viewer at a
// time (a new connection replaces the old one), expects the 21-byte primer
// when told to, answers the login (challenge 14 -> 15, login 27 -> 28 when
// the response block matches the password, another code when it does not)
// and the ready probe (8120 -> 8121), records every record the viewer sends
// and sends any record it is given.
//
// Nothing here depends on a test framework, so a small program can serve a
// viewer with it; test_controller_gtest.h adds helpers for GoogleTest.
//
// Threads: the controller runs one thread of its own that accepts, reads
// and answers. Every public method may be called from any other thread; the
// lock guards the settings, the record list, the client socket and its
// sends. Waits take a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"

namespace kestrel_test {

// One record as it travelled.
struct WireRecord {
    uint16_t sinkId = 0;
    uint16_t code = 0;
    std::vector<uint8_t> data;
};

// Builds record data field by field, in the wire encoding.
class RecordWriter {
public:
    RecordWriter& U8(uint8_t v);
    RecordWriter& U16(uint16_t v);
    RecordWriter& U32(uint32_t v);
    // 8-bit string: length word, bytes, zero padding to 4.
    RecordWriter& Str8(const std::string& text);
    // 8-bit string as records carry it where it may follow single bytes:
    // length word, bytes, zero padding to 4 counted from the string's
    // own start.
    RecordWriter& Text(const std::string& text);
    // UTF-16 string.
    RecordWriter& Str16(const std::u16string& text);
    // n bytes, zero padding to 4.
    RecordWriter& Bytes(const void* p, size_t n);
    // A rectangle as four 16-bit or four 32-bit fields: x, y, width, height.
    RecordWriter& Rect16(int x, int y, int dx, int dy);
    RecordWriter& Rect32(int x, int y, int dx, int dy);
    // Another writer's bytes as they are (no padding).
    RecordWriter& Append(const RecordWriter& other);
    size_t Size() const { return m_data.size(); }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

// Reads record data field by field; a read past the end sets Failed().
class RecordReader {
public:
    explicit RecordReader(const std::vector<uint8_t>& data) : m_data(data) {}
    uint32_t U32();
    uint16_t U16();
    // A string of either width; UTF-16 text is returned as its low bytes.
    std::string Str();
    // The string's width: true for UTF-16. Valid after Str().
    bool LastWasWide() const { return m_lastWide; }
    std::vector<uint8_t> Bytes(size_t n);
    bool Failed() const { return m_failed; }
    size_t Remaining() const { return m_pos <= m_data.size() ? m_data.size() - m_pos : 0; }

private:
    const std::vector<uint8_t>& m_data;
    size_t m_pos = 0;
    bool m_failed = false;
    bool m_lastWide = false;
};

// Header + data of one record.
std::vector<uint8_t> EncodeRecord(uint16_t sinkId, uint16_t code, const std::vector<uint8_t>& data);

// The login response the controller expects: the challenge's first 16 bytes
// (zero padded) enciphered under the password (zero padded to 16 or 32
// bytes). False for a password of more than 32 bytes.
bool ComputeLoginResponse(const std::string& password, const std::string& challenge, uint8_t out[16]);

class CTestController {
public:
    // How the controller treats the challenge request (14).
    enum class ChallengeMode {
        Answer, // 15 with the challenge text
        Silent, // no answer
        Drop,   // closes the link
    };
    // How it treats the login record (27).
    enum class LoginMode {
        Check,  // 28 when the response block matches, else 29
        Accept, // 28 whatever the response
        Reject, // 29 whatever the response
        Silent, // no answer
        Drop,   // closes the link
    };

    CTestController();
    ~CTestController();
    CTestController(const CTestController&) = delete;
    CTestController& operator=(const CTestController&) = delete;

    // Listens on 127.0.0.1 and starts the controller's thread.
    bool Start();
    // Closes everything and joins the thread.
    void Stop();

    uint16_t GetPort() const { return m_port; }
    platform::SockAddrV4 GetAddress() const;

    // ---- settings (take effect for the next record handled) ------------
    void SetPassword(const std::string& password);
    void SetChallenge(const std::string& challenge);
    // Replaces the response computed from password and challenge.
    void SetExpectedResponse(const uint8_t response[16]);
    // Direct links start with the primer; loopback and adopted ones do not.
    void SetExpectPrimer(bool expect);
    void SetChallengeMode(ChallengeMode mode);
    void SetLoginMode(LoginMode mode);
    // Whether 8120 is answered with 8121 (on by default).
    void SetAnswerReady(bool answer);
    // The version text of the 8121 answer.
    void SetVersion(const std::string& text, int major, int minor, int build);
    // Once the viewer's hello came, a link on which nothing went to the viewer
    // for periodMs gets the version record (8121 under sink 0, which reaches
    // no listener), as a live controller's traffic would: the viewer closes
    // a link that stays quiet for 10 s, and a test on a busy machine can
    // spend that long taking one screenshot. 0 (the default) sends nothing.
    void SetKeepAlive(int periodMs);
    // Called on the controller's thread for every record after the built-in
    // handling; may call SendRecord.
    void SetRecordHook(std::function<void(const WireRecord&)> hook);

    // ---- what happened --------------------------------------------------
    // Waits until a viewer is connected (and its primer read when one is
    // expected).
    bool WaitForClient(int ms);
    // Connections accepted so far.
    int GetConnectionCount();
    // Whether the current link began with a correct primer.
    bool PrimerSeen();
    // Whether a link began with something else where the primer belonged.
    bool PrimerRefused();
    // 0 no login yet, 1 accepted, 2 rejected (for the current link).
    int GetLoginResult();
    // Everything the viewer sent on all links, in order.
    std::vector<WireRecord> GetRecords();
    // Waits until the n-th record (counting from 1) with this code has
    // arrived; copies it to out.
    bool WaitForRecord(uint16_t code, int ms, WireRecord* out = nullptr, int nth = 1);
    // Waits until a record with this code for which match is true has
    // arrived (match runs under the controller's lock: keep it short).
    bool WaitForRecordWhere(uint16_t code, int ms, const std::function<bool(const WireRecord&)>& match);
    // Waits until the viewer's side of the link is gone.
    bool WaitForDisconnect(int ms);

    // ---- sending --------------------------------------------------------
    bool SendRecord(uint16_t sinkId, uint16_t code, const std::vector<uint8_t>& data = {});
    // Any bytes, as they are.
    bool SendRaw(const void* data, size_t n);
    // Closes the current link.
    void DropClient();

private:
    void Run();
    void HandleBytes();
    void HandleRecord(const WireRecord& rec);
    std::vector<uint8_t> VersionData();
    void KeepAliveLocked();
    bool SendLocked(const void* data, size_t n);
    void CloseClientLocked();
    std::vector<uint8_t> LoginReply(const WireRecord& rec, uint16_t* code);

    platform::Socket m_listen = platform::kNoSocket;
    uint16_t m_port = 0;
    std::thread m_thread;
    bool m_running = false;

    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    platform::Socket m_client = platform::kNoSocket;
    std::vector<uint8_t> m_in;
    bool m_awaitPrimer = false;
    bool m_primerSeen = false;
    bool m_primerRefused = false;
    int m_connections = 0;
    int m_loginResult = 0;
    std::vector<WireRecord> m_records;

    std::string m_password;
    std::string m_challenge = "Q7f3kLm9Zx2Pw8Rt";
    bool m_haveExpected = false;
    uint8_t m_expected[16] = {};
    bool m_expectPrimer = true;
    ChallengeMode m_challengeMode = ChallengeMode::Answer;
    LoginMode m_loginMode = LoginMode::Check;
    bool m_answerReady = true;
    std::string m_version = "Test Controller 1.0";
    int m_major = 1, m_minor = 0, m_build = 0;
    int m_keepAliveMs = 0;
    bool m_greeted = false; // the viewer's hello came on the current link
    std::chrono::steady_clock::time_point m_lastSend;
    std::function<void(const WireRecord&)> m_hook;
};

} // namespace kestrel_test
