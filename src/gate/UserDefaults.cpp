/*
 * Reads and writes settings through a QSettings object opened anew for each call, on the given INI
 * file or else on the application's own settings. A handle carries only the optional path.
 */
#include "gate/UserDefaults.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace tolvane::gate {

namespace {

std::unique_ptr<QSettings> openSettings(const std::optional<std::filesystem::path>& file) {
    if (file) {
        return std::make_unique<QSettings>(QString::fromStdString(file->string()), QSettings::IniFormat);
    }
    return std::make_unique<QSettings>();
}

QString keyText(std::string_view key) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

UserDefaults UserDefaults::standard() {
    return UserDefaults(std::nullopt);
}

UserDefaults UserDefaults::atPath(std::filesystem::path iniFile) {
    return UserDefaults(std::move(iniFile));
}

QVariant UserDefaults::value(std::string_view key) const {
    // The temporary QSettings lives until the value has been copied out.
    return openSettings(m_file)->value(keyText(key));
}

void UserDefaults::setValue(std::string_view key, const QVariant& value) const {
    const std::unique_ptr<QSettings> settings = openSettings(m_file);
    settings->setValue(keyText(key), value);
    settings->sync();
}

}  // namespace tolvane::gate
