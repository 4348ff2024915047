#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

// System values read by their dotted names, answered from the Linux sources.
namespace korvista::platform {

// A value is handed out as the bytes the name's value has in memory (native byte order), so a caller sees
// its width exactly: 4 bytes for a 32-bit integer, 8 for a 64-bit one, a text with its terminating NUL,
// a record as its fields laid out.
//
// Names answered, with their sources:
//   hw.memsize                    int64   MemTotal of /proc/meminfo × 1024
//   hw.ncpu, hw.logicalcpu        int32   online CPUs (/sys/devices/system/cpu/online)
//   hw.physicalcpu                int32   distinct cores among the online CPUs (topology/core_cpus_list)
//   hw.nperflevels                int32   number of performance levels (see CpuLevels.hpp); absent with none
//   hw.perflevelN.logicalcpu      int32   CPUs of level N       } absent when the machine has no levels
//   hw.perflevelN.physicalcpu     int32   cores of level N      }
//   hw.perflevelN.name            text    "Performance", "Efficiency"; absent for an unnamed middle level
//   hw.pagesize                   int64   the kernel's page size
//   hw.model                      text    /sys/class/dmi/id/product_name, else /proc/device-tree/model
//   hw.optional.arm64             int32   1 on a 64-bit ARM kernel (/proc/sys/kernel/arch); absent elsewhere
//   machdep.cpu.brand_string      text    "model name" of /proc/cpuinfo, else its "Hardware" line
//   kern.boottime                 16-byte record: int64 seconds, int32 microseconds, 4 bytes padding;
//                                         "btime" of /proc/stat
//   kern.memorystatus_vm_pressure_level
//                                 int32   1 normal, 2 warning, 4 critical from /proc/pressure/memory
//                                         (pressureLevel of Memory.hpp); absent without PSI
//   kern.osproductversion         text    VERSION_ID of /etc/os-release (else /usr/lib/os-release)
//   kern.osrelease                text    /proc/sys/kernel/osrelease
//   kern.ostype                   text    /proc/sys/kernel/ostype
//   vm.swapusage                  32-byte record: uint64 total, available, used (bytes), uint32 page size,
//                                         int32 encrypted (0); SwapTotal and SwapFree of /proc/meminfo
// Every other name is absent.
class SysctlSource {
public:
    virtual ~SysctlSource() = default;

    // The value's bytes, or absent when the name is unknown or its source cannot be read.
    virtual std::optional<std::string> value(std::string_view name) = 0;

    static SysctlSource& shared();
};

std::unique_ptr<SysctlSource> makeLinuxSysctlSource(const FsRoot& root = FsRoot::system());

// The byte forms used above, for backends and fakes.
std::string sysctlInt32(std::int32_t value);
std::string sysctlInt64(std::int64_t value);
std::string sysctlText(std::string_view text);  // the text and one NUL
std::string sysctlTimeval(std::int64_t seconds, std::int32_t micros);
std::string sysctlSwapUsage(std::uint64_t total, std::uint64_t available, std::uint64_t used,
                            std::uint32_t pageSize);

}  // namespace korvista::platform
