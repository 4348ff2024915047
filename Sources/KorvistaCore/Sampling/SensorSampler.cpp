/*
 * Collects the headline temperatures and fans of one tick and holds the rules that turn sensor
 * names and controller keys into display names and groups. sample() first sorts the monitors'
 * temperatures into cpu, gpu and battery through hidReadings() and headline(), then averages each
 * list. On machines that are not Apple silicon, a missing cpu or gpu value is filled from
 * controller keys. Fans follow, the controller's before the monitors', so that numbering can run
 * on from one to the other. State kept between ticks here is the list of temperature services and
 * the time it was fetched; the naming rules are static and keep no readings.
 */
#include "KorvistaCore/Sampling/SensorSampler.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Sampling/SMCClient.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The monitor chip of a service: the product's first word.
std::string chipOf(std::string_view product) {
    // Without a space, find() gives npos and the whole product is taken. "BAT0 temp1" gives
    // "bat0", and an empty product gives an empty chip, which matches no group.
    return ascii::lowered(product.substr(0, product.find(' ')));
}

// Expects the lowered name from chipOf(), as the comparisons are case-sensitive. The prefix test
// also takes in names such as "cpu_thermal".
bool isCpuChip(const std::string& chip) {
    return chip == "coretemp" || chip == "k10temp" || chip == "k8temp" || chip == "zenpower" ||
           chip == "x86_pkg_temp" || chip.starts_with("cpu");
}

bool isGpuChip(const std::string& chip) {
    return chip == "amdgpu" || chip == "radeon" || chip == "nouveau" || chip == "i915" || chip == "xe" ||
           chip.starts_with("gpu");
}

bool isBatteryChip(const std::string& chip) {
    return chip.starts_with("bat") || contains(chip, "battery");
}

}  // namespace

// The services and the clock are held by reference and must outlive the sampler, while the
// controller client is owned. The client must not be null, because smcFans() calls through it on
// every sample.
SensorSampler::SensorSampler(platform::HwmonSource& services, std::unique_ptr<SMCClient> smc,
                             const Clock& clock, bool appleSilicon)
    : services_(services), smc_(std::move(smc)), clock_(clock), appleSilicon_(appleSilicon) {}

// A machine without this sysctl counts as not Apple silicon, so sample() keeps its controller
// fallbacks.
SensorSampler::SensorSampler()
    : SensorSampler(platform::HwmonSource::system(), SMCClient::system(), Clock::system(),
                    Sys::sysctlInt("hw.optional.arm64").value_or(0) != 0) {}

// Defined here because the header only forward-declares SMCClient, and destroying the unique_ptr
// needs the complete type.
SensorSampler::~SensorSampler() = default;

std::optional<SensorSampler::Headline> SensorSampler::headline(std::string_view product) {
    // These product names are matched with their case as written. Only when none of them fits is
    // the first word lowered and compared with the Linux chips.
    if (product.starts_with("PMU tdie") || product.starts_with("pACC") || product.starts_with("eACC"))
        return Headline::cpu;
    if (contains(product, "GPU") || contains(product, "PMU tdev")) return Headline::gpu;
    if (contains(product, "gas gauge battery") || contains(product, "Battery")) return Headline::battery;
    // The hardware monitors of Linux, by chip.
    const auto chip = chipOf(product);
    if (isCpuChip(chip)) return Headline::cpu;
    if (isGpuChip(chip)) return Headline::gpu;
    if (isBatteryChip(chip)) return Headline::battery;
    // hidReadings() drops a reading without a headline, so an unknown sensor cannot shift an
    // average.
    return std::nullopt;
}

