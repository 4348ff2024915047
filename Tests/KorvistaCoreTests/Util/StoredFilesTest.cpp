// Every reader of the program's stored files against what can lie in a file's place: none blocks, none
// throws, none follows a link, and a stored file that cannot be used is kept aside, byte for byte, before
// the next write could replace it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/Diagnosis/CheckUpRecords.hpp"
#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Model/WidgetSnapshotFile.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Storage/DiskGrowth.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "Platform/Base/Files.hpp"
#include "Support/AsNobody.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"
#include "WidgetData/WidgetStore.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One reader: a file name, the bytes of a good file, the reader's bound, whether it keeps damaged files
// aside (stores do; caches and the widget snapshot, which their writers replace anyway, do not), and the
// read itself, true when it gave something. For the stores the application reads at start, a file past the
// bound is their good bytes followed by spaces, refused for its size alone; for the others, a sparse file.
// A store read at start also has two sizes of its own, in bytes as a person would count them: the largest
// file its use can make, which is read, and a size that is damage, which is kept aside unread.
struct Reader {
    const char* what;
    std::string fileName;
    std::string good;
    std::uint64_t bound;
    bool keepsAside;
    std::function<bool(const fs::path&)> read;
    bool readAtStart = false;
    std::uint64_t made = 0;
    std::uint64_t damage = 0;
};

