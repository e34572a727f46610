/*
 * Builds the two captions by putting the formatted time of the last check into a fixed sentence
 * around it.
 */
#include "registration/FolderSummary.h"

#include "support/Format.h"

namespace tolvane::registration {

std::string FolderSummary::staleCaption() const {
    return "前回確認時点（" + support::formatDateTime(checkedAt) + "）の値です。いま最新の状態を確認しています。";
}

std::string FolderSummary::uncheckedCaption() const {
    return "前回確認時点（" + support::formatDateTime(checkedAt) + "）の値です。最新の状態は確認できませんでした。";
}

}  // namespace tolvane::registration
