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
    return false;
}

}  // namespace tolvane::views
