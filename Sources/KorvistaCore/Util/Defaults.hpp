#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvista {

// The user's settings by key. Core code sees only this interface; the desktop app supplies a backend over its
// settings file, and tests use MemoryDefaults.
//
// Reading is lenient in the way a settings file needs, since a file stores every value as text:
//   - a Boolean reads "true"/"yes"/"1" (any case) as true, "false"/"no"/"0" as false, any number as
//     "not zero";
//   - an integer reads integer or decimal text and truncates a double toward zero (a Boolean is 1 or 0);
//   - a double reads decimal text and integers;
//   - a string reads text, and a number as its machine text (a Boolean as "1" or "0");
//   - data reads data or the bytes of a text;
//   - a string list reads a list or a single text as a one-element list.
// A value that cannot be read as the asked type gives the fallback (or nothing), as if it were not set.
class Defaults {
public:
    struct Data {
        std::string bytes;
        friend bool operator==(const Data&, const Data&) = default;
    };
    using Value = std::variant<bool, std::int64_t, double, std::string, Data, std::vector<std::string>>;

    virtual ~Defaults() = default;

    // The stored value as the backend holds it, or nothing when the key is not set.
    virtual std::optional<Value> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, Value value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Every key that is set, sorted.
    virtual std::vector<std::string> keys() const = 0;

    bool has(std::string_view key) const { return value(key).has_value(); }

    std::optional<bool> getBool(std::string_view key) const;
    std::optional<std::int64_t> getInt(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<std::string> getData(std::string_view key) const;
    std::optional<std::vector<std::string>> getStringList(std::string_view key) const;

    bool getBool(std::string_view key, bool fallback) const { return getBool(key).value_or(fallback); }
    std::int64_t getInt(std::string_view key, std::int64_t fallback) const {
        return getInt(key).value_or(fallback);
    }
    double getDouble(std::string_view key, double fallback) const {
        return getDouble(key).value_or(fallback);
    }
    std::string getString(std::string_view key, std::string fallback) const {
        return getString(key).value_or(std::move(fallback));
    }
    std::vector<std::string> getStringList(std::string_view key, std::vector<std::string> fallback) const {
        return getStringList(key).value_or(std::move(fallback));
    }

    void setBool(std::string_view key, bool v) { setValue(key, v); }
    void setInt(std::string_view key, std::int64_t v) { setValue(key, v); }
    void setDouble(std::string_view key, double v) { setValue(key, v); }
    void setString(std::string_view key, std::string v) { setValue(key, std::move(v)); }
    void setData(std::string_view key, std::string bytes) { setValue(key, Data{std::move(bytes)}); }
    void setStringListForTests(std::string_view key, std::vector<std::string> v) {
        setValue(key, std::move(v));
    }

    // The conversions above, for backends and readers that hold a Value already.
    static std::optional<bool> asBool(const Value& v);
    static std::optional<std::int64_t> asInt(const Value& v);
    static std::optional<double> asDouble(const Value& v);
    static std::optional<std::string> asString(const Value& v);
    static std::optional<std::string> asData(const Value& v);
    static std::optional<std::vector<std::string>> asStringList(const Value& v);
};

// Settings held in memory only; safe to use from several threads.
class MemoryDefaults final : public Defaults {
public:
    std::optional<Value> value(std::string_view key) const override;
    void setValue(std::string_view key, Value value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value, std::less<>> values_;
};

}  // namespace korvista
