#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KorvistaCore/Sharing/MacModel.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
namespace fs = std::filesystem;

TEST(MacModel, NamesByPrefix) {
    const std::pair<const char*, const char*> cases[] = {{"MacBookPro18,3", "MacBook Pro"},
                                                         {"MacBookAir10,1", "MacBook Air"},
                                                         {"Macmini9,1", "Mac mini"},
                                                         {"iMac21,1", "iMac"},
                                                         {"MacStudio(M1Max,2022)", "Mac Studio"},
                                                         {"MacPro7,1", "Mac Pro"},
                                                         {"Mac14,2", "Computer"},
                                                         {"", "Computer"},
                                                         {"macbookpro", "Computer"},
                                                         {"ThinkPad X1", "Computer"}};
    for (const auto& [id, name] : cases) EXPECT_EQ(macModelName(id), name) << id;
}

TEST(MacModel, ReadsFirmwareOrDeviceTree) {
    const fs::path root = fs::path(test::homeDir()) / "macmodel-root";
    fs::create_directories(root / "sys/class/dmi/id");
    fs::create_directories(root / "proc/device-tree");
    const platform::FsRoot fsRoot(root);
    EXPECT_EQ(macModel(fsRoot), "Computer");

    // Apple silicon under Linux: the device tree names the model.
    std::ofstream(root / "proc/device-tree/model", std::ios::binary)
        << std::string("Apple Mac mini (M1, 2020)\0", 26);
    EXPECT_EQ(macModel(fsRoot), "Mac mini");

    // Firmware of another vendor is not taken for a model identifier.
    std::ofstream(root / "sys/class/dmi/id/sys_vendor") << "LENOVO\n";
    std::ofstream(root / "sys/class/dmi/id/product_name") << "iMacro 20XW\n";
    EXPECT_EQ(macModel(fsRoot), "Mac mini");
    std::ofstream(root / "sys/class/dmi/id/sys_vendor") << "Apple Inc.\n";
    std::ofstream(root / "sys/class/dmi/id/product_name") << "MacBookPro15,1\n";
    EXPECT_EQ(macModel(fsRoot), "MacBook Pro");
}
