#include "views/shared/SharedLabels.h"

namespace tolvane::views {

SymbolLabel revealInFinderLabel() {
    return {QStringLiteral("Finder で表示"), QStringLiteral("folder")};
}

SymbolLabel askAILabel() {
    return {QStringLiteral("Apple Intelligence に聞く"), QStringLiteral("sparkles")};
}

SymbolLabel refreshButtonLabel() {
    return {QStringLiteral("更新"), QStringLiteral("arrow.clockwise")};
}

bool isLanguageModelSheetAvailable() {
    // The sheet exists on every Linux build; where no model can be used it
    // says why.
    return true;
}

}  // namespace tolvane::views
