/*
 * Reads the machine's performance levels through a pair of lookups and turns them into clusters of
 * consecutive CPU numbers. read collects the levels in system order, then numbers them from the
 * last to the first, and current keeps the result for the whole process. The other queries rely on
 * that layout, with ranges that start at 0, leave no gaps and end at the last cluster's upper
 * bound. fitted swaps in a single plain cluster when this layout does not match a given CPU count.
 */
#include "KorvistaCore/Model/CoreTopology.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Model/Sys.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

// The first user-perceived character of a UTF-8 text, upper-cased with the full case mapping.
std::string firstCharacterUpper(const std::string& text) {
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The fallback when no break iterator is available: one code point, or nothing for an empty
    // text.
    int32_t end = unicode.moveIndex32(0, 1);
    if (U_SUCCESS(status) && it) {
        it->setText(unicode);
        it->first();
        const int32_t next = it->next();
        // An empty text has no next boundary, so the end from above stands.
        if (next != icu::BreakIterator::DONE) end = next;
    }
    icu::UnicodeString first(unicode, 0, end);
    // The root locale keeps the result independent of the user's language. The text can grow: "ß"
    // becomes "SS".
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    first.toUTF8String(out);
    return out;
}

}  // namespace

std::string_view toString(CoreKind kind) {
    for (const auto& [k, name] : kCoreKindNames)
        if (k == kind) return name;
    return "unknown";
}

CoreKind coreKindFromMacOSName(std::string_view name) {
    const auto lower = ascii::lowered(name);
    if (lower.find("super") != std::string::npos) return CoreKind::super;
    if (lower.find("perf") != std::string::npos) return CoreKind::performance;
    if (lower.find("eff") != std::string::npos) return CoreKind::efficiency;
    return CoreKind::unknown;
}

std::string CoreCluster::label() const {
    switch (kind) {
        case CoreKind::super: return "Super";
        case CoreKind::performance: return "Performance";
        case CoreKind::efficiency: return "Efficiency";
        case CoreKind::unknown: break;
    }
    return name;
}

std::string CoreCluster::letter() const {
    switch (kind) {
        case CoreKind::super: return "S";
        case CoreKind::performance: return "P";
        case CoreKind::efficiency: return "E";
        case CoreKind::unknown: break;
    }
    if (name.empty()) return "?";
    return firstCharacterUpper(name);
}

SysctlReader SysctlReader::system() {
    return SysctlReader{[](std::string_view name) { return Sys::sysctlInt(name); },
                        [](std::string_view name) { return Sys::sysctlString(name); }};
}

CoreTopology CoreTopology::read(const SysctlReader& reader) {
    struct Level {
        std::string name;
        CoreKind kind;
        int count;
    };
    // A lookup that is not set counts as one without a value, so an empty reader leads to a
    // topology without clusters.
    const auto levels = reader.integer ? reader.integer("hw.nperflevels") : std::nullopt;
    // No machine has more than a handful of levels; a wild count must not turn into a near-endless loop.
    const std::int64_t n = levels && *levels >= 2 ? std::min<std::int64_t>(*levels, 1024) : 1;

    std::vector<Level> found;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string prefix = "hw.perflevel" + std::to_string(i);
        const auto count = reader.integer ? reader.integer(prefix + ".logicalcpu") : std::nullopt;
        // Levels without CPUs are dropped, but the others keep their index i, on which the
        // fallback names below depend.
        if (!count || *count <= 0) continue;
        const auto name = reader.string ? reader.string(prefix + ".name") : std::nullopt;
        // The cap makes the cast to int fit, and even 1024 levels of 1 << 20 CPUs add up to 1 <<
        // 30, which an int still holds.
        Level level{{}, CoreKind::unknown, static_cast<int>(std::min<std::int64_t>(*count, 1 << 20))};
        if (name && !name->empty()) {
            level.name = *name;
            level.kind = coreKindFromMacOSName(*name);
        } else if (n == 2) {
            // Goes by the reported number of levels, not by how many were kept: with two unnamed
            // levels, level 0 is the performance one even if the other has no CPUs.
            level.name = i == 0 ? "Performance" : "Efficiency";
            level.kind = i == 0 ? CoreKind::performance : CoreKind::efficiency;
        } else if (n == 1) {
            level.name = "Performance";
            level.kind = CoreKind::performance;
        } else {
            // The kind stays unknown, so label falls back to this name.
            level.name = "Level " + std::to_string(i);
        }
        found.push_back(std::move(level));
    }

    CoreTopology topology;
    int next = 0;
    // Walks backwards so that the last level gets the lowest numbers: 8 performance and 4
    // efficiency CPUs become efficiency 0 to 3 and performance 4 to 11.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        topology.clusters.push_back(CoreCluster{it->name, it->kind, CpuRange{next, next + it->count}});
        next += it->count;
    }
    return topology;
}

const CoreTopology& CoreTopology::current() {
    // The language runs this initialisation once even when several threads arrive together.
    static const CoreTopology topology = read(SysctlReader::system());
    return topology;
}

int CoreTopology::totalCores() const {
    // The last upper bound equals the number of CPUs only because read lays the ranges end to end
    // from 0.
    return clusters.empty() ? 0 : clusters.back().cpus.upperBound;
}

CoreTopology CoreTopology::fitted(int count) const {
    // A topology of 12 CPUs is kept for a count of 12; for 8 it gives way to one cluster over 0 to
    // 7, and its kinds are lost.
    if (!clusters.empty() && clusters.back().cpus.upperBound == count) return *this;
    CoreTopology out;
    if (count >= 1) out.clusters.push_back(CoreCluster{"CPU", CoreKind::unknown, CpuRange{0, count}});
    return out;
}

std::optional<CoreCluster> CoreTopology::cluster(int cpu) const {
    for (const auto& c : clusters)
        if (c.cpus.contains(cpu)) return c;
    return std::nullopt;
}

int CoreTopology::efficiencyCores() const {
    int sum = 0;
    for (const auto& c : clusters)
        if (c.kind == CoreKind::efficiency) sum += c.count();
    // Clusters of unknown kind add nothing, so the replacement cluster from fitted gives 0.
    return sum;
}

bool CoreTopology::isClassic() const {
    if (clusters.empty() || clusters.size() > 2) return false;
    int performance = 0;
    for (const auto& c : clusters) {
        if (c.kind == CoreKind::performance)
            ++performance;
        else if (c.kind != CoreKind::efficiency)
            return false;
    }
    // Rules out two performance clusters as well as an efficiency cluster alone.
    return performance == 1;
}

}  // namespace korvista

std::size_t std::hash<korvista::CoreCluster>::operator()(
    const korvista::CoreCluster& cluster) const noexcept {
    return korvista::record::hashFields(cluster.name, korvista::toString(cluster.kind),
                                        cluster.cpus.lowerBound, cluster.cpus.upperBound);
}

std::size_t std::hash<korvista::CoreTopology>::operator()(
    const korvista::CoreTopology& topology) const noexcept {
    return korvista::record::hashOf(topology.clusters);
}
