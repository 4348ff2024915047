#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace korvista::test {

// A small file system of its own for one test: a tmpfs of a given size at a fresh folder, which the test may
// fill (a full disk) or make read-only and writable again; unmounted at the end. Mounting needs privileges
// (root here and in CI); without them `mounted()` is false and `error()` says why, for the test's skip.
class ScratchMount {
public:
    ScratchMount(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
        std::filesystem::create_directories(at_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("korvista-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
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
        unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV;
        if (readOnly) flags |= MS_RDONLY;
        return ::mount("korvista-test", at_.c_str(), "tmpfs", flags, nullptr) == 0;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace korvista::test
