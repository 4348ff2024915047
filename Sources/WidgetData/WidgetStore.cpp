#include "WidgetData/WidgetStore.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace korvista::WidgetStore {

namespace fs = std::filesystem;

namespace {

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

// The same home and XDG rules as the rest of the program, kept here because this library stands alone.
std::optional<fs::path> dataHome() {
    if (const char* value = nonEmptyEnv("XDG_DATA_HOME"); value != nullptr && value[0] == '/')
        return fs::path(value);
    if (const char* home = nonEmptyEnv("HOME")) return fs::path(home) / ".local/share";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir) / ".local/share";
    return std::nullopt;
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Creates every missing folder of the path with 0700, whatever the umask; existing folders keep their mode.
void createFolder(const fs::path& path) {
    fs::path current;
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, "cannot create folder " + current.string());
            continue;
        }
        if (::mkdir(current.c_str(), 0700) != 0) {
            const int error = errno;
            if (error != EEXIST) throwErrno(error, "cannot create folder " + current.string());
            if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                throwErrno(ENOTDIR, "cannot create folder " + current.string());
            continue;
        }
        ::chmod(current.c_str(), 0700);
    }
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot write widget snapshot");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A reader sees the old file or the new one, never a part: the bytes go to a private temporary file beside
// the target, reach the disk, and are renamed over it.
void replaceAtomically(const fs::path& file, std::string_view bytes) {
    const fs::path folder = file.parent_path();
    const std::string templ = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot create a temporary file in " + folder.string());
    try {
        if (::fchmod(fd, 0600) != 0) throwErrno(errno, "cannot set the mode of the widget snapshot");
        writeAll(fd, bytes);
        if (::fsync(fd) != 0) throwErrno(errno, "cannot flush the widget snapshot");
    } catch (...) {
        ::close(fd);
        ::unlink(name.data());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(name.data());
        throwErrno(error, "cannot write widget snapshot");
    }
    if (::rename(name.data(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(name.data());
        throwErrno(error, "cannot replace " + file.string());
    }
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

std::optional<std::string> readWhole(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<fs::path> containerURL() {
    auto base = dataHome();
    if (!base) return std::nullopt;
    return *base / appGroup;
}

std::optional<fs::path> fileURL(const std::optional<fs::path>& container) {
    if (!container) return std::nullopt;
    return *container / fileName;
}

std::optional<WidgetSnapshot> read(const std::optional<fs::path>& file) noexcept {
    if (!file) return std::nullopt;
    try {
        const auto bytes = readWhole(*file);
        if (!bytes) return std::nullopt;
        return WidgetSnapshot::decode(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

void write(const WidgetSnapshot& snapshot, const fs::path& file) {
    if (const fs::path folder = file.parent_path(); !folder.empty()) createFolder(folder);
    const std::string bytes = snapshot.encoded();
    replaceAtomically(file, bytes);
}

}  // namespace korvista::WidgetStore
