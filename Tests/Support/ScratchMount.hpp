#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Support/Waiting.hpp"

namespace korvista::test {

// Gives the calling thread a mount namespace of its own whose mounts nothing else sees; where that takes a
// privilege the test lacks, inside a user namespace of its own, as the same user (which needs a process of
// one thread: call it in a child). Empty when done, else why not.
inline std::string enterPrivateMountNamespace() {
    const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("cannot make a mount namespace");
        const auto write = [](const char* file, const std::string& text) {
            const platform::FileDescriptor fd(::open(file, O_WRONLY | O_CLOEXEC));
            return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return failed("cannot be the same user in a user namespace");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("cannot keep the mounts private");
    return {};
}

// A small file system of its own for one test: a tmpfs of a given size at a fresh folder, which the test may
// fill (a full disk) or make read-only and writable again; unmounted at the end. Mounting needs privileges
// (root here and in CI); without them `mounted()` is false and `error()` says why, for the test's skip.
// `flags` adds mount flags (MS_STRICTATIME: every read sets the access date).
class ScratchMount {
public:
    ScratchMount(const std::filesystem::path& at, std::size_t bytes, unsigned long flags = 0)
        : at_(at), flags_(MS_NOSUID | MS_NODEV | flags) {
        std::filesystem::create_directories(at_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("korvista-test", at_.c_str(), "tmpfs", flags_, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~ScratchMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return at_; }

    // Remounts read-only or writable again; false when the kernel refuses.
    bool setReadOnly(bool readOnly) {
        unsigned long flags = MS_REMOUNT | flags_;
        if (readOnly) flags |= MS_RDONLY;
        return ::mount("korvista-test", at_.c_str(), "tmpfs", flags, nullptr) == 0;
    }

private:
    std::filesystem::path at_;
    unsigned long flags_ = 0;
    bool mounted_ = false;
    std::string error_;
};

// An ext4 file system in an image file, loop-mounted at a fresh folder. Unlike a tmpfs it keeps blocks for
// the superuser (5 %), so an ordinary user has less available than is free. It is mounted in a mount
// namespace of the calling thread's own, which nothing else sees and which goes with the thread even when a
// test dies half way: make it on a thread of its own, and read it from there. Needs mke2fs, a loop device and
// privileges; without them `mounted()` is false and `error()` says why.
class ReservedExt4Mount {
public:
    ReservedExt4Mount(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
        error_ = mount(bytes);
        mounted_ = error_.empty();
    }
    ~ReservedExt4Mount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    ReservedExt4Mount(const ReservedExt4Mount&) = delete;
    ReservedExt4Mount& operator=(const ReservedExt4Mount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return at_; }

private:
    static std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

    std::string mount(std::size_t bytes) {
        if (::unshare(CLONE_NEWNS) != 0) return failed("cannot make a mount namespace");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("cannot keep the mounts private");
        const auto mke2fs = toolPath("mke2fs");
        if (mke2fs.empty()) return "mke2fs is not installed";
        std::filesystem::create_directories(at_);
        const std::string image = at_.string() + ".img";
        platform::FileDescriptor backing(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!backing || ::ftruncate(backing.get(), static_cast<off_t>(bytes)) != 0)
            return failed("cannot make the image " + image);
        platform::SpawnOptions options;
        options.timeoutSeconds = 120;
        options.mergeStderr = true;
        const auto made = platform::spawn({mke2fs, "-q", "-F", "-t", "ext4", "-m", "5", image}, options);
        if (!made.exited() || made.exitStatus != 0) return "mke2fs failed: " + made.startError + made.output;
        platform::FileDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        if (!control) return failed("cannot open /dev/loop-control");
        // Other programs take loop devices too: one found free may be gone by the time it is claimed.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
            if (number < 0) return failed("no free loop device");
            const std::string device = "/dev/loop" + std::to_string(number);
            platform::FileDescriptor loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
            if (!loop) return failed("cannot open " + device);
            loop_config config{};
            config.fd = static_cast<std::uint32_t>(backing.get());
            // Detached by the kernel once unmounted and closed.
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) != 0) {
                if (errno == EBUSY) continue;
                return failed("cannot attach " + image + " to " + device);
            }
            if (::mount(device.c_str(), at_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0)
                return failed("cannot mount " + device);
            return {};
        }
        return "every free loop device was taken by another program first";
    }

    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace korvista::test
