/*
 * Filters the log store by category and optional level, keeping its order. A level matches
 * exactly, so more severe entries are left out.
 */
#include "support/LoggedMessages.h"

namespace tolvane::testsupport {

std::vector<std::string> loggedMessages(support::LogCategory category, std::optional<support::LogLevel> level) {
    std::vector<std::string> messages;
    for (const support::LogEntry& entry : support::logEntries()) {
        if (entry.category == category && (!level || entry.level == *level)) {
            messages.push_back(entry.message);
        }
    }
    return messages;
}

}  // namespace tolvane::testsupport
