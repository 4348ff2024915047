// libFuzzer target: any bytes handed to the settings-file reader are refused with its failure or give
// settings of the catalogue, each of its own type, that the settings can take.
//
// Settings files run to megabytes, and the files that once brought the reader down (property lists nested
// 100,000 deep, binary ones whose shared objects multiply) are 0.7 to 3 MB: unless the run names its own
// -max_len, inputs may grow to 4 MiB instead of libFuzzer's 4 KB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Settings/SettingsBackup.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static std::string maxLen = "-max_len=" + std::to_string(std::size_t{4} << 20);
    for (int i = 0; i < *argc; ++i)
        if (std::string_view((*argv)[i]).starts_with("-max_len=")) return 0;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (*argc > 0 ? 1 : 0), maxLen.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace Backup = korvista::SettingsBackup;
    static const auto checks = Backup::coreRecordChecks();
    try {
        const auto entries =
            Backup::settings(std::string_view(reinterpret_cast<const char*>(data), size), checks);
        korvista::MemoryDefaults defaults;
        Backup::replace(defaults, entries);
        for (const auto& [key, value] : entries) {
            const auto* entry = korvista::SettingsCatalogue::find(key);
            if (entry == nullptr || !Backup::isPortable(key) || Backup::isMachineFact(key)) __builtin_trap();
            if (korvista::SettingsCatalogue::typedValue(defaults, *entry) != value) __builtin_trap();
        }
        (void)Backup::exportFile(defaults, 0);
    } catch (const Backup::Failure&) {
    }
    return 0;
}
