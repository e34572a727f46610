#pragma once
// The user's defaults database (QSettings). A small copyable handle: each
// access opens its own QSettings on the stack, which Qt makes safe from any
// thread, so copies may travel into background work.

#include <QVariant>

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::gate {

class UserDefaults {
public:
    // The application's own settings: QSettings() after the application has
    // set its organization and application names.
    [[nodiscard]] static UserDefaults standard();
    // Settings in an INI file of their own (tests, tools).
    [[nodiscard]] static UserDefaults atPath(std::filesystem::path iniFile);

    // An invalid QVariant when the key holds nothing.
    [[nodiscard]] QVariant value(std::string_view key) const;
    // Written and synced before returning, so other processes see it.
    void setValue(std::string_view key, const QVariant& value) const;

private:
    explicit UserDefaults(std::optional<std::filesystem::path> file) : m_file(std::move(file)) {}

    std::optional<std::filesystem::path> m_file;
};

}  // namespace tolvane::gate
