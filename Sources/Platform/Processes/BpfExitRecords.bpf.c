// The kernel side of the BPF exit records: at a process's end (the last switch away from the last of its
// threads, every other thread of it folded into its signal struct) one record of its whole life goes into a
// ring buffer that the reader maps. Compiled with clang -target bpf; the kernel's structs are declared here
// with only the fields read, and the loader relocates each access to where this kernel's BTF places it. The
// programs are typed tracepoints (tp_btf): the kernel knows the tasks they are given, so a field is one load,
// not a helper call; the switch hook runs at every context switch of the machine, the exit hook at every
// thread's exit.
// (The release's own hook, sched_process_free, runs after an RCU grace period, which a lazy RCU may hold
// for minutes.)

#include <linux/bpf.h>
#include <linux/types.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#define KORVISTA_KERNEL_STRUCT __attribute__((preserve_access_index))

typedef struct {
    __u32 val;
} kuid_t;

struct cred {
    kuid_t uid;
} KORVISTA_KERNEL_STRUCT;

struct task_io_accounting {
    __u64 read_bytes;
    __u64 write_bytes;
} KORVISTA_KERNEL_STRUCT;

typedef struct {
    int counter;
} atomic_t;

struct seqcount {
    unsigned sequence;
} KORVISTA_KERNEL_STRUCT;

struct seqcount_spinlock {
    struct seqcount seqcount;
} KORVISTA_KERNEL_STRUCT;

struct signal_struct {
    atomic_t live;
    int nr_threads;
    struct {
        struct seqcount_spinlock seqcount;
    } stats_lock;
    unsigned long long sum_sched_runtime;
    struct task_io_accounting ioac;
} KORVISTA_KERNEL_STRUCT;

struct sched_entity {
    __u64 sum_exec_runtime;
} KORVISTA_KERNEL_STRUCT;

struct super_block {
    __u32 s_dev;
} KORVISTA_KERNEL_STRUCT;

struct inode {
    unsigned long i_ino;
    struct super_block *i_sb;
} KORVISTA_KERNEL_STRUCT;

struct file {
    struct inode *f_inode;
} KORVISTA_KERNEL_STRUCT;

struct mm_struct {
    struct file *exe_file;
} KORVISTA_KERNEL_STRUCT;

struct task_struct {
    int pid;
    int tgid;
    __u64 start_boottime;
    char comm[16];
    struct task_struct *real_parent;
    struct task_struct *group_leader;
    const struct cred *real_cred;
    struct signal_struct *signal;
    struct mm_struct *mm;
    struct sched_entity se;
    struct task_io_accounting ioac;
} KORVISTA_KERNEL_STRUCT;

#define KORVISTA_TASK_DEAD 0x80

// One ended process; the reader's copy of this layout is checked against its size.
struct korvista_exit {
    __u64 start_boottime;  // ns after boot, as /proc's starttime counts it
    __u64 ended_at;        // CLOCK_BOOTTIME, ns
    __u64 run_ns;          // every thread's run time, the exit's own work included
    __u64 read_bytes;
    __u64 write_bytes;
    __u64 exe_dev;  // as stat()'s st_dev
    __u64 exe_ino;
    __u32 tgid;
    __u32 ppid;
    __u32 uid;
    char comm[16];
    __u32 pad;
};

struct executable {
    __u64 dev;
    __u64 ino;
};

// Sized by the reader before loading.
struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 8 << 20);
} korvista_exits SEC(".maps");

// Records that did not fit the ring.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} korvista_exit_drops SEC(".maps");

// Each process that has a thread exiting, and the executable it ran at that exit, kept until its record is
// written (when its memory, and so the executable's name, is gone); whoever takes it out writes the record,
// so the record is written once. Least recently used first out: a process whose end was never seen.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, __u32);
    __type(value, struct executable);
} korvista_executables SEC(".maps");

// The kernel's dev_t is major << 20 | minor; stat() gives it as new_encode_dev does.
static __always_inline __u64 userDevice(__u32 dev) {
    const __u32 major = dev >> 20, minor = dev & ((1u << 20) - 1);
    return (minor & 0xff) | (major << 8) | ((__u64)(minor & ~0xffu) << 12);
}

// At the exit of a process's last thread (the group's live count down to none), while it still holds the
// process's memory: the executable it ends with (an exec replaces every other thread first). Earlier threads'
// exits write nothing.
SEC("tp_btf/sched_process_exit")
int korvista_exit_executable(__u64 *ctx) {
    struct task_struct *task = (struct task_struct *)ctx[0];
    if (task->signal->live.counter != 0) return 0;
    struct executable value = {0, 0};
    struct file *exe = task->mm ? task->mm->exe_file : 0;
    if (exe) {
        struct inode *inode = exe->f_inode;
        value.dev = userDevice(inode->i_sb->s_dev);
        value.ino = inode->i_ino;
    }
    __u32 tgid = task->tgid;
    bpf_map_update_elem(&korvista_executables, &tgid, &value, BPF_ANY);
    return 0;
}

