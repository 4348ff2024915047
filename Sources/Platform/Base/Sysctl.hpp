#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

// System values read by their dotted names, answered from the Linux sources.
namespace korvista::platform {

// Integer and text values by name; a name of the other kind is absent. Names answered, with their sources:
//   hw.memsize                    integer  MemTotal of /proc/meminfo × 1024
//   hw.ncpu, hw.logicalcpu        integer  online CPUs (/sys/devices/system/cpu/online)
//   hw.physicalcpu                integer  distinct cores among the online CPUs (topology/core_cpus_list)
//   hw.nperflevels                integer  number of performance levels (see CpuLevels.hpp); absent with none
//   hw.perflevelN.logicalcpu      integer  CPUs of level N       } absent when the machine has no levels
//   hw.perflevelN.physicalcpu     integer  cores of level N      }
//   hw.perflevelN.name            text     "Performance", "Efficiency"; absent for an unnamed middle level
//   hw.pagesize                   integer  the kernel's page size
//   hw.model                      text     /sys/class/dmi/id/product_name, else /proc/device-tree/model
//   hw.optional.arm64             integer  1 on a 64-bit ARM kernel (/proc/sys/kernel/arch); absent elsewhere
//   machdep.cpu.brand_string      text     "model name" of /proc/cpuinfo, else its "Hardware" line
//   kern.memorystatus_vm_pressure_level
//                                 integer  1 normal, 2 warning, 4 critical from /proc/pressure/memory
//                                          (pressureLevel of Memory.hpp); absent without PSI
//   kern.osproductversion         text     VERSION_ID of /etc/os-release (else /usr/lib/os-release)
//   kern.osrelease                text     /proc/sys/kernel/osrelease
//   kern.ostype                   text     /proc/sys/kernel/ostype
// Every other name is absent.
class SysctlSource {
public:
    virtual ~SysctlSource() = default;

    // Absent when the name is unknown, names a text, or its source cannot be read.
    virtual std::optional<std::int64_t> integer(std::string_view name) = 0;
    // Absent when the name is unknown, names an integer, or its source cannot be read or is empty.
    virtual std::optional<std::string> text(std::string_view name) = 0;
    // The boot time in seconds since 1970 ("btime" of /proc/stat); absent when it cannot be read.
    virtual std::optional<double> bootTime() = 0;

    static SysctlSource& system();
};

std::unique_ptr<SysctlSource> makeLinuxSysctlSource(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
