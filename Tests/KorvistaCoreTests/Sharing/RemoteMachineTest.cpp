/*
 * Checks two value types: RemoteMachine, a saved address with its JSON form, and RemoteStatus, one
 * set of fields filled from either a RemoteSummary or a NodeExporterReading. The address tests go
 * both ways, from typed text to host, port and path and from those fields back to text. The status
 * tests fill a source by hand, change a field or two and build the status anew to see what that
 * field decides.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Sharing/RemoteMachine.hpp"
#include "KorvistaCore/Sharing/RemoteStatus.hpp"
#include "KorvistaCore/Sharing/SharePairing.hpp"

using namespace korvista;
using Error = RemoteMachine::AddressError;

TEST(RemoteMachine, ParseAddressTable) {
    struct Case {
        std::string text;
        std::optional<RemoteMachine::Address> address;
        Error error = Error::invalid;
    };
    using A = RemoteMachine::Address;
    // Port and path fall back to the defaults passed in, and a lone slash counts as no path. More
    // than one colon without brackets makes the whole text the host, so a port after an IPv6
    // address needs brackets. A port is made of digits with at most one plus sign; leading zeros
    // are fine, 0 and 65536 are not. Rows that give neither address nor error expect invalid.
    const Case cases[] = {
        {"", std::nullopt, Error::empty},
        {" \n\t ", std::nullopt, Error::empty},
        {"HTTPS://server", std::nullopt, Error::https},
        {"ftp://server", std::nullopt, Error::invalid},
        {"http://https://server", std::nullopt, Error::invalid},
        {"http://", std::nullopt, Error::invalid},
        {"  10.0.0.5  ", A{"10.0.0.5", 9100, "/metrics"}},
        {"HTTP://server:9200/custom", A{"server", 9200, "/custom"}},
        {"server/", A{"server", 9100, "/metrics"}},
        {"server:9100/metrics/node?x=1", A{"server", 9100, "/metrics/node?x=1"}},
        {"server:+8080", A{"server", 8080, "/metrics"}},
        {"server:08080", A{"server", 8080, "/metrics"}},
        {"server:", std::nullopt},
        {"server:0", std::nullopt},
        {"server:65536", std::nullopt},
        {"server:-1", std::nullopt},
        {"server:8o", std::nullopt},
        {"server:++1", std::nullopt},
        {"fe80::1", A{"fe80::1", 9100, "/metrics"}},
        {"a:b:c", A{"a:b:c", 9100, "/metrics"}},
        {"[fe80::1%en0]:9101", A{"fe80::1%en0", 9101, "/metrics"}},
        {"[::1]", A{"::1", 9100, "/metrics"}},
        {"[::1]:", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[::1", std::nullopt},
        {"[]", std::nullopt},
        {"server*1", std::nullopt},
        {"my server", std::nullopt},
        {"server#1", std::nullopt},
        {"server\r\nX:1", std::nullopt},
        {"S\u00e9rveur-\u0662", A{"S\u00e9rveur-\u0662", 9100, "/metrics"}},
    };
    for (const auto& c : cases) {
        const auto result = RemoteMachine::parseAddress(c.text, 9100, "/metrics");
        if (c.address) {
            ASSERT_TRUE(std::holds_alternative<A>(result)) << c.text;
            EXPECT_EQ(std::get<A>(result), *c.address) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<Error>(result)) << c.text;
            EXPECT_EQ(std::get<Error>(result), c.error) << c.text;
        }
    }
    EXPECT_EQ(std::get<A>(RemoteMachine::parseAddress("10.0.0.5", 47390, "/")), (A{"10.0.0.5", 47390, "/"}));
    EXPECT_STREQ(RemoteMachine::message(Error::invalid), "This is not an address Korvista understands.");
}

TEST(RemoteMachine, DisplayAddress) {
    RemoteMachine server;
    server.kind = RemoteMachine::Kind::nodeExporter;
    server.host = "fe80::1";
    // Port and path are unset here, so the exporter defaults fill in; the brackets keep the colons
    // of the address apart from the port.
    EXPECT_EQ(server.address(), "http://[fe80::1]:9100/metrics");
    server.host = "10.0.0.5";
    server.port = 9200;
    server.path = "/m";
    EXPECT_EQ(server.address(), "http://10.0.0.5:9200/m");

    RemoteMachine mac;
    mac.name = "Studio";
    // What is shown goes from the weakest to the strongest: name, then service name, then host
    // with port. 47390 is the port shown when none is set.
    EXPECT_EQ(mac.address(), "Studio");
    mac.serviceName = "Studio's Mac";
    EXPECT_EQ(mac.address(), "Studio's Mac");
    mac.host = "10.0.0.5";
    EXPECT_EQ(mac.address(), "10.0.0.5:47390");
    mac.host = "fe80::1";
    mac.port = 47391;
    EXPECT_EQ(mac.address(), "[fe80::1]:47391");
}

TEST(RemoteMachine, JSONForm) {
    RemoteMachine m;
    m.id = "6f1c0d2e-0000-4000-8000-0000000000aa";
    m.kind = RemoteMachine::Kind::nodeExporter;
    m.name = "box";
    m.addedAt = kReferenceDateOffset + 100;
    nlohmann::json j = m;
    // The id is written in capitals, addedAt is counted from the reference date, so the offset
    // plus 100 becomes 100.0, and unset fields are left out.
    EXPECT_EQ(j, (nlohmann::json{{"id", "6F1C0D2E-0000-4000-8000-0000000000AA"},
                                 {"kind", "nodeExporter"},
                                 {"name", "box"},
                                 {"addedAt", 100.0}}));
    auto back = j.get<RemoteMachine>();
    m.id = "6F1C0D2E-0000-4000-8000-0000000000AA";
    EXPECT_EQ(back, m);

    j["port"] = 9100;
    // An explicit null reads as an unset field, like a missing key.
    j["host"] = nullptr;
    back = j.get<RemoteMachine>();
    EXPECT_EQ(back.port, std::optional<std::uint16_t>(9100));
    EXPECT_FALSE(back.host);

    // Each pass spoils one field of an otherwise valid object; 70000 and -1 must throw and not
    // wrap into a 16-bit port.
    for (const auto& [key, value] :
         {std::pair{"kind", nlohmann::json("server")}, std::pair{"port", nlohmann::json(70000)},
          std::pair{"port", nlohmann::json(-1)}, std::pair{"id", nlohmann::json("x")},
          std::pair{"addedAt", nlohmann::json("1")}}) {
        nlohmann::json bad = j;
        bad[key] = value;
        EXPECT_ANY_THROW(bad.get<RemoteMachine>()) << key << " " << value;
    }
    nlohmann::json missing = j;
    missing.erase("name");
    EXPECT_ANY_THROW(missing.get<RemoteMachine>());
}

TEST(RemoteStatus, FromSummary) {
    RemoteSummary s;
    s.cores = 0;
    s.temperatures.gpu = 55;
    s.memory.pressure = "warning";
    s.thermal = "fair";
    s.model = "Mac mini";
    s.appVersion = "2.0";
    s.name = "Studio";
    s.topCPU = {{"A", 1.5, 10}};
    RemoteStatus st(s);
    // Zero and negative core counts mean unknown, so the field stays empty.
    EXPECT_FALSE(st.cores);
    // The GPU temperature only stands in while there is no CPU one; with 40 set further down, 40
    // wins over 55.
    EXPECT_EQ(st.temperature, 55);
    EXPECT_EQ(st.memoryPressure, "warning");
    EXPECT_EQ(st.thermal, "fair");
    EXPECT_EQ(st.model, "Mac mini");
    EXPECT_EQ(st.appVersion, "2.0");
    EXPECT_EQ(st.reportedName, "Studio");
    EXPECT_EQ(st.topCPU, s.topCPU);
    EXPECT_FALSE(st.battery);
    s.cores = -1;
    EXPECT_FALSE(RemoteStatus(s).cores);
    s.cores = 10;
    s.temperatures.cpu = 40;
    EXPECT_EQ(RemoteStatus(s).cores, 10);
    EXPECT_EQ(RemoteStatus(s).temperature, 40);
    s.temperatures = {};
    EXPECT_FALSE(RemoteStatus(s).temperature);
}

TEST(RemoteStatus, FromReading) {
    NodeExporterReading r;
    r.memoryTotal = 17179869184;
    r.memoryAvailable = 4294967296;
    r.bootTime = 1000;
    r.serverTime = 4600;
    r.osName = "Debian";
    r.hostName = "box";
    RemoteStatus st(r, std::nullopt, 0);
    // 17179869184 - 4294967296 = 12884901888 used, three quarters of the total.
    EXPECT_EQ(st.memoryUsed, 12884901888u);
    EXPECT_EQ(st.memoryFraction(), 0.75);
    EXPECT_FALSE(st.cpu);
    EXPECT_FALSE(st.networkIn);
    EXPECT_FALSE(st.cores);
    EXPECT_FALSE(st.gpu || st.battery || st.thermal || st.memoryPressure || st.appVersion);
    EXPECT_TRUE(st.topCPU.empty() && st.topMemory.empty());
    EXPECT_EQ(st.uptime, 3600);
    EXPECT_EQ(st.model, "Debian");
    EXPECT_EQ(st.reportedName, "box");

    r.memoryAvailable = 20000000000;
    // More available than total would wrap below zero in unsigned arithmetic, so used stops at 0.
    // With available unknown, used is unknown too, while the total stays.
    EXPECT_EQ(RemoteStatus(r, std::nullopt, 0).memoryUsed, 0u);
    r.memoryAvailable.reset();
    EXPECT_FALSE(RemoteStatus(r, std::nullopt, 0).memoryUsed);
    EXPECT_EQ(RemoteStatus(r, std::nullopt, 0).memoryTotal, 17179869184u);

    // The rates are given as CPU, receive and transmit; the missing receive rate leaves networkIn
    // empty without touching networkOut.
    const NodeExporterRates rates(50.0, std::nullopt, 12.0);
    const RemoteStatus withRates(r, rates, 0);
    EXPECT_EQ(withRates.cpu, 50);
    EXPECT_FALSE(withRates.networkIn);
    EXPECT_EQ(withRates.networkOut, 12);
    // No server clock: the given local time stands in.
    r.serverTime.reset();
    EXPECT_EQ(RemoteStatus(r, std::nullopt, 1600).uptime, 600);
}

TEST(RemoteStatus, Fractions) {
    RemoteStatus st;
    st.diskFree = 30;
    st.diskTotal = 100;
    EXPECT_DOUBLE_EQ(*st.diskUsedFraction(), 0.7);
    st.diskFree = 120;
    // Free above total gives 0 used, not a negative share; a total of 0 gives no fraction at all,
    // since it would be the divisor.
    EXPECT_EQ(st.diskUsedFraction(), 0.0);
    st.diskTotal = 0;
    EXPECT_FALSE(st.diskUsedFraction());
    st.memoryUsed = 1;
    st.memoryTotal = 0;
    EXPECT_FALSE(st.memoryFraction());
}
