#include "Platform/Startup/PackageOwner.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kInfo = "/var/lib/dpkg/info/";

// The top folders that a merged /usr makes links into /usr.
constexpr std::array kMergedFolders{std::string_view("/bin"),   std::string_view("/sbin"),
                                    std::string_view("/lib"),   std::string_view("/lib32"),
                                    std::string_view("/lib64"), std::string_view("/libx32")};

// The whole file, or none when it cannot be read or holds more than `limit` bytes: a file cut at the limit
// would end in part of a line, which could match a path it does not hold.
std::optional<std::string> wholeFile(const FsRoot& root, const std::string& path, std::size_t limit) {
    auto text = root.read(path, limit + 1);
    if (text && text->size() > limit) return std::nullopt;
    return text;
}

// The path's other name where its top folder is a link into /usr: "/usr/bin/x" and "/bin/x" are one file.
std::optional<std::string> mergedName(const std::string& path, const FsRoot& root) {
    for (const auto top : kMergedFolders) {
        const std::string usr = "/usr" + std::string(top);
        std::string other;
        if (path.starts_with(usr + "/"))
            other = std::string(top) + path.substr(usr.size());
        else if (path.starts_with(std::string(top) + "/"))
            other = usr + path.substr(top.size());
        else
            continue;
        const auto link = root.readLink(top);
        if (!link || (*link != usr && *link != usr.substr(1))) return std::nullopt;
        return other;
    }
    return std::nullopt;
}

std::vector<std::string> namesOf(const std::string& path, const FsRoot& root) {
    std::vector<std::string> names{path};
    if (auto other = mergedName(path, root)) names.push_back(std::move(*other));
    return names;
}

struct Diversion {
    std::string from;  // the path the package's file was diverted away from
    std::string to;    // where that file lies now
    std::string by;    // the diverting package; ":" for a local diversion
};

// dpkg's diversions file: three lines per diversion. None when it is there but too long to read whole.
std::optional<std::vector<Diversion>> diversions(const FsRoot& root, std::size_t limit) {
    std::vector<Diversion> out;
    const std::string file = "/var/lib/dpkg/diversions";
    const auto text = wholeFile(root, file, limit);
    if (!text) {
        if (root.read(file, 0)) return std::nullopt;
        return out;
    }
    const auto lines = text::lines(*text);
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3)
        out.push_back({std::string(lines[i]), std::string(lines[i + 1]), std::string(lines[i + 2])});
    return out;
}

// Whether a file list holds the path as one whole line.
bool listsPath(std::string_view list, std::string_view path) {
    for (auto at = list.find(path); at != std::string_view::npos; at = list.find(path, at + 1)) {
        const auto end = at + path.size();
        if ((at == 0 || list[at - 1] == '\n') && (end == list.size() || list[end] == '\n')) return true;
    }
    return false;
}

// The Architecture field of the package's stanza in the status file.
std::optional<std::string> statusArchitecture(const std::string& name, const FsRoot& root) {
    const auto status = wholeFile(root, "/var/lib/dpkg/status", 256 << 20);
    if (!status) return std::nullopt;
    const std::string_view text(*status);
    const std::string key = "Package: " + name + "\n";
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') continue;
        const auto end = text.find("\n\n", at);
        const auto stanza =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        constexpr std::string_view field = "\nArchitecture: ";
        const auto a = stanza.find(field);
        if (a == std::string_view::npos) return std::nullopt;
        const auto value = stanza.substr(a + field.size());
        return std::string(value.substr(0, value.find('\n')));
    }
    return std::nullopt;
}

// A list's package ("libc6:amd64", "bash") as an owner: the architecture from the name, else the status file.
FileOwner ownerNamed(const std::string& package, const FsRoot& root) {
    const auto colon = package.find(':');
    if (colon != std::string::npos) return {package.substr(0, colon), package.substr(colon + 1)};
    return {package, statusArchitecture(package, root)};
}

std::string packageName(const std::string& listed) {
    return listed.substr(0, listed.find(':'));
}

}  // namespace

std::optional<FileOwner> packageOwner(const std::string& path, const FsRoot& root, std::size_t limit) {
    std::vector<std::string> packages;
    for (const auto& name : root.list(kInfo))
        if (name.size() > 5 && name.ends_with(".list")) packages.push_back(name.substr(0, name.size() - 5));
    if (packages.empty()) return std::nullopt;
    std::sort(packages.begin(), packages.end());

    auto wanted = namesOf(path, root);
    std::string diverter;  // lists the path too, but its file is not the one there
    const auto diverted = diversions(root, limit);
    if (!diverted) return std::nullopt;
    for (const auto& d : *diverted) {
        const auto matches = [&](const std::string& p) {
            return std::find(wanted.begin(), wanted.end(), p) != wanted.end();
        };
        if (matches(d.from)) {
            if (d.by == ":") return FileOwner{};
            for (const auto& p : packages)
                if (packageName(p) == d.by) return ownerNamed(p, root);
            return FileOwner{d.by, statusArchitecture(d.by, root)};
        }
        if (matches(d.to)) {
            wanted = namesOf(d.from, root);
            diverter = d.by;
            break;
        }
    }
    bool unread = false;  // a list too long to read whole may hold the path
    for (const auto& p : packages) {
        if (!diverter.empty() && packageName(p) == diverter) continue;
        const std::string file = std::string(kInfo) + p + ".list";
        const auto list = wholeFile(root, file, limit);
        if (!list) {
            unread = unread || root.read(file, 0).has_value();
            continue;
        }
        for (const auto& name : wanted)
            if (listsPath(*list, name)) return ownerNamed(p, root);
    }
    if (unread) return std::nullopt;
    return FileOwner{};
}

}  // namespace korvista::platform
