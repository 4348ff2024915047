/*
 * Turns Linux's memory text files into page counts, swap totals in bytes and a pressure level. The
 * meminfo queries read /proc/meminfo and hand the text to a private parser; reading() feeds a
 * single text to all three parsers, so its meminfo figures agree with one another. statistics()
 * then adds compressor figures from sysfs and counters from /proc/vmstat. Pressure takes its own
 * path: pressure() passes its file to parsePressure(), and pressureLevel() grades the result.
 */
#include "Platform/Memory/Memory.hpp"

#include <algorithm>
#include <array>

#include "Platform/Base/Host.hpp"
#include "Platform/Base/KeptFile.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

class LinuxMemorySource final : public MemorySource {
public:
    explicit LinuxMemorySource(FsRoot root)
        : root_(std::move(root)),
          meminfo_(root_, "/proc/meminfo"),
          vmstat_(root_, "/proc/vmstat"),
          pressure_(root_, "/proc/pressure/memory") {}

    std::optional<VmStatistics> vmStatistics() override {
        const auto meminfo = meminfo_.read();
        if (!meminfo) return std::nullopt;
        return statistics(*meminfo);
    }

    std::optional<SwapUsage> swapUsage() override {
        const auto meminfo = meminfo_.read();
        if (!meminfo) return std::nullopt;
        return swap(*meminfo);
    }

    // Replaces the base default, which would query the statistics and the swap separately and
    // leave the physical memory absent.
    MemoryReading reading() override {
        const auto meminfo = meminfo_.read();
        if (!meminfo) return {};
        return {statistics(*meminfo), swap(*meminfo), total(*meminfo)};
    }

    std::optional<PressureStall> pressure() override {
        const auto psi = pressure_.read();
        if (!psi) return std::nullopt;
        return parsePressure(*psi);
    }

    std::optional<std::uint64_t> physicalMemory() override {
        const auto meminfo = meminfo_.read();
        if (!meminfo) return std::nullopt;
        return total(*meminfo);
    }

private:
    // Cannot fail as a whole: a key missing from the text counts as 0, and an unreadable sysfs or
    // vmstat file leaves its own figures at their defaults.
    VmStatistics statistics(std::string_view meminfo) {
        const std::uint64_t page = pageSize();
        // Every figure in one pass over the file, which is read every tick.
        static constexpr std::array<std::string_view, 15> kKeys{
            "MemFree",        "Active",        "Inactive",       "Unevictable", "KernelStack",
            "PageTables",     "SecPageTables", "SUnreclaim",     "Percpu",      "Active(anon)",
            "Inactive(anon)", "Active(file)",  "Inactive(file)", "Zswap",       "Zswapped"};
        // Slot i holds the value of kKeys[i], so the two arrays must stay the same length and in
        // the same order.
        std::array<std::optional<std::uint64_t>, kKeys.size()> values;
        text::keyedNumbers(meminfo, kKeys, values);
        const auto kib = [&](std::string_view key) {
            // The key must be one of kKeys: for another, std::find gives the end, and the index
            // would lie past the last slot.
            const auto at = std::find(kKeys.begin(), kKeys.end(), key) - kKeys.begin();
            return values[static_cast<std::size_t>(at)].value_or(0);
        };
        // The division rounds down: with 4096-byte pages, 10 KiB is 10240 bytes and gives 2 pages.
        const auto pages = [&](std::uint64_t kibibytes) { return kibibytes * 1024 / page; };

        VmStatistics s;
        s.free_count = pages(kib("MemFree"));
        s.active_count = pages(kib("Active"));
        s.inactive_count = pages(kib("Inactive"));
        // The sizes are added up before the conversion, so that only one remainder is lost rather
        // than one for each of the six terms.
        s.wire_count = pages(kib("Unevictable") + kib("KernelStack") + kib("PageTables") +
                             kib("SecPageTables") + kib("SUnreclaim") + kib("Percpu"));
        s.internal_page_count = pages(kib("Active(anon)") + kib("Inactive(anon)"));
        s.external_page_count = pages(kib("Active(file)") + kib("Inactive(file)"));

        std::uint64_t compressedBytes = kib("Zswap") * 1024;
        std::uint64_t uncompressedBytes = kib("Zswapped") * 1024;
        for (const auto& dev : root_.list("/sys/block")) {
            // A prefix test: rfind from position 0 can match only at the start, so zram0 passes
            // and sda does not.
            if (dev.rfind("zram", 0) != 0) continue;
            const auto stat = root_.readLine("/sys/block/" + dev + "/mm_stat");
            if (!stat) continue;
            // Set before the fields are counted, so a device whose line is too short still counts
            // as a compressor, with nothing added to the sums.
            s.hasCompressor = true;
            const auto parts = text::fields(*stat);
            if (parts.size() < 3) continue;
            // The first field is the original data size and the third the memory used in total,
            // both in bytes already, unlike the KiB figures of meminfo.
            uncompressedBytes += text::integer<std::uint64_t>(parts[0]).value_or(0);
            compressedBytes += text::integer<std::uint64_t>(parts[2]).value_or(0);
        }
        if (kib("Zswap") > 0 || kib("Zswapped") > 0) s.hasCompressor = true;
        // The module switch is looked at only when neither zram nor a zswap figure has shown a
        // compressor; it covers zswap that is enabled but still empty.
        if (!s.hasCompressor) {
            const auto zswap = root_.readLine("/sys/module/zswap/parameters/enabled");
            s.hasCompressor = zswap && !zswap->empty() && (zswap->front() == 'Y' || zswap->front() == '1');
        }
        // Divided once, after zswap and all zram devices are summed in bytes.
        s.compressor_page_count = compressedBytes / page;
        s.total_uncompressed_pages_in_compressor = uncompressedBytes / page;

        if (const auto vmstat = vmstat_.read()) {
            // "name value" lines, split in place: the file has a few hundred of them and is read every tick.
            std::string_view rest = *vmstat;
            while (!rest.empty()) {
                const auto nl = rest.find('\n');
                const auto line = rest.substr(0, nl);
                // A last line without a newline consumes all that is left; otherwise the newline
                // goes too, which is what ends the loop.
                rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
                // Its first field, as text::fields() would give it, found without a set search per character.
                const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
                std::size_t first = 0;
                while (first < line.size() && blank(line[first])) ++first;
                std::size_t end = first;
                while (end < line.size() && !blank(line[end])) ++end;
                if (end == first) continue;
                const auto key = line.substr(first, end - first);
                // Drops the unwanted lines before text::fields() has to split them; a new counter
                // must be added here as well as in the chain below.
                if (key != "pgpgin" && key != "pgpgout" && key != "pswpin" && key != "pswpout" &&
                    key != "pgfault" && key != "zswpout" && key != "zswpin")
                    continue;
                const auto parts = text::fields(line);
                if (parts.size() != 2) continue;
                const auto value = text::integer<std::uint64_t>(parts[1]);
                if (!value) continue;
                // pgpgin and pgpgout count KiB and are converted, so 8 becomes 2 pages of 4096
                // bytes; the swap and zswap counters are in pages already.
                if (key == "pgpgin")
                    s.pageins = pages(*value);
                else if (key == "pgpgout")
                    s.pageouts = pages(*value);
                else if (key == "pswpin")
                    s.swapins = *value;
                else if (key == "pswpout")
                    s.swapouts = *value;
                else if (key == "pgfault")
                    s.faults = *value;
                else if (key == "zswpout")
                    s.compressions = *value;
                else if (key == "zswpin")
                    s.decompressions = *value;
            }
        }
        return s;
    }

