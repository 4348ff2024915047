/*
 * Decides what the page of other computers and its sheets show, through functions that hold no
 * state and work on a stored machine, its live reading and the typed text. The reading may be
 * absent, and inside it the status, the online verdict and single figures may be absent too, so
 * texts fall back to a dash and some figures drop out. The badge, middle part, banner, opacity and
 * footer are all derived from that one reading. For pairing, canPair checks the input and
 * pairArguments builds the request, both reading the code through digits.
 */
#include "Korvista/Models/Sharing/OtherMacsRules.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "Korvista/Models/Components/DateText.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista::OtherMacsRules {

PageParts pageParts(std::size_t machines, std::size_t discovered) {
    // The middle flag needs both counts at zero, so it excludes the other two, while those can be
    // true together.
    return {discovered > 0, machines == 0 && discovered == 0, machines > 0};
}

int columns(double width, double spacing) {
    // Columns n fit when n widths and n - 1 gaps fit; adding one gap to both sides turns that into
    // this division. If the minimum were 300 and the spacing 20, a width of 940 would give 960 /
    // 320 = 3. The lower bound of 1 keeps a column on a page narrower than the minimum.
    return std::max(1, static_cast<int>(std::floor((width + spacing) / (minColumnWidth + spacing))));
}

// The prefix keeps pairing and renaming the same machine apart. Pairing without a stored machine
// is told apart by name instead.
std::string SheetKind::id() const {
    switch (kind) {
        case Kind::pair: return "pair-" + (machine ? machine->id : name);
        case Kind::rename: return "rename-" + (machine ? machine->id : std::string());
        case Kind::addMac: return "addMac";
        case Kind::addServer: return "addServer";
    }
    return {};
}

std::string removeTitle(const RemoteMachine& machine) {
    return "Remove " + machine.name + "?";
}

std::string removeMessage(const RemoteMachine& machine) {
    if (machine.kind == RemoteMachine::Kind::mac)
        return "This computer forgets the pairing. To stop the other computer from sharing, remove this "
               "computer "
               "in its Settings → Sharing too.";
    return "Korvista stops reading this server. Nothing changes on the server.";
}

std::string icon(const RemoteMachine& machine, const std::optional<RemoteLive>& live) {
    // Decided before the model is looked at, so a server keeps this symbol whatever it reports.
    if (machine.kind == RemoteMachine::Kind::nodeExporter) return "server.rack";
    const std::string model = live && live->status ? live->status->model.value_or("") : "";
    // The model is the peer's own, as its firmware names it; laptops are mostly named "...Book..." or
    // "...Laptop...", and everything else is drawn as a desktop.
    if (model.find("Book") != std::string::npos || model.find("Laptop") != std::string::npos)
        return "laptopcomputer";
    return "desktopcomputer";
}

