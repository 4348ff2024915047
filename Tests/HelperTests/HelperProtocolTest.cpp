// The usage record's JSON form and the request frames, both sides of the helper's protocol.
#include <gtest/gtest.h>

#include <climits>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "KorvistaCore/History/FigureRanges.hpp"
#include "KorvistaCore/Model/Sys.hpp"

namespace korvista {
namespace {

// Pins down the exact text that crosses between helper and client, and what each decoder must turn
// away. Usage records are encoded to JSON and decoded back, then judged separately by
// withinRanges, because decoding checks form while the range check needs the current time.
// Requests go through a check of their raw bytes as well as through parse. Most tests walk a table
// of named cases, and the name is printed on failure, so a new rule usually needs just one more
// row. Rows sit in pairs around a limit where they can: the last value accepted and one beyond it.
TEST(HelperProtocol, RecordsEncodeInFieldOrderWithPathOnlyWhenKnown) {
    const std::vector<HelperProcessUsage> records{
        {42, 1'700'000'000, 250'000, 4096, 77, 10, 20, 0, std::string("/usr/bin/x")},
        {43, -5, 0, 0, 0, 0, 0, 0, std::nullopt},
    };
    // The text is compared byte for byte, so field order and the escaping of each slash as \/ are
    // part of what is fixed here. The second record has no path, and its key is left out rather
    // than written as null.
    EXPECT_EQ(HelperProcessUsage::encode(records),
              R"([{"pid":42,"startSeconds":1700000000,"startMicroseconds":250000,"footprint":4096,)"
              R"("cpuTicks":77,"diskRead":10,"diskWritten":20,"energyNJ":0,"path":"\/usr\/bin\/x"},)"
              R"({"pid":43,"startSeconds":-5,"startMicroseconds":0,"footprint":0,"cpuTicks":0,"diskRead":0,)"
              R"("diskWritten":0,"energyNJ":0}])");
    EXPECT_EQ(HelperProcessUsage::encode({}), "[]");
    EXPECT_EQ(HelperProcessUsage::decode(HelperProcessUsage::encode(records)), records);
    // A path that is not UTF-8 still encodes, its bad bytes as U+FFFD.
    const auto odd = HelperProcessUsage::encode({{1, 0, 0, 0, 0, 0, 0, 0, std::string("/tmp/\xff")}});
    EXPECT_NE(odd.find("\\/tmp\\/\xEF\xBF\xBD"), std::string::npos) << odd;
}

// A helper's figures are held to the history's physical ranges over the process's life so far.
TEST(HelperProtocol, RecordsOutsideThePhysicalRangesAreRefused) {
    const double now = 1'700'001'000;
    const std::int64_t start = 1'700'000'000;  // a thousand seconds before now, one more of slack
    const auto ticksPerSecond = static_cast<std::uint64_t>(1e9 / Sys::nanosPerTick());
    // The life is counted as 1001 seconds: the thousand since the start plus the one of slack. At
    // 800 percent, for example, that gives 8 * 1001 = 8008 processor seconds, which are then
    // turned into ticks. The row using this exact figure must pass and the one using twice as much
    // must fail.
    const auto mostCpuTicks =
        static_cast<std::uint64_t>(history::mostProcessorPercent() / 100 * 1001) * ticksPerSecond;
    struct Case {
        const char* what;
        HelperProcessUsage record;
        bool within;
    };
    // The storage rows turn on a rate of 10^13 bytes a second: over 1001 seconds that allows
    // 10,010,000,000,000,000 bytes, and 10,011,000,000,000,000 is too many. The energy row is 2 *
    // 10^17 nanojoules, or 2 * 10^8 joules, which is nearly 200 kilowatts for the whole life. A
    // start 0.9 seconds after now falls inside the slack of one second, while a start two seconds
    // after now does not.
    const Case cases[] = {
        {"plain", {1, start, 500'000, 1 << 20, 100, 4096, 4096, 0, "/bin/p"}, true},
        {"storage at the fastest bus's rate", {1, start, 0, 0, 0, 10'010'000'000'000'000, 0, 0, {}}, true},
        {"read faster than any bus", {1, start, 0, 0, 0, 8'980'000'000'000'000'000u, 0, 0, {}}, false},
        {"written faster than any bus", {1, start, 0, 0, 0, 0, 10'011'000'000'000'000, 0, {}}, false},
        {"every processor all its life", {1, start, 0, 0, mostCpuTicks, 0, 0, 0, {}}, true},
        {"more processor time than its life holds", {1, start, 0, 0, 2 * mostCpuTicks, 0, 0, 0, {}}, false},
        {"more memory than an address reaches", {1, start, 0, std::uint64_t{1} << 53, 0, 0, 0, 0, {}}, false},
        {"more energy than the most power gives",
         {1, start, 0, 0, 0, 0, 0, 200'000'000'000'000'000, {}},
         false},
        {"started within the slack", {1, 1'700'001'000, 900'000, 0, 0, 0, 0, 0, {}}, true},
        {"started after now", {1, 1'700'001'002, 0, 0, 0, 0, 0, 0, {}}, false},
        {"started before 1970", {1, -5, 0, 0, 0, 0, 0, 0, {}}, false},
        {"microseconds past a second", {1, start, 1'000'000, 0, 0, 0, 0, 0, {}}, false},
        {"negative microseconds", {1, start, -1, 0, 0, 0, 0, 0, {}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.record.withinRanges(now), c.within) << c.what;
}

// A path no file can have here is refused, the record's figures kept.
TEST(HelperProtocol, PathsBeyondTheSystemsLimitsAreRefused) {
    const auto withPath = [](const std::string& path) {
        return HelperProcessUsage::encode({{7, 1, 0, 0, 0, 0, 0, 0, path}});
    };
    const std::string part(NAME_MAX, 'a');
    struct Case {
        const char* what;
        std::string path;
        bool kept;
    };
    // PATH_MAX counts the closing NUL, so the longest usable path has PATH_MAX - 1 characters.
    // Both long rows are filled up with slashes, which keeps the last part at exactly NAME_MAX and
    // leaves the total length as the one thing that differs. The NUL row gives its length, 12,
    // because a string built from the bare literal would stop after the tenth character.
    const Case cases[] = {
        {"plain", "/usr/bin/x", true},
        {"longest part", "/opt/" + part, true},
        {"a part longer than NAME_MAX", "/opt/" + part + "b", false},
        {"a name of 65,536 characters", std::string(65'536, 'n'), false},
        {"longest path", std::string(PATH_MAX - 1 - NAME_MAX, '/') + part, true},
        {"PATH_MAX long", std::string(PATH_MAX - NAME_MAX, '/') + part, false},
        {"a NUL inside", std::string("/usr/bin/x\0y", 12), false},
    };
    for (const auto& c : cases) {
        const auto decoded = HelperProcessUsage::decode(withPath(c.path));
        // A refused path must not cost the record: decoding still yields one record, with its path
        // empty and its pid intact. The assertion also guards the front() calls below.
        ASSERT_TRUE(decoded && decoded->size() == 1) << c.what;
        EXPECT_EQ(decoded->front().path, c.kept ? std::optional(c.path) : std::nullopt) << c.what;
        EXPECT_EQ(decoded->front().pid, 7) << c.what;
    }
}

TEST(HelperProtocol, DecodingIsAllOrNothing) {
    const std::string whole =
        R"("startSeconds":1,"startMicroseconds":2,"footprint":3,"cpuTicks":4,"diskRead":5,"diskWritten":6)";
    // The pid is passed as text so that a row can give one that is quoted or too large. The shared
    // fields leave out energyNJ, which each row adds through rest; passing an empty rest therefore
    // makes a record with a required field missing.
    const auto one = [&](std::string pid, std::string rest) {
        return "{\"pid\":" + pid + "," + whole + rest + "}";
    };
    struct Case {
        const char* what;
        std::string bytes;
        // Zero and none differ here: "[]" is a valid answer with no records, whereas none means
        // the whole input was refused.
        std::optional<std::size_t> records;
    };
    const Case cases[] = {
        {"empty array", "[]", 0},
        {"no path", "[" + one("7", ",\"energyNJ\":0") + "]", 1},
        {"path null", "[" + one("7", ",\"energyNJ\":0,\"path\":null") + "]", 1},
        {"extra key ignored", "[" + one("7", ",\"energyNJ\":0,\"other\":[1]") + "]", 1},
        {"largest pid", "[" + one("2147483647", ",\"energyNJ\":0") + "]", 1},
        {"negative start",
         R"([{"pid":1,"startSeconds":-9,"startMicroseconds":0,"footprint":0,"cpuTicks":0,)"
         R"("diskRead":0,"diskWritten":0,"energyNJ":0}])",
         1},
        {"largest unsigned", "[" + one("7", ",\"energyNJ\":18446744073709551615") + "]", 1},
        {"missing energy spoils the valid one too",
         "[" + one("7", ",\"energyNJ\":0") + "," + one("8", "") + "]", std::nullopt},
        {"pid out of range", "[" + one("2147483648", ",\"energyNJ\":0") + "]", std::nullopt},
        {"negative unsigned",
         R"([{"pid":1,"startSeconds":0,"startMicroseconds":0,"footprint":-1,"cpuTicks":0,)"
         R"("diskRead":0,"diskWritten":0,"energyNJ":0}])",
         std::nullopt},
        {"fraction", "[" + one("7", ",\"energyNJ\":0.5") + "]", std::nullopt},
        {"number as text", "[" + one("\"7\"", ",\"energyNJ\":0") + "]", std::nullopt},
        {"path of another kind", "[" + one("7", ",\"energyNJ\":0,\"path\":3") + "]", std::nullopt},
        {"not an array", one("7", ",\"energyNJ\":0"), std::nullopt},
        {"element not an object", "[1]", std::nullopt},
        {"empty data", "", std::nullopt},
        {"not JSON", "[{", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = HelperProcessUsage::decode(c.bytes);
        // Ending the test on a mismatch makes it certain that c.records holds a value wherever
        // decoded does, so it can be dereferenced below.
        ASSERT_EQ(decoded.has_value(), c.records.has_value()) << c.what;
        if (decoded) {
            EXPECT_EQ(decoded->size(), *c.records) << c.what;
        }
    }
    // This is the same input as the "path null" row, so the loop has already shown that it decodes
    // and the result is used without a check.
    const auto nullPath = HelperProcessUsage::decode("[" + one("7", ",\"energyNJ\":0,\"path\":null") + "]");
    EXPECT_FALSE(nullPath->front().path);
    EXPECT_EQ(nullPath->front().startMicroseconds, 2);
}

TEST(HelperProtocol, RequestsParseOnlyWhenWhole) {
    // Negative pids are written and parsed back like others; the request format asks only that a
    // pid fit in 32 signed bits.
    EXPECT_EQ(HelperRequest::usage({1, -2, 3}), R"({"op":"usage","pids":[1,-2,3]})");
    EXPECT_EQ(HelperRequest::version(), R"({"op":"version"})");
    const auto usage = HelperRequest::parse(HelperRequest::usage({1, -2, 3}));
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->op, HelperRequest::Parsed::Op::usage);
    EXPECT_EQ(usage->pids, (std::vector<std::int32_t>{1, -2, 3}));
    EXPECT_EQ(HelperRequest::parse(R"({"op":"version"})")->op, HelperRequest::Parsed::Op::version);
    // One bad pid refuses the whole request, not just that entry: 2147483648 is one more than a
    // signed 32-bit integer holds. A usage request without pids is refused too, although one with
    // an empty list can be written.
    for (const char* refused : {R"({"op":"usage","pids":[1,"2"]})", R"({"op":"usage","pids":[1.5]})",
                                R"({"op":"usage","pids":[2147483648]})", R"({"op":"usage"})",
                                R"({"op":"kill","pids":[1]})", R"([1,2])", "", "{"})
        EXPECT_FALSE(HelperRequest::parse(refused)) << refused;
}

// A request is one flat object of at most maxPids pids: what nests deeper, or is longer than the longest
// request, is refused by its bytes alone, even when it is JSON the parser would take.
TEST(HelperProtocol, RequestsDeeperOrLongerThanAnyAreRefusedUnparsed) {
    // INT32_MIN prints as -2147483648, eleven characters, the most a 32-bit integer can take, so
    // maxPids of them make the longest text that usage() writes for a permitted count.
    const std::string longest =
        HelperRequest::usage(std::vector<std::int32_t>(HelperConstants::maxPids, INT32_MIN));
    ASSERT_TRUE(HelperRequest::parse(longest));
    EXPECT_EQ(HelperRequest::parse(longest)->pids.size(), HelperConstants::maxPids);
    const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    };
    // The object and its pids array are the two levels allowed, and a third is refused even under
    // a key that parse has no use for. In the string row the escaped quote must not end the
    // string, or the brackets after it would count as nesting. The added space would still be
    // valid JSON, so that row fails on length alone.
    const Case cases[] = {
        {"the longest request", longest, true},
        {"brackets inside a string nest nothing", R"({"op":"version","note":"[[{\"[{"})", true},
        {"one byte longer than the longest", longest + " ", false},
        {"a frame of the old limit", R"({"op":"version","pad":")" + std::string(100'000, 'x') + "\"}", false},
        {"an array inside the pids", R"({"op":"usage","pids":[1,[2]]})", false},
        {"an object inside an array", R"({"op":"version","x":[{}]})", false},
        {"a deep array beside the pids", R"({"op":"usage","pids":[1],"x":)" + deep + "}", false},
        {"nothing but nesting", deep, false},
    };
    for (const auto& c : cases) {
        // Asking for the shape separately shows that a refusal came from the bytes; parse
        // returning none could equally mean that the JSON parser had run and failed.
        EXPECT_EQ(HelperRequest::hasRequestShape(c.bytes), c.taken) << c.what;
        EXPECT_EQ(HelperRequest::parse(c.bytes).has_value(), c.taken) << c.what;
    }
}

}  // namespace
}  // namespace korvista
