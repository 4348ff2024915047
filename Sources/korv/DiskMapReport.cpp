#include "korv/DiskMapReport.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/FileQuery.hpp"
#include "KorvistaCore/Storage/PhaseClock.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "korv/SignalCleanup.hpp"

namespace korvista::korv {
namespace fs = std::filesystem;

namespace {

// Owns the temporary file. Where the file system allows it the file has no name at all (O_TMPFILE), so no
// way of ending the process, SIGKILL included, leaves it behind. Elsewhere it gets a unique name made with
// mkstemps (mode 0600, never an existing file or link) that is removed on every way out, signals included.
class TempFile {
public:
    TempFile() {
        std::error_code ec;
        fs::path folder = fs::temp_directory_path(ec);
        if (ec) folder = "/tmp";
        fd_.reset(platform::openUnnamedFile(folder));
        if (fd_) return;
        std::string name =
            (folder / ("korv-diskmap-" + std::to_string(platform::ownProcessId()) + "-XXXXXX.bin")).string();
        // Between creating the file and watching it, a signal would leave it behind: hold signals until both
        // are done.
        SignalsHeld held;
        fd_.reset(::mkostemps(name.data(), 4, O_CLOEXEC));
        if (!fd_) return;
        if (!guard_.watch(name)) {
            ::unlink(name.c_str());
            fd_.reset();
        }
    }
    ~TempFile() { guard_.removeNow(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fd_.get(); }

private:
    RemoveOnSignal guard_;
    platform::FileDescriptor fd_;  // closed before the guard goes
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Cut to n characters or padded with blanks to n.
std::string fit(std::string text, std::size_t n) {
    text.resize(n, ' ');
    return text;
}

void line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int runDiskMapReport(const std::vector<std::string>& args) {
    std::string folder;
    const auto flag = std::find(args.begin(), args.end(), "--diskmap");
    if (flag != args.end() && flag + 1 != args.end()) {
        folder = *(flag + 1);
    } else {
        std::error_code ec;
        folder = fs::current_path(ec).string();
    }

    // A folder that is missing, is no folder or cannot be read maps to its root alone, as does one of the
    // kernel's own file systems, which the builder does not enter: the report then says 0 B in 0 files. The
    // folder is mapped where its links lead, so a link into /proc is not entered either.
    fs::path target = platform::realPath(folder).value_or(fs::path(folder));
    PhaseClock clock("korv");
    auto start = std::chrono::steady_clock::now();
    std::shared_ptr<DiskIndex> index = DiskIndex::build(target);
    clock.mark("build");
    const double buildTime = seconds(start);
    const auto root = index->node(0);
    line(fmt::format("{}: {} in {}, {}, built in {:.2f} s", utf8::printable(folder),
                     Format::storage(root ? root->bytes : 0),
                     Format::counted(root ? static_cast<std::int64_t>(root->fileCount) : 0, "file", "files"),
                     Format::counted(static_cast<std::int64_t>(index->nodeCount()), "entry", "entries"),
                     buildTime));

    // The lines after the cache line are made first, each stage timed on its own, and printed after it: the
    // built index can then be given back before the saved one is loaded, whose arrays take over its pages
    // instead of as much fresh memory.
    std::vector<std::string> lines;
    for (const auto& node : index->children(0, 15))
        lines.push_back(fit(Format::storage(node.bytes), 10) + " " + fit(std::to_string(node.fileCount), 8) +
                        " " + fit(std::string(toString(node.kind)), 10) + " " + utf8::printable(node.name));

    start = std::chrono::steady_clock::now();
    const auto totals = index->kindTotals(0);
    std::vector<std::pair<FileKind, uint64_t>> kinds(totals.begin(), totals.end());
    std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const double kindTime = seconds(start);
    std::string text = fmt::format("kinds ({:.3f} s): ", kindTime);
    for (std::size_t i = 0; i < kinds.size(); ++i)
        text +=
            (i ? ", " : "") + std::string(toString(kinds[i].first)) + " " + Format::storage(kinds[i].second);
    lines.push_back(std::move(text));

    start = std::chrono::steady_clock::now();
    const auto biggest = index->files(FileQuery(), 5);
    const double filesTime = seconds(start);
    text = fmt::format("biggest files ({:.3f} s): ", filesTime);
    for (std::size_t i = 0; i < biggest.size(); ++i)
        text += (i ? ", " : "") + utf8::printable(biggest[i].name) + " " + Format::storage(biggest[i].bytes);
    lines.push_back(std::move(text));
    clock.mark("report made");

    {
        TempFile temp;
        double saveTime = 0;
        {
            SignalsHeld held;
            start = std::chrono::steady_clock::now();
            try {
                if (temp.fd() >= 0) index->save(temp.fd());
            } catch (const std::exception&) {
                // Shows as FAILED below.
            }
            saveTime = seconds(start);
        }
        clock.mark("save");
        index.reset();
        clock.mark("built index freed");
        start = std::chrono::steady_clock::now();
        const bool loaded = DiskIndex::load(temp.fd()) != nullptr;
        const auto saved = platform::descriptorInfo(temp.fd());
        const uint64_t fileSize = saved ? saved->size : 0;
        const double loadTime = seconds(start);
        clock.mark("load");
        line(fmt::format("cache {}: save {:.3f} s, load {:.3f} s ({})", Format::storage(fileSize), saveTime,
                         loadTime, loaded ? "ok" : "FAILED"));
    }
    clock.mark("loaded index freed");

    for (const std::string& l : lines) line(l);
    std::fflush(stdout);
    clock.mark("report");
    return 0;
}

}  // namespace korvista::korv
