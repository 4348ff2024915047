/*
 * Checks how the client turns four-character keys and raw bytes into numbers, and how it behaves
 * towards the connection beneath it. The decoders are called directly on bytes. The request tests
 * run over a scripted fake whose counters show which calls got through, and the last three over
 * the Linux driver reading file trees. A failed request comes back as an empty optional, so a test
 * that needs the value checks or dereferences it before decoding.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KorvistaCore/Sampling/SMCClient.hpp"
#include "KorvistaCoreTests/Sampling/SMCFake.hpp"
#include "Platform/Sensors/AppleSmc.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista;
using korvista::test::SMCFake;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The client owns the fake, so the raw pointer is valid only while the returned client lives. It
// is taken before the move because the unique_ptr is empty afterwards. Tests use it to script keys
// and read counters.
std::pair<std::unique_ptr<SMCClient>, SMCFake*> client() {
    auto fake = std::make_unique<SMCFake>();
    auto* raw = fake.get();
    return {std::make_unique<SMCClient>(std::move(fake)), raw};
}

}  // namespace

TEST(SMCClient, FourCharacterCodes) {
    // The first character lands in the highest byte: 'T' is 0x54, 'C' 0x43, '0' 0x30 and 'P' 0x50.
    EXPECT_EQ(SMCClient::fourCC("TC0P"), 0x54433050u);
    EXPECT_EQ(SMCClient::fourCCString(0x666C7420), "flt ");
    // A first byte of 0x80 is not ASCII, so the whole code becomes an empty string, not just that
    // character.
    EXPECT_EQ(SMCClient::fourCCString(0x80414243), "");
    EXPECT_EQ(SMCClient::fourCCString(SMCClient::fourCC("#KEY")), "#KEY");
}

TEST(SMCClient, Decoders) {
    struct Case {
        const char* type;
        Bytes data;
        std::optional<double> value;
    };
    // Byte order depends on the type. "sp78" is signed, big-endian, in 1/256 steps: 0x2D80 is
    // 11648, and 11648 / 256 = 45.5. The "ui" types are big-endian too, but "flt " is a
    // little-endian float, so 00 00 7A 44 is 0x447A0000, or 1000.
    const Case values[] = {
        {"sp78", {0x2D, 0x80}, 45.5},
        {"sp78", {0xFF, 0x00}, -1.0},
        {"sp78", {0x2D}, std::nullopt},
        {"ui8 ", {0x07}, 7},
        {"ui16", {0x01, 0x00}, 256},
        {"ui32", {0x00, 0x00, 0x01, 0x00}, 256},
        {"flt ", {0x00, 0x00, 0x7A, 0x44}, 1000.0},
        {"flt ", {0x00, 0x00, 0x7A, 0xC4}, -1000.0},
        {"flt ", {0x00, 0x00, 0x80, 0x7F}, std::nullopt},  // infinity
        {"fpe2", {0x1F, 0x40}, std::nullopt},              // a fan type only
        {"ch8*", {0x41}, std::nullopt},
    };
    for (const auto& c : values) EXPECT_EQ(SMCClient::decodeSMC(c.type, c.data), c.value) << c.type;
    // "fpe2" is big-endian in quarter steps: 0x1F40 is 8000, and 8000 / 4 = 2000 rpm.
    const Case fans[] = {
        {"fpe2", {0x1F, 0x40}, 2000.0},
        {"flt ", {0x00, 0x00, 0x7A, 0x44}, 1000.0},
        {"flt ", {0x00, 0x00, 0x7A, 0xC4}, std::nullopt},  // negative
        {"flt ", {0x00, 0x00, 0x00, 0x80}, 0.0},           // -0
        {"flt ", {0x00, 0x00, 0xC0, 0x7F}, std::nullopt},  // not a number
        {"sp78", {0x2D, 0x80}, std::nullopt},
    };
    for (const auto& c : fans) EXPECT_EQ(SMCClient::fanRPM(c.type, c.data), c.value) << c.type;
    EXPECT_EQ(SMCClient::unsigned32("ui32", {0, 0, 1, 0}), 256u);
    // Four good bytes under another type are refused, as are three bytes under the right one.
    EXPECT_FALSE(SMCClient::unsigned32("ui16", {0, 0, 1, 0}));
    EXPECT_FALSE(SMCClient::unsigned32("ui32", {0, 0, 1}));
}

TEST(SMCClient, RequestsThroughTheConnection) {
    auto [smc, fake] = client();
    fake->add("TC0P", "sp78", {0x2D, 0x80});
    fake->add("#KEY", "ui32", {0, 0, 0, 2});
    EXPECT_EQ(smc->readSMC("TC0P"), (SMCClient::Value{"sp78", {0x2D, 0x80}}));
    EXPECT_EQ(smc->smcKeyInfo("#KEY"), (SMCClient::KeyInfo{"ui32", 4}));
    EXPECT_EQ(smc->readSMCBytes("TC0P", 2), (Bytes{0x2D, 0x80}));
    EXPECT_EQ(smc->smcKeyAtIndex(1), "#KEY");
    EXPECT_FALSE(smc->smcKeyAtIndex(2));
    EXPECT_FALSE(smc->smcKeyAtIndex(-1));
    EXPECT_FALSE(smc->readSMC("TC0X"));  // the controller does not know it
}

TEST(SMCClient, MalformedRequestsNeverReachTheController) {
    auto [smc, fake] = client();
    fake->add("TC0P", "sp78", {0x2D, 0x80});
    const int before = fake->calls;
    EXPECT_FALSE(smc->readSMC("TC0"));
    EXPECT_FALSE(smc->readSMC("TC0PX"));
    EXPECT_FALSE(smc->readSMCBytes("TC0P", 0));
    EXPECT_FALSE(smc->readSMCBytes("TC0P", 33));
    EXPECT_EQ(fake->calls, before);
    // A key-info answer outside 1 to 32 bytes ends the read before the second request.
    for (const std::uint32_t size : {0u, 33u}) {
        fake->reportedSize["TC0P"] = size;
        // The key-info request itself raises calls, so only reads can show that the value was not
        // asked for.
        const int reads = fake->reads;
        EXPECT_FALSE(smc->readSMC("TC0P")) << size;
        EXPECT_EQ(fake->reads, reads) << size;
    }
}

TEST(SMCClient, KeyAtIndexMustBePrintable) {
    auto [smc, fake] = client();
    // The length is given because a plain literal would end at the NUL and leave just "T".
    fake->add(std::string("T\0AB", 4), "sp78", {1, 2});
    fake->add("TA0P", "sp78", {1, 2});
    EXPECT_FALSE(smc->smcKeyAtIndex(0));
    EXPECT_EQ(smc->smcKeyAtIndex(1), "TA0P");
}

TEST(SMCClient, ControllerThatCannotBeOpenedIsNotAskedAgain) {
    auto [smc, fake] = client();
    fake->opens = false;
    fake->add("TC0P", "sp78", {0x2D, 0x80});
    EXPECT_FALSE(smc->openSMC());
    EXPECT_FALSE(smc->readSMC("TC0P"));
    EXPECT_FALSE(smc->smcKeyAtIndex(0));
    // Three requests lead to one open attempt: the failure is remembered. None of the requests
    // gets as far as the key calls.
    EXPECT_EQ(fake->openCalls, 1);
    EXPECT_EQ(fake->calls, 0);
    EXPECT_FALSE(SMCClient(nullptr).readSMC("TC0P"));
}

TEST(SMCClient, LinuxDriverAnswersTheKeysItExposes) {
    SMCClient smc(platform::makeLinuxAppleSmcConnection(test::powerRoot("applesmc")));
    EXPECT_EQ(smc.readSMC("#KEY"), (SMCClient::Value{"ui32", {0, 0, 0x01, 0x9C}}));  // 412
    EXPECT_EQ(smc.readSMC("FNum"), (SMCClient::Value{"ui8 ", {2}}));
    const auto speed = smc.readSMC("F0Ac");
    ASSERT_TRUE(speed);
    EXPECT_EQ(SMCClient::fanRPM(speed->type, speed->data), 2000);
    const auto maximum = smc.readSMC("F1Mx");
    EXPECT_EQ(SMCClient::fanRPM(maximum->type, maximum->data), 6500);
    const auto id = smc.readSMC("F0ID");
    EXPECT_EQ(std::string(id->data.begin(), id->data.end()), "Left side");
    const auto temp = smc.readSMC("TC0P");
    EXPECT_EQ(SMCClient::decodeSMC(temp->type, temp->data), 45.5);
    EXPECT_FALSE(smc.readSMC("F2Ac"));
    EXPECT_FALSE(smc.readSMC("TG0P"));
    // Keys by index need the index file, which this tree does not let be written.
    EXPECT_FALSE(smc.smcKeyAtIndex(0));
}

TEST(SMCClient, LinuxDriverKeysByIndex) {
    test::TempTree tree;
    test::copyPowerFixture(tree, "applesmc");
    const std::string base = "/sys/devices/platform/applesmc.768/";
    // Plain files stand in for the driver's index interface. The data is 0x41480000 in
    // little-endian order, 12.5 as a float, and needs an explicit length because it starts with
    // NUL bytes.
    tree.file(base + "key_at_index", "0\n")
        .file(base + "key_at_index_name", "PSTR\n")
        .file(base + "key_at_index_type", "flt \n")
        .file(base + "key_at_index_data_length", "4\n")
        .file(base + "key_at_index_data", std::string("\x00\x00\x48\x41", 4));
    SMCClient smc(platform::makeLinuxAppleSmcConnection(tree.root()));
    // Nothing reacts to the index written, so 7 finds the same name as any other would.
    EXPECT_EQ(smc.smcKeyAtIndex(7), "PSTR");
    // The line break is stripped from the type but its trailing space must stay, since it is the
    // fourth character.
    EXPECT_EQ(smc.smcKeyInfo("PSTR"), (SMCClient::KeyInfo{"flt ", 4}));
    const auto power = smc.readSMCBytes("PSTR", 4);
    ASSERT_TRUE(power);
    EXPECT_EQ(SMCClient::decodeSMC("flt ", *power), 12.5);
}

TEST(SMCClient, NoControllerOnThisKindOfMachine) {
    SMCClient smc(platform::makeLinuxAppleSmcConnection(test::powerRoot("empty")));
    EXPECT_FALSE(smc.openSMC());
    EXPECT_FALSE(smc.readSMC("FNum"));
}