std::optional<double> SensorSampler::average(const std::vector<double>& values) {
    double sum = 0;
    int count = 0;
    for (const double v : values) {
        // Written as a negated range so that NaN, for which both comparisons are false, is skipped
        // as well. For {40, 0, 60, 200} only 40 and 60 count, giving 100 / 2 = 50.
        if (!(v > 0 && v <= 130)) continue;
        sum += v;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

std::optional<std::string> SensorSampler::fanName(const std::vector<std::uint8_t>& data) {
    std::string name;
    for (const auto byte : data) {
        // Stops at the first byte outside printable ASCII instead of skipping it, so padding and
        // whatever follows never reach the name: 67, 80, 85, 0, 65 gives "CPU". If the first byte
        // is already outside, there is no name and smcFans() numbers the fan.
        if (byte < 32 || byte > 126) break;
        name.push_back(static_cast<char>(byte));
    }
    if (name.empty()) return std::nullopt;
    return name;
}

SensorSampler::HeadlineLists SensorSampler::hidReadings() {
    HeadlineLists lists;
    const auto now = clock_.monotonicNanos();
    // Only the listing is cached, for 60 s; the values are read on every call. A sensor that
    // appears later is therefore noticed at the first call after the list has aged out.
    if (!headlineServices_ || now - servicesFetchedAt_ > kServicesMaxAgeNanos) {
        headlineServices_ = services_.channels(platform::SensorChannelKind::temperature);
        servicesFetchedAt_ = now;
    }
    for (const auto& service : *headlineServices_) {
        // A nameless service could match no headline, so it is passed over before spending a read
        // on it.
        if (service.product.empty()) continue;
        const auto value = services_.read(service.input, service.divisor);
        // The same bounds as in average(), checked here before the product is classified. One
        // failed or implausible reading leaves out that sensor alone.
        if (!value || !(*value > 0 && *value <= 130)) continue;
        const auto group = headline(service.product);
        if (!group) continue;
        switch (*group) {
            case Headline::cpu: lists.cpu.push_back(*value); break;
            case Headline::gpu: lists.gpu.push_back(*value); break;
            case Headline::battery: lists.battery.push_back(*value); break;
        }
    }
    return lists;
}

std::optional<double> SensorSampler::smcTemperature(std::string_view key) {
    const auto value = smc_->readSMC(key);
    // Accepts only this one encoding with both of its bytes present. A key that exists with
    // another type counts as absent and is not decoded by guesswork.
    if (!value || value->type != "sp78" || value->data.size() < 2) return std::nullopt;
    const auto celsius = SMCClient::decodeSMC("sp78", value->data);
    if (!celsius || !(*celsius > 0 && *celsius <= 130)) return std::nullopt;
    return celsius;
}

std::vector<SensorSampler::FanSource> SensorSampler::smcFans() {
    const auto count = smc_->readSMC("FNum");
    // The count is a single byte, so at most 255 fans are tried. A missing key, an empty answer
    // and a zero all mean no controller fans.
    if (!count || count->data.empty() || count->data[0] == 0) return {};
    std::vector<FanSource> fans;
    const int n = count->data[0];
    for (int i = 0; i < n; ++i) {
        const auto prefix = "F" + std::to_string(i);
        const auto actual = smc_->readSMC(prefix + "Ac");
        // The speed is the one value a fan cannot do without. A skipped fan keeps its number: if
        // F0Ac fails, the fan behind F1Ac is still called "Fan 2".
        if (!actual) continue;
        const auto rpm = SMCClient::fanRPM(actual->type, actual->data);
        if (!rpm) continue;
        SensorStats::Fan fan;
        fan.rpm = *rpm;
        // The limits are optional, so a controller that lacks these keys still has its fan listed.
        if (const auto v = smc_->readSMC(prefix + "Mn")) fan.minRPM = SMCClient::fanRPM(v->type, v->data);
        if (const auto v = smc_->readSMC(prefix + "Mx")) fan.maxRPM = SMCClient::fanRPM(v->type, v->data);
        std::optional<std::string> name;
        if (const auto v = smc_->readSMC(prefix + "ID")) name = fanName(v->data);
        // Keys count from 0 and shown names from 1, so F0 without a readable name becomes "Fan 1".
        fan.name = name ? *name : "Fan " + std::to_string(i + 1);
        // The speed is re-read with the type and size the controller gave for this key.
        fans.push_back(
            {std::move(fan),
             SmcSource{prefix + "Ac", static_cast<std::uint32_t>(actual->data.size()), actual->type}});
    }
    return fans;
}

// firstNumber is how many fans are already listed, so the unlabelled ones here continue from it.
std::vector<SensorSampler::FanSource> SensorSampler::serviceFans(
    const std::vector<platform::SensorChannel>& channels, std::size_t firstNumber) {
    std::vector<FanSource> fans;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto& c = channels[i];
        const auto rpm = services_.read(c.input, c.divisor);
        // Zero is kept, since a standing fan is a valid reading. Negative, infinite and NaN speeds
        // drop the channel.
        if (!rpm || !std::isfinite(*rpm) || *rpm < 0) continue;
        SensorStats::Fan fan;
        fan.rpm = *rpm;
        // An empty input means the channel has no such limit. The limits are scaled with the same
        // divisor as the speed.
        if (!c.minimum.empty()) fan.minRPM = services_.read(c.minimum, c.divisor);
        if (!c.maximum.empty()) fan.maxRPM = services_.read(c.maximum, c.divisor);
        // The number counts accepted fans, labelled ones included. With firstNumber 2, an
        // unlabelled first fan is "Fan 3"; if the first is labelled, the next unlabelled one is
        // "Fan 4".
        fan.name = c.labelled ? c.label : "Fan " + std::to_string(firstNumber + fans.size() + 1);
        // The stored index is the position in channels, not in fans; the two differ as soon as a
        // channel has been skipped.
        fans.push_back({std::move(fan), ServiceSource{Slot::fan, i}});
    }
    return fans;
}

SensorStats SensorSampler::sample() {
    SensorStats stats;
    const auto lists = hidReadings();
    stats.cpuTemperature = average(lists.cpu);
    stats.gpuTemperature = average(lists.gpu);
    stats.batteryTemperature = average(lists.battery);
    // The controller is asked only where the monitors gave no value, so the two sources are never
    // mixed in one average.
    if (!appleSilicon_) {
        if (!stats.cpuTemperature) {
            std::vector<double> found;
            // If just one of the two keys answers, the average is that value alone; if neither
            // does, the temperature stays absent.
            for (const auto* key : {"TC0P", "TC0D"})
                if (const auto t = smcTemperature(key)) found.push_back(*t);
            stats.cpuTemperature = average(found);
        }
        if (!stats.gpuTemperature) stats.gpuTemperature = smcTemperature("TG0P");
    }
    auto fans = smcFans();
    // The controller's fans must be read first, because their count sets where the numbering here
    // starts. Unlike the temperature services, the fan channels are listed anew on each sample.
    auto more = serviceFans(services_.channels(platform::SensorChannelKind::fan), fans.size());
    fans.insert(fans.end(), more.begin(), more.end());
    // Only the fan itself is passed on; the source it could be re-read from is not needed for a
    // single tick's figures.
    for (auto& f : fans) stats.fans.push_back(std::move(f.fan));
    return stats;
}

// Works in two steps: it takes the longest run of numeric characters, then accepts it only if it
// is wholly ASCII digits. "12 Core" gives 12, while "3²" gives nothing, not 3, because the
// superscript belongs to the run. A sign is not numeric, so "-5" gives nothing either.
std::optional<std::int64_t> SensorSampler::leadingInt(std::string_view text) {
    const auto u = icu::UnicodeString::fromUTF8(text);
    int32_t end = 0;
    while (end < u.length()) {
        const UChar32 c = u.char32At(end);
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
        // Advances by whole code points, so a character stored as two UTF-16 units is never split.
        end = u.moveIndex32(end, 1);
    }
    if (end == 0) return std::nullopt;
    std::string run;
    u.tempSubString(0, end).toUTF8String(run);
    // Only a plain decimal number reads; digits of other scripts, fractions and overflow do not.
    for (const char c : run)
        if (c < '0' || c > '9') return std::nullopt;
    return parseInteger<std::int64_t>(run);
}

// The first matching rule wins, so the specific names must stay ahead of the general "PMU" rule. A
// numbered prefix without a readable number does not match and falls through: "PMU tdie" alone
// ends up under its own name.
std::pair<std::string, std::string> SensorSampler::hidLabel(std::string_view product,
                                                            SensorReading::Kind kind) {
    // Text after the number is ignored, and printing the parsed value drops leading zeros: "PMU
    // tdie07 x" becomes "CPU die 7".
    const auto numbered = [&](std::string_view prefix, bool strip = true) -> std::optional<std::string> {
        if (!product.starts_with(prefix)) return std::nullopt;
        auto rest = product.substr(prefix.size());
        if (strip) rest = ascii::trimmed(rest);
        const auto n = leadingInt(rest);
        if (!n) return std::nullopt;
        return std::to_string(*n);
    };
    // Each kind other than current reads as voltage here; the word is used only by the supply
    // rules below.
    const std::string unit = kind == SensorReading::Kind::current ? "current" : "voltage";
    struct Rule {
        std::string_view prefix;
        std::string_view name;
        std::string_view group;
        bool withUnit;
    };
    static constexpr std::array<Rule, 9> kFirst{{
        {"pACC MTR Temp Sensor", "CPU performance core ", "CPU", false},
        {"eACC MTR Temp Sensor", "CPU efficiency core ", "CPU", false},
        {"GPU MTR Temp Sensor", "GPU core ", "GPU", false},
        {"SOC MTR Temp Sensor", "SOC core ", "Other", false},
        {"ANE MTR Temp Sensor", "Neural engine ", "Other", false},
        {"ISP MTR Temp Sensor", "Image signal processor ", "Other", false},
        {"PMGR SOC Die Temp Sensor", "Power manager die ", "Other", false},
        {"PMU tdie", "CPU die ", "CPU", false},
        {"PMU tdev", "PMU device ", "Other", false},
    }};
    for (const auto& r : kFirst)
        if (const auto n = numbered(r.prefix)) return {std::string(r.name) + *n, std::string(r.group)};
    if (product == "gas gauge battery" || product == "Battery") return {"Battery", "Battery"};
    // Without trimming, the digits must follow directly: "NAND CH0 temp" is "Disk 0", but "NAND CH
    // 0" does not match.
    if (const auto n = numbered("NAND CH", false)) return {"Disk " + *n, "SSD"};
    if (product == "als-temp") return {"Ambient light", "Other"};
    if (product == "PMU tcal") return {"PMU calibration", "Other"};
    static constexpr std::array<Rule, 4> kSupplies{{
        {"PMU vbuck", "PMU buck ", "Power supply", true},
        {"PMU ibuck", "PMU buck ", "Power supply", true},
        {"PMU vldo", "PMU LDO ", "Power supply", true},
        {"PMU ildo", "PMU LDO ", "Power supply", true},
    }};
    // The voltage and current rails share a name, so the unit tells them apart: "PMU vbuck3" read
    // as a voltage is "PMU buck 3 voltage". The unit follows the kind passed in, not the prefix.
    for (const auto& r : kSupplies)
        if (const auto n = numbered(r.prefix))
            return {std::string(r.name) + *n + " " + unit, std::string(r.group)};
    if (product.starts_with("PMU TP")) return {std::string(product), "CPU"};
    // Catches the remaining PMU names, whose group depends on what is measured.
    if (product.starts_with("PMU"))
        return {std::string(product), kind == SensorReading::Kind::temperature ? "Other" : "Power supply"};
    // The hardware monitors of Linux keep their own names and are grouped by chip.
    const auto chip = chipOf(product);
    std::string group = "Other";
    if (isCpuChip(chip))
        group = "CPU";
    else if (isGpuChip(chip))
        group = "GPU";
    else if (isBatteryChip(chip))
        group = "Battery";
    else if (chip == "nvme" || chip == "drivetemp")
        group = "SSD";
    else if (chip == "jc42" || chip == "spd5118" || chip == "ee1004")
        group = "Memory";
    return {std::string(product), group};
}

// Matching is case-sensitive: a key starting with "Tp" is CPU, one starting with "TP" is Other. No
// key fits two of the tests as they stand, but a broader prefix added above could take keys from a
// later one.
std::string SensorSampler::smcGroup(std::string_view key, SensorReading::Kind) {
    const auto startsAny = [&](std::initializer_list<std::string_view> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](std::string_view p) { return key.starts_with(p); });
    };
    const auto isAny = [&](std::initializer_list<std::string_view> keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    if (startsAny({"TB"}) || isAny({"PPBR", "IPBR", "IBAC"})) return "Battery";
    if (startsAny({"Tg", "TG"})) return "GPU";
    if (startsAny({"Tm", "TM", "PMV", "VM"})) return "Memory";
    if (isAny({"VD0R", "ID0R", "PDTR", "VP0R"}) || startsAny({"Vb"})) return "Power supply";
    if (startsAny({"TH"})) return "SSD";
    if (startsAny({"Tp", "Te", "TC", "Tf", "VC", "PC", "IC"})) return "CPU";
    if (startsAny({"VG", "PG", "IG"})) return "GPU";
    return "Other";
}

