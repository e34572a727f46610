#pragma once

#include <QString>

namespace tolvane::views {

// A text with the SF Symbol name that stands for its icon; the symbol is turned
// into a theme icon by symbolIcon() (SymbolIcons.h).
struct SymbolLabel {
    QString text;
    QString symbol;
    bool operator==(const SymbolLabel&) const = default;
};

[[nodiscard]] SymbolLabel revealInFinderLabel();
[[nodiscard]] SymbolLabel askAILabel();
[[nodiscard]] SymbolLabel refreshButtonLabel();

// Whether the sheet that asks the on-device language model exists on this
// system (the stand-in for "macOS 26 or later"). Menus show askAILabel only
// when it is true.
[[nodiscard]] bool isLanguageModelSheetAvailable();

}  // namespace tolvane::views
