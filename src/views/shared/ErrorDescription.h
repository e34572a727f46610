#pragma once

#include <QString>

#include <exception>

namespace tolvane::views {

// The one text shown for a caught error after "詳細: ", "検索失敗: " and the
// like: the error's own description, led by its type's name when the type is
// one of ours, so two failures with the same message stay distinguishable.
[[nodiscard]] QString errorDescription(const std::exception& error);
[[nodiscard]] QString errorDescription(std::exception_ptr error);

}  // namespace tolvane::views
