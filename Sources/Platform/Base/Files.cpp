/*
 * Reads, replaces and sets aside files whole, reporting failure through the result, often with
 * errno, so cleanup steps take care not to overwrite it. Writing funnels into writeFileAtomically:
 * a temporary file beside the target is filled by writeParts, flushed, closed and renamed, in that
 * order. Reading an owned file goes through openOwnedFile, which checks the path before opening
 * and the descriptor after. Both ways of keeping damaged data end in moveAside, which picks a free
 * dated name, renames, then prunes older copies. Those names are the only record of the copies'
 * order, so utcStamp and copyOrder must agree on their form.
 */
#include "Platform/Base/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "Platform/Base/Log.hpp"

namespace korvista::platform {

// Uses pread, so the descriptor's own offset is neither used nor moved. After a short read the
// three values advance together: 100 bytes wanted at offset 40 with 60 delivered leaves 40 bytes
// wanted at offset 100. On false the buffer may already be partly filled; a length of zero
// succeeds without a call.
bool readAt(int fd, void* into, std::uint64_t length, std::uint64_t offset) {
    auto* out = static_cast<char*>(into);
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool writeParts(int fd, std::span<const std::string_view> parts) {
    std::vector<iovec> pending;
    // The pending entries point into the caller's memory, so the parts must outlive the call. The
    // const_cast is there because iovec has a non-const pointer, though writev only reads through
    // it.
    for (const auto part : parts)
        if (!part.empty()) pending.push_back(iovec{const_cast<char*>(part.data()), part.size()});
    std::size_t first = 0;
    while (first < pending.size()) {
        // writev refuses more than IOV_MAX entries in one call, so a longer list goes out in
        // several rounds.
        const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, pending.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Step over what was written; a short write leaves the rest of a part for the next call.
        auto left = static_cast<std::size_t>(n);
        while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
        // With parts of 10 and 20 bytes and 15 written, the loop above passes the first part and
        // leaves 5; the second then starts 5 bytes further on with 15 to go.
        if (first < pending.size()) {
            pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
    return true;
}

namespace {

// A rename lives in the folder, so syncing the file alone does not make the new name last through
// a power loss. An empty path means the current folder. Failure is ignored here: by then the file
// is already in place.
void syncFolder(const std::filesystem::path& folder) {
    const FileDescriptor fd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

FileDescriptor openSystemFile(const char* path) {
    FileDescriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        // Closing the descriptor may change errno, so the reason fstat failed is put back
        // afterwards.
        const int error = errno;
        fd.reset();
        errno = error;
        return fd;
    }
    if (!S_ISREG(st.st_mode)) {
        fd.reset();
        errno = EINVAL;
    }
    return fd;
}

// A read error discards what was already gathered, so the result is never a prefix cut short by a
// failure. Reaching the limit is no error: the loop simply stops, and a limit of zero gives an
// empty string for a file that opens.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit) {
    // Plain read(2): procfs files report size 0, so the size cannot be asked first.
    const FileDescriptor fd = openSystemFile(path.c_str());
    if (!fd) return std::nullopt;
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string_view toString(ReadError error) {
    switch (error) {
        case ReadError::missing: return "it is missing";
        case ReadError::notAFile: return "it is not a regular file";
        case ReadError::denied: return "it may not be read";
        case ReadError::tooLarge: return "it is too large";
        case ReadError::failed: return "it could not be read";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return "it could not be read";
}

namespace {

// Turns errno from lstat or open into the reason shown to callers. ENOTDIR counts as missing
// because a parent that is a file means nothing can exist at the path.
ReadError readErrorFor(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return ReadError::missing;
        case ELOOP:  // a symbolic link, refused by O_NOFOLLOW
        case ENXIO:
        case ENODEV: return ReadError::notAFile;
        case EACCES:
        case EPERM: return ReadError::denied;
        default: return ReadError::failed;
    }
}

}  // namespace

OwnedDescriptor openOwnedFile(const std::filesystem::path& path, std::uint64_t limit) noexcept {
    OwnedDescriptor out;
    // Looked at before opening, so that no device or pipe is ever opened; fstat below checks what was opened.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        out.error = readErrorFor(errno);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error = ReadError::notAFile;
        return out;
    }
    // O_NONBLOCK: a pipe put in the file's place after the look above must not hold the caller in open().
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
    if (!fd) {
        out.error = readErrorFor(errno);
        return out;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        // When fstat itself fails, st still holds the regular file seen by lstat, so the error is
        // failed. When fstat succeeds and shows another kind, that kind took the file's place
        // after the first look, and the error is notAFile.
        out.error = S_ISREG(st.st_mode) ? ReadError::failed : ReadError::notAFile;
        return out;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        out.error = ReadError::tooLarge;
        return out;
    }
    // The descriptor is handed over only after every check has passed; on the earlier returns fd
    // closes itself and out carries just the error.
    out.fd = std::move(fd);
    out.size = static_cast<std::uint64_t>(st.st_size);
    return out;
}

OwnedFile readOwnedFile(const std::filesystem::path& path, std::size_t limit) noexcept {
    OwnedFile out;
    const auto opened = openOwnedFile(path, limit);
    if (opened.error) {
        out.error = opened.error;
        return out;
    }
    // The function is noexcept, so an allocation failure in reserve or append has to be caught
    // here; escaping, it would end the program.
    try {
        out.bytes.reserve(static_cast<std::size_t>(opened.size));
        char buf[16384];
        // One byte past the bound tells a file that grew since fstat from one that ends there.
        while (out.bytes.size() <= limit) {
            // With a limit of 100 and 100 bytes read, one more byte is asked for. Nothing back
            // means the file ends there and is accepted; one byte back makes 101, which ends the
            // loop and is reported as tooLarge.
            const ssize_t n =
                ::read(opened.fd.get(), buf, std::min(sizeof buf, limit + 1 - out.bytes.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                out.error = ReadError::failed;
                break;
            }
            if (n == 0) break;
            out.bytes.append(buf, static_cast<std::size_t>(n));
        }
        if (!out.error && out.bytes.size() > limit) out.error = ReadError::tooLarge;
    } catch (...) {
        out.error = ReadError::failed;
    }
    // Leaves no partial contents beside an error, for a caller that looks at bytes first.
    if (out.error) out.bytes.clear();
    return out;
}

namespace {

constexpr std::string_view kDamagedMark = ".damaged-";

// "20250113T140512Z": sorts as the time does.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// The stamp and counter of a kept copy's suffix ("20250113T140512Z" or "20250113T140512Z-2"); none for a
// companion or any other name.
std::optional<std::pair<std::string, int>> copyOrder(std::string_view suffix) {
    // The positions are those of utcStamp's format: eight date digits, T at 8, six time digits, Z
    // at 15, 16 characters in all.
    if (suffix.size() < 16 || suffix[8] != 'T' || suffix[15] != 'Z') return std::nullopt;
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && (suffix[i] < '0' || suffix[i] > '9')) return std::nullopt;
    // A bare stamp counts as copy 1, so the first numbered copy of the same second is 2.
    int counter = 1;
    const auto rest = suffix.substr(16);
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != '-') return std::nullopt;
        // The whole remainder must be a number. "-2" gives 2, while "-wal" fails at its first
        // letter, which keeps companions from being counted as copies. A number too large for int
        // is refused too.
        const auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), counter);
        if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    }
    return std::pair{std::string(suffix.substr(0, 16)), counter};
}

// remove_all, because a kept copy can be a folder. A link is removed itself, not what it points
// to. Errors are dropped, so an entry that cannot be removed stays and is tried again at the next
// pruning.
void removeEntry(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// The kept copies of one name: their order (stamp, counter) and file name.
std::vector<std::pair<std::pair<std::string, int>, std::string>> damagedCopies(
    const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::string prefix = path.filename().string() + std::string(kDamagedMark);
    std::vector<std::pair<std::pair<std::string, int>, std::string>> copies;
    std::error_code ec;
    // The error_code forms keep a folder that cannot be listed from throwing; the copies found up
    // to that point are returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        if (auto order = copyOrder(std::string_view(name).substr(prefix.size())))
            copies.emplace_back(std::move(*order), name);
    }
    return copies;
}

// Keeps the newest copies of one name and removes the older ones with their companions.
void pruneDamagedCopies(const std::filesystem::path& path, std::span<const std::string_view> companions) {
    auto copies = damagedCopies(path);
    if (copies.size() <= keptDamagedCopies) return;
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    // Newest first, by stamp and then by counter as a number, so copy 10 ranks above copy 9, which
    // comparing the names as text would reverse. With five copies, those at indexes 3 and 4 are
    // removed below.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = keptDamagedCopies; i < copies.size(); ++i) {
        const auto old = folder / copies[i].second;
        removeEntry(old);
        for (const auto companion : companions) removeEntry(old.string() + std::string(companion));
    }
}

}  // namespace

