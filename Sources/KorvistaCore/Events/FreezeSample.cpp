/*
 * Samples the main thread of a process by running eu-stack or gdb over and over, merges the stacks
 * into a call tree and saves it as a text report. The busiest path is then found by parsing that
 * same text, not the tree in memory. Writer and reader therefore share a format: the main-thread
 * marker, the "Path:" label, the column of each count and the blank line after the tree must
 * change on both sides together. After a report is saved, the oldest ones beyond a fixed number go
 * to the trash.
 */
#include "KorvistaCore/Events/FreezeSample.hpp"

#include <fmt/format.h>
#include <time.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Desktop/Trash.hpp"

namespace korvista::FreezeSample {

namespace {

// What the report's main-thread line ends with, and what the path reader looks for.
constexpr std::string_view kMainThreadMarker = "(main thread)";
// The aim between two reads; a slow tool makes it longer, and the report says what it was.
constexpr double kInterval = 0.1;

// Compared as substrings of a cleaned frame such as "main (app)", which is why some entries carry
// " (" to pin the end of the symbol. A short entry also matches longer names: "poll" covers
// "ppoll".
constexpr std::string_view kIdleFrames[] = {
    "start (dyld)",
    "NSApplicationMain",
    "-[NSApplication run]",
    "nextEventMatchingMask",
    "_DPSNextEvent",
    "BlockUntilNextEventMatchingListInMode",
    "ReceiveNextEventCommon",
    "RunCurrentEventLoopInMode",
    "_CFRunLoopRun",
    "__CFRunLoopRun",
    "__CFRunLoopServiceMachPort",
    "mach_msg",
    "main (",
    "???",
    // This system's own waiting frames.
    "poll",
    "epoll_wait",
    "g_main_context_iterate",
    "QEventLoop::exec",
};

// The pieces are views into the text, which must outlive them. Text ending in a newline yields a
// last empty piece, and empty text yields one empty piece.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

double nowSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Frame {
    // The byte column where the count starts. Only comparisons between columns matter, so the
    // indent step may be any width.
    int depth = 0;
    long long count = 0;
    std::string symbol;
};

// Undoes the layout of frameText: "foo  (in app) + 291  [0x4123]" loses its address, then its
// offset, and ends as "foo (app)". The idle list and the search for the program's own frames both
// rely on this short form.
std::string cleaned(std::string symbol) {
    if (const auto p = symbol.find("  [0x"); p != std::string::npos) symbol.erase(p);
    static const auto offset = icutext::compile(R"(\) \+ \d+)");
    if (offset) {
        UErrorCode status = U_ZERO_ERROR;
        const auto u = icutext::unicode(symbol);
        std::unique_ptr<icu::RegexMatcher> m(offset->matcher(u, status));
        if (U_SUCCESS(status) && m->find(status) && U_SUCCESS(status)) {
            const auto start = m->start(status);
            symbol = icutext::utf8(u.tempSubString(0, start)) + ")";
        }
    }
    std::string out;
    for (std::size_t i = 0; i < symbol.size();) {
        if (symbol.compare(i, 6, "  (in ") == 0) {
            out += " (";
            i += 6;
        } else {
            out += symbol[i++];
        }
    }
    return std::string(ascii::trimmed(out, ascii::kLineBlanks));
}

// Position of the first Unicode number character, and the byte after its run.
bool numberRun(std::string_view line, std::size_t& begin, std::size_t& end) {
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(line.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    bool found = false;
    while (i < n) {
        const std::int32_t at = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the character, so its first byte is remembered beforehand. A
        // malformed sequence gives a negative value and counts as not numeric.
        U8_NEXT(bytes, i, n, c);
        const bool numeric = c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
        if (!found && numeric) {
            found = true;
            begin = static_cast<std::size_t>(at);
        } else if (found && !numeric) {
            end = static_cast<std::size_t>(at);
            return true;
        }
    }
    if (found) end = line.size();
    return found;
}

// A node of the merged call tree.
struct Node {
    std::string text;
    long long count = 0;
    std::vector<std::unique_ptr<Node>> children;
    // Finds a child by address, function and module, so two call sites in one function stay
    // separate nodes. The pointers refer to nodes owned by children; they stay valid while that
    // vector grows because each node has its own allocation.
    std::map<std::tuple<std::uint64_t, std::string, std::string>, Node*> index;
};

std::string frameText(const StackFrame& f, const std::vector<std::pair<std::string, std::uint64_t>>& bases) {
    std::uint64_t base = 0;
    for (const auto& [module, start] : bases)
        if (module == f.module) base = start;
    const std::string image = f.module.empty() ? "???" : platform::baseName(f.module);
    // Base 0 stands for an unknown module, and then the plain address is printed. With base 0x5000
    // and pc 0x5010 the text reads "+ 16  [0x5010]".
    const std::uint64_t offset = base != 0 && f.pc >= base ? f.pc - base : f.pc;
    return fmt::format("{}  (in {}) + {}  [{:#x}]", f.function.empty() ? "???" : f.function, image, offset,
                       f.pc);
}

void writeTree(std::string& out, const Node& node, int depth) {
    std::vector<const Node*> kids;
    for (const auto& c : node.children) kids.push_back(c.get());
    // Busiest child first; the stable sort leaves equally busy children in the order they were
    // first sampled.
    std::stable_sort(kids.begin(), kids.end(),
                     [](const Node* a, const Node* b) { return a->count > b->count; });
    for (const Node* k : kids) {
        out += "    + ";
        // Two blanks per level put the counts at column 6, 8, 10 and so on. mainThreadPath
        // rebuilds the nesting from these columns alone.
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += fmt::format("{} {}\n", k->count, k->text);
        writeTree(out, *k, depth + 1);
    }
}

// Each module's lowest mapped address in /proc/<pid>/maps.
std::vector<std::pair<std::string, std::uint64_t>> moduleBases(std::int32_t pid) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    const auto maps = platform::FsRoot::system().read("/proc/" + std::to_string(pid) + "/maps");
    if (!maps) return out;
    for (const auto line : splitLines(*maps)) {
        const auto slash = line.find('/');
        const auto dash = line.find('-');
        // Mappings without a file path, such as the heap and the stack, have no slash and are left
        // out.
        if (slash == std::string_view::npos || dash == std::string_view::npos) continue;
        const auto start = parseInteger<std::uint64_t>(line.substr(0, dash), 16);
        if (!start) continue;
        const std::string path(ascii::trimmed(line.substr(slash), ascii::kLineBlanks));
        const auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == path; });
        if (it == out.end()) {
            out.emplace_back(path, *start);
        } else {
            // A file is usually mapped in several pieces, one line each; the lowest start serves
            // as its base.
            it->second = std::min(it->second, *start);
        }
    }
    return out;
}

