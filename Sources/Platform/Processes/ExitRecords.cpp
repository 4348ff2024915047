#include "Platform/Processes/ExitRecords.hpp"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/taskstats.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Processes/BpfExitRecords.hpp"
#include "Platform/Processes/ExitRecordFolding.hpp"

namespace korvista::platform {

namespace {

std::uint64_t nanosOf(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
}

// Sequence numbers of this listener's own requests, so their answers are told apart from records.
enum Sequence : std::uint32_t { kLookup = 1, kRegister = 2, kDeregister = 3 };

// How long a request's answer is waited for. The kernel answers within the send itself; this only bounds a
// machine too loaded to run this thread.
constexpr int kAnswerMillis = 2000;

// One generic netlink request with a single string attribute, in a buffer of fixed size.
bool sendTaskRequest(int fd, std::uint16_t family, std::uint8_t command, std::uint16_t attribute,
                     const std::string& value, std::uint32_t sequence, bool acknowledged) {
    alignas(nlmsghdr) std::array<std::uint8_t, 512> buffer{};
    const std::size_t length = NLMSG_SPACE(GENL_HDRLEN + NLA_ALIGN(NLA_HDRLEN + value.size() + 1));
    if (length > buffer.size()) return false;
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    header->nlmsg_len = static_cast<std::uint32_t>(length);
    header->nlmsg_type = family;
    header->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (acknowledged ? NLM_F_ACK : 0));
    header->nlmsg_seq = sequence;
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
    return ::sendto(fd, buffer.data(), length, 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(length);
}

// Only the kernel speaks from port 0: another process, root's included, sends from a port of its own, and
// what it sends is no record.
bool fromKernel(const sockaddr_nl& sender, socklen_t length) {
    return length >= sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0;
}

// The error a kernel's NLMSG_ERROR message carries (0: an acknowledgement); none for a malformed one.
std::optional<int> errorOf(std::span<const std::uint8_t> message) {
    if (message.size() < NLMSG_HDRLEN + sizeof(nlmsgerr::error)) return std::nullopt;
    int error = 0;
    std::memcpy(&error, message.data() + NLMSG_HDRLEN, sizeof error);
    return error;
}

// Asks the controller for the taskstats family's id and reads its answer, the kernel's alone.
TaskstatsFamily lookUpTaskstats(int fd) {
    TaskstatsFamily out;
    if (!sendTaskRequest(fd, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, CTRL_ATTR_FAMILY_NAME, TASKSTATS_GENL_NAME,
                         kLookup, false))
        return out;
    alignas(nlmsghdr) std::array<std::uint8_t, 16384> reply{};
    const auto until = nanosOf(CLOCK_MONOTONIC) + kAnswerMillis * 1'000'000ull;
    for (;;) {
        const auto now = nanosOf(CLOCK_MONOTONIC);
        pollfd p{fd, POLLIN, 0};
        if (now >= until || ::poll(&p, 1, static_cast<int>((until - now) / 1'000'000) + 1) <= 0) return out;
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = ::recvfrom(fd, reply.data(), reply.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0 && errno == EINTR) continue;
        if (n < static_cast<ssize_t>(NLMSG_HDRLEN)) return out;
        if (!fromKernel(sender, senderLength)) continue;
        nlmsghdr header;
        std::memcpy(&header, reply.data(), sizeof header);
        if (header.nlmsg_len > static_cast<std::uint32_t>(n) || header.nlmsg_seq != kLookup) continue;
        const std::span<const std::uint8_t> message(reply.data(), header.nlmsg_len);
        if (header.nlmsg_type == NLMSG_ERROR) {
            out.absent = errorOf(message) == -ENOENT;
            return out;
        }
        if (header.nlmsg_type != GENL_ID_CTRL) return out;
        std::size_t at = NLMSG_HDRLEN + GENL_HDRLEN;
        while (at + NLA_HDRLEN <= message.size()) {
            nlattr attr;
            std::memcpy(&attr, message.data() + at, sizeof attr);
            if (attr.nla_len < NLA_HDRLEN || at + attr.nla_len > message.size()) break;
            if ((attr.nla_type & NLA_TYPE_MASK) == CTRL_ATTR_FAMILY_ID && attr.nla_len >= NLA_HDRLEN + 2) {
                std::uint16_t id;
                std::memcpy(&id, message.data() + at + NLA_HDRLEN, sizeof id);
                out.id = id;
                return out;
            }
            at += NLA_ALIGN(attr.nla_len);
        }
        return out;
    }
}

FileDescriptor boundNetlinkSocket() {
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
    if (!fd) return fd;
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) return FileDescriptor();
    return fd;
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
    // The socket's buffer, asked for (the kernel doubles it for its own overhead): a message takes some 1.3
    // KB of it, so it holds over 12,000 exits, seconds of a crowd.
    static constexpr int kBufferBytes = 8 << 20;
    // Between reads the thread rests while the buffer fills to at most a quarter at the pace last seen, and
    // no longer than this: waking costs more than reading a message, and a take reads what is queued anyway.
    static constexpr std::uint64_t kLongestRestNanos = 250'000'000;
    static constexpr std::uint64_t kShortestRestNanos = 5'000'000;
    // A take reads at most this many messages: the kernel may send as fast as they are read.
    static constexpr std::size_t kTakeBound = 1 << 15;

