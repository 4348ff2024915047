#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvista::test {

// A user without privileges, for the cases root cannot show: as root every file is readable and every
// folder writable. Tests run as root here and in CI; as any other user these cases need no switch.
struct Nobody {
    uid_t uid = 65534;
    gid_t gid = 65534;

    // None when the process cannot switch users (not root) or the system has no such user.
    static std::optional<Nobody> find() {
        if (::geteuid() != 0) return std::nullopt;
        const passwd* entry = ::getpwnam("nobody");
        if (entry == nullptr) return std::nullopt;
        return Nobody{entry->pw_uid, entry->pw_gid};
    }

    // Runs `work` in a child process with this user's ids and gives its exit status; -1 when it did not
    // exit normally. Only the child changes ids.
    int run(const std::function<int()>& work) const {
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(uid, uid, uid) != 0)
                ::_exit(120);
            ::_exit(work());
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    // The command line that runs `argv` as this user, without supplementary groups: a process of another user
    // that the test starts (test::Child) and waits on. setpriv runs the program in its own place, so the pid
    // is the program's.
    std::vector<std::string> command(const std::vector<std::string>& argv) const {
        std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid), "--clear-groups", "--"};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }
};

// A folder that the user owns, outside the test home (whose mode lets no one else in); removed with its
// contents at the end.
class NobodyFolder {
public:
    explicit NobodyFolder(const Nobody& user) {
        std::string templ = "/tmp/korvista-nobody-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) return;
        path_ = templ;
        ::chmod(path_.c_str(), 0755);
        if (::chown(path_.c_str(), user.uid, user.gid) != 0) path_.clear();
    }
    ~NobodyFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    NobodyFolder(const NobodyFolder&) = delete;
    NobodyFolder& operator=(const NobodyFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace korvista::test
