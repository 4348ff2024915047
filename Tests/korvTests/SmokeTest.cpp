/*
 * Checks that the tests' home folder has "/tmp/" in its path.
 */
#include <gtest/gtest.h>

#include "Support/TestEnv.hpp"

TEST(korvTestsSmoke, RunsInPrivateHome) {
    EXPECT_NE(korvista::test::homeDir().find("/tmp/"), std::string::npos);
}