    KernelExitRecords() : folder_(static_cast<double>(nanosOf(CLOCK_REALTIME)) / 1e9) {
        socket_ = boundNetlinkSocket();
        if (!socket_) return;
        const auto family = lookUpTaskstats(socket_.get());
        if (!family.id) return;
        family_ = *family.id;
        // Refused without CAP_NET_ADMIN, so a smaller buffer then changes nothing.
        const int bytes = kBufferBytes;
        if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        int actual = 0;
        socklen_t actualLength = sizeof actual;
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &actual, &actualLength) == 0 && actual > 0)
            bufferBytes_ = static_cast<std::uint64_t>(actual);
        struct stat self {};
        if (::fstat(socket_.get(), &self) == 0) inode_ = self.st_ino;
        countsDrops_ = memoryInfo().has_value();
        cpus_ = possibleProcessors();
        // The kernel refuses a listener without CAP_NET_ADMIN, or in a pid or user namespace of its own; only
        // its acknowledgement tells that records will come.
        if (!sendTaskRequest(socket_.get(), family_, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK,
                             cpus_, kRegister, true))
            return;
        {
            std::lock_guard guard(lock_);
            const auto until = nanosOf(CLOCK_MONOTONIC) + kAnswerMillis * 1'000'000ull;
            while (!registered_) {
                const auto now = nanosOf(CLOCK_MONOTONIC);
                pollfd p{socket_.get(), POLLIN, 0};
                if (now >= until || ::poll(&p, 1, static_cast<int>((until - now) / 1'000'000) + 1) <= 0)
                    break;
                drain(kTakeBound);
            }
        }
        if (registered_ != 0) return;
        stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop_) {
            deregister();
            return;
        }
        listening_ = true;
        reader_ = std::thread([this] { read(); });
    }

    ~KernelExitRecords() override {
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
            reader_.join();
        }
        if (listening_) deregister();
    }

    ExitBatch take() override {
        ExitBatch batch;
        batch.listening = listening_;
        if (!listening_) return batch;
        std::lock_guard guard(lock_);
        // What the kernel sent before this moment is in this take, not in the reader's next.
        drain(kTakeBound);
        batch.records.swap(ready_);
        batch.lost = std::exchange(lost_, ExitLoss{});
        return batch;
    }

