// The helper program serving a socket of its own, asked as a client would: framing, answers, and the
// connections it drops.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Support/AsNobody.hpp"
#include "Support/HelperProcess.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

using namespace std::chrono_literals;
using platform::FrameRead;

platform::Deadline in(std::chrono::milliseconds ms) {
    return std::chrono::steady_clock::now() + ms;
}

struct Connection {
    int fd;
    explicit Connection(const std::string& socket) : fd(platform::connectUnixSocket(socket, in(2000ms))) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    // The reply to one request, or how reading it ended.
    FrameRead ask(std::string_view request, std::string& reply,
                  std::chrono::milliseconds wait = 3000ms) const {
        if (!platform::writeFrame(fd, request, in(wait))) return FrameRead::failed;
        return platform::readFrame(fd, reply, HelperConstants::maxReplyBytes, in(wait));
    }
    FrameRead readEnd(std::chrono::milliseconds wait) const {
        std::string ignored;
        return platform::readFrame(fd, ignored, 1024, in(wait));
    }
};

std::string socketIn(const std::string& name) {
    return test::homeDir() + "/" + name + "-" + std::to_string(::getpid()) + ".sock";
}

TEST(HelperSocket, AnswersVersionAndUsageOnOneConnection) {
    test::HelperProcess helper(socketIn("answers"));
    ASSERT_TRUE(helper.ready());
    Connection c(helper.socket());
    ASSERT_GE(c.fd, 0);
    std::string reply;
    ASSERT_EQ(c.ask(HelperRequest::version(), reply), FrameRead::ok);
    EXPECT_EQ(reply, "1");
    ASSERT_EQ(c.ask(HelperRequest::usage({static_cast<std::int32_t>(::getpid()), 0}), reply), FrameRead::ok);
    const auto records = HelperProcessUsage::decode(reply);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().pid, ::getpid());
    ASSERT_EQ(c.ask(HelperRequest::usage({}), reply), FrameRead::ok);
    EXPECT_EQ(reply, "[]");
}

TEST(HelperSocket, DropsWhatXpcWouldRefuse) {
    test::HelperProcess helper(socketIn("limits"));
    ASSERT_TRUE(helper.ready());
    std::string reply;
    {
        Connection c(helper.socket());
        EXPECT_EQ(c.ask(R"({"op":"usage","pids":[1,"2"]})", reply), FrameRead::closed)
            << "a pid that is no integer";
    }
    {
        // Closed after its length is read: the rest of the sending may already fail.
        Connection c(helper.socket());
        const auto r = c.ask(std::string(HelperConstants::maxRequestBytes + 1, ' '), reply);
        EXPECT_TRUE(r == FrameRead::closed || r == FrameRead::failed) << "a request above 128 KiB";
    }
    {
        // 16 connections are served; the 17th is closed at once.
        std::vector<std::unique_ptr<Connection>> open;
        for (std::size_t i = 0; i < HelperConstants::maxConnections; ++i) {
            open.push_back(std::make_unique<Connection>(helper.socket()));
            ASSERT_EQ(open.back()->ask(HelperRequest::version(), reply), FrameRead::ok) << i;
        }
        Connection extra(helper.socket());
        EXPECT_EQ(extra.readEnd(1000ms), FrameRead::closed);
        open.pop_back();
        std::this_thread::sleep_for(100ms);
        Connection next(helper.socket());
        EXPECT_EQ(next.ask(HelperRequest::version(), reply), FrameRead::ok) << "room again";
    }
}

TEST(HelperSocket, SilentClientsDroppedButIdleOnesKept) {
    test::HelperProcess helper(socketIn("silence"));
    ASSERT_TRUE(helper.ready());
    std::string reply;
    Connection idle(helper.socket());
    ASSERT_EQ(idle.ask(HelperRequest::version(), reply), FrameRead::ok);
    Connection mute(helper.socket());
    Connection stalled(helper.socket());
    ASSERT_EQ(::send(stalled.fd, "\0\0", 2, MSG_NOSIGNAL), 2);
    // Both are closed after the two seconds, long before this wait ends.
    EXPECT_EQ(mute.readEnd(4000ms), FrameRead::closed);
    EXPECT_EQ(stalled.readEnd(1000ms), FrameRead::closed);
    // Between requests a client may wait: the app asks every few seconds.
    EXPECT_EQ(idle.ask(HelperRequest::version(), reply), FrameRead::ok);
    EXPECT_EQ(reply, "1");
}

TEST(HelperSocket, RefusesAUserNotAllowed) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to ask as another user";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    test::HelperProcess helper((folder.path() / "helper.sock").string());
    ASSERT_TRUE(helper.ready());
    const auto socket = helper.socket();
    const int status = nobody->run([&] {
        Connection c(socket);
        if (c.fd < 0) return 3;
        std::string reply;
        const auto r = c.ask(HelperRequest::version(), reply);
        return r == FrameRead::ok ? 1 : r == FrameRead::closed || r == FrameRead::failed ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: answered, 2: left waiting, 3: could not connect";
    // Root is still answered.
    Connection c(socket);
    std::string reply;
    EXPECT_EQ(c.ask(HelperRequest::version(), reply), FrameRead::ok);
}

}  // namespace
}  // namespace korvista