// Takes one stack with the first tool that is installed. The limits apply to each run, so a
// hanging tool costs one failed sample after 5 s instead of blocking the whole capture.
std::optional<Stack> readStack(std::int32_t pid) {
    const std::string p = std::to_string(pid);
    platform::SpawnOptions options;
    options.timeoutSeconds = 5;
    options.outputLimit = 1 << 20;
    if (const auto eu = platform::resolveTool("/usr/bin/eu-stack"); !eu.empty()) {
        const auto r = platform::spawn({eu, "-1", "-m", "-p", p}, options);
        // Exit status 1 means "some frames shown"; the frames it did show still count.
        if (r.exited() && (r.exitStatus == 0 || r.exitStatus == 1)) return parseEuStack(r.output);
        // With eu-stack installed, its failure is final for this sample; gdb is tried only where
        // eu-stack is absent.
        return std::nullopt;
    }
    if (const auto gdb = platform::resolveTool("/usr/bin/gdb"); !gdb.empty()) {
        const auto r =
            platform::spawn({gdb, "-batch", "-nx", "-q", "-p", p, "-ex", "thread 1", "-ex", "bt"}, options);
        if (r.exited()) return parseGdb(r.output);
    }
    return std::nullopt;
}

std::string utcText(double now, const char* format) {
    const auto t = static_cast<time_t>(std::floor(now));
    tm utc{};
    ::gmtime_r(&t, &utc);
    // The formatted text must fit in 39 characters plus the terminator, because strftime's result
    // is not checked. The longer of the two formats in use gives 25 characters for a four-digit
    // year.
    char buf[40];
    std::strftime(buf, sizeof buf, format, &utc);
    return buf;
}

