/*
 * Checks that the tests' home directory has /tmp/ in its path.
 */
#include <gtest/gtest.h>

#include "Support/TestEnv.hpp"

TEST(KorvistaModelsTestsSmoke, RunsInPrivateHome) {
    EXPECT_NE(korvista::test::homeDir().find("/tmp/"), std::string::npos);
}
