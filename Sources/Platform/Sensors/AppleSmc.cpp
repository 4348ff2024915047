#include "Platform/Sensors/AppleSmc.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

struct KeyValue {
    std::string type;  // four characters
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> bigEndian(std::uint64_t value, int width) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    return out;
}

// A sysfs text without its line feed; blanks are kept ("flt " is a type).
std::optional<std::string> line(const FsRoot& root, const std::string& path) {
    return root.readLine(path);
}

class LinuxAppleSmcConnection final : public AppleSmcConnection {
public:
    explicit LinuxAppleSmcConnection(FsRoot root) : root_(std::move(root)) {}

    bool open() override {
        for (const auto& name : root_.list("/sys/devices/platform")) {
            if (!name.starts_with("applesmc")) continue;
            folder_ = "/sys/devices/platform/" + name;
            return true;
        }
        return false;
    }

    void close() override { folder_.clear(); }

    std::optional<SmcKeyInfo> keyInfo(std::string_view key) override {
        const auto found = read(key);
        if (!found) return std::nullopt;
        return SmcKeyInfo{found->type, static_cast<std::uint32_t>(found->bytes.size())};
    }

    std::optional<std::vector<std::uint8_t>> value(std::string_view key) override {
        auto found = read(key);
        if (!found) return std::nullopt;
        return std::move(found->bytes);
    }

    std::optional<std::string> keyAtIndex(std::uint32_t index) override {
        if (folder_.empty() || !selectIndex(index)) return std::nullopt;
        auto name = line(root_, path("key_at_index_name"));
        if (!name || name->size() != 4) return std::nullopt;
        indexed_[*name] = Indexed{index};
        return name;
    }

private:
    struct Indexed {
        std::uint32_t index = 0;
    };

    std::string path(std::string_view file) const { return folder_ + "/" + std::string(file); }

    // Selecting a key by index means writing the index file, which the driver allows only to its owner.
    bool selectIndex(std::uint32_t index) {
        const FileDescriptor fd(::open(root_.path(path("key_at_index")).c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd) return false;
        const auto text = std::to_string(index);
        return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // A key the controller has, with a value of 1 to kSmcValueLimit bytes.
    std::optional<KeyValue> read(std::string_view key) {
        if (folder_.empty()) return std::nullopt;
        auto found = lookUp(std::string(key));
        if (!found || found->bytes.empty() || found->bytes.size() > kSmcValueLimit) return std::nullopt;
        return found;
    }

    std::optional<KeyValue> lookUp(const std::string& key) {
        if (key == "#KEY") {
            const auto count = line(root_, path("key_count"));
            const auto n = count ? text::integer<std::uint32_t>(text::trim(*count)) : std::nullopt;
            if (!n) return std::nullopt;
            return KeyValue{"ui32", bigEndian(*n, 4)};
        }
        if (key == "FNum") {
            std::uint64_t fans = 0;
            while (root_.exists(path("fan" + std::to_string(fans + 1) + "_input"))) ++fans;
            return KeyValue{"ui8 ", bigEndian(fans, 1)};
        }
        if (key.size() == 4 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9') {
            const std::string fan = "fan" + std::to_string(key[1] - '0' + 1);
            const auto suffix = key.substr(2);
            if (suffix == "ID") {
                auto label = line(root_, path(fan + "_label"));
                if (!label) return std::nullopt;
                while (!label->empty() && label->back() == ' ') label->pop_back();
                if (label->size() > kSmcValueLimit) label->resize(kSmcValueLimit);
                return KeyValue{"ch8*", std::vector<std::uint8_t>(label->begin(), label->end())};
            }
            const char* file = suffix == "Ac"   ? "_input"
                               : suffix == "Mn" ? "_min"
                               : suffix == "Mx" ? "_max"
                                                : nullptr;
            if (file) {
                const auto rpm = number(path(fan + file));
                if (!rpm) return std::nullopt;
                const auto raw = std::clamp<double>(std::round(*rpm * 4), 0, 65535);
                return KeyValue{"fpe2", bigEndian(static_cast<std::uint64_t>(raw), 2)};
            }
        }
        if (const auto temp = labelledTemperature(key)) {
            const auto raw = std::clamp<double>(std::round(*temp * 256 / 1000), -32768, 32767);
            return KeyValue{"sp78", bigEndian(static_cast<std::uint16_t>(static_cast<std::int16_t>(raw)), 2)};
        }
        if (const auto it = indexed_.find(key); it != indexed_.end() && selectIndex(it->second.index)) {
            auto type = line(root_, path("key_at_index_type"));
            const auto size = line(root_, path("key_at_index_data_length"));
            const auto length = size ? text::integer<std::size_t>(text::trim(*size)) : std::nullopt;
            const auto data = root_.read(path("key_at_index_data"), kSmcValueLimit);
            if (!type || !length || !data) return std::nullopt;
            type->resize(4, ' ');
            const auto n = std::min(*length, data->size());
            return KeyValue{*type,
                            std::vector<std::uint8_t>(data->begin(), data->begin() + static_cast<long>(n))};
        }
        return std::nullopt;
    }

    std::optional<double> number(const std::string& file) {
        const auto text = line(root_, file);
        if (!text) return std::nullopt;
        const auto v = text::integer<long long>(text::trim(*text));
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    }

    // The monitor labels each temperature with its key; the value is in millidegrees.
    std::optional<double> labelledTemperature(const std::string& key) {
        for (int n = 1; n <= 256; ++n) {
            const auto label = line(root_, path("temp" + std::to_string(n) + "_label"));
            if (!label) break;
            if (text::trim(*label) == key) return number(path("temp" + std::to_string(n) + "_input"));
        }
        return std::nullopt;
    }

    FsRoot root_;
    std::string folder_;
    std::map<std::string, Indexed> indexed_;
};

}  // namespace

std::unique_ptr<AppleSmcConnection> makeLinuxAppleSmcConnection(const FsRoot& root) {
    return std::make_unique<LinuxAppleSmcConnection>(root);
}

}  // namespace korvista::platform
