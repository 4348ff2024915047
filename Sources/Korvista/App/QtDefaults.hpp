#pragma once

#include <QString>
#include <cstddef>
#include <memory>
#include <mutex>

#include "KorvistaCore/Util/Defaults.hpp"

class QSettings;

namespace korvista {

// The user's settings in the application's settings file (QSettings in INI form, at Paths::settingsFile()
// unless another file is given). The file keeps every value as text, so "true" and "false" read back as
// Booleans; other text is handed on as text, which the Defaults readers turn into numbers on request. A file
// that cannot be read, is larger than `fileLimit`, is no INI text or holds no setting of the program is kept
// aside with a log line (platform::keepDamagedFile) and the settings start afresh.
// Any thread: one lock serialises the calls, as QSettings itself is not thread-safe.
class QtDefaults final : public Defaults {
public:
    // The largest settings file read. Its lists (the other computers, the automations, the tray items, the
    // ignored apps) are what a person sets up, kilobytes; even a machine list at its own bound of 1 MiB fits
    // several times over. A larger file is kept aside unread, as QSettings would parse all of it on the
    // main thread before the application answers.
    static constexpr std::size_t fileLimit = std::size_t{4} << 20;

    QtDefaults();
    explicit QtDefaults(const QString& file);
    ~QtDefaults() override;

    std::optional<Value> value(std::string_view key) const override;
    void setValue(std::string_view key, Value value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

    // Writes pending changes to the file; false when the file could not be written.
    bool sync();

private:
    void open(const QString& file);
    // True when the file holds keys but not one is a setting of the program with a value its type reads.
    bool holdsNoSetting() const;

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace korvista
