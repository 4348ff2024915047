#include "Platform/Processes/ExitRecords.hpp"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Processes/ExitRecordFolding.hpp"

namespace korvista::platform {

namespace {

std::uint64_t nanosOf(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
}

// One generic netlink request with a single attribute.
bool sendTaskRequest(int fd, std::uint16_t family, std::uint8_t command, std::uint16_t attribute,
                     const std::string& value) {
    std::vector<std::uint8_t> buffer(NLMSG_SPACE(GENL_HDRLEN + NLA_ALIGN(NLA_HDRLEN + value.size() + 1)), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    header->nlmsg_len = static_cast<std::uint32_t>(buffer.size());
    header->nlmsg_type = family;
    header->nlmsg_flags = NLM_F_REQUEST;
    header->nlmsg_seq = 1;
    header->nlmsg_pid = 0;
    auto* generic = static_cast<genlmsghdr*>(NLMSG_DATA(header));
    generic->cmd = command;
    generic->version = 1;
    auto* attr = reinterpret_cast<nlattr*>(reinterpret_cast<std::uint8_t*>(generic) + GENL_HDRLEN);
    attr->nla_type = attribute;
    attr->nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + value.size() + 1);
    std::memcpy(reinterpret_cast<std::uint8_t*>(attr) + NLA_HDRLEN, value.c_str(), value.size() + 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(buffer.size());
}

// The TASKSTATS family's id, asked of the controller; none when the kernel has no such family.
std::optional<std::uint16_t> taskstatsFamily(int fd) {
    if (!sendTaskRequest(fd, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME))
        return std::nullopt;
    std::vector<std::uint8_t> reply(16384);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, reply.data(), reply.size(), MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(NLMSG_HDRLEN + GENL_HDRLEN)) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
    if (header->nlmsg_type != GENL_ID_CTRL || header->nlmsg_len > static_cast<std::uint32_t>(n))
        return std::nullopt;
    std::size_t at = NLMSG_HDRLEN + GENL_HDRLEN;
    while (at + NLA_HDRLEN <= header->nlmsg_len) {
        nlattr attr;
        std::memcpy(&attr, reply.data() + at, sizeof attr);
        if (attr.nla_len < NLA_HDRLEN || at + attr.nla_len > header->nlmsg_len) break;
        if ((attr.nla_type & NLA_TYPE_MASK) == CTRL_ATTR_FAMILY_ID && attr.nla_len >= NLA_HDRLEN + 2) {
            std::uint16_t id;
            std::memcpy(&id, reply.data() + at + NLA_HDRLEN, sizeof id);
            return id;
        }
        at += NLA_ALIGN(attr.nla_len);
    }
    return std::nullopt;
}

// Every processor that may ever run, so one brought online later is heard too.
std::string possibleProcessors() {
    if (auto text = readFile("/sys/devices/system/cpu/possible", 4096)) {
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        if (!text->empty()) return *text;
    }
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 1 ? "0-" + std::to_string(count - 1) : "0";
}

bool processExists(std::int32_t pid) {
    return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

class KernelExitRecords final : public ExitRecordSource {
public:
    // Completed records waiting for take(); beyond, each one is counted lost.
    static constexpr std::size_t kQueueBound = 200'000;
    // Sums of processes not heard of for this long and gone are dropped (their end was lost).
    static constexpr std::uint64_t kQuietNanos = 60ull * 1'000'000'000;
    static constexpr int kGatherMillis = 20;

    KernelExitRecords() : folder_(static_cast<double>(nanosOf(CLOCK_REALTIME)) / 1e9) {
        if (::geteuid() != 0) return;
        socket_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
        if (!socket_) return;
        sockaddr_nl self{};
        self.nl_family = AF_NETLINK;
        if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) return;
        const auto family = taskstatsFamily(socket_.get());
        if (!family) return;
        family_ = *family;
        // Thousands of exits a second arrive in bursts: a few megabytes hold some seconds of them.
        const int bytes = 8 << 20;
        if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        cpus_ = possibleProcessors();
        if (!sendTaskRequest(socket_.get(), family_, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK,
                             cpus_))
            return;
        stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop_) return;
        listening_ = true;
        reader_ = std::thread([this] { read(); });
    }

