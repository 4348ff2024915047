/*
 * Checks how the state of the helper, together with the number of restricted processes, turns into
 * the single row of text, symbol, colour and button that the settings show. It also pins which
 * states follow new snapshots, when an error line appears, and words that the explanation must not
 * contain.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/Settings/HelperSectionRules.hpp"

namespace korvista {
namespace {

namespace R = HelperSectionRules;
using Kind = HelperState::Kind;

TEST(HelperSectionRules, OneRowAndOneActionPerState) {
    struct Case {
        HelperState state;
        std::int64_t restricted;
        R::Row row;
    };
    // Only the notInstalled text carries the count, and 0 is written out like any other number.
    // The other states are given 9 to show that it does not reach their rows.
    const Case cases[] = {
        {{Kind::notInstalled, {}},
         0,
         {"0 system processes show only CPU and memory.", std::nullopt, NamedColor::primary,
          "Install Helper…", R::Action::install}},
        {{Kind::notInstalled, {}},
         142,
         {"142 system processes show only CPU and memory.", std::nullopt, NamedColor::primary,
          "Install Helper…", R::Action::install}},
        {{Kind::running, {}},
         9,
         {"Helper installed", "checkmark.circle.fill", NamedColor::green, "Remove", R::Action::uninstall}},
        {{Kind::notResponding, {}},
         9,
         {"The helper is installed but doesn't answer", "exclamationmark.triangle.fill", NamedColor::orange,
          "Reinstall", R::Action::reinstall}},
        {HelperState::unavailable("Unknown status"),
         9,
         {"Unknown status", std::nullopt, NamedColor::secondary, std::nullopt, R::Action::none}},
    };
    for (const auto& c : cases) EXPECT_EQ(R::row(c.state, c.restricted), c.row) << c.row.text;
    // Linux keeps no energy count per process, so the helper has none to give.
    EXPECT_EQ(R::explanation.find("energy"), std::string_view::npos);
    // The notInstalled row quotes a count that can change from one snapshot to the next; the
    // running row is the same whatever the count.
    EXPECT_TRUE(R::followsSnapshots({Kind::notInstalled, {}}));
    EXPECT_FALSE(R::followsSnapshots({Kind::running, {}}));
    EXPECT_EQ(R::errorLine(std::string("Not authorized")), "Not authorized");
    // An empty message is treated like an absent one: no line, not a blank one.
    EXPECT_FALSE(R::errorLine(std::string()));
    EXPECT_FALSE(R::errorLine(std::nullopt));
    EXPECT_EQ(R::explanation.find("mac"), std::string_view::npos);
}

}  // namespace
}  // namespace korvista
