// The waiting room's choice for a newcomer: a member is counted and can be turned out only once it has had
// a round trip to send its request, so a crowd that reconnects as fast as it is turned out cannot push out
// a client that is about to send; an address still holds no more counted members than its room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"

using namespace korvista;
using namespace std::chrono_literals;

TEST(MiniHTTPRoom, ANewcomerTurnsOutOnlyAMemberPastItsGraceThatHasNotSentItsRequest) {
    using Member = MiniHTTPServer::RoomMember;
    using Choice = MiniHTTPServer::RoomChoice;
    MiniHTTPServer::Limits limits;
    limits.maxWaitingPerPeer = 2;
    limits.roomGrace = 500ms;
    const auto now = std::chrono::steady_clock::now();
    // A member by id, accepted `age` before now.
    const auto member = [&](std::uint64_t id, std::chrono::milliseconds age, bool whole = false) {
        return Member{id, now - age, whole};
    };
    struct Case {
        std::string what;
        std::vector<Member> members;
        bool full;
        Choice expected;
    };
    const std::vector<Case> cases{
        {"an empty room", {}, false, {true, std::nullopt}},
        {"room left", {member(1, 900ms)}, false, {true, std::nullopt}},
        {"full: the oldest slow one goes", {member(1, 900ms), member(2, 600ms)}, false, {true, 1}},
        {"a whole request stays", {member(1, 900ms, true), member(2, 600ms)}, false, {true, 2}},
        {"only whole requests: refused", {member(1, 900ms, true), member(2, 600ms, true)}, false, {}},
        // A crowd that came within the last round trip does not count yet, and neither is turned out: the
        // client among it that sends within its grace keeps its place in the room.
        {"members within their grace",
         {member(1, 400ms), member(2, 100ms), member(3, 0ms)},
         false,
         {true, std::nullopt}},
        {"the prompt one is spared",
         {member(1, 700ms), member(2, 600ms), member(3, 499ms)},
         false,
         {true, 1}},
        // Every address's room taken: the newcomer comes in only in the place of a member of its own.
        {"the whole room full, one to turn out", {member(1, 10ms), member(2, 800ms)}, true, {true, 2}},
        {"the whole room full, none past grace", {member(1, 10ms)}, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MiniHTTPServer::roomChoice(c.members, c.full, now, limits), c.expected) << c.what;

    // No room at all: refused whatever waits.
    limits.maxWaitingPerPeer = 0;
    EXPECT_EQ(MiniHTTPServer::roomChoice({}, false, now, limits), Choice{});
}