    static std::optional<SwapUsage> swap(std::string_view meminfo) {
        const auto total = text::keyedNumber(meminfo, "SwapTotal");
        const auto free = text::keyedNumber(meminfo, "SwapFree");
        // Both figures are needed. A total of 0, as on a machine without swap, is still a result
        // and not an absence.
        if (!total || !free) return std::nullopt;
        SwapUsage u;
        u.total = *total * 1024;
        u.available = *free * 1024;
        // The subtraction is unsigned, so a free figure above the total has to give 0 rather than
        // wrap to a huge number.
        u.used = u.total > u.available ? u.total - u.available : 0;
        return u;
    }

    static std::optional<std::uint64_t> total(std::string_view meminfo) {
        const auto total = text::keyedNumber(meminfo, "MemTotal");
        if (!total) return std::nullopt;
        return *total * 1024;
    }

    // Must stay declared before the kept files: members are initialised in declaration order, and
    // the files are built from root_, the constructor's parameter having been moved from by then.
    FsRoot root_;
    KeptFile meminfo_, vmstat_, pressure_;
};

}  // namespace

// Reads lines such as "some avg10=1.50 avg60=0.40 avg300=0.10 total=1234" by key, so the order of
// the pairs does not matter and unknown keys are passed over. A number that does not parse leaves
// 0.
std::optional<PressureStall> parsePressure(std::string_view text) {
    PressureStall out;
    bool sawSome = false;
    for (const auto line : text::lines(text)) {
        const auto parts = text::fields(line);
        if (parts.empty() || (parts[0] != "some" && parts[0] != "full")) continue;
        PressureStall::Line l;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const auto eq = parts[i].find('=');
            if (eq == std::string_view::npos) continue;
            const auto key = parts[i].substr(0, eq);
            const auto value = parts[i].substr(eq + 1);
            if (key == "total")
                l.total = text::integer<std::uint64_t>(value).value_or(0);
            else if (const auto d = text::decimal(value)) {
                if (key == "avg10")
                    l.avg10 = *d;
                else if (key == "avg60")
                    l.avg60 = *d;
                else if (key == "avg300")
                    l.avg300 = *d;
            }
        }
        if (parts[0] == "some") {
            out.some = l;
            sawSome = true;
        } else {
            out.full = l;
        }
    }
    // Only the "some" line is required; without a "full" line, out.full stays at zeros, which
    // pressureLevel() takes as no full stall.
    if (!sawSome) return std::nullopt;
    return out;
}

int pressureLevel(const PressureStall& stall) {
    // The critical test comes first because such a reading also meets the warning test. With some
    // at 8 and full at 6 the result is warning, through the full figure alone.
    if (stall.full.avg10 >= 20) return kPressureCritical;
    if (stall.some.avg10 >= 10 || stall.full.avg10 >= 5) return kPressureWarning;
    return kPressureNormal;
}

MemorySource& MemorySource::system() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and callers share one source.
    static const auto source = makeLinuxMemorySource(FsRoot::system());
    return *source;
}

std::unique_ptr<MemorySource> makeLinuxMemorySource(const FsRoot& root) {
    return std::make_unique<LinuxMemorySource>(root);
}

}  // namespace korvista::platform