namespace {

// Renames `from` to "<path>.damaged-<stamp>" (never over an earlier copy), with the companions of `path`.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& from,
                                               const std::filesystem::path& path, std::string_view what,
                                               std::string_view why,
                                               std::span<const std::string_view> companions) {
    // The kind of entry is noted before the rename, since it decides the mode set afterwards. A
    // missing source ends here, without a log line.
    struct stat st {};
    if (path.empty() || ::lstat(from.c_str(), &st) != 0) return std::nullopt;
    const std::string stamp = utcStamp();
    // Copies made within one second get a counter above every copy of that second, so names sort as the
    // copies were made.
    int counter = 1;
    // Taking the first free name would go wrong after pruning. With copies 2, 3 and 4 of a second
    // left, the bare stamp is free again, but a new copy there would count as 1, sort as the
    // oldest and be pruned at once. Here it becomes 5.
    for (const auto& [order, name] : damagedCopies(path))
        if (order.first == stamp) counter = std::max(counter, order.second + 1);
    const std::string base = path.string() + std::string(kDamagedMark) + stamp;
    std::string target;
    for (;; ++counter) {
        target = counter == 1 ? base : base + "-" + std::to_string(counter);
        // Never over an earlier copy.
        int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without RENAME_NOREPLACE: look first instead.
            struct stat there {};
            if (::lstat(target.c_str(), &there) == 0) {
                errno = EEXIST;
            } else {
                rc = ::rename(from.c_str(), target.c_str());
            }
        }
        if (rc == 0) break;
        // Only a taken name is worth another try with the next counter. Other errors end the loop,
        // as does a counter past 1000, so it cannot run on without end.
        if (errno != EEXIST || counter > 1000) {
            const int saved = errno;
            log::warning("Could not keep the damaged " + std::string(what) + " aside (" + std::string(why) +
                         "): " + std::strerror(saved));
            // Logging may change errno, and the caller is to find the reason the rename failed.
            errno = saved;
            return std::nullopt;
        }
    }
    // Links are left out because chmod follows them and would change the mode of the file they
    // point to.
    if (S_ISDIR(st.st_mode))
        ::chmod(target.c_str(), 0700);
    else if (!S_ISLNK(st.st_mode))
        ::chmod(target.c_str(), 0600);  // fails harmlessly for a file of another user
    // Companions are named after path, not after the moved source: "db-wal" beside "db" becomes
    // "db.damaged-20250113T140512Z-wal". One that is absent or cannot be moved is passed over, and
    // the main copy still counts as kept.
    for (const auto companion : companions) {
        const std::string from = path.string() + std::string(companion);
        const std::string to = target + std::string(companion);
        struct stat there {};
        if (::lstat(from.c_str(), &there) != 0) continue;
        if (::rename(from.c_str(), to.c_str()) == 0 && S_ISREG(there.st_mode)) ::chmod(to.c_str(), 0600);
    }
    // Runs after the rename, so the new copy is among those counted and an older one makes room
    // for it.
    pruneDamagedCopies(path, companions);
    log::warning("Kept the damaged " + std::string(what) + " aside as " + target + ": " + std::string(why));
    return std::filesystem::path(target);
}

}  // namespace

