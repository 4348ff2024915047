/*
 * Checks that the model name comes from the firmware's product_name file under a given root, or is
 * "Computer".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KorvistaCore/Sharing/MacModel.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
namespace fs = std::filesystem;

TEST(MacModel, TheFirmwaresNameElseComputer) {
    const fs::path root = fs::path(test::homeDir()) / "macmodel-root";
    fs::create_directories(root / "sys/class/dmi/id");
    const platform::FsRoot fsRoot(root);
    EXPECT_EQ(macModel(fsRoot), "Computer");
    // The temporary stream closes here, before the read; the newline must be trimmed.
    std::ofstream(root / "sys/class/dmi/id/product_name") << "OptiPlex 7090\n";
    EXPECT_EQ(macModel(fsRoot), "OptiPlex 7090");
    EXPECT_EQ(macModelName(""), "Computer");
}
