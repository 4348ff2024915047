/*
 * Samples the system twice and prints the second snapshot as a process list, a JSON document or a
 * text page with an app table. runSummary picks one builder by the arguments, collects its whole
 * answer in a string and only then writes it out. The builders read the snapshot without changing
 * it and need no sampler. JSON and the app table share one sort order. Printed rows pass through a
 * helper that keeps each on one line, and their columns are padded by character count, not bytes,
 * so names outside ASCII stay aligned.
 */
#include "korv/SummaryReport.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/ProcessCommand.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Sampling/BatteryDetails.hpp"
#include "KorvistaCore/Sampling/ProcessNetworkSampler.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "korv/Arguments.hpp"

namespace korvista::korv {

namespace {

constexpr std::string_view kDot = "  \u00b7  ";  // two blanks, a middle dot, two blanks
constexpr std::string_view kMissing = "\u2013";  // en dash
constexpr std::size_t kAppRows = 15;
constexpr std::size_t kProcessRows = 25;

// Halves away from zero.
double rounded(double value, int decimals) {
    // Shifts the wanted decimals before the point, rounds there and shifts back: 12.25 with one
    // decimal becomes 122.5, then 123, then 12.3.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// A rate as whole bytes per second, the fraction dropped.
nlohmann::json wholeRate(double rate) {
    return json::wholeNumber(std::trunc(rate));
}

std::string p0(double value) {
    return Format::percent(value, 0);
}

// One printed line: a line feed, tab or other control character inside the text (arguments may hold
// any of them) becomes a blank, so a row never spills onto the next.
void line(std::string& out, std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would be
        // negative, pass for control characters and be blanked. As unsigned they are 0x80 or more
        // and go through unchanged.
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    out += '\n';
}

// One app as JSON. An optional reading that is absent becomes null while a measured zero stays 0,
// so a reader can tell the two apart. Rates are whole numbers; percentages keep one decimal, IPC
// and power two, the core share three.
nlohmann::json appObject(const AppGroup& app) {
    nlohmann::json j = nlohmann::json::object();
    j["cpu"] = rounded(app.cpuPercent, 1);
    // Null where a member is another user's process whose storage counters are hidden (no helper).
    j["diskRead"] = app.diskReadRate ? wholeRate(*app.diskReadRate) : nlohmann::json(nullptr);
    j["diskWrite"] = app.diskWriteRate ? wholeRate(*app.diskWriteRate) : nlohmann::json(nullptr);
    // Number and null are both wrapped as JSON because the two branches of the conditional need a
    // common type, which a double and nullptr do not have.
    j["gpu"] = app.gpuPercent ? nlohmann::json(rounded(*app.gpuPercent, 1)) : nlohmann::json(nullptr);
    j["ipc"] = app.ipc ? nlohmann::json(rounded(*app.ipc, 2)) : nlohmann::json(nullptr);
    j["kind"] = std::string(toString(app.kind));
    j["memory"] = app.memory;
    j["name"] = app.name;
    // Null where not measured: per-app network off, or a member another user's process out of sight.
    j["netIn"] = app.netInRate ? wholeRate(*app.netInRate) : nlohmann::json(nullptr);
    j["netOut"] = app.netOutRate ? wholeRate(*app.netOutRate) : nlohmann::json(nullptr);
    // Null where Linux reports no neural processor: nothing held on one is not the same as none there.
    j["neuralMemory"] = app.neuralMemory ? nlohmann::json(*app.neuralMemory) : nlohmann::json(nullptr);
    j["pCoreShare"] = app.pCoreShare ? nlohmann::json(rounded(*app.pCoreShare, 3)) : nlohmann::json(nullptr);
    // Unmeasured (Linux keeps no energy count per process) is null, as an absent IPC is, never 0.
    j["power"] = app.powerWatts ? nlohmann::json(rounded(*app.powerWatts, 2)) : nlohmann::json(nullptr);
    j["processes"] = app.processes.size();
    return j;
}

}  // namespace

BatteryTexts BatteryTexts::standard() {
    // The namespace has to be spelled out for details: inside this struct the bare name would find
    // the member function object instead of the free function.
    return BatteryTexts{[](const BatteryStats& battery) { return korvista::details(battery); },
                        [](const ChargeHold& hold) { return korvista::summary(hold); }};
}

std::string fitted(std::string_view text, std::size_t width) {
    const auto count = commandtext::characterCount(text);
    // A longer text returns here, so the unsigned subtraction below cannot wrap. "Café" in width 6
    // counts as 4 characters, though it has 5 bytes in its composed form, and gets two blanks.
    if (count > width) return commandtext::characterPrefix(text, width);
    return std::string(text) + std::string(width - count, ' ');
}

std::string rightAligned(std::string_view text, std::size_t width) {
    const auto count = commandtext::characterCount(text);
    // An over-long value is returned whole, since a cut number would mislead; it pushes the rest
    // of its row to the right. This also keeps the subtraction below from going under zero.
    if (count >= width) return std::string(text);
    return std::string(width - count, ' ') + std::string(text);
}

std::vector<AppGroup> sortedApps(const SystemSnapshot& snapshot, bool byMemory) {
    // A copy is sorted, so the snapshot keeps its own order for other readers.
    auto apps = snapshot.apps;
    if (byMemory) {
        std::stable_sort(apps.begin(), apps.end(),
                         [](const AppGroup& a, const AppGroup& b) { return a.memory > b.memory; });
    } else {
        std::stable_sort(apps.begin(), apps.end(),
                         [](const AppGroup& a, const AppGroup& b) { return a.cpuPercent > b.cpuPercent; });
    }
    return apps;
}

std::string processList(const SystemSnapshot& snapshot,
                        const std::function<std::string(std::int32_t, std::string_view)>& command) {
    // The pairs point into the snapshot, so sorting moves pointers and no process records. They
    // are valid only while the snapshot lives and its vectors stay unchanged, which holds for the
    // length of this call.
    std::vector<std::pair<const AppGroup*, const ProcessSample*>> pairs;
    for (const auto& app : snapshot.apps)
        for (const auto& p : app.processes) pairs.emplace_back(&app, &p);
    // Ranks on processor use and memory together: one percent weighs as much as 1,000,000,000
    // bytes. A process at 3% with 2,000,000,000 bytes scores 5 and comes before one at 4% with
    // 500,000,000 bytes, which scores 4.5.
    const auto key = [](const ProcessSample& p) {
        return p.cpuPercent + static_cast<double>(p.memory) / 1'000'000'000;
    };
    // Stable, so processes with equal scores stay in the snapshot's order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const auto& a, const auto& b) { return key(*a.second) > key(*b.second); });
    std::string out;
    // The cut comes after sorting, and the command is looked up inside the loop, so it is called
    // for at most 25 processes however many are running. Without processes the result is an empty
    // string.
    for (std::size_t i = 0; i < pairs.size() && i < kProcessRows; ++i) {
        const auto& [app, p] = pairs[i];
        std::string row = fitted(app->name, 18);
        row += ' ';
        row += rightAligned(Format::fixed(p->cpuPercent, 1), 6) + "%";
        row += ' ';
        row += fitted(std::to_string(p->pid), 7);
        row += ' ';
        // The command function is called only for a process whose details were readable; the
        // others show their plain name.
        row += p->hasDetails ? command(p->pid, p->name) : p->name;
        line(out, row);
    }
    return out;
}

nlohmann::json summaryDocument(const SystemSnapshot& snapshot, bool byMemory, const BatteryTexts& battery) {
    nlohmann::json doc = nlohmann::json::object();
    nlohmann::json apps = nlohmann::json::array();
    // Every app goes into the document; the 15-row limit belongs to the text table alone.
    for (const auto& app : sortedApps(snapshot, byMemory)) apps.push_back(appObject(app));
    doc["apps"] = std::move(apps);
    // Null as well when the machine reports no battery. The function is tested before the call
    // because calling an empty std::function throws.
    doc["battery"] = snapshot.battery && battery.details ? battery.details(*snapshot.battery) : nullptr;
    // These shares go out unrounded, unlike the figures of each app. A braced list of pairs that
    // each start with a string becomes a JSON object.
    doc["cpu"] = {
        {"user", snapshot.cpu.user}, {"system", snapshot.cpu.system}, {"cores", snapshot.cpu.perCore}};
    const auto& m = snapshot.memory;
    doc["memory"] = {{"app", m.app},
                     {"compressed", m.compressed},
                     {"swapUsed", m.swapUsed},
                     {"total", m.total},
                     {"wired", m.wired},
                     {"used", m.used()},
                     {"pressure", m.pressure ? nlohmann::json(label(*m.pressure)) : nlohmann::json(nullptr)}};
    doc["processes"] = snapshot.processCount;
    doc["restricted"] = snapshot.restrictedProcessCount;
    return doc;
}

std::string textSummary(const SystemSnapshot& snapshot, bool byMemory, bool groupingAvailable,
                        const BatteryTexts& battery) {
    std::string out;
    const auto& cpu = snapshot.cpu;
    // The total is added up before formatting, so it can differ by one from the sum of the two
    // whole percentages shown beside it.
    line(out, "CPU " + p0(cpu.user + cpu.system) + " (user " + p0(cpu.user) + ", system " + p0(cpu.system) +
                  ")" + std::string(kDot) + "load " + Format::fixed(cpu.loadAverage[0], 2));

    const auto& m = snapshot.memory;
    // The first figure is the sum of app, wired and compressed memory, even where the compressed
    // part is not listed separately. The wired figure is printed under the word "kernel".
    line(out, "Memory " + Format::memory(m.app + m.wired + m.compressed) + " of " + Format::memory(m.total) +
                  std::string(kDot) + "app " + Format::memory(m.app) + " kernel " + Format::memory(m.wired) +
                  (m.showsCompressed() ? " compressed " + Format::memory(m.compressed) : std::string()) +
                  std::string(kDot) + "swap " + Format::memory(m.swapUsed) + std::string(kDot) + "pressure " +
                  label(m.pressure));

    const auto& d = snapshot.disk;
    line(out, "Disk " + Format::storage(d.free) + " free" + std::string(kDot) + "read " +
                  Format::rate(d.readRate) + " write " + Format::rate(d.writeRate));

    line(out, "Network \u2193 " + Format::rate(snapshot.network.inRate) + " \u2191 " +
                  Format::rate(snapshot.network.outRate));

    // Without a GPU reading the line is left out altogether, not printed with dashes.
    if (const auto& gpu = snapshot.gpu)
        line(out, "GPU " + gpu->name + " " + p0(gpu->utilization) + std::string(kDot) +
                      Format::memory(gpu->memoryInUse));

    if (const auto& b = snapshot.battery) {
        std::string text = "Battery " + p0(b->percent);
        if (b->isPluggedIn) text += " plugged in";
        text += std::string(kDot) + "health " + (b->health ? p0(*b->health) : std::string(kMissing));
        text += std::string(kDot) + "cycles " + std::to_string(b->cycleCount);
        // The design count follows a slash when known: 212 cycles of 1000 read "212/1000",
        // otherwise just "212".
        if (b->designCycleCount) text += "/" + std::to_string(*b->designCycleCount);
        text += std::string(kDot) + "system " +
                (b->systemPower ? Format::watts(*b->systemPower) : std::string(kMissing));
        line(out, text);

        // At most one more battery line follows: the charging line, or the hold's line when the
        // battery is not charging and a hold is known.
        if (b->isCharging) {
            std::string charging = "Charging " + Format::watts(b->batteryPower);
            if (const auto rate = b->chargeRate()) {
                auto number = Format::fixed(*rate, 0);
                // Looks at the formatted text for a minus sign and puts a plus in front otherwise,
                // so "12" is shown as "+12 %/h" and "-3" keeps its own sign.
                if (number.front() != '-') number.insert(number.begin(), '+');
                charging += std::string(kDot) + number + " %/h";
            }
            if (b->timeToFull) charging += std::string(kDot) + "full in " + Format::duration(*b->timeToFull);
            if (b->adapterInputPower)
                charging += std::string(kDot) + "adapter " + Format::watts(*b->adapterInputPower);
            if (b->adapterWatts) charging += " of " + std::to_string(*b->adapterWatts) + " W";
            line(out, charging);
        } else if (b->hold && battery.holdSummary) {
            line(out, battery.holdSummary(*b->hold));
        }
    }

    // Counts all apps of the snapshot, so the number can be larger than the rows in the table
    // below.
    line(out, Format::counted(snapshot.processCount, "process", "processes") + " \u2192 " +
                  Format::counted(static_cast<std::int64_t>(snapshot.apps.size()), "app", "apps") + "  (" +
                  std::to_string(snapshot.restrictedProcessCount) + " without details)" + std::string(kDot) +
                  "grouping API " + (groupingAvailable ? "ok" : "missing"));
    out += '\n';

    // The header widths 28, 6, 8, 11, 7, 8 and 11 make 79 columns. They must match the widths in
    // the row loop below, or headings and values drift apart. The arrow counts as one character,
    // though it takes three bytes.
    line(out, fitted("APP", 28) + rightAligned("PROCS", 6) + rightAligned("CPU", 8) +
                  rightAligned("MEMORY", 11) + rightAligned("GPU", 7) + rightAligned("POWER", 8) +
                  rightAligned("NET \u2193", 11));
    const auto apps = sortedApps(snapshot, byMemory);
    for (std::size_t i = 0; i < apps.size() && i < kAppRows; ++i) {
        const auto& a = apps[i];
        // A missing reading is shown as a dash in its column, so the columns after it keep their
        // place.
        line(out, fitted(a.name, 28) + rightAligned(std::to_string(a.processes.size()), 6) +
                      rightAligned(Format::percent(a.cpuPercent, 1), 8) +
                      rightAligned(Format::memory(a.memory), 11) +
                      rightAligned(a.gpuPercent ? p0(*a.gpuPercent) : "\u2013", 7) +
                      rightAligned(a.powerWatts ? Format::watts(*a.powerWatts) : "\u2013", 8) +
                      rightAligned(a.netInRate ? Format::rate(*a.netInRate) : "\u2013", 11));
    }
    // Explains the network column, so it is left out when the table has no rows. The processor
    // note below does not depend on the rows.
    if (!apps.empty()) line(out, "NET \u2193: " + std::string(appNetworkNote));
    if (const auto note = unattributedTimeNote(snapshot.unattributedCpuPercent, snapshot.exitLoss))
        line(out, "CPU: " + *note);
    return out;
}

int runSummary(SystemSampler& sampler, const Arguments& arguments, const BatteryTexts& battery) {
    // The first sample only sets the reference counters; the rates cover the 2 s up to the second.
    sampler.sample();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // No reading follows this answer: what the estimate would keep back for one is placed in it.
    sampler.processSampler().lastSampleNext();
    const auto snapshot = sampler.sample();
    // Orders the apps in the JSON and text forms; the process list has its own ranking and ignores
    // it.
    const bool byMemory = arguments.has("--memory");

    std::string out;
    if (arguments.has("--processes")) {
        out = processList(snapshot, [](std::int32_t pid, std::string_view name) {
            return ProcessCommand::short_(pid, name);
        });
    } else if (arguments.has("--json")) {
        try {
            out =
                json::writeSpaced(summaryDocument(snapshot, byMemory, battery), json::Text::repaired) + "\n";
        } catch (const std::exception& e) {
            // Only a value that is not a number can get here; nothing of the document is written, and a
            // script reading the output must not take the failure for a report.
            const std::string text = std::string("korv: JSON not written: ") + e.what() + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
            return 1;
        }
    } else {
        out = textSummary(snapshot, byMemory, SystemSampler::groupingAvailable(), battery);
    }
    // Reached only with a complete answer, so standard output never holds part of a report that
    // failed while being built.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace korvista::korv
