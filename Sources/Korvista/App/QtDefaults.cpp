#include "Korvista/App/QtDefaults.hpp"

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <algorithm>

#include "Korvista/Models/Window/MainWindowRules.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/IniFile.hpp"

namespace korvista {

namespace {

QString keyText(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QVariant toVariant(const Defaults::Value& value) {
    struct Visitor {
        QVariant operator()(bool v) const { return QVariant(v); }
        QVariant operator()(std::int64_t v) const { return QVariant(static_cast<qlonglong>(v)); }
        // Written as machine text so the file reads the same in every locale.
        QVariant operator()(double v) const { return QVariant(QString::fromStdString(formatDouble(v))); }
        QVariant operator()(const std::string& v) const { return QVariant(QString::fromStdString(v)); }
        QVariant operator()(const Defaults::Data& v) const {
            return QVariant(QByteArray(v.bytes.data(), static_cast<qsizetype>(v.bytes.size())));
        }
        QVariant operator()(const std::vector<std::string>& v) const {
            QStringList list;
            for (const auto& item : v) list << QString::fromStdString(item);
            return QVariant(list);
        }
    };
    return std::visit(Visitor{}, value);
}

std::optional<Defaults::Value> fromVariant(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool: return Defaults::Value{v.toBool()};
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: return Defaults::Value{static_cast<std::int64_t>(v.toLongLong())};
        case QMetaType::Double: return Defaults::Value{v.toDouble()};
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            return Defaults::Value{
                Defaults::Data{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))}};
        }
        case QMetaType::QStringList: {
            std::vector<std::string> list;
            for (const auto& item : v.toStringList()) list.push_back(item.toStdString());
            return Defaults::Value{std::move(list)};
        }
        default: break;
    }
    if (!v.canConvert<QString>()) return std::nullopt;
    const QString text = v.toString();
    // How the file writes a Boolean.
    if (text == QLatin1String("true")) return Defaults::Value{true};
    if (text == QLatin1String("false")) return Defaults::Value{false};
    return Defaults::Value{text.toStdString()};
}

}  // namespace

QtDefaults::QtDefaults() : QtDefaults(QString::fromStdString(Paths::settingsFile().string())) {}

QtDefaults::QtDefaults(const QString& file) {
    // The folder is private like every folder of the program; QSettings would make it with the umask's mode.
    const std::filesystem::path path = file.toStdString();
    Paths::ensureFolder(path.parent_path());
    // QSettings would wait in open() on a pipe, and its next write would replace a file it could not read
    // or that it read as keys it made up: such a file is kept aside first (a file that cannot be read, is too
    // large, is no INI text, does not parse, or holds settings none of which is one of this program's).
    platform::checkIniFile(path, fileLimit);
    open(file);
    if (settings_->status() == QSettings::FormatError) {
        settings_.reset();
        platform::keepDamagedFile(path, "it does not decode");
        open(file);
    } else if (holdsNoSetting()) {
        settings_.reset();
        platform::keepDamagedFile(path, "none of its values is a setting of Korvista");
        open(file);
    }
}

void QtDefaults::open(const QString& file) {
    // Private like every file of the program, an older copy included: QSettings writes through a temporary
    // file that takes the mode of the file it replaces (of the umask for a new one).
    platform::makePrivateFile(file.toStdString());
    settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

bool QtDefaults::holdsNoSetting() const {
    const auto stored = keys();
    if (stored.empty()) return false;
    for (const auto& key : stored) {
        if (key == MainWindowRules::sidebarSelectionKey) return false;
        if (const auto* entry = SettingsCatalogue::find(key);
            entry && SettingsCatalogue::typedValue(*this, *entry))
            return false;
    }
    return true;
}

QtDefaults::~QtDefaults() = default;

std::optional<Defaults::Value> QtDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const QString k = keyText(key);
    if (!settings_->contains(k)) return std::nullopt;
    return fromVariant(settings_->value(k));
}

void QtDefaults::setValue(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(keyText(key), toVariant(value));
}

void QtDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    settings_->remove(keyText(key));
}

std::vector<std::string> QtDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& k : settings_->allKeys()) out.push_back(k.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

bool QtDefaults::sync() {
    std::lock_guard lock(mutex_);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace korvista