// Built once, on the first call, and valid until the program ends, so callers may keep the
// reference. The transparent comparator allows lookup by string_view without building a string.
const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& SensorSampler::smcNames() {
    // The key is the identity, not the display name: "DC In" stands for a voltage, a current and a
    // power key. An entry can also give a group the prefixes would not: Vp0C is Power supply here
    // but Other by smcGroup().
    static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> names{
        {"TC0D", {"CPU diode", "CPU"}},
        {"TC0E", {"CPU diode virtual", "CPU"}},
        {"TC0F", {"CPU diode filtered", "CPU"}},
        {"TC0H", {"CPU heatsink", "CPU"}},
        {"TC0P", {"CPU proximity", "CPU"}},
        {"TCAD", {"CPU package", "CPU"}},
        {"TG0D", {"GPU diode", "GPU"}},
        {"TG0H", {"GPU heatsink", "GPU"}},
        {"TG0P", {"GPU proximity", "GPU"}},
        {"TGDD", {"GPU AMD Radeon", "GPU"}},
        {"TB0T", {"Battery", "Battery"}},
        {"TB1T", {"Battery 1", "Battery"}},
        {"TB2T", {"Battery 2", "Battery"}},
        {"TH0x", {"NAND", "SSD"}},
        {"TW0P", {"Airport", "Other"}},
        {"TL0P", {"Display", "Other"}},
        {"TaLP", {"Airflow left", "Other"}},
        {"TaRF", {"Airflow right", "Other"}},
        {"Ts0P", {"Palm rest", "Other"}},
        {"VD0R", {"DC In", "Power supply"}},
        {"VP0R", {"12V rail", "Power supply"}},
        {"Vp0C", {"12V vcc", "Power supply"}},
        {"VM0R", {"Memory", "Memory"}},
        {"VCAC", {"CPU IA", "CPU"}},
        {"VCSC", {"CPU system agent", "CPU"}},
        {"VG0C", {"GPU", "GPU"}},
        {"ID0R", {"DC In", "Power supply"}},
        {"IBAC", {"Battery", "Battery"}},
        {"IC0R", {"CPU high side", "CPU"}},
        {"IG0R", {"GPU high side", "GPU"}},
        {"PDTR", {"DC In", "Power supply"}},
        {"PPBR", {"Battery", "Battery"}},
        {"PSTR", {"System total", "Other"}},
        {"PCPT", {"CPU package total", "CPU"}},
        {"PCTR", {"CPU total", "CPU"}},
        {"PC0C", {"CPU core", "CPU"}},
        {"PG0C", {"GPU", "GPU"}},
        {"PG0R", {"GPU 1", "GPU"}},
        {"PMTR", {"Memory total", "Memory"}},
        {"PMVR", {"Memory", "Memory"}},
        {"PDBR", {"Display backlight", "Other"}},
    };
    return names;
}

}  // namespace korvista