std::optional<std::filesystem::path> keepDamagedFile(const std::filesystem::path& path, std::string_view why,
                                                     std::span<const std::string_view> companions) {
    // Source and name are the same path here; keepDamagedBytes passes a temporary file as the
    // source instead.
    return moveAside(path, path, "file " + path.string(), why, companions);
}

std::optional<std::filesystem::path> keepDamagedBytes(const std::filesystem::path& path,
                                                      std::string_view bytes, std::string_view what,
                                                      std::string_view why) {
    const auto folder = path.parent_path();
    // The folder is created only once the path is known to end in a file name.
    if (path.empty() || !path.has_filename() || !createFolders(folder.empty() ? "." : folder))
        return std::nullopt;
    std::string name = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp writes the chosen characters over the X's in name, so from here on name holds the
    // real path.
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return std::nullopt;
    const std::string_view parts[] = {bytes};
    const bool written =
        ::fchmod(fd.get(), 0600) == 0 && writeParts(fd.get(), parts) && ::fsync(fd.get()) == 0;
    // close comes first in the test so that it runs even after a failed write, and because some
    // file systems report a write error only at that point.
    if (!fd.close() || !written) {
        ::unlink(name.c_str());
        log::warning("Could not keep the damaged " + std::string(what) + " aside (" + std::string(why) + ")");
        return std::nullopt;
    }
    auto kept = moveAside(name, path, what, why, {});
    // The temporary file is still under its own name when the move fails, so it is removed here.
    if (!kept) ::unlink(name.c_str());
    return kept;
}

bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> parts,
                         mode_t mode) {
    if (path.empty() || !path.has_filename()) {
        errno = EINVAL;
        return false;
    }
    const auto folder = path.parent_path();
    // A hidden name beside the target keeps the rename on one file system; mkostemp makes it unique.
    std::string name = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return false;
    const auto fail = [&] {
        const int saved = errno;
        fd.reset();
        ::unlink(name.c_str());
        errno = saved;
        return false;
    };
    // The mode and the flush both come before the rename: the file must not appear under its final
    // name with other permissions, nor with contents that are not yet on disk. fchmod is not
    // subject to the umask.
    if (::fchmod(fd.get(), mode) != 0 || !writeParts(fd.get(), parts) || ::fsync(fd.get()) != 0)
        return fail();
    if (!fd.close() || ::rename(name.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(name.c_str());
        errno = saved;
        return false;
    }
    // The new file is already visible, so the result stays true whatever becomes of this sync.
    syncFolder(folder);
    return true;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::string_view parts[] = {bytes};
    return writeFileAtomically(path, parts, mode);
}

bool saveFile(const std::filesystem::path& path, std::span<const std::string_view> parts, mode_t mode) {
    const auto folder = path.parent_path();
    // A bare file name has an empty parent, which createFolders would refuse; the current folder
    // needs no creating.
    if (!folder.empty() && !createFolders(folder)) return false;
    return writeFileAtomically(path, parts, mode);
}

bool saveFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::string_view parts[] = {bytes};
    return saveFile(path, parts, mode);
}

bool createFolders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    // Walk down from the first missing ancestor so every folder made here gets 0700, whatever the umask.
    std::filesystem::path current;
    // Adds one component at a time, so for "/a/b/c" it looks at "/", "/a", "/a/b" and "/a/b/c" in
    // turn, making those that are missing.
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        // EEXIST after the failed stat means that something else made the entry in between, or
        // that a link there leads nowhere. A folder is accepted and keeps the mode its maker gave
        // it; anything else ends in ENOTDIR.
        if (::mkdir(current.c_str(), 0700) != 0) {
            if (errno != EEXIST) return false;
            if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        ::chmod(current.c_str(), 0700);
    }
    // Asks about the path as it was given. The walk used the normalized form, which drops ".." by
    // text alone, so with links in the path the two can name different places.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

int openUnnamedFile(const std::filesystem::path& folder) {
    // With O_TMPFILE, O_EXCL means the file cannot be given a name later through linkat. The
    // caller owns the returned descriptor and must close it.
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
}

bool makePrivateFile(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe put there does not wait for a writer; never through a link.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return false;
    struct stat st {};
    bool ok = ::fstat(fd.get(), &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    // Also covers a file just created, since the umask may have taken bits from 0600. Comparing
    // all twelve bits clears set-user-ID and similar bits as well, and a file that already has the
    // right mode is not touched.
    if (ok && (st.st_mode & 07777) != 0600) ok = ::fchmod(fd.get(), 0600) == 0;
    const int saved = errno;
    fd.reset();
    errno = saved;
    return ok;
}

std::string baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The loop above stops at one character, so "//" arrives here as "/". Without this case the
    // search below would find that slash and return an empty name.
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace korvista::platform
