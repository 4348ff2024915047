/*
 * Turns a metrics page in the Prometheus text format into a reading of one machine, and two such
 * readings into rates. The text is cut into lines, each line becomes a sample or is dropped, and
 * one pass over the samples fills in CPU, memory, disk, network, temperature and host fields. CPU
 * and network figures are running totals, so a percentage or a throughput needs an earlier and a
 * later reading, passed in that order. A figure whose metric is absent stays unset rather than
 * becoming zero, and a malformed line costs only itself, not the page.
 */
#include "KorvistaCore/Sharing/PrometheusText.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

namespace korvista {
namespace PrometheusText {
namespace {

// Serves metric names and label names alike, so it is lenient: a leading digit passes, and so does
// a colon in a label name.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads a label set starting after "{"; gives the position after the closing "}".
std::optional<std::size_t> parseLabels(std::string_view line, std::size_t pos,
                                       std::map<std::string, std::string>& out) {
    // Each turn reads one name="value" pair. Separators are skipped in any number, so a trailing
    // comma before the closing brace is accepted. On failure `out` may already hold earlier pairs;
    // parseLine drops the whole sample then.
    while (true) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == ',')) ++pos;
        if (pos >= line.size()) return std::nullopt;
        if (line[pos] == '}') return pos + 1;
        const std::size_t start = pos;
        while (pos < line.size() && isNameChar(line[pos])) ++pos;
        if (pos == start || pos >= line.size()) return std::nullopt;
        std::string name(line.substr(start, pos - start));
        if (line[pos] != '=' || pos + 1 >= line.size() || line[pos + 1] != '"') return std::nullopt;
        pos += 2;
        std::string value;
        bool closed = false;
        // Commas, spaces and braces inside the quotes belong to the value; only an unescaped quote
        // ends it.
        while (pos < line.size()) {
            const char c = line[pos];
            if (c == '"') {
                closed = true;
                ++pos;
                break;
            }
            if (c == '\\') {
                if (pos + 1 >= line.size()) return std::nullopt;
                const char next = line[pos + 1];
                if (next == 'n')
                    value.push_back('\n');
                else if (next == '\\')
                    value.push_back('\\');
                else if (next == '"')
                    value.push_back('"');
                else {
                    // An unknown escape keeps its backslash: \d stays as the two characters \d.
                    value.push_back('\\');
                    value.push_back(next);
                }
                pos += 2;
                continue;
            }
            value.push_back(c);
            ++pos;
        }
        if (!closed) return std::nullopt;
        // A label name given twice keeps its last value.
        out[std::move(name)] = std::move(value);
    }
}

}  // namespace

// Unlike the built-in comparison, two NaN values count as equal here, so a sample that carries NaN
// equals its own copy.
bool operator==(const Sample& a, const Sample& b) {
    if (a.name != b.name || a.labels != b.labels) return false;
    if (std::isnan(a.value) && std::isnan(b.value)) return true;
    return a.value == b.value;
}

std::optional<double> parseValue(std::string_view text) {
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "+Inf" || text == "Inf") return std::numeric_limits<double>::infinity();
    if (text == "-Inf") return -std::numeric_limits<double>::infinity();
    std::string_view t = text;
    // from_chars takes a minus but no leading plus, so the plus is removed by hand. The check for
    // a second sign is then needed, or "+-5" would be read as -5.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // The whole token must be a number: "12abc" stops at the "a" and is rejected. This comes
    // before the range check, because an out-of-range number still reports where its text ended.
    if (ptr != t.data() + t.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Read like the C library does: overflow to an infinity, underflow to zero.
        const bool negative = t.front() == '-';
        std::size_t e = t.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

// Gives nothing for blank lines, lines starting with "#", and lines with a broken label set or
// value. The value is the first token after the name and labels; whatever follows it, such as a
// timestamp, is ignored, so "up 1 1700000000" yields 1.
std::optional<Sample> parseLine(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] == '#') return std::nullopt;
    const std::size_t start = pos;
    while (pos < line.size() && isNameChar(line[pos])) ++pos;
    if (pos == start) return std::nullopt;
    Sample sample;
    sample.name = std::string(line.substr(start, pos - start));
    if (pos < line.size() && line[pos] == '{') {
        const auto after = parseLabels(line, pos + 1, sample.labels);
        if (!after) return std::nullopt;
        pos = *after;
    }
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos >= line.size()) return std::nullopt;
    std::size_t end = pos;
    while (end < line.size() && !isBlank(line[end])) ++end;
    const auto value = parseValue(line.substr(pos, end - pos));
    if (!value) return std::nullopt;
    sample.value = *value;
    return sample;
}

