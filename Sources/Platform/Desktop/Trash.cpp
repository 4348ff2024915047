#include "Platform/Desktop/Trash.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::platform {

namespace fs = std::filesystem;

namespace {

std::string systemError(int error) {
    return std::strerror(error);
}

// A folder owned by this user with mode 0700, made when missing; a link or a foreign folder is refused.
bool ownFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool ownFolderWithParents(const fs::path& path) {
    return createFolders(path) && ownFolder(path);
}

std::optional<dev_t> deviceOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The top folder of the file system `path` lies on: the highest ancestor on the same device.
fs::path mountTop(const fs::path& path, dev_t device) {
    fs::path top = path;
    for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
        const auto d = deviceOf(p);
        // A folder whose path is longer than one call takes: look at its parent.
        if (!d && errno == ENAMETOOLONG) continue;
        if (!d || *d != device) break;
        top = p;
        if (p == p.root_path()) break;
    }
    return top;
}

std::string percentEncoded(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::strchr("-_.!~*'()/", c) != nullptr;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string deletionDate() {
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

// The Trash folder for an item on a file system other than the home folder's.
std::optional<fs::path> topdirTrash(const fs::path& top) {
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        const fs::path mine = shared / uid;
        if (ownFolder(mine)) return mine;
    }
    const fs::path own = top / (".Trash-" + uid);
    if (ownFolder(own)) return own;
    return std::nullopt;
}

// The longest name a folder entry may have here; the info file's name is the item's name and this suffix.
constexpr std::size_t kNameMax = NAME_MAX;
constexpr std::string_view kInfoSuffix = ".trashinfo";

// The text cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string cutUTF8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// The item's name in the Trash's files folder, which only has to be unique there (the info file keeps the
// original path): its own name, a number before the extension from the second try on, and the part before
// the extension shortened where the info file's name would be too long for the file system.
std::string candidateName(const std::string& name, int attempt) {
    const std::size_t room = kNameMax - kInfoSuffix.size();
    const fs::path asPath(name);
    std::string stem = asPath.stem().string();
    std::string ext = asPath.extension().string();
    // An extension that would leave little of the name is no extension to keep apart.
    if (ext.size() > room / 4) {
        stem = name;
        ext.clear();
    }
    const std::string number = attempt == 0 ? std::string() : "." + std::to_string(attempt + 1);
    if (stem.size() + number.size() + ext.size() <= room) return stem + number + ext;
    return cutUTF8(stem, room - number.size() - ext.size()) + number + ext;
}

}  // namespace

fs::path homeTrash() {
    return xdgBaseFolder("XDG_DATA_HOME", ".local/share").value_or("/") / "Trash";
}

namespace {

// Moves the entry `name` of the open folder `parent` (whose machine path is `path`) into the Trash.
TrashOutcome moveEntry(int parent, const std::string& name, const fs::path& path) {
    TrashOutcome out;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.error = systemError(errno);
        return out;
    }
    const dev_t itemDevice = st.st_dev;

    fs::path trash = homeTrash();
    std::string originalPath = path.string();
    if (!ownFolderWithParents(trash)) {
        out.error = "The Trash folder " + trash.string() + " cannot be used";
        return out;
    }
    if (deviceOf(trash) != itemDevice) {
        const fs::path top = mountTop(path, itemDevice);
        const auto t = topdirTrash(top);
        if (!t) {
            out.error = "This disk has no Trash folder that can be used";
            return out;
        }
        trash = *t;
        originalPath = path.lexically_relative(top).string();
    }
    const fs::path files = trash / "files";
    const fs::path info = trash / "info";
    if (!ownFolder(files) || !ownFolder(info)) {
        out.error = "The Trash folder " + trash.string() + " cannot be used";
        return out;
    }

    const std::string content =
        "[Trash Info]\nPath=" + percentEncoded(originalPath) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string trashedName = candidateName(name, attempt);
        const fs::path infoPath = info / (trashedName + std::string(kInfoSuffix));
        // Claiming the name through its info file first keeps two movers from taking the same name.
        FileDescriptor fd(
            ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            out.error = systemError(errno);
            return out;
        }
        const bool written =
            ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
            ::fsync(fd.get()) == 0;
        fd.reset();
        if (!written) {
            ::unlink(infoPath.c_str());
            out.error = "The Trash information could not be written";
            return out;
        }
        const fs::path target = files / trashedName;
        if (::renameat2(parent, name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            out.moved = true;
            out.trashedPath = target;
            return out;
        }
        const int error = errno;
        ::unlink(infoPath.c_str());
        if (error == EEXIST) continue;  // a stray file without info holds the name
        out.error = error == EXDEV ? "The item is not on the same disk as its Trash" : systemError(error);
        return out;
    }
    out.error = "No free name in the Trash";
    return out;
}