    ~KernelExitRecords() override {
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
            reader_.join();
        }
        if (listening_)
            sendTaskRequest(socket_.get(), family_, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK,
                            cpus_);
    }

    ExitBatch take() override {
        ExitBatch batch;
        batch.listening = listening_;
        std::lock_guard guard(lock_);
        batch.records.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        batch.lost.records = std::exchange(lost_, 0);
        return batch;
    }

private:
    void read() {
        // A slot per message, each larger than the largest (a group's end holds two records of some 600
        // bytes).
        std::vector<std::uint8_t> buffer(64 * 4096);
        auto prunedAt = nanosOf(CLOCK_BOOTTIME);
        for (;;) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, 10'000);
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) break;
            const auto now = nanosOf(CLOCK_BOOTTIME);
            // Sums of processes whose end never came are kept at most a minute past their last record.
            if (now - prunedAt >= kQuietNanos / 6) {
                folder_.prune(now, kQuietNanos, processExists);
                prunedAt = now;
            }
            // An overflow shows as an error on the socket, read as ENOBUFS.
            if (ready > 0 && fds[0].revents != 0) {
                drain(buffer);
                // Ends come in crowds: waking for each of thousands a second costs more than reading them.
                // The buffer holds seconds of them, so a short rest between reads lets them gather.
                pollfd stop{stop_.get(), POLLIN, 0};
                if (::poll(&stop, 1, kGatherMillis) > 0) break;
            }
        }
    }

    // Reads until the socket is empty, many messages a call: one exit is one message, and thousands a second
    // must not cost a call each.
    void drain(std::vector<std::uint8_t>& buffer) {
        constexpr std::size_t kMessages = 64;
        const std::size_t each = buffer.size() / kMessages;
        std::array<iovec, kMessages> vectors{};
        std::array<mmsghdr, kMessages> messages{};
        std::vector<ExitRecord> done;
        for (;;) {
            for (std::size_t i = 0; i < kMessages; ++i) {
                vectors[i] = iovec{buffer.data() + i * each, each};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(socket_.get(), messages.data(), kMessages, MSG_DONTWAIT, nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The buffer overflowed: some exits are gone, how many is unknown.
                if (errno == ENOBUFS) {
                    std::lock_guard guard(lock_);
                    ++lost_;
                    continue;
                }
                return;
            }
            if (n == 0) return;
            const auto now = nanosOf(CLOCK_BOOTTIME);
            done.clear();
            for (int m = 0; m < n; ++m) {
                const auto length =
                    std::min<std::size_t>(messages[static_cast<std::size_t>(m)].msg_len, each);
                const auto threads = taskexits::parseThreadExits(
                    std::span(buffer.data() + static_cast<std::size_t>(m) * each, length), family_);
                for (const auto& thread : threads)
                    if (auto record = folder_.add(thread, now)) done.push_back(std::move(*record));
            }
            std::lock_guard guard(lock_);
            for (auto& record : done) {
                if (queue_.size() < kQueueBound)
                    queue_.push_back(std::move(record));
                else
                    ++lost_;
            }
            if (static_cast<std::size_t>(n) < kMessages) return;
        }
    }

    FileDescriptor socket_;
    FileDescriptor stop_;
    std::uint16_t family_ = 0;
    std::string cpus_;
    bool listening_ = false;
    taskexits::ExitFolder folder_;  // the reader thread's alone
    std::thread reader_;
    std::mutex lock_;  // guards the queue and the lost count
    std::deque<ExitRecord> queue_;
    std::uint64_t lost_ = 0;
};

}  // namespace

std::unique_ptr<ExitRecordSource> kernelExitRecords() {
    return std::make_unique<KernelExitRecords>();
}

}  // namespace korvista::platform
