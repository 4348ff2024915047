// libFuzzer target: any bytes handed to the settings-file reader are refused with its failure or give
// settings of the catalogue, each of its own type, that the settings can take.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KorvistaCore/Settings/SettingsBackup.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"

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
