#pragma once
// The two filters of the history-log window. Each case is identified by its
// raw value; the cases are offered in declaration order.

#include "views/info/LogRow.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tolvane::views {

enum class OperationFilter { all, compress, decompress };
enum class ResultFilter { all, success, failure };

inline constexpr std::array allOperationFilters{OperationFilter::all, OperationFilter::compress,
                                                OperationFilter::decompress};
inline constexpr std::array allResultFilters{ResultFilter::all, ResultFilter::success, ResultFilter::failure};

[[nodiscard]] QString rawValue(OperationFilter filter);
[[nodiscard]] QString rawValue(ResultFilter filter);
[[nodiscard]] QString label(OperationFilter filter);
[[nodiscard]] QString label(ResultFilter filter);
// None when `raw` names no case.
[[nodiscard]] std::optional<OperationFilter> operationFilterFromRaw(QStringView raw);
[[nodiscard]] std::optional<ResultFilter> resultFilterFromRaw(QStringView raw);

[[nodiscard]] bool passes(OperationFilter filter, const LogRow& row);
[[nodiscard]] bool passes(ResultFilter filter, const LogRow& row);

}  // namespace tolvane::views