std::string subtitle(const RemoteMachine& machine, const std::optional<RemoteLive>& live) {
    std::vector<std::string> parts;
    // Points into the caller's reading and is valid only during this call.
    const RemoteStatus* status = live && live->status ? &*live->status : nullptr;
    if (status && status->model && !status->model->empty()) parts.push_back(*status->model);
    if (status && machine.kind == RemoteMachine::Kind::mac && status->appVersion)
        parts.push_back("Korvista " + *status->appVersion);
    // Port and path count only together with a host. Host nas with port 9100 gives "nas:9100"; the
    // path /metrics is left out, while /custom gives "nas:9100/custom".
    if (machine.host) {
        std::string where = RemoteMachine::bracketed(*machine.host);
        if (machine.port) where += ":" + std::to_string(*machine.port);
        if (machine.path && *machine.path != "/metrics") where += *machine.path;
        parts.push_back(where);
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
    return out;
}

Badge badge(const std::optional<RemoteLive>& live) {
    // The second test asks whether a verdict exists, not whether it is false: an unset online is
    // still "Checking", and only a stored false becomes "Offline" below.
    if (!live || !live->online) return {NamedColor::gray, "Checking"};
    return *live->online ? Badge{NamedColor::green, "Online"} : Badge{NamedColor::red, "Offline"};
}

Middle middle(const std::optional<RemoteLive>& live) {
    if (!live) return Middle::connecting;
    // The online verdict is not consulted, so a status held for an offline machine still shows, at
    // the half strength of statusOpacity.
    return live->status ? Middle::status : Middle::nothing;
}

bool banner(const std::optional<RemoteLive>& live) {
    return live && live->needsPairing;
}

double statusOpacity(const std::optional<RemoteLive>& live) {
    // An empty optional is not equal to true, so an undecided machine is dimmed like an offline
    // one.
    return live && live->online == true ? 1.0 : 0.5;
}

std::string cpuText(RemoteMachine::Kind kind, const RemoteStatus& s) {
    if (!s.cpu) return "–";
    std::string text = Format::percent(*s.cpu, 0);
    if (kind == RemoteMachine::Kind::nodeExporter && s.load1) text += " · load " + Format::fixed(*s.load1, 2);
    return text;
}

std::string memoryText(const RemoteStatus& s) {
    if (!s.memoryUsed || !s.memoryTotal) return "–";
    return Format::memory(*s.memoryUsed) + " of " + Format::memory(*s.memoryTotal);
}

std::string diskText(const RemoteStatus& s) {
    if (!s.diskFree || !s.diskTotal) return "–";
    return Format::storage(*s.diskFree) + " free of " + Format::storage(*s.diskTotal);
}

// A missing or unknown pressure compares unequal to both words and ends up green.
NamedColor pressureTint(const std::optional<std::string>& pressure) {
    if (pressure == "warning") return NamedColor::yellow;
    if (pressure == "critical") return NamedColor::red;
    return NamedColor::green;
}

// The fractions run on a scale where 1 is full, so the CPU percentage is divided by 100. A missing
// figure or a zero total leaves the fraction unset, which also avoids dividing by zero.
std::vector<Meter> meters(RemoteMachine::Kind kind, const RemoteStatus& s) {
    std::optional<double> cpu;
    if (s.cpu) cpu = *s.cpu / 100;
    std::optional<double> memory;
    if (s.memoryUsed && s.memoryTotal && *s.memoryTotal != 0)
        memory = static_cast<double>(*s.memoryUsed) / static_cast<double>(*s.memoryTotal);
    std::optional<double> disk;
    if (s.diskFree && s.diskTotal && *s.diskTotal != 0)
        disk = static_cast<double>(*s.diskTotal - std::min(*s.diskFree, *s.diskTotal)) /
               static_cast<double>(*s.diskTotal);
    return {{"CPU", cpuText(kind, s), cpu, NamedColor::blue},
            {"Memory", memoryText(s), memory, pressureTint(s.memoryPressure)},
            {"Disk", diskText(s), disk, NamedColor::orange}};
}

std::vector<Figure> figures(const RemoteStatus& s) {
    using Slot = Figure::Slot;
    // These two are present even without a value, shown as a dash; the figures added below appear
    // only when they were reported.
    std::vector<Figure> out{
        {Slot::received, "arrow.down", s.networkIn ? Format::networkRate(*s.networkIn) : "–", "Received"},
        {Slot::sent, "arrow.up", s.networkOut ? Format::networkRate(*s.networkOut) : "–", "Sent"}};
    if (s.temperature)
        out.push_back({Slot::temperature, "thermometer.medium", Format::temperature(*s.temperature, 0, false),
                       "Hottest sensor"});
    if (s.battery)
        out.push_back({Slot::battery, s.battery->charging ? "battery.100percent.bolt" : "battery.75percent",
                       Format::percent(s.battery->percent, 0), "Battery"});
    if (s.uptime) out.push_back({Slot::uptime, "clock", Format::duration(*s.uptime), "Up for"});
    return out;
}

std::optional<std::pair<AppColumn, AppColumn>> topApps(const RemoteStatus& s) {
    // One empty list is enough to keep both columns, so a column may have no rows.
    if (s.topCPU.empty() && s.topMemory.empty()) return std::nullopt;
    AppColumn busiest{"Busiest", {}};
    // Takes the first three in the order received; nothing is sorted here.
    for (std::size_t i = 0; i < s.topCPU.size() && i < 3; ++i)
        busiest.rows.emplace_back(s.topCPU[i].name, Format::percent(s.topCPU[i].cpu, 0));
    AppColumn memory{"Most memory", {}};
    for (std::size_t i = 0; i < s.topMemory.size() && i < 3; ++i)
        memory.rows.emplace_back(s.topMemory[i].name, Format::memory(s.topMemory[i].memory));
    return std::pair{busiest, memory};
}

Footer footer(const std::optional<RemoteLive>& live, double now) {
    Footer f;
    if (!live) return f;
    if (live->lastSeen)
        f.when = live->online == true ? "Updated " + timeOfDay(*live->lastSeen)
                                      : "Offline since " + relativePhrase(*live->lastSeen, now);
    // Only a definite false counts as offline here, not an unset verdict. The error is held back
    // while pairing is needed, because banner reports that case. The dot is set only when a time
    // text stands beside the error.
    if (live->online == false && live->error && !live->needsPairing) {
        f.error = *live->error;
        f.dot = live->lastSeen.has_value();
    }
    return f;
}

std::string digits(std::string_view code) {
    std::string out;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())));
    // Steps by code point: a character outside the basic plane takes two UTF-16 units, and
    // U16_LENGTH skips both.
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        // Decimal digits only: a fraction or a circled number has a numeric value but is no digit of the
        // code.
        if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER)
            out.push_back(static_cast<char>('0' + u_charDigitValue(c)));
    }
    return out;
}