std::vector<Sample> parse(std::string_view text) {
    std::vector<Sample> out;
    out.reserve(1024);
    std::size_t start = 0;
    std::size_t i = 0;
    // Reads `start` by reference, so the loop must call it before moving `start` past the break.
    const auto emit = [&](std::size_t end) {
        if (auto s = parseLine(text.substr(start, end - start))) out.push_back(std::move(*s));
    };
    while (i < text.size()) {
        // Plain char may be signed, in which case bytes such as 0xC2 would be negative and never
        // match the comparisons below.
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c == '\n') {
            breakLength = 1;
        } else if (c == '\r') {
            // CR LF is taken as one break; a lone CR also ends a line.
            breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;  // U+0085
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;  // U+2028, U+2029
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        emit(i);
        i += breakLength;
        start = i;
    }
    // Covers a last line that has no line break after it.
    if (start < text.size()) emit(text.size());
    return out;
}

}  // namespace PrometheusText

namespace {

// Matched as prefixes of the device name: "veth" drops "veth12ab". The hyphen in "br-" matters, as
// it leaves "br0" counted while "br-12ab" is dropped.
constexpr std::array<std::string_view, 19> kExcludedInterfaces{
    "lo",   "veth", "docker", "br-",  "virbr", "cni",       "flannel", "cali", "lxc",   "tap",
    "vnet", "kube", "tun",    "utun", "wg",    "tailscale", "awdl",    "llw",  "bridge"};

bool excludedInterface(const std::map<std::string, std::string>& labels) {
    const auto it = labels.find("device");
    // A sample without a device label is counted.
    if (it == labels.end()) return false;
    for (const auto prefix : kExcludedInterfaces)
        if (std::string_view(it->second).substr(0, prefix.size()) == prefix) return true;
    return false;
}

bool rootFileSystem(const std::map<std::string, std::string>& labels) {
    const auto mp = labels.find("mountpoint");
    if (mp == labels.end() || mp->second != "/") return false;
    const auto fs = labels.find("fstype");
    // An entry of type "rootfs" at "/" is passed over, so it cannot overwrite the figures of
    // another file system mounted there. A missing type is accepted.
    return fs == labels.end() || fs->second != "rootfs";
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Negative, NaN and infinite values all become 0, and fractions are cut off. The bound is 2^64,
// the first double beyond the range; converting it or anything larger would be undefined, so such
// values give the maximum.
std::uint64_t NodeExporterReading::byteCount(double value) {
    if (!std::isfinite(value) || !(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

NodeExporterReading::NodeExporterReading(std::string_view text)
    : NodeExporterReading(PrometheusText::parse(text)) {}

NodeExporterReading::NodeExporterReading(const std::vector<PrometheusText::Sample>& samples) {
    bool sawCPU = false;
    double busy = 0, total = 0;
    std::set<std::string> cpus;
    std::optional<std::uint64_t> memTotal, memAvailable, secondTotal, freeSum;
    bool sawNetwork = false;
    double received = 0, transmitted = 0;
    std::optional<double> hwmon, thermalZone;

    for (const auto& s : samples) {
        const std::string& n = s.name;
        if (n == "node_cpu_seconds_total") {
            // One NaN or infinity would spoil both sums for good, so such samples are left out.
            if (!std::isfinite(s.value)) continue;
            sawCPU = true;
            if (const auto it = s.labels.find("cpu"); it != s.labels.end()) cpus.insert(it->second);
            total += s.value;
            // Everything but idle and iowait is busy time, summed over all CPUs. With user 8,
            // iowait 2 and idle 90, busy is 8 and total is 100.
            const auto mode = s.labels.find("mode");
            if (mode == s.labels.end() || (mode->second != "idle" && mode->second != "iowait"))
                busy += s.value;
        } else if (n == "node_memory_MemTotal_bytes") {
            memTotal = byteCount(s.value);
        } else if (n == "node_memory_MemAvailable_bytes") {
            memAvailable = byteCount(s.value);
        } else if (n == "node_memory_total_bytes" || n == "node_memory_size_bytes") {
            secondTotal = byteCount(s.value);
        } else if (n == "node_memory_free_bytes" || n == "node_memory_inactive_bytes" ||
                   n == "node_memory_purgeable_bytes") {
            // Saturates rather than wrapping when a server reports absurd values.
            const std::uint64_t add = byteCount(s.value);
            const std::uint64_t have = freeSum.value_or(0);
            freeSum = add > std::numeric_limits<std::uint64_t>::max() - have
                          ? std::numeric_limits<std::uint64_t>::max()
                          : have + add;
        } else if (n == "node_filesystem_size_bytes") {
            if (rootFileSystem(s.labels)) diskSize = byteCount(s.value);
        } else if (n == "node_filesystem_avail_bytes") {
            if (rootFileSystem(s.labels)) diskAvailable = byteCount(s.value);
        } else if (n == "node_network_receive_bytes_total") {
            if (excludedInterface(s.labels)) continue;
            sawNetwork = true;
            received += s.value;
        } else if (n == "node_network_transmit_bytes_total") {
            if (excludedInterface(s.labels)) continue;
            sawNetwork = true;
            transmitted += s.value;
        } else if (n == "node_load1") {
            load1 = s.value;
        } else if (n == "node_hwmon_temp_celsius") {
            // Keeps the hottest sensor within the open range 0 to 150; NaN fails the comparisons
            // and is dropped too.
            if (s.value > 0 && s.value < 150 && (!hwmon || s.value > *hwmon)) hwmon = s.value;
        } else if (n == "node_thermal_zone_temp") {
            if (s.value > 0 && s.value < 150 && (!thermalZone || s.value > *thermalZone))
                thermalZone = s.value;
        } else if (n == "node_boot_time_seconds") {
            bootTime = s.value;
        } else if (n == "node_time_seconds") {
            serverTime = s.value;
        } else if (n == "node_uname_info") {
            const auto node = s.labels.find("nodename");
            hostName =
                node != s.labels.end() && !node->second.empty() ? std::optional(node->second) : std::nullopt;
            // The system name only fills a gap, while a non-empty pretty name below always
            // overwrites, so the result does not depend on which metric comes first.
            if (!osName) {
                if (const auto sys = s.labels.find("sysname"); sys != s.labels.end()) osName = sys->second;
            }
        } else if (n == "node_os_info") {
            if (const auto pretty = s.labels.find("pretty_name");
                pretty != s.labels.end() && !pretty->second.empty())
                osName = pretty->second;
        }
    }

    if (sawCPU) {
        cpuBusySeconds = busy;
        cpuTotalSeconds = total;
        cpuCount = static_cast<std::int64_t>(cpus.size());
    }
    memoryTotal = memTotal ? memTotal : secondTotal;
    // Without MemTotal, available memory is the sum of free, inactive and purgeable, capped at the
    // total: 2, 5 and 1 GB of 16 GB give 8 GB.
    if (!memTotal && secondTotal && freeSum)
        memoryAvailable = std::min(*secondTotal, *freeSum);
    else
        memoryAvailable = memAvailable;
    if (sawNetwork) {
        networkReceived = received;
        networkTransmitted = transmitted;
    }
    // A hwmon reading wins even when a thermal zone is hotter.
    temperature = hwmon ? hwmon : thermalZone;
}

std::optional<double> NodeExporterReading::uptime(double now) const {
    if (!bootTime || !(*bootTime > 0)) return std::nullopt;
    // The server's own clock is preferred, so a difference between the two machines' clocks does
    // not distort the result; `now` is only the fallback. Boot at 1000 and server time 4600 give
    // 3600 seconds.
    const double reference = serverTime.value_or(now);
    const double up = reference - *bootTime;
    return up < 0 ? 0 : up;
}

std::optional<double> NodeExporterReading::uptime() const {
    return uptime(nowSeconds());
}

NodeExporterRates::NodeExporterRates(const NodeExporterReading& previous, const NodeExporterReading& current,
                                     double interval) {
    // The total must have grown, which also rules out dividing by zero, and busy must not have
    // fallen, as it does when counters restart after a reboot. Otherwise no percentage is set.
    if (previous.cpuBusySeconds && previous.cpuTotalSeconds && current.cpuBusySeconds &&
        current.cpuTotalSeconds && *previous.cpuTotalSeconds < *current.cpuTotalSeconds &&
        *previous.cpuBusySeconds <= *current.cpuBusySeconds) {
        // The interval is not needed, since the total itself measures elapsed CPU time: busy 100
        // to 130 and total 400 to 520 give 30 / 120, or 25 percent.
        double p = (*current.cpuBusySeconds - *previous.cpuBusySeconds) /
                   (*current.cpuTotalSeconds - *previous.cpuTotalSeconds) * 100;
        if (std::isnan(p) || p < 0) p = 0;
        if (p > 100) p = 100;
        cpuPercent = p;
    }
    // Each direction is judged alone, so a counter that fell back leaves only its own rate unset.
    // From 1000 to 6000 bytes over an interval of 5 gives 1000; an unchanged counter gives 0.
    if (interval > 0) {
        if (previous.networkReceived && current.networkReceived &&
            *previous.networkReceived <= *current.networkReceived)
            receiveRate = (*current.networkReceived - *previous.networkReceived) / interval;
        if (previous.networkTransmitted && current.networkTransmitted &&
            *previous.networkTransmitted <= *current.networkTransmitted)
            transmitRate = (*current.networkTransmitted - *previous.networkTransmitted) / interval;
    }
}

}  // namespace korvista