// The group's sums, read between writers (the kernel folds a released thread in under a sequence lock).
struct sums {
    __u64 run_ns;
    __u64 read_bytes;
    __u64 write_bytes;
    int threads;
};

// A load the compiler may neither merge with another of the same field nor move past the sequence reads.
#define KORVISTA_ONCE(x) (*(volatile typeof(x) *)&(x))

static __always_inline int readSums(struct signal_struct *signal, struct task_struct *leader, struct sums *out) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        unsigned before = KORVISTA_ONCE(signal->stats_lock.seqcount.seqcount.sequence);
        out->threads = KORVISTA_ONCE(signal->nr_threads);
        // The leader's release (its parent's wait, which may come while the last thread still switches
        // away) folds it into the group's sums before it counts it out, then goes on under the sequence for
        // a while (unhashing the process): a group counted out holds every thread, and nothing adds to it.
        if (out->threads == 0) {
            out->run_ns = KORVISTA_ONCE(signal->sum_sched_runtime);
            out->read_bytes = KORVISTA_ONCE(signal->ioac.read_bytes);
            out->write_bytes = KORVISTA_ONCE(signal->ioac.write_bytes);
            return 1;
        }
        if (before & 1) continue;
        out->run_ns = KORVISTA_ONCE(signal->sum_sched_runtime);
        out->read_bytes = KORVISTA_ONCE(signal->ioac.read_bytes);
        out->write_bytes = KORVISTA_ONCE(signal->ioac.write_bytes);
        // The leader is folded in only at its release: until then it is its own.
        if (out->threads == 1) {
            out->run_ns += KORVISTA_ONCE(leader->se.sum_exec_runtime);
            out->read_bytes += KORVISTA_ONCE(leader->ioac.read_bytes);
            out->write_bytes += KORVISTA_ONCE(leader->ioac.write_bytes);
        }
        if (KORVISTA_ONCE(signal->stats_lock.seqcount.seqcount.sequence) == before) return 1;
    }
    return 0;
}

// At a thread's last switch, its run time counted to its end. Once every thread of the process has exited and
// every one but the leader has been folded into the group's sums, those sums and the leader's own are the
// process's whole time: what its parent's wait counts.
SEC("tp_btf/sched_switch")
int korvista_exit_record(__u64 *ctx) {
    // (preempt, prev, next, prev_state): one load and one compare for every task that lives on.
    if ((__u32)ctx[3] != KORVISTA_TASK_DEAD) return 0;
    struct task_struct *task = (struct task_struct *)ctx[1];
    struct signal_struct *signal = task->signal;
    if (KORVISTA_ONCE(signal->live.counter) != 0 || KORVISTA_ONCE(signal->nr_threads) > 1) return 0;
    __u32 tgid = task->tgid;
    struct executable *seen = bpf_map_lookup_elem(&korvista_executables, &tgid);
    struct executable exe = {0, 0};
    if (seen) {
        exe = *seen;
        // Two threads may end at once: the one that takes the process out writes it.
        if (bpf_map_delete_elem(&korvista_executables, &tgid) != 0) return 0;
    } else if ((__u32)task->pid != tgid) {
        // Its exit was not seen (the program began after it, or the map let it go): the leader alone
        // writes it, without its executable.
        return 0;
    }
    struct task_struct *leader = task->group_leader;
    struct sums sums = {};
    const int read = readSums(signal, leader, &sums);
    struct korvista_exit *out = bpf_ringbuf_reserve(&korvista_exits, sizeof *out, 0);
    if (!out || !read) {
        if (out) bpf_ringbuf_discard(out, 0);
        __u32 zero = 0;
        __u64 *drops = bpf_map_lookup_elem(&korvista_exit_drops, &zero);
        if (drops) *drops += 1;
        return 0;
    }
    out->start_boottime = leader->start_boottime;
    out->ended_at = bpf_ktime_get_boot_ns();
    out->run_ns = sums.run_ns;
    out->read_bytes = sums.read_bytes;
    out->write_bytes = sums.write_bytes;
    out->exe_dev = exe.dev;
    out->exe_ino = exe.ino;
    out->tgid = tgid;
    out->ppid = leader->real_parent->tgid;
    out->uid = leader->real_cred->uid.val;
    __builtin_memcpy(out->comm, leader->comm, sizeof out->comm);
    out->pad = 0;
    // The reader takes from the mapped ring on its own pace and never waits on it: no wakeup to send.
    bpf_ringbuf_submit(out, BPF_RB_NO_WAKEUP);
    return 0;
}

char LICENSE[] SEC("license") = "GPL";