std::vector<Reader> readers(const fs::path& scratch) {
    std::vector<Reader> out;
    const AppAlert alert(1'700'000'000, AppAlert::Kind::cpu, "tool:x", "x", "x is busy", "d");
    // 200 alerts of a few hundred bytes each, long paths included: half a megabyte at most.
    out.push_back({"alert log", "alerts.json", *AlertLog::encode({alert}), AlertLog::fileLimit, true,
                   [](const fs::path& p) { return !AlertLog::load(p).empty(); }, true, 500'000, 2'000'000});
    // A time for each alert rule a person set up: a megabyte of rules is damage.
    out.push_back({"alert firings", "alerts-fired.json", *AlertFirings::encode({{"cpu:tool:x", 1.7e9}}),
                   AlertFirings::fileLimit, true,
                   [](const fs::path& p) { return !AlertFirings::load(p).empty(); }, true, 100'000,
                   2'000'000});
    // The log's lines of a few hundred bytes each and a pause for each rule and app that matched within the
    // hour.
    out.push_back({"automation memory", "automation-memory.json",
                   *AutomationMemory::encode({{{"rule:tool:x", 1.7e9}}, {{1.7e9, "Asked x to quit."}}}),
                   AutomationMemory::fileLimit, true,
                   [](const fs::path& p) { return !AutomationMemory::load(p).log.empty(); }, true, 200'000,
                   4'000'000});
    // 100 hangs of a few hundred bytes each.
    HangDetector::Hang hang{"6F9619FF-8B86-D011-B42D-00C04FC964FF", 42, "x.desktop", "x", 1.7e9, 1.7e9 + 9};
    out.push_back({"hangs", "hangs.json", HangDetector::encode({hang}), HangDetector::fileLimit, true,
                   [](const fs::path& p) { return !HangDetector(p).recent().empty(); }, true, 100'000,
                   1'000'000});

    DiskGrowth::History growth;
    growth.add(DiskGrowth::Summary{1'700'000'000, "/home", 10, 1, {{"a", 10}}, 0});
    growth.save(scratch / "growth.json");
    out.push_back({"disk growth", "growth.json", contents(scratch / "growth.json"), std::uint64_t{16} << 20,
                   true, [](const fs::path& p) { return !DiskGrowth::History::load(p).summaries.empty(); }});

    SecretStore::writeFile(scratch / "secrets.json", std::string("token"), "service", "account");
    out.push_back(
        {"secrets file", "secrets.json", contents(scratch / "secrets.json"), SecretStore::fileLimit, true,
         [](const fs::path& p) { return SecretStore::readFile(p, "service", "account").has_value(); }, true,
         // The tokens of the other computers a person pairs with.
         100'000, 2'000'000});

    // A report of a few dozen lines.
    const CheckUpReport report{1'796'990'400, {}, {"Backups were not checked."}};
    out.push_back({"check-up report", "checkup.json", report.json(), CheckUpReport::fileLimit, true,
                   [](const fs::path& p) { return CheckUpReport::load(p).has_value(); }, true, 50'000,
                   500'000});

    WidgetSnapshot widget;
    widget.date = 1'700'000'000;
    out.push_back({"widget snapshot", "widget.json", WidgetSnapshotFile::encode(widget),
                   std::uint64_t{64} << 20, false,
                   [](const fs::path& p) { return WidgetStore::read(p).has_value(); }});

    fs::create_directories(scratch / "tree" / "a");
    std::ofstream(scratch / "tree" / "a" / "f") << "12345";
    DiskIndex::build(scratch / "tree")->save(scratch / "index.bin");
    out.push_back({"disk index cache", "index.bin", contents(scratch / "index.bin"), std::uint64_t{64} << 30,
                   false, [](const fs::path& p) { return DiskIndex::load(p) != nullptr; }});
    return out;
}

// Runs the read with a time limit; a reader held in open() on a pipe is let go by opening the pipe's other
// end, and the case fails.
std::optional<bool> readWithin(const Reader& reader, const fs::path& file) {
    auto result = std::async(std::launch::async, [&] { return reader.read(file); });
    if (result.wait_for(test::kPatience) == std::future_status::ready) return result.get();
    const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    result.wait();
    return std::nullopt;
}

// The entries kept aside for a name.
std::vector<fs::path> keptAside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
            out.push_back(e.path());
    return out;
}

enum class Case { folder, pipe, link, empty, oversized, truncated };

TEST(StoredFiles, EveryReaderRefusesWhatIsNoGoodFileAndKeepsItAside) {
    const fs::path base = fs::path(test::homeDir()) / "stored-files";
    fs::remove_all(base);
    fs::create_directories(base / "scratch");
    const std::pair<Case, const char*> cases[] = {
        {Case::folder, "a folder"}, {Case::pipe, "a pipe"},         {Case::link, "a link to a good file"},
        {Case::empty, "empty"},     {Case::oversized, "too large"}, {Case::truncated, "cut in half"},
    };
    int n = 0;
    for (const auto& reader : readers(base / "scratch")) {
        {
            // The good file reads.
            const fs::path dir = base / std::to_string(n++);
            fs::create_directories(dir);
            ASSERT_TRUE(platform::writeFileAtomically(dir / reader.fileName, reader.good));
            EXPECT_EQ(readWithin(reader, dir / reader.fileName), true) << reader.what;
        }
        for (const auto& [kind, what] : cases) {
            const fs::path dir = base / std::to_string(n++);
            fs::create_directories(dir);
            const fs::path file = dir / reader.fileName;
            std::string bytes;
            switch (kind) {
                case Case::folder: fs::create_directories(file / "inside"); break;
                case Case::pipe: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
                case Case::link:
                    ASSERT_TRUE(platform::writeFileAtomically(dir / "elsewhere", reader.good));
                    fs::create_symlink(dir / "elsewhere", file);
                    break;
                case Case::empty: std::ofstream(file).flush(); break;
                case Case::oversized:
                    if (reader.readAtStart) {
                        bytes = reader.good;
                        bytes.resize(reader.bound + 1, ' ');
                        ASSERT_TRUE(platform::writeFileAtomically(file, bytes));
                        break;
                    }
                    std::ofstream(file).flush();
                    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(reader.bound + 1)), 0);
                    break;
                case Case::truncated:
                    bytes = reader.good.substr(0, reader.good.size() / 2);
                    ASSERT_TRUE(platform::writeFileAtomically(file, bytes));
                    break;
            }
            const auto read = readWithin(reader, file);
            ASSERT_TRUE(read.has_value()) << reader.what << ", " << what << ": the read blocked";
            EXPECT_FALSE(*read) << reader.what << ", " << what;
            const auto aside = keptAside(file);
            if (!reader.keepsAside) {
                EXPECT_TRUE(aside.empty()) << reader.what << ", " << what;
                continue;
            }
            ASSERT_EQ(aside.size(), 1u) << reader.what << ", " << what;
            EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << reader.what << ", " << what;
            const auto status = fs::symlink_status(aside[0]);
            switch (kind) {
                case Case::folder: EXPECT_TRUE(fs::is_directory(aside[0] / "inside")) << reader.what; break;
                case Case::pipe: EXPECT_TRUE(fs::is_fifo(status)) << reader.what; break;
                case Case::link:
                    EXPECT_TRUE(fs::is_symlink(status)) << reader.what;
                    EXPECT_EQ(contents(dir / "elsewhere"), reader.good) << reader.what;
                    break;
                case Case::oversized:
                    EXPECT_EQ(fs::file_size(aside[0]), reader.bound + 1) << reader.what;
                    break;
                case Case::empty:
                case Case::truncated:
                    EXPECT_EQ(contents(aside[0]), bytes) << reader.what << ", " << what;
                    EXPECT_EQ(status.permissions() & fs::perms::all,
                              fs::perms::owner_read | fs::perms::owner_write)
                        << reader.what;
                    break;
            }
        }
    }
}

// A store read at start reads the largest file its use can make, and keeps aside unread a file of a size
// that is damage, whatever the bound it keeps.
TEST(StoredFiles, StoresReadAtStartTakeWhatAPersonMakesAndSetAsideWhatIsDamage) {
    const fs::path base = fs::path(test::homeDir()) / "stored-files-sizes";
    fs::remove_all(base);
    fs::create_directories(base / "scratch");
    int n = 0;
    for (const auto& reader : readers(base / "scratch")) {
        if (!reader.readAtStart) continue;
        ASSERT_LT(reader.made, reader.damage) << reader.what;
        for (const auto size : {reader.made, reader.damage}) {
            const fs::path dir = base / std::to_string(n++);
            fs::create_directories(dir);
            std::string bytes = reader.good;
            bytes.resize(size, ' ');
            ASSERT_TRUE(platform::writeFileAtomically(dir / reader.fileName, bytes));
            const bool damage = size == reader.damage;
            EXPECT_EQ(readWithin(reader, dir / reader.fileName), !damage) << reader.what << ", " << size;
            EXPECT_EQ(keptAside(dir / reader.fileName).size(), damage ? 1u : 0u)
                << reader.what << ", " << size;
        }
    }
}

// A file its reader may not open (here: root's, read by another user) is not read and, for a store, kept
// aside like any other that cannot be used.
TEST(StoredFiles, AnUnreadableFileIsKeptAside) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to read as another user";
    const fs::path scratch = fs::path(test::homeDir()) / "stored-files-unreadable";
    fs::create_directories(scratch);
    for (const auto& reader : readers(scratch)) {
        test::NobodyFolder folder(*nobody);
        ASSERT_FALSE(folder.path().empty());
        const fs::path file = folder.path() / reader.fileName;
        ASSERT_TRUE(platform::writeFileAtomically(file, reader.good, 0600));  // root's, 0600
        const int status = nobody->run([&] { return reader.read(file) ? 1 : 0; });
        EXPECT_EQ(status, 0) << reader.what;
        const auto aside = keptAside(file);
        if (!reader.keepsAside) {
            EXPECT_TRUE(aside.empty()) << reader.what;
            EXPECT_EQ(contents(file), reader.good) << reader.what;
            continue;
        }
        ASSERT_EQ(aside.size(), 1u) << reader.what;
        EXPECT_EQ(contents(aside[0]), reader.good) << reader.what;
    }
}

}  // namespace
}  // namespace korvista
