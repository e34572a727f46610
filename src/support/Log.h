#pragma once
// The process's loggers: seven categories under one subsystem, four levels.
//
// Messages are written with the platform-log style of format string:
// "%{private}s", "%{public}d", "%s", "%.1f", "%%". An argument marked private
// (and a bare %s/%@ string argument, the platform's default) is replaced by
// "<private>" in every stored or exported form. Numbers are public unless
// marked private.
//
// Entries are kept in a bounded in-process store that the log export reads,
// and sent to the systemd journal where one runs (SystemJournal.h), so a
// cron run's reasons outlive it; they are echoed to standard error only
// when TOLVANE_LOG_STDERR is set (never by default: the headless mode's
// streams are part of its interface).
// Thread-safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane::support {

enum class LogLevel { debug, info, notice, error };
enum class LogCategory { compression, data, ui, notifications, cli, status, selfcheck };

[[nodiscard]] std::string_view categoryName(LogCategory category);
[[nodiscard]] std::string_view levelName(LogLevel level);

// The bundle identifier stand-in; "com.quillhart.tolvane" unless the
// process overrides it (tests).
[[nodiscard]] const std::string& logSubsystem();

struct LogEntry {
    std::chrono::system_clock::time_point time;
    LogLevel level;
    std::string subsystem;
    LogCategory category;
    std::string message;  // private arguments already masked
};

// One formatted argument; only the log machinery builds these.
struct LogArgument {
    enum class Kind { text, integer, unsignedInteger, real };
    Kind kind;
    std::string text;
    long long integer = 0;
    unsigned long long unsignedInteger = 0;
    double real = 0;
};

namespace detail {
LogArgument toLogArgument(std::string_view value);
inline LogArgument toLogArgument(const std::string& value) {
    return toLogArgument(std::string_view(value));
}
inline LogArgument toLogArgument(const char* value) {
    return toLogArgument(std::string_view(value ? value : "(null)"));
}
inline LogArgument toLogArgument(const std::filesystem::path& value) {
    return toLogArgument(value.native());
}
template <typename T>
requires std::is_integral_v<T> || std::is_enum_v<T> LogArgument toLogArgument(T value) {
    if constexpr (std::is_enum_v<T>) {
        return toLogArgument(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_signed_v<T>) {
        return {LogArgument::Kind::integer, {}, static_cast<long long>(value), 0, 0};
    } else {
        return {LogArgument::Kind::unsignedInteger, {}, 0, static_cast<unsigned long long>(value), 0};
    }
}
template <typename T>
requires std::is_floating_point_v<T> LogArgument toLogArgument(T value) {
    return {LogArgument::Kind::real, {}, 0, 0, static_cast<double>(value)};
}
}  // namespace detail

// Renders a format string with its arguments, masking private ones.
[[nodiscard]] std::string renderLogMessage(std::string_view format, const std::vector<LogArgument>& arguments);

class Logger {
public:
    constexpr explicit Logger(LogCategory category) : m_category(category) {}

    [[nodiscard]] LogCategory category() const { return m_category; }

    template <typename... Args>
    void debug(std::string_view format, const Args&... args) const {
        write(LogLevel::debug, format, args...);
    }
    template <typename... Args>
    void info(std::string_view format, const Args&... args) const {
        write(LogLevel::info, format, args...);
    }
    template <typename... Args>
    void notice(std::string_view format, const Args&... args) const {
        write(LogLevel::notice, format, args...);
    }
    template <typename... Args>
    void error(std::string_view format, const Args&... args) const {
        write(LogLevel::error, format, args...);
    }

private:
    template <typename... Args>
    void write(LogLevel level, std::string_view format, const Args&... args) const {
        record(level, renderLogMessage(format, {detail::toLogArgument(args)...}));
    }
    void record(LogLevel level, std::string message) const;

    LogCategory m_category;
};

inline constexpr Logger compressionLog{LogCategory::compression};
inline constexpr Logger dataLog{LogCategory::data};
inline constexpr Logger uiLog{LogCategory::ui};
inline constexpr Logger notificationsLog{LogCategory::notifications};
inline constexpr Logger cliLog{LogCategory::cli};
inline constexpr Logger statusLog{LogCategory::status};
inline constexpr Logger selfCheckLog{LogCategory::selfcheck};

// The in-process store of this process's entries (oldest first), bounded to
// the most recent `logStoreCapacity` entries.
inline constexpr std::size_t logStoreCapacity = 20000;
[[nodiscard]] std::vector<LogEntry> logEntries();
void clearLogEntries();

}  // namespace tolvane::support