// The capture time as file names carry it: no colons.
std::string stamp(double now) {
    return utcText(now, "%Y-%m-%dT%H-%M-%SZ");
}

}  // namespace

std::optional<std::string> Report::ownFrame() const {
    if (!binary) return std::nullopt;
    const std::string tail = "(" + *binary + ")";
    // The path runs from the outermost call inwards, so searching from its end finds the program's
    // deepest frame, the one closest to where it was stuck.
    for (auto it = mainThreadPath.rbegin(); it != mainThreadPath.rend(); ++it)
        if (it->size() >= tail.size() && it->compare(it->size() - tail.size(), tail.size(), tail) == 0)
            return *it;
    return std::nullopt;
}

std::filesystem::path folder() {
    return Paths::logs() / "Freezes";
}

std::string fileName(std::string_view name, double now) {
    std::string safe(name);
    // A slash in the name would otherwise be taken as a folder separator when the name is joined
    // to the folder: "A/B" becomes "A-B".
    std::replace(safe.begin(), safe.end(), '/', '-');
    return safe + " " + stamp(now) + ".txt";
}

namespace {

// Code that starts every program before its own main: nothing a reader can act on.
constexpr std::string_view kStartupSymbols[] = {"_start", "__libc_start_main", "__libc_start_call_main",
                                                "_dl_start", "_dl_start_user"};

// A frame of the program's own file without a readable name ("???", or the start-up code) as the program's
// code, so the report never says it was stuck in "_start". None for any other frame.
std::optional<std::string> ownCodeFrame(const std::string& frame, const std::optional<std::string>& binary) {
    if (!binary) return std::nullopt;
    // The last " (" is the one before the file name; a C++ symbol may hold parentheses of its own,
    // as in "run(int) (app)".
    const auto paren = frame.rfind(" (");
    if (paren == std::string::npos || frame.back() != ')') return std::nullopt;
    const std::string_view symbol(frame.data(), paren);
    const bool startup = std::find(std::begin(kStartupSymbols), std::end(kStartupSymbols), symbol) !=
                         std::end(kStartupSymbols);
    const bool own = frame.compare(paren + 2, std::string::npos, *binary + ")") == 0;
    // Start-up symbols count whatever file they come from, since some of them live in the C
    // library. An unnamed frame counts only when it is in the program's own file.
    if (!startup && !(own && symbol == "???")) return std::nullopt;
    return "the program's own code (" + *binary + ")";
}

}  // namespace

// Follows the most sampled branch from the main thread's first frame down to a leaf, then shortens
// the frames and drops those that only show waiting. Empty when the marker is absent, nothing
// follows it or no frame line can be read; also empty when every frame on the path is idle.
std::vector<std::string> mainThreadPath(std::string_view report) {
    const auto lines = splitLines(report);
    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(kMainThreadMarker) != std::string_view::npos) {
            header = i;
            break;
        }
    if (header + 1 >= lines.size()) return {};

    std::vector<Frame> frames;
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (ascii::trimmed(line, ascii::kLineBlanks).empty()) break;
        // Exactly four blanks followed by other text is the shape of a thread's header line, so
        // the next thread ends this one's tree.
        if (line.size() > 4 && line.substr(0, 4) == "    " && line[4] != '+' && line[4] != ' ') break;
        std::size_t begin = 0, end = 0;
        if (!numberRun(line, begin, end)) continue;
        const auto prefix = line.substr(0, begin);
        // Only tree-drawing characters may stand before the count. A line whose first number is
        // part of some other text is skipped.
        if (prefix.find_first_not_of(" +!:|") != std::string_view::npos) continue;
        const auto count = parseInteger<long long>(line.substr(begin, end - begin));
        if (!count) continue;
        frames.push_back({static_cast<int>(begin), *count,
                          std::string(ascii::trimmed(line.substr(end), ascii::kLineBlanks))});
    }
    if (frames.empty()) return {};

    std::vector<std::string> path{frames.front().symbol};
    std::size_t current = 0;
    for (;;) {
        const std::size_t next = current + 1;
        if (next >= frames.size() || frames[next].depth <= frames[current].depth) break;
        const int childDepth = frames[next].depth;
        std::size_t best = next;
        // The descendants of the current frame are the lines after it up to the first one that is
        // not deeper; those at the first child's column are its direct children. With a at column
        // 6 and count 10, then b with 7 and c with 3 at column 8, the path is a, b. On a tie the
        // earlier line wins.
        for (std::size_t k = next; k < frames.size() && frames[k].depth > frames[current].depth; ++k)
            if (frames[k].depth == childDepth && frames[k].count > frames[best].count) best = k;
        path.push_back(frames[best].symbol);
        current = best;
    }

    const auto binary = binaryName(report);
    std::vector<std::string> out;
    for (auto& symbol : path) {
        auto c = cleaned(std::move(symbol));
        if (auto own = ownCodeFrame(c, binary)) {
            // Neighbouring frames that turn into the same text are listed once, so "_start"
            // followed by "__libc_start_main" gives a single entry.
            if (out.empty() || out.back() != *own) out.push_back(std::move(*own));
            continue;
        }
        const bool idle = std::any_of(std::begin(kIdleFrames), std::end(kIdleFrames),
                                      [&](std::string_view f) { return c.find(f) != std::string::npos; });
        if (!idle) out.push_back(std::move(c));
    }
    return out;
}

