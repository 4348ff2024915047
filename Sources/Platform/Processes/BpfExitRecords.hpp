#pragma once

#include <cstddef>
#include <memory>

#include "Platform/Processes/ExitRecords.hpp"

namespace korvista::platform {

// Exit records written by a BPF program at each process's end (its last thread's last switch), with every
// thread of it and the exit's own work summed, so its time is what its parent's wait counts.
// The program writes into a ring buffer that a take reads where it is mapped: no thread wakes per exit.
// None where it cannot load: built without it, not root, a pid namespace of the reader's own (BPF names
// processes by their first namespace's pids), a kernel without BPF or BTF.
// `ringBytes` (a power of two, a page at least; 0: several seconds of exits at 10,000 a second) is the
// ring's size; a record that does not fit is counted lost.
std::unique_ptr<ExitRecordSource> bpfExitRecords(std::size_t ringBytes = 0);

// Why the BPF source may not load on this machine for reasons of its own: not built in, or a kernel without
// the BPF system call or its own type information (BTF). Where neither holds, root failing to load it is a
// fault.
struct BpfExitSupport {
    bool built = false;
    bool kernelLacks = false;
};
BpfExitSupport bpfExitSupport();

}  // namespace korvista::platform