// The folder `relative` below the open folder `from`, one component at a time, so the path may be longer
// than the kernel takes in one call. With `beneath`, no link is followed and ".." is refused; -1 with errno
// set when the folder cannot be reached.
int openStepwise(int from, const fs::path& relative, bool beneath) {
    FileDescriptor current(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    for (const auto& part : relative) {
        if (!current) return -1;
        if (part.empty() || part == "." || (part == "/" && !beneath)) continue;
        if (beneath && (part == ".." || part == "/")) {
            current.reset();
            errno = EXDEV;
            return -1;
        }
        const int next = ::openat(current.get(), part.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (beneath ? O_NOFOLLOW : 0));
        const int error = errno;
        current.reset(next);
        errno = error;
    }
    return current.release();
}

// The folder `relative` below the open folder `base`, reached without following any link and without
// leaving `base`; -1 with errno set when that is not possible.
int openBeneath(int base, const fs::path& relative) {
    if (relative.empty()) return ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    // A kernel without openat2, or a path too long for one call: the same walk one folder at a time.
    if (fd >= 0 || (errno != ENOSYS && errno != ENAMETOOLONG)) return static_cast<int>(fd);
    return openStepwise(base, relative, true);
}

// The folder at an absolute path, as open(2) reaches it, also when the path is longer than one call takes.
int openFolder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    const FileDescriptor root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return -1;
    return openStepwise(root.get(), path.relative_path(), false);
}

}  // namespace

TrashOutcome moveToTrash(const fs::path& item) {
    TrashOutcome out;
    std::error_code ec;
    const fs::path path = fs::absolute(item, ec).lexically_normal();
    if (ec || !path.has_filename()) {
        out.error = "Not a file: " + item.string();
        return out;
    }
    const FileDescriptor parent(openFolder(path.parent_path()));
    if (!parent) {
        out.error = systemError(errno);
        return out;
    }
    return moveEntry(parent.get(), path.filename().string(), path);
}

namespace {

// The folder of `item` opened beneath `base` with no link followed (see moveToTrash), or -1 with the reason.
int itemFolderBeneath(const fs::path& base, const fs::path& item, fs::path& path, std::string& error) {
    std::error_code ec;
    const fs::path root = fs::absolute(base, ec).lexically_normal();
    path = fs::absolute(item, ec).lexically_normal();
    const fs::path relative = path.lexically_relative(root);
    if (ec || !path.has_filename() || relative.empty() || relative == "." || *relative.begin() == "..") {
        error = "Outside the folder it may be moved from: " + item.string();
        return -1;
    }
    const FileDescriptor top(openFolder(root));
    if (!top) {
        error = systemError(errno);
        return -1;
    }
    const int parent = openBeneath(top.get(), relative.parent_path());
    if (parent < 0)
        error =
            errno == ELOOP || errno == EXDEV || errno == ENOTDIR
                ? "A folder on the way to " + path.string() +
                      " is no longer the folder that was checked (a link or a file now); nothing was moved"
                : systemError(errno);
    return parent;
}

}  // namespace

TrashOutcome moveToTrash(const fs::path& base, const fs::path& item) {
    TrashOutcome out;
    fs::path path;
    const FileDescriptor parent(itemFolderBeneath(base, item, path, out.error));
    if (!parent) return out;
    return moveEntry(parent.get(), path.filename().string(), path);
}

std::optional<std::string> putBack(const fs::path& base, const fs::path& item, const TrashOutcome& moved) {
    if (!moved.moved || moved.trashedPath.empty()) return std::string("It was not moved to the Trash");
    fs::path path;
    std::string error;
    const FileDescriptor parent(itemFolderBeneath(base, item, path, error));
    if (!parent) return error;
    if (::renameat2(AT_FDCWD, moved.trashedPath.c_str(), parent.get(), path.filename().c_str(),
                    RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? std::string("Something else has taken its name") : systemError(errno);
    // Without its item the info file would list a ghost in the Trash.
    const fs::path info = moved.trashedPath.parent_path().parent_path() / "info" /
                          (moved.trashedPath.filename().string() + std::string(kInfoSuffix));
    ::unlink(info.c_str());
    return std::nullopt;
}

}  // namespace korvista::platform