private:
    void deregister() {
        sendTaskRequest(socket_.get(), family_, TASKSTATS_CMD_GET, TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK,
                        cpus_, kDeregister, false);
    }

    void read() {
        ::pthread_setname_np(::pthread_self(), "korvista.exits");
        auto prunedAt = nanosOf(CLOCK_BOOTTIME);
        for (;;) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, 10'000);
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) break;
            const auto now = nanosOf(CLOCK_BOOTTIME);
            std::uint64_t rest = 0;
            {
                std::lock_guard guard(lock_);
                // Sums of processes whose end never came are kept at most a minute past their last record.
                if (now - prunedAt >= kQuietNanos / 6) {
                    folder_.prune(now, kQuietNanos, processExists);
                    prunedAt = now;
                }
                // An overflow shows as an error on the socket, read as ENOBUFS.
                if (ready > 0 && fds[0].revents != 0)
                    rest = restAfter(drain(std::numeric_limits<std::size_t>::max()));
            }
            pollfd stop{stop_.get(), POLLIN, 0};
            if (rest > 0 && ::poll(&stop, 1, static_cast<int>(rest / 1'000'000)) > 0) break;
        }
    }

    struct Drained {
        std::uint64_t queuedBytes = 0;  // in the socket's buffer when the read began
        std::uint64_t since = 0;        // since the read before it, ns
    };

    // Ends come in crowds: waking for each of thousands a second costs more than reading them, so the
    // thread rests between reads while the buffer fills, as long as a quarter of it lasts at the pace of the
    // last rest (a crowd four times as fast still fits), within bounds.
    std::uint64_t restAfter(const Drained& drained) const {
        if (drained.queuedBytes == 0 || drained.since == 0) return kLongestRestNanos;
        const double lasts = static_cast<double>(bufferBytes_) / 4 /
                             static_cast<double>(drained.queuedBytes) * static_cast<double>(drained.since);
        return std::clamp(static_cast<std::uint64_t>(lasts), kShortestRestNanos, kLongestRestNanos);
    }

    // Reads what the socket holds, up to `bound` messages, many a call: one exit is one message, and
    // thousands a second must not cost a call each. Holding lock_.
    Drained drain(std::size_t bound) {
        Drained out;
        const auto began = nanosOf(CLOCK_BOOTTIME);
        out.since = began - std::exchange(drainedAt_, began);
        if (const auto info = memoryInfo()) out.queuedBytes = (*info)[SK_MEMINFO_RMEM_ALLOC];
        bool overflowed = false;
        for (std::size_t read = 0; read < bound;) {
            for (std::size_t i = 0; i < kMessages; ++i) {
                vectors_[i] = iovec{buffer_.data() + i * kSlotBytes, kSlotBytes};
                messages_[i] = mmsghdr{};
                messages_[i].msg_hdr.msg_name = &senders_[i];
                messages_[i].msg_hdr.msg_namelen = sizeof senders_[i];
                messages_[i].msg_hdr.msg_iov = &vectors_[i];
                messages_[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(socket_.get(), messages_.data(), kMessages, MSG_DONTWAIT, nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The buffer overflowed: the kernel counts what it dropped.
                if (errno == ENOBUFS) {
                    overflowed = true;
                    continue;
                }
                break;
            }
            if (n == 0) break;
            read += static_cast<std::size_t>(n);
            const auto now = nanosOf(CLOCK_BOOTTIME);
            threads_.clear();
            for (int m = 0; m < n; ++m) {
                const auto& message = messages_[static_cast<std::size_t>(m)];
                if (!fromKernel(senders_[static_cast<std::size_t>(m)], message.msg_hdr.msg_namelen)) continue;
                const std::span bytes(buffer_.data() + static_cast<std::size_t>(m) * kSlotBytes,
                                      std::min<std::size_t>(message.msg_len, kSlotBytes));
                noteAnswer(bytes);
                taskexits::parseThreadExits(bytes, family_, threads_);
            }
            for (const auto& thread : threads_) {
                auto record = folder_.add(thread, now);
                if (!record) continue;
                if (ready_.size() < kQueueBound)
                    ready_.push_back(std::move(*record));
                else
                    ++lost_.records;
            }
            if (static_cast<std::size_t>(n) < kMessages) break;
        }
        if (overflowed || countsDrops_) {
            if (const auto drops = kernelDrops(overflowed)) {
                if (*drops > drops_) lost_.records += *drops - drops_;
                drops_ = *drops;
            } else if (overflowed) {
                lost_.uncounted = true;
            }
        }
        return out;
    }

    // The registration's answer, among the records.
    void noteAnswer(std::span<const std::uint8_t> bytes) {
        if (bytes.size() < NLMSG_HDRLEN) return;
        nlmsghdr header;
        std::memcpy(&header, bytes.data(), sizeof header);
        if (header.nlmsg_type != NLMSG_ERROR || header.nlmsg_seq != kRegister) return;
        if (const auto error = errorOf(bytes)) registered_ = *error;
    }

    // The socket's memory figures (SO_MEMINFO); none where the kernel gives none with a drop count.
    std::optional<std::array<std::uint32_t, SK_MEMINFO_VARS>> memoryInfo() const {
        std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
        socklen_t length = sizeof info;
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_MEMINFO, info.data(), &length) != 0 ||
            length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t))
            return std::nullopt;
        return info;
    }

    // Messages the kernel dropped on this socket since it was made: its own count, from SO_MEMINFO, else
    // (when `overflowed`, as it is a read of a table of every socket) the Drops column of /proc/net/netlink.
    std::optional<std::uint64_t> kernelDrops(bool overflowed) {
        if (const auto info = memoryInfo()) {
            countsDrops_ = true;
            return (*info)[SK_MEMINFO_DROPS];
        }
        countsDrops_ = false;
        if (!overflowed || inode_ == 0) return std::nullopt;
        const auto table = readFile("/proc/net/netlink", 4 << 20);
        return table ? taskexits::netlinkSocketDrops(*table, inode_) : std::nullopt;
    }

    // A slot per message, each larger than the largest (a group's end holds two records of some 600 bytes).
    static constexpr std::size_t kMessages = 64;
    static constexpr std::size_t kSlotBytes = 4096;

    FileDescriptor socket_;
    FileDescriptor stop_;
    std::uint16_t family_ = 0;
    std::string cpus_;
    std::uint64_t inode_ = 0;
    std::uint64_t bufferBytes_ = kBufferBytes;
    bool listening_ = false;
    std::thread reader_;
    // Guards the socket's reads and all below: the reader thread and a take both read.
    std::mutex lock_;
    std::optional<int> registered_;  // the registration's answer: 0 or the kernel's error
    taskexits::ExitFolder folder_;
    std::vector<ExitRecord> ready_;
    ExitLoss lost_;
    std::uint64_t drops_ = 0;  // the kernel's drop count as last read
    bool countsDrops_ = false;
    std::uint64_t drainedAt_ = 0;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kMessages * kSlotBytes);
    std::array<iovec, kMessages> vectors_{};
    std::array<mmsghdr, kMessages> messages_{};
    std::array<sockaddr_nl, kMessages> senders_{};
    std::vector<taskexits::ThreadExit> threads_;
};

}  // namespace

TaskstatsFamily taskstatsFamily() {
    const auto fd = boundNetlinkSocket();
    return fd ? lookUpTaskstats(fd.get()) : TaskstatsFamily{};
}

std::unique_ptr<ExitRecordSource> taskstatsExitRecords() {
    return std::make_unique<KernelExitRecords>();
}

std::unique_ptr<ExitRecordSource> kernelExitRecords() {
    if (auto source = bpfExitRecords()) return source;
    return taskstatsExitRecords();
}

}  // namespace korvista::platform
