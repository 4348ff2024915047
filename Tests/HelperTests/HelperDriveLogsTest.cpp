// The drives' log-page request: its one fixed shape, the devices the helper reads (its own enumeration,
// never a name from the client) and the reply both sides agree on.
#include <gtest/gtest.h>

#include "HelperShared/HelperDriveLogs.hpp"
#include "KorvistaHelper/HelperDaemon.hpp"
#include "KorvistaHelper/HelperDriveLogsReply.hpp"
#include "Support/TempTree.hpp"

namespace korvista::helper {
namespace {

// Checks the drive-log exchange from both ends: which request text and device names are accepted,
// how the helper gathers pages, and which replies decode. The gathering test works on a temporary
// folder tree with an injected page reader, so it needs no drive. What it gathers goes through the
// reply's encoding and back through the same decode that the last test feeds with malformed text.
TEST(HelperDriveLogs, OnlyTheFixedRequestIsTaken) {
    EXPECT_EQ(HelperDriveLogs::request(), R"({"op":"nvmeLogs"})");
    EXPECT_TRUE(HelperDriveLogs::isRequest(R"({"op":"nvmeLogs"})"));
    for (const char* other : {R"({"op":"nvmeLogs","device":"/dev/sda"})", R"({"op":"nvmelogs"})",
                              R"(["nvmeLogs"])", R"({"op":["nvmeLogs"]})", "nvmeLogs", ""})
        EXPECT_FALSE(HelperDriveLogs::isRequest(other)) << other;
    // A request that names a device is no request the helper knows: the connection is dropped.
    const ProcessReader reader;
    EXPECT_FALSE(answer(R"({"op":"nvmeLogs","device":"/dev/sda"})", reader));
    EXPECT_TRUE(HelperDriveLogs::decode(answer(HelperDriveLogs::request(), reader).value_or("")));

    for (const char* name : {"nvme0n1", "nvme12n3"})
        EXPECT_TRUE(HelperDriveLogs::isNamespaceName(name)) << name;
    // The whole name has to match: a controller without a namespace, a partition, a second
    // controller part, missing digits or a path in front each make it fail.
    for (const char* name : {"nvme0", "nvme0n1p1", "nvme0c0n1", "nvmen1", "sda", "nvme0n", "../nvme0n1"})
        EXPECT_FALSE(HelperDriveLogs::isNamespaceName(name)) << name;
}

TEST(HelperDriveLogs, ReadsTheNamespacesItFindsItself) {
    test::TempTree tree;
    for (const char* device : {"nvme1n1", "nvme0n1", "sda", "nvme0c0n1", "loop0"})
        tree.folder(std::string("/sys/block/") + device);
    // The folders are made out of order, so this one list shows both the filtering and the
    // sorting.
    EXPECT_EQ(nvmeNamespaces(tree.root()), (std::vector<std::string>{"nvme0n1", "nvme1n1"}));

    std::vector<std::string> asked;
    std::vector<std::uint8_t> page(512, 0);
    // One non-zero byte away from the start shows that the page's content and byte order survive
    // the encoded reply.
    page[5] = 7;
    DriveLogsReply reply(tree.root(),
                         [&](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
                             asked.push_back(path);
                             if (path.ends_with("/dev/nvme1n1")) return std::nullopt;  // refused: left out
                             return page;
                         });
    // One device a step however short the turn.
    EXPECT_FALSE(reply.advance(platform::Deadline::min()));
    // Two devices take two steps: the step that handles the last one already returns true, even
    // though that device is refused.
    EXPECT_TRUE(reply.advance(platform::Deadline::min()));
    EXPECT_EQ(asked, (std::vector<std::string>{tree.root().path("/dev/nvme0n1").string(),
                                               tree.root().path("/dev/nvme1n1").string()}));
    const auto decoded = HelperDriveLogs::decode(reply.reply().value_or(""));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::map<std::string, std::vector<std::uint8_t>>{{"nvme0n1", page}}));
}

TEST(HelperDriveLogs, DecodingIsAllOrNothing) {
    const std::string hex(1024, 'a');
    EXPECT_TRUE(HelperDriveLogs::decode("[]"));
    EXPECT_EQ(HelperDriveLogs::decode(R"([{"device":"nvme0n1","page":")" + hex + R"("}])")->at("nvme0n1"),
              std::vector<std::uint8_t>(512, 0xaa));
    // The first four are a good entry with one thing wrong: a path as the name, 1022 digits (511
    // bytes), digits that are not hex, and an extra member.
    for (const std::string& bad : {R"([{"device":"../sda","page":")" + hex + R"("}])",
                                   R"([{"device":"nvme0n1","page":")" + hex.substr(2) + R"("}])",
                                   R"([{"device":"nvme0n1","page":")" + std::string(1024, 'g') + R"("}])",
                                   R"([{"device":"nvme0n1","page":")" + hex + R"(","x":1}])",
                                   std::string(R"({"device":"nvme0n1"})"), std::string("not json")})
        EXPECT_FALSE(HelperDriveLogs::decode(bad)) << bad;
}

}  // namespace
}  // namespace korvista::helper
