#include "KorvistaCore/Storage/HiddenSpace.hpp"

#include <unicode/smpdtfmt.h>

#include <memory>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista::HiddenSpace {

namespace {

constexpr std::string_view kTimeMachinePrefix = "com.apple.TimeMachine.";
constexpr std::string_view kUpdatePrefix = "com.apple.os.update-";
constexpr double kToolSeconds = 30;

bool isBlank(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Cuts blanks and the tree-drawing characters "|", "+", "-" from both ends of a line.
std::string trimDecoration(std::string_view line, bool decoration) {
    const icu::UnicodeString text = icutext::unicode(line);
    int32_t start = 0;
    int32_t end = text.length();
    const auto cut = [&](UChar32 c) {
        return isBlank(static_cast<char32_t>(c)) || (decoration && (c == '|' || c == '+' || c == '-'));
    };
    while (start < end && cut(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = text.moveIndex32(end, -1);
        if (!cut(text.char32At(before))) break;
        end = before;
    }
    return icutext::utf8(text.tempSubStringBetween(start, end));
}

Snapshot::Kind kindOf(std::string_view name) {
    if (name.starts_with(kTimeMachinePrefix)) return Snapshot::Kind::timeMachine;
    if (name.starts_with(kUpdatePrefix)) return Snapshot::Kind::macOSUpdate;
    return Snapshot::Kind::other;
}

Snapshot make(std::string name, bool purgeable) {
    Snapshot s;
    s.kind = kindOf(name);
    s.date = date(name);
    s.purgeable = purgeable;
    s.name = std::move(name);
    return s;
}

// The output of a listing tool: run without a shell, standard input /dev/null, with a time limit.
std::string run(const std::string& tool, const std::vector<std::string>& arguments) {
    if (tool.empty()) return {};
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::SpawnOptions options;
    options.timeoutSeconds = kToolSeconds;
    options.outputLimit = std::size_t{4} << 20;
    const auto result = platform::spawn(argv, options);
    if (!result.started || !utf8::isValid(result.output)) return {};
    return result.output;
}

}  // namespace

std::vector<Snapshot> snapshots(std::string_view listing) {
    std::vector<Snapshot> out;
    std::optional<std::string> pending;
    std::size_t start = 0;
    while (start <= listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        const std::string line = trimDecoration(listing.substr(start, end - start), true);
        start = end + 1;
        if (line.starts_with("Name:")) {
            if (pending) out.push_back(make(std::move(*pending), false));
            pending = trimDecoration(std::string_view(line).substr(5), false);
        } else if (line.starts_with("Purgeable:")) {
            std::string lower = line;
            for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (pending) {
                out.push_back(make(std::move(*pending), lower.find("yes") != std::string::npos));
                pending.reset();
            }
        }
        if (end == listing.size()) break;
    }
    if (pending) out.push_back(make(std::move(*pending), false));
    return out;
}

std::optional<double> date(std::string_view name) {
    if (!name.starts_with(kTimeMachinePrefix)) return std::nullopt;
    const std::string_view stamp = name.substr(kTimeMachinePrefix.size(), 17);
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd-HHmmss"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    format.setLenient(false);
    const icu::UnicodeString text = icutext::unicode(stamp);
    icu::ParsePosition position(0);
    const UDate parsed = format.parse(text, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
    return parsed / 1000.0;
}

Summary read(const std::filesystem::path& volume, platform::SnapshotSource& sources,
             platform::VolumeSource& volumes) {
    Summary summary;
    const std::string path = volume.string();
    // The space users may still write counts for both figures here: the ext4 reserve is space only the
    // superuser can use, not space the system frees.
    if (const auto capacity = volumes.capacity(path)) {
        const uint64_t available = capacity->available;
        const uint64_t important = capacity->important.value_or(capacity->available);
        summary.purgeableBytes = important >= available ? important - available : 0;
    }
    summary.snapshots =
        snapshots(run(platform::resolveTool("/usr/sbin/diskutil"), {"apfs", "listSnapshots", path}));
    for (const auto& s : sources.snapshots(path)) {
        Snapshot snapshot;
        snapshot.name = s.name;
        snapshot.purgeable = s.purgeable;
        switch (s.origin) {
            case platform::SnapshotOrigin::timeline:
                snapshot.kind = Snapshot::Kind::timeMachine;
                snapshot.date = s.date;
                break;
            case platform::SnapshotOrigin::packageManager: snapshot.kind = Snapshot::Kind::macOSUpdate; break;
            case platform::SnapshotOrigin::other: snapshot.kind = Snapshot::Kind::other; break;
        }
        summary.snapshots.push_back(std::move(snapshot));
    }
    return summary;
}

Summary read(const std::filesystem::path& volume) {
    return read(volume, platform::SnapshotSource::shared(), platform::VolumeSource::shared());
}

}  // namespace korvista::HiddenSpace

std::size_t std::hash<korvista::HiddenSpace::Snapshot>::operator()(
    const korvista::HiddenSpace::Snapshot& s) const noexcept {
    return korvista::record::hashFields(s.name, s.kind, s.purgeable, s.date);
}
