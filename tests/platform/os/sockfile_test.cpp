/*
 * Plays the sending side of a descriptor hand-over against the receiving functions in platform.
 * The fixture listens on a Unix socket, WriteRecord stores a path in a record file of a chosen
 * size, and Serve accepts one connection on a thread and sends descriptors over it. The tests
 * receive through the record file or straight from the socket path. Serve has to run before the
 * receiving call, which blocks the test's own thread, and its thread has to be joined before Serve
 * is used again.
 */
#include "platform/os/sockfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A parent's side: a listening Unix socket that hands descriptors over.
class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and a random number keep test processes that run side by side off each
        // other's socket and record files.
        std::random_device random;
        m_base = "/tmp/kestrel-handover-" + std::to_string(::getpid()) + "-" + std::to_string(random());
        m_socketPath = m_base + ".sock";
        m_recordPath = m_base + ".rec";
        m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(m_listen, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying one byte less than the field holds leaves the last zero of the cleared address
        // in place as the terminator.
        std::strncpy(addr.sun_path, m_socketPath.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(m_listen, 4), 0);
    }
    void TearDown() override
    {
        // The thread may still be using m_listen in accept, so it is joined before the descriptor
        // is closed.
        if (m_server.joinable())
            m_server.join();
        ::close(m_listen);
        ::unlink(m_socketPath.c_str());
        ::unlink(m_recordPath.c_str());
    }

    void WriteRecord(const std::string& content, size_t size)
    {
        // Content shorter than size is followed by zeros and so is terminated; content that fills
        // the whole size leaves no terminator.
        std::string record(size, '\0');
        std::memcpy(record.data(), content.data(), std::min(content.size(), size));
        std::ofstream f(m_recordPath, std::ios::binary);
        f.write(record.data(), static_cast<std::streamsize>(record.size()));
    }

    // Accepts one viewer and sends it the given descriptors.
    void Serve(std::vector<int> fds)
    {
        // The thread gets its own copy of the numbers, but the descriptors stay the caller's, who
        // keeps them open until they are sent and closes them afterwards.
        m_server = std::thread([this, fds] {
            int c = ::accept(m_listen, nullptr, nullptr);
            if (c < 0)
                return;
            if (fds.size() == 1) {
                platform::SendDescriptor(c, fds[0]);
            } else if (!fds.empty()) {
                // A stream socket carries descriptors only along with ordinary data, hence this
                // one byte.
                char byte = 'K';
                iovec iov{&byte, 1};
                // CMSG_SPACE counts the header and the padding behind the data, while CMSG_LEN
                // below counts the header and data without that final padding.
                std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control.data();
                msg.msg_controllen = control.size();
                cmsghdr* cm = CMSG_FIRSTHDR(&msg);
                cm->cmsg_level = SOL_SOCKET;
                cm->cmsg_type = SCM_RIGHTS;
                cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
                std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
                ::sendmsg(c, &msg, 0);
            }
            ::close(c);
        });
    }

    std::string m_base, m_socketPath, m_recordPath;
    int m_listen = -1;
    std::thread m_server;
};

TEST_F(HandOverTest, TheLinkArrivesAndWorks)
{
    // pair[0] is handed over and pair[1] stays here, so bytes written to the received socket must
    // come out of pair[1].
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    WriteRecord(m_socketPath, platform::kHandOverRecordBytes);
    Serve({pair[0]});
    platform::Socket s = platform::ReceiveSocketFromFile(m_recordPath, 5000);
    ASSERT_NE(s, platform::kNoSocket);
    EXPECT_EQ(::write(s, "ping", 4), 4);
    char buf[8] = {};
    EXPECT_EQ(::read(pair[1], buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ping");
    // Close-on-exec, like every socket of the viewer.
    EXPECT_NE(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    ::close(s);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_F(HandOverTest, BadRecordsGiveNoSocket)
{
    std::string path;
    // Short file.
    WriteRecord(m_socketPath, platform::kHandOverRecordBytes - 1);
    EXPECT_FALSE(platform::ReadHandOverRecord(m_recordPath, &path));
    // No terminator anywhere.
    WriteRecord(std::string(platform::kHandOverRecordBytes, 'a'), platform::kHandOverRecordBytes);
    EXPECT_FALSE(platform::ReadHandOverRecord(m_recordPath, &path));
    // A path longer than a socket address holds.
    WriteRecord("/" + std::string(200, 'a'), platform::kHandOverRecordBytes);
    EXPECT_FALSE(platform::ReadHandOverRecord(m_recordPath, &path));
    // Empty path.
    WriteRecord("", platform::kHandOverRecordBytes);
    EXPECT_FALSE(platform::ReadHandOverRecord(m_recordPath, &path));
    // Missing file.
    EXPECT_FALSE(platform::ReadHandOverRecord(m_recordPath + ".none", &path));
    EXPECT_EQ(platform::ReceiveSocketFromFile(m_recordPath + ".none", 100), platform::kNoSocket);
}

TEST_F(HandOverTest, SendersThatDoNotHandOneOverGiveNoSocket)
{
    // Connected, but nothing comes within the wait.
    EXPECT_EQ(platform::ReceiveDescriptor(m_socketPath, 50), platform::kNoSocket);
    // The call above connected through the listen queue without any accept. That dead connection
    // is taken out here, or the next Serve would accept it instead of the new viewer.
    int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd >= 0)
        ::close(fd);

    // Two descriptors: which one would be the link? Neither.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Serve({pair[0], pair[1]});
    EXPECT_EQ(platform::ReceiveDescriptor(m_socketPath, 5000), platform::kNoSocket);
    // Serve assigns a new thread to m_server, and assigning over a joinable std::thread ends the
    // program.
    m_server.join();

    // None at all: the sender closes.
    Serve({});
    EXPECT_EQ(platform::ReceiveDescriptor(m_socketPath, 5000), platform::kNoSocket);
    ::close(pair[0]);
    ::close(pair[1]);
}

} // namespace
