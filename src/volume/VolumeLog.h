#pragma once
// The volume program's diagnostics: one line each, to standard error until
// the program goes into the background, where standard error leads to
// /dev/null; from then on to the systemd journal (`journalctl -t
// brisma-volume`), so that a damaged file's report still reaches the user.

#include <fmt/core.h>

#include <string>
#include <utility>

namespace tolvane::volume {

// How much a line matters: an error, or a normal event worth telling.
enum class LogLevel { Error, Info };

// Writes one diagnostic line where the program's reports go now.
void writeLogLine(const std::string& line, LogLevel level);

// Sends every later line to the journal; called once the program runs in
// the background.
void logToJournal();

template <typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
    writeLogLine(fmt::format(format, std::forward<Args>(args)...), LogLevel::Error);
}

template <typename... Args>
void logInfo(fmt::format_string<Args...> format, Args&&... args) {
    writeLogLine(fmt::format(format, std::forward<Args>(args)...), LogLevel::Info);
}

}  // namespace tolvane::volume
