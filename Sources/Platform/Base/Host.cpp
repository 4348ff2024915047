/*
 * Answers questions about the machine and this process from sysconf, system calls and small files
 * read through an FsRoot. Page size and tick rate are asked for once and kept in statics; boot
 * time, names, limits and affinity are looked up again at each call. Functions that take a root
 * can also run on a captured tree.
 */
#include "Platform/Base/Host.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

Timebase timebase() {
    return {};
}

std::uint64_t pageSize() {
    static const std::uint64_t size = [] {
        const long v = ::sysconf(_SC_PAGESIZE);
        // sysconf gives -1 on failure; the fallback keeps callers from getting a huge number out
        // of the cast.
        return v > 0 ? static_cast<std::uint64_t>(v) : 4096u;
    }();
    return size;
}

std::uint64_t clockTicksPerSecond() {
    static const std::uint64_t hz = [] {
        const long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? static_cast<std::uint64_t>(v) : 100u;
    }();
    return hz;
}

std::optional<std::int64_t> bootTimeSeconds(const FsRoot& root) {
    const auto stat = root.read("/proc/stat");
    if (!stat) return std::nullopt;
    for (const auto line : text::lines(*stat)) {
        const auto parts = text::fields(line);
        // The first "btime" line with a value ends the search: "btime 1700000000" gives
        // 1700000000.
        if (parts.size() >= 2 && parts[0] == "btime") return text::integer<std::int64_t>(parts[1]);
    }
    return std::nullopt;
}

namespace {

// Firmware and device-tree strings end in a newline or their own NUL.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // Only spaces are taken off the front. Text made up of nothing but spaces is already empty
    // here, so substr(0) is valid.
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

// A value of an os-release style file, its quotes taken off.
std::string unquotedValue(std::string value) {
    // A lone quote is both front and back, so the size check keeps it from counting as a pair.
    // "Den" in matching quotes loses them; a value quoted on one side stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::optional<std::string> hostDisplayName(const FsRoot& root) {
    if (const auto info = root.read("/etc/machine-info", 65536)) {
        std::size_t start = 0;
        while (start < info->size()) {
            std::size_t end = info->find('\n', start);
            if (end == std::string::npos) end = info->size();
            const std::string_view line(info->data() + start, end - start);
            if (line.rfind("PRETTY_HOSTNAME=", 0) == 0) {
                // 16 is the length of "PRETTY_HOSTNAME=".
                std::string value = unquotedValue(std::string(line.substr(16)));
                // An empty value does not end the search, so a later line or the host name can
                // still answer.
                if (!value.empty()) return value;
            }
            // After a last line without a newline this passes the size, which ends the loop.
            start = end + 1;
        }
    }
    // gethostname knows only the running machine, so under another root the name has to come from
    // that tree's file.
    if (root.isSystem()) {
        // The last byte stays zero and is not offered to gethostname, so a cut name is still
        // terminated.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
    } else if (const auto host = root.readLine("/proc/sys/kernel/hostname"); host && !host->empty()) {
        return *host;
    }
    return std::nullopt;
}

std::string hardwareModelIdentifier(const FsRoot& root) {
    // What boards ship with when their maker filled in nothing.
    static constexpr std::string_view kPlaceholders[] = {"To Be Filled By O.E.M.",
                                                         "System Product Name",
                                                         "Default string",
                                                         "Not Specified",
                                                         "Not Applicable",
                                                         "None",
                                                         "Unknown"};
    // The comparison is exact and case-sensitive, so the text must be trimmed first: "None\n"
    // would otherwise pass as a name.
    const auto named = [](const std::string& text) {
        return !text.empty() &&
               std::find(std::begin(kPlaceholders), std::end(kPlaceholders), text) == std::end(kPlaceholders);
    };
    if (const auto product = root.readLine("/sys/class/dmi/id/product_name"))
        if (std::string name = trimmed(*product); named(name)) return name;
    // The model is cut at its first NUL; without one, find gives npos and substr keeps it all.
    if (const auto model = root.read("/proc/device-tree/model", 4096))
        if (std::string name = trimmed(model->substr(0, model->find('\0'))); named(name)) return name;
    return {};
}

std::uint64_t raiseOpenFileLimit(std::uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        // The soft limit may not exceed the hard one: wanted 8192 with a hard limit of 4096 asks
        // for 4096.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        // When the raise is refused, `limit` keeps the values read before, so the result is still
        // the limit in force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
}

std::int32_t ownProcessId() {
    return static_cast<std::int32_t>(::getpid());
}

std::uint32_t ownUserId() {
    return static_cast<std::uint32_t>(::getuid());
}

std::uint32_t ownEffectiveUserId() {
    return static_cast<std::uint32_t>(::geteuid());
}

unsigned processorsAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace korvista::platform