std::optional<std::string> binaryName(std::string_view report) {
    for (const auto line : splitLines(report)) {
        // The label must start the line. "Path:            /usr/bin/app" gives "app", and the
        // first such line decides.
        if (line.substr(0, 5) != "Path:") continue;
        const auto path = ascii::trimmed(line.substr(5), ascii::kLineBlanks);
        const auto slash = path.rfind('/');
        return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    return std::nullopt;
}

// Reads lines of the form "#0  0x7f12 name - /path/to/file", innermost frame first. Lines of any
// other shape are skipped, and output without a single frame gives no stack, which the caller
// counts as a failed sample.
std::optional<Stack> parseEuStack(std::string_view output) {
    Stack stack;
    bool inThread = false;
    for (const auto raw : splitLines(output)) {
        const auto line = ascii::trimmed(raw, ascii::kLineBlanks);
        if (line.substr(0, 4) == "TID ") {
            if (inThread) break;  // only the first thread
            inThread = true;
            auto tid = line.substr(4);
            if (!tid.empty() && tid.back() == ':') tid.remove_suffix(1);
            // An unreadable thread id becomes 0, which captureNow replaces with the process id
            // when it looks up the thread's name.
            stack.tid = parseInteger<std::int32_t>(tid).value_or(0);
            continue;
        }
        if (line.size() < 2 || line.front() != '#') continue;
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        auto rest = ascii::trimmed(line.substr(space), ascii::kLineBlanks);
        if (rest.substr(0, 2) != "0x") continue;
        const auto addrEnd = rest.find(' ');
        StackFrame f;
        f.pc =
            parseInteger<std::uint64_t>(
                rest.substr(2, addrEnd == std::string_view::npos ? std::string_view::npos : addrEnd - 2), 16)
                .value_or(0);
        rest = addrEnd == std::string_view::npos ? std::string_view{}
                                                 : ascii::trimmed(rest.substr(addrEnd), ascii::kLineBlanks);
        // "- 1 name" marks a frame found by activation; the number is not part of the name.
        if (rest.substr(0, 2) == "- " && rest.size() > 2 && rest[2] >= '0' && rest[2] <= '9') {
            rest.remove_prefix(2);
            rest = ascii::trimmed(
                rest.substr(rest.find(' ') == std::string_view::npos ? rest.size() : rest.find(' ')),
                ascii::kLineBlanks);
        }
        // The last " - " separates the module, so a name that contains the same characters stays
        // whole.
        const auto dash = rest.rfind(" - ");
        std::string_view function = rest;
        if (dash != std::string_view::npos) {
            function = rest.substr(0, dash);
            f.module = std::string(ascii::trimmed(rest.substr(dash + 3), ascii::kLineBlanks));
        } else if (rest.substr(0, 2) == "- ") {
            function = {};
            f.module = std::string(ascii::trimmed(rest.substr(2), ascii::kLineBlanks));
        }
        function = ascii::trimmed(function, ascii::kLineBlanks);
        // Symbol versions ("clock_nanosleep@GLIBC_2.2.5") say nothing to a reader.
        if (const auto at = function.find('@'); at != std::string_view::npos && at > 0)
            function = function.substr(0, at);
        f.function = std::string(function);
        stack.frames.push_back(std::move(f));
    }
    if (stack.frames.empty()) return std::nullopt;
    return stack;
}

// Reads gdb's form, "#1  0x7f12 in name (args) from /path/to/lib". A frame printed without an
// address keeps the default pc, and one without " from " keeps an empty module.
std::optional<Stack> parseGdb(std::string_view output) {
    Stack stack;
    for (const auto raw : splitLines(output)) {
        const auto line = ascii::trimmed(raw, ascii::kLineBlanks);
        if (line.size() < 2 || line.front() != '#') continue;
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        auto rest = ascii::trimmed(line.substr(space), ascii::kLineBlanks);
        StackFrame f;
        if (rest.substr(0, 2) == "0x") {
            const auto end = rest.find(' ');
            f.pc = parseInteger<std::uint64_t>(
                       rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2), 16)
                       .value_or(0);
            rest = end == std::string_view::npos ? std::string_view{}
                                                 : ascii::trimmed(rest.substr(end), ascii::kLineBlanks);
            if (rest.substr(0, 3) == "in ") rest.remove_prefix(3);
        }
        // The argument list starts at the first " (". Without one, the whole rest is taken as the
        // name.
        const auto paren = rest.find(" (");
        std::string_view function = rest.substr(0, paren);
        if (function == "??") function = {};
        f.function = std::string(ascii::trimmed(function, ascii::kLineBlanks));
        if (const auto from = rest.rfind(" from "); from != std::string_view::npos)
            f.module = std::string(ascii::trimmed(rest.substr(from + 6), ascii::kLineBlanks));
        stack.frames.push_back(std::move(f));
    }
    if (stack.frames.empty()) return std::nullopt;
    return stack;
}

