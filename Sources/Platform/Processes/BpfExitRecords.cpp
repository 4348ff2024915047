#include "Platform/Processes/BpfExitRecords.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/Base/Host.hpp"

#ifdef KORVISTA_HAVE_BPF
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/syscall.h>

#include "BpfExitRecordsObject.hpp"
#endif

namespace korvista::platform {

namespace {

#ifdef KORVISTA_HAVE_BPF

// Only a reader in the first pid namespace sees processes by the pids BPF gives. That namespace has a fixed
// number; one of its own has another even where it mounts /proc anew (its status then names one pid too), and
// a process outside the namespace of the /proc mounted here has no /proc/self at all.
bool inInitialPidNamespace() {
    constexpr ino_t kFirstPidNamespace = 0xEFFFFFFCu;
    struct stat pidNamespace {};
    return ::stat("/proc/self/ns/pid", &pidNamespace) == 0 && pidNamespace.st_ino == kFirstPidNamespace;
}

// The program's record, as BpfExitRecords.bpf.c lays it out.
struct KernelExit {
    std::uint64_t startBoottime;
    std::uint64_t endedAt;
    std::uint64_t runNanos;
    std::uint64_t readBytes;
    std::uint64_t writeBytes;
    std::uint64_t exeDevice;
    std::uint64_t exeInode;
    std::uint32_t tgid;
    std::uint32_t ppid;
    std::uint32_t uid;
    char comm[16];
    std::uint32_t pad;
};
static_assert(sizeof(KernelExit) == 88);

// Several seconds of exits at 10,000 a second: a record takes 96 bytes of the ring with its header.
constexpr std::size_t kRingBytes = 8 << 20;

// libbpf tells why a load failed on stderr; a source that cannot load is only a fallback to the next.
int quietLibbpf(enum libbpf_print_level, const char*, va_list) {
    return 0;
}

class BpfExitRecords final : public ExitRecordSource {
public:
    explicit BpfExitRecords(std::size_t ringBytes) {
        static std::once_flag quieted;
        std::call_once(quieted, [] { libbpf_set_print(quietLibbpf); });
        hz_ = clockTicksPerSecond();
        bootTime_ = bootTimeSeconds().value_or(0);
        if (bootTime_ == 0) return;
        bpf_object_open_opts options{};
        options.sz = sizeof options;
        options.object_name = "korvista_exits";
        object_ = bpf_object__open_mem(kBpfExitRecordsObject, sizeof kBpfExitRecordsObject, &options);
        if (object_ == nullptr) return;
        auto* ring = bpf_object__find_map_by_name(object_, "korvista_exits");
        auto* drops = bpf_object__find_map_by_name(object_, "korvista_exit_drops");
        if (ring == nullptr || drops == nullptr) return;
        if (bpf_map__set_max_entries(ring, static_cast<std::uint32_t>(ringBytes)) != 0) return;
        if (bpf_object__load(object_) != 0) return;
        // The executables' hook first: an end seen before it would find no executable.
        for (const char* name : {"korvista_exit_executable", "korvista_exit_record"}) {
            auto* program = bpf_object__find_program_by_name(object_, name);
            bpf_link* link = program ? bpf_program__attach(program) : nullptr;
            if (link == nullptr) return;
            links_.push_back(link);
        }
        dropsFd_ = bpf_map__fd(drops);
        const int cpus = libbpf_num_possible_cpus();
        if (cpus <= 0) return;
        perCpu_.resize(static_cast<std::size_t>(cpus));
        ring_ = ring_buffer__new(bpf_map__fd(ring), &BpfExitRecords::received, this, nullptr);
        listening_ = ring_ != nullptr;
    }

    ~BpfExitRecords() override {
        if (ring_ != nullptr) ring_buffer__free(ring_);
        for (auto* link : links_) bpf_link__destroy(link);
        if (object_ != nullptr) bpf_object__close(object_);
    }

    BpfExitRecords(const BpfExitRecords&) = delete;
    BpfExitRecords& operator=(const BpfExitRecords&) = delete;

    bool listening() const { return listening_; }

