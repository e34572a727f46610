#pragma once
// One of the nine places under the home folder that the free-space wizard
// offers: what it holds, what compression is expected to save there, which
// extensions are worth a look first, how old files should be before they are
// registered and why compression there may not last.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::views {

struct WizardPreset {
    // The kind of place. Only classifies: no behaviour depends on it.
    enum class Category { build, archive, cache, download, logs };

    // Expected reduction in percent, both bounds inclusive.
    struct ReductionRange {
        int lowerBound = 0;
        int upperBound = 0;
        friend bool operator==(const ReductionRange&, const ReductionRange&) = default;
    };

    std::string id;  // stable, lower-case ASCII
    std::string title;
    std::string subtitle;
    std::filesystem::path resolvedPath;  // home folder + the table's relative path
    std::string icon;                    // SF Symbol name, shown through the symbol-to-icon table
    Category category = Category::build;
    ReductionRange expectedReductionRange;
    std::optional<std::vector<std::string>> priorityExtensions;  // without the dot, as tabled
    std::optional<int> recommendedMinimumAgeDays;
    std::optional<std::string> volatilityWarning;

    // Every field takes part: a preset is also the value the wizard navigates to.
    friend bool operator==(const WizardPreset&, const WizardPreset&) = default;

    // The nine presets in the wizard's order, under the current home folder
    // (support::homeDirectory(), read on every call).
    [[nodiscard]] static std::vector<WizardPreset> all();
    // The same under `home`.
    [[nodiscard]] static std::vector<WizardPreset> all(const std::filesystem::path& home);

    // resolvedPath with the current home folder shown as "~"; bytes, decode
    // with support::pathText for display.
    [[nodiscard]] std::string displayPath() const;
    [[nodiscard]] std::string displayPath(std::string_view home) const;

    // "想定削減 40–60%".
    [[nodiscard]] std::string expectedReductionText() const;

    // Whether the place exists now and is a folder (a link to a folder
    // counts). Asked every time a row is drawn or an action runs.
    [[nodiscard]] bool isFolderPresent() const;
};

[[nodiscard]] std::string_view rawValue(WizardPreset::Category category);
// The category whose raw value is exactly `text`; none for any other text.
[[nodiscard]] std::optional<WizardPreset::Category> categoryFromRawValue(std::string_view text);

}  // namespace tolvane::views