// Merges the stacks into a tree and prints it below a header. The header labels and the thread
// line are read back by binaryName and mainThreadPath.
std::string reportText(std::string_view name, std::int32_t pid, std::string_view path, double start,
                       double seconds, const std::vector<Stack>& stacks, int failed,
                       const std::vector<std::pair<std::string, std::uint64_t>>& bases,
                       std::string_view threadName) {
    Node root;
    for (const auto& s : stacks) {
        Node* at = &root;
        ++root.count;
        // Walked from the outermost frame inwards so that samples share their common callers.
        // Stacks a-b-c and a-b-d give a 2, b 2, c 1 and d 1, provided a and b have the same
        // addresses in both.
        for (auto f = s.frames.rbegin(); f != s.frames.rend(); ++f) {
            const auto key = std::tuple(f->pc, f->function, f->module);
            auto it = at->index.find(key);
            if (it == at->index.end()) {
                at->children.push_back(std::make_unique<Node>());
                at->children.back()->text = frameText(*f, bases);
                it = at->index.emplace(key, at->children.back().get()).first;
            }
            at = it->second;
            ++at->count;
        }
    }
    const std::int32_t tid = stacks.empty() ? pid : stacks.front().tid;
    std::string out;
    // What the sampling did, not what it aimed at: a tool that takes a second per stack reads one a second.
    const auto attempts = stacks.size() + static_cast<std::size_t>(std::max(failed, 0));
    out +=
        fmt::format("Analysis of sampling {} (pid {}): {} in {} s", name, pid,
                    stacks.size() == 1 ? std::string("1 sample") : fmt::format("{} samples", stacks.size()),
                    formatDouble(seconds, 1));
    // Failed reads took time too, so they count here: 8 stacks and 2 failures in 5 s give 5000 /
    // 10 = 500 milliseconds.
    if (attempts > 0)
        out += fmt::format(", about one every {} milliseconds",
                           std::llround(std::max(seconds, 0.0) * 1000 / static_cast<double>(attempts)));
    out += "\n";
    out += fmt::format("Process:         {} [{}]\n", name, pid);
    out += fmt::format("Path:            {}\n", path);
    out += fmt::format("Date/Time:       {}\n", utcText(start, "%Y-%m-%d %H:%M:%S +0000"));
    out += fmt::format("Duration:        {} s\n", formatDouble(seconds, 1));
    out += fmt::format("Samples:         {} ({} not read)\n", stacks.size(), failed);
    out += "\nCall graph:\n";
    // The thread as Linux names it (its comm), marked as the main one.
    const std::string thread = threadName.empty() ? std::string() : ": " + utf8::printable(threadName);
    out += fmt::format("    {} Thread_{}{} {}\n", root.count, tid, thread, kMainThreadMarker);
    writeTree(out, root, 0);
    // This blank line ends the tree for mainThreadPath.
    out += "\n";
    return out;
}

