#pragma once
// What the code under test logged, for tests that check log lines.

#include "support/Log.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::testsupport {

// The messages logged on `category` (and at `level`, when given) since the
// last support::clearLogEntries(), oldest first.
[[nodiscard]] std::vector<std::string> loggedMessages(support::LogCategory category,
                                                      std::optional<support::LogLevel> level = std::nullopt);

}  // namespace tolvane::testsupport
