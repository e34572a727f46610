#pragma once
// The tab-separated text that the history-log window copies: one header line
// and one line per entry, joined by line feeds, no final line feed.
//
// Every tab, line feed and carriage return inside a field becomes one blank,
// so each line keeps exactly ten fields however odd a path or message is.

#include "views/info/LogRow.h"

#include <QString>

#include <vector>

namespace tolvane::views {

[[nodiscard]] QString historyTsvHeader();
[[nodiscard]] QString historyTsvLine(const LogRow& row);
// The header followed by a line for each of `rows`, in their order.
[[nodiscard]] QString historyTsv(const std::vector<const LogRow*>& rows);

}  // namespace tolvane::views