bool canPair(std::string_view code, bool working, const std::optional<std::string>& name,
             std::string_view address) {
    // The length is checked after filtering, so spaces in the code do no harm. An address is
    // required only when there is no name.
    return digits(code).size() == 6 && !working && (name || !ascii::isBlank(address));
}

std::variant<RemoteMachinesCore::PairArguments, std::string> pairArguments(
    const std::optional<std::string>& name, const std::optional<RemoteMachine>& existing,
    std::string_view address, std::string_view code) {
    RemoteMachinesCore::PairArguments args;
    args.code = digits(code);
    args.replacing = existing;
    // A stored machine takes precedence over the name and the address. Its own service name is
    // used first; the passed name steps in only when the machine has no host either, as nothing
    // else would then say where to connect.
    if (existing) {
        if (existing->serviceName)
            args.serviceName = existing->serviceName;
        else if (!existing->host)
            args.serviceName = name;
        args.host = existing->host;
        args.port = existing->port;
        return args;
    }
    // A name is enough here, so the address is not parsed and cannot cause an error.
    if (name) {
        args.serviceName = name;
        return args;
    }
    // The share port and "/" are passed as defaults for what the typed address leaves out. A parse
    // error returns the message alternative of the variant instead of arguments.
    const auto parsed = RemoteMachine::parseAddress(address, RemoteMachine::sharePort, "/");
    if (const auto* error = std::get_if<RemoteMachine::AddressError>(&parsed))
        return RemoteMachine::message(*error);
    const auto& a = std::get<RemoteMachine::Address>(parsed);
    args.host = a.host;
    args.port = a.port;
    return args;
}

std::string pairTitle(const std::optional<std::string>& name) {
    return name ? "Pair with " + *name : "Add a computer by address";
}

std::string pairHelp(const std::optional<std::string>& name) {
    return "On " + name.value_or("the other computer") +
           ", open Korvista Settings → Sharing and click Pair a Computer. Enter the 6-digit code shown "
           "there.";
}

bool canAdd(std::string_view address, bool working) {
    return !ascii::isBlank(address) && !working;
}

// An address error is returned as its bare message with the flag false; every other failure gets
// the prefix and the flag true.
AddOutcome addFailure(const AddFailure& failure) {
    if (std::holds_alternative<RemoteMachine::AddressError>(failure)) return {message(failure), false};
    return {"Could not read it: " + message(failure), true};
}

bool canRename(std::string_view name) {
    return !ascii::isBlank(name);
}

std::string abbreviatedDate(double seconds) {
    return DateText::format(seconds, "yMMMd");
}

std::string timeOfDay(double seconds) {
    return DateText::shortTime(seconds);
}

std::string relativePhrase(double seconds, double now) {
    // Caps the time at now, so a timestamp ahead of this clock is not phrased as the future: 105
    // with now at 100 is treated as 100.
    return DateText::relative(std::min(seconds, now), now);
}

}  // namespace korvista::OtherMacsRules