    ExitBatch take() override {
        ExitBatch batch;
        batch.listening = listening_;
        if (!listening_) return batch;
        std::lock_guard guard(lock_);
        // Room for as many as the last take had, and a quarter more: thousands of records a second otherwise
        // move a dozen times as the batch grows.
        batch.records.reserve(lastCount_ + lastCount_ / 4);
        batch_ = &batch;
        // Reads what the program committed before this moment; one reserved and not yet submitted comes next.
        ring_buffer__consume(ring_);
        batch_ = nullptr;
        lastCount_ = batch.records.size();
        const std::uint32_t zero = 0;
        if (bpf_map_lookup_elem(dropsFd_, &zero, perCpu_.data()) == 0) {
            std::uint64_t dropped = 0;
            for (const auto n : perCpu_) dropped += n;
            if (dropped > dropped_) batch.lost.records += dropped - dropped_;
            dropped_ = dropped;
        } else {
            batch.lost.uncounted = true;
        }
        return batch;
    }

private:
    static int received(void* self, void* data, std::size_t size) {
        auto& source = *static_cast<BpfExitRecords*>(self);
        if (size < sizeof(KernelExit) || source.batch_ == nullptr) return 0;
        KernelExit e;
        std::memcpy(&e, data, sizeof e);
        // (Made in place: a storm brings thousands a take.)
        source.fill(source.batch_->records.emplace_back(), e);
        return 0;
    }

    void fill(ExitRecord& r, const KernelExit& e) const {
        r.pid = static_cast<std::int32_t>(e.tgid);
        r.ppid = static_cast<std::int32_t>(e.ppid);
        r.uid = e.uid;
        r.command.assign(e.comm, ::strnlen(e.comm, sizeof e.comm));
        r.exeDevice = e.exeDevice;
        r.exeInode = e.exeInode;
        // In the ticks /proc's starttime counts (the kernel's nsec_to_clock_t), then as a process's reading
        // turns them into a time, so the two match exactly.
        // (The usual 100 a second spelled as a constant: a storm's thousands of records a take otherwise
        // pay four divisions each.)
        r.startTime =
            hz_ == 100 ? startTime(e.startBoottime, bootTime_, std::integral_constant<std::uint64_t, 100>{})
                       : startTime(e.startBoottime, bootTime_, hz_);
        r.cpuNanos = e.runNanos;
        r.readBytes = e.readBytes;
        r.writtenBytes = e.writeBytes;
        // Read from the group's sums at its end: every thread is in them, however early it ended.
        r.whole = true;
        r.withEnd = true;
        r.endedAt = e.endedAt;
    }

    template <typename Hz>
    static double startTime(std::uint64_t startBoottime, std::int64_t bootTime, Hz hz) {
        const std::uint64_t ticks = startBoottime / (1'000'000'000 / hz);
        const auto seconds = bootTime + static_cast<std::int64_t>(ticks / hz);
        const auto micros = static_cast<std::int64_t>((ticks % hz) * 1'000'000 / hz);
        return static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
    }

    std::uint64_t hz_ = 100;
    std::int64_t bootTime_ = 0;
    bpf_object* object_ = nullptr;
    std::vector<bpf_link*> links_;
    ring_buffer* ring_ = nullptr;
    int dropsFd_ = -1;
    bool listening_ = false;
    std::mutex lock_;
    ExitBatch* batch_ = nullptr;  // the take in progress
    std::size_t lastCount_ = 0;
    std::vector<std::uint64_t> perCpu_;
    std::uint64_t dropped_ = 0;
};

#endif

}  // namespace

std::unique_ptr<ExitRecordSource> bpfExitRecords([[maybe_unused]] std::size_t ringBytes) {
#ifdef KORVISTA_HAVE_BPF
    if (!inInitialPidNamespace()) return nullptr;
    auto source = std::make_unique<BpfExitRecords>(ringBytes != 0 ? ringBytes : kRingBytes);
    if (!source->listening()) return nullptr;
    return source;
#else
    return nullptr;
#endif
}

BpfExitSupport bpfExitSupport() {
    BpfExitSupport out;
#ifdef KORVISTA_HAVE_BPF
    out.built = true;
    // The system call answers ENOSYS where the kernel has none; any other answer to a null request means
    // it is there.
    const long answer = ::syscall(__NR_bpf, 0, nullptr, 0);
    out.kernelLacks = (answer < 0 && errno == ENOSYS) || ::access("/sys/kernel/btf/vmlinux", R_OK) != 0;
#endif
    return out;
}

}  // namespace korvista::platform