// Samples for about the given time, then writes the report and reads its main path back. None when
// no stack could be read or the file could not be saved. It blocks the calling thread throughout,
// and a tool run begun just before the end may overrun the time by its own timeout.
std::optional<Report> captureNow(std::int32_t pid, std::string_view name, double seconds) {
    // Wall-clock time serves the report's date and the file name, which therefore agree. Durations
    // come from the steady clock, so a clock change during the capture does not distort them.
    const double started = nowSeconds();
    const auto path = platform::FsRoot::system().readLink("/proc/" + std::to_string(pid) + "/exe");
    std::vector<Stack> stacks;
    int failed = 0;
    std::vector<std::pair<std::string, std::uint64_t>> bases;
    const auto begin = std::chrono::steady_clock::now();
    const auto length = std::chrono::duration<double>(std::max(seconds, 0.0));
    auto due = begin;
    // The body runs before the time is checked, so even a length of 0 or less makes one attempt.
    do {
        if (auto s = readStack(pid)) {
            // Read after the first successful stack and then kept. A module mapped later has no
            // base here, and its frames show the full address as their offset.
            if (bases.empty()) bases = moduleBases(pid);
            stacks.push_back(std::move(*s));
        } else {
            ++failed;
            // A process that is gone or may not be traced stays so; stop early when nothing ever worked.
            if (stacks.empty() && failed >= 3) break;
        }
        // Due times advance in fixed steps from the start instead of from the last read, so small
        // delays do not add up. When a read overruns its step there is no sleep and the next one
        // follows at once.
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kInterval));
        const auto now = std::chrono::steady_clock::now();
        if (due > now) std::this_thread::sleep_until(due);
    } while (std::chrono::steady_clock::now() - begin < length);
    if (stacks.empty()) return std::nullopt;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    // On Linux the main thread's id equals the process id, which makes the process id the
    // fallback.
    const std::int32_t tid = stacks.front().tid != 0 ? stacks.front().tid : pid;
    const auto comm = platform::FsRoot::system().read(fmt::format("/proc/{}/task/{}/comm", pid, tid));
    const std::string text =
        reportText(name, pid, path.value_or(""), started, took, stacks, failed, bases,
                   comm ? ascii::trimmed(*comm, ascii::kWhitespace) : std::string_view());
    const auto url = folder() / fileName(name, started);
    if (!platform::saveFile(url, text)) return std::nullopt;
    // Runs after the save, so the new report is one of the 30 kept.
    prune(30);
    return Report{url, mainThreadPath(text), binaryName(text)};
}

// Keeps the most recently modified reports and moves the rest to the trash. A missing folder
// counts as empty, and a negative keep acts like 0, which moves every report.
void prune(int keep) {
    const auto dir = folder();
    std::vector<std::pair<double, std::filesystem::path>> reports;
    for (const auto& n : platform::folderNames(dir).value_or(std::vector<std::string>{})) {
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".txt") != 0) continue;
        const auto p = dir / n;
        // Regular files only: anything else named like a report is not one of ours.
        const auto info = platform::linkInfo(p);
        if (!info || !info->isRegular()) continue;
        reports.emplace_back(info->modified, p);
    }
    std::stable_sort(reports.begin(), reports.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < reports.size(); ++i)
        platform::moveToTrash(reports[i].second);
}

}  // namespace korvista::FreezeSample
