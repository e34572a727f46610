/*
 * Renders log messages with private arguments masked and distributes the finished entries. A
 * Logger call converts its arguments to tagged values, renderLogMessage combines them with the
 * format, and record passes the result to the journal, optionally to standard error, and then to a
 * bounded store. Masking happens during rendering, so none of these destinations receives the
 * original text of a private argument. The store is shared by all loggers and guarded by one
 * mutex, which readers hold while they copy it.
 */
#include "support/Log.h"

#include "support/SystemJournal.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace tolvane::support {

namespace {

constexpr std::string_view kMasked = "<private>";

struct LogStore {
    std::mutex mutex;  // guards entries; never held across I/O
    std::deque<LogEntry> entries;
};

// Built on first use, which C++ makes thread-safe, so logging during static initialisation also
// finds a constructed store.
LogStore& store() {
    static LogStore instance;
    return instance;
}

// The environment is read once, on the first call; later changes to the variable have no effect.
bool echoToStderr() {
    static const bool enabled = std::getenv("TOLVANE_LOG_STDERR") != nullptr;
    return enabled;
}

// Formats one numeric argument with the conversion's own printf directive; the
// directive was assembled from a checked set of characters, so it is safe to pass.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string formatNumber(const std::string& directive, char conversion, const LogArgument& arg) {
    char buffer[128];
    // The conversion letter decides which C type snprintf reads, so the argument is converted to
    // that type first: integer 3 under "%.1f" gives "3.0".
    const bool isReal = conversion == 'f' || conversion == 'F' || conversion == 'e' || conversion == 'E' ||
                        conversion == 'g' || conversion == 'G' || conversion == 'a' || conversion == 'A';
    const bool isUnsigned = conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'o';
    int n = 0;
    if (isReal) {
        const double value = arg.kind == LogArgument::Kind::real      ? arg.real
                             : arg.kind == LogArgument::Kind::integer ? static_cast<double>(arg.integer)
                                                                      : static_cast<double>(arg.unsignedInteger);
        n = std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(), value);
    } else if (isUnsigned) {
        const unsigned long long value = arg.kind == LogArgument::Kind::unsignedInteger
                                             ? arg.unsignedInteger
                                             : static_cast<unsigned long long>(arg.integer);
        // Values are widened to 64 bits, hence the added "ll". A signed -1 under "%x" therefore
        // prints sixteen f digits, whatever the width of the caller's type.
        n = std::snprintf(buffer, sizeof buffer, (directive + "ll" + conversion).c_str(), value);
    } else {
        const long long value =
            arg.kind == LogArgument::Kind::integer ? arg.integer : static_cast<long long>(arg.unsignedInteger);
        // Every other letter is printed as "lld" rather than passed on, so a letter such as 'n' or
        // 'c' never reaches snprintf.
        n = std::snprintf(buffer, sizeof buffer, (directive + "lld").c_str(), value);
    }
    // snprintf returns the length it wanted, which may exceed the buffer. Clamping to 127 keeps
    // the copy within what was written and leaves out the terminator.
    return n < 0 ? std::string()
                 : std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}
#pragma GCC diagnostic pop

std::string renderArgument(const std::string& directive, char conversion, const LogArgument& arg) {
    // Text is inserted whole; width and precision apply to numbers only, so "%{public}.3s" does
    // not shorten it.
    if (arg.kind == LogArgument::Kind::text) {
        return arg.text;
    }
    // A number under %s or %@ drops the flags and width and prints as plain %g or %d.
    if (conversion == 's' || conversion == '@') {
        return formatNumber("%", arg.kind == LogArgument::Kind::real ? 'g' : 'd', arg);
    }
    return formatNumber(directive, conversion, arg);
}

// The comma-separated words between the braces of "%{public, bool}d", in
// any order, as the platform log takes them.
struct Decorations {
    bool isPrivate = false;
    bool isPublic = false;
    bool isBool = false;  // "bool": an integer shown as true or false
};

Decorations parseDecorations(std::string_view words) {
    Decorations decorations;
    while (!words.empty()) {
        const std::size_t comma = words.find(',');
        std::string_view word = words.substr(0, comma);
        // Without a comma the remainder becomes empty, which ends the loop after this word.
        words = comma == std::string_view::npos ? std::string_view() : words.substr(comma + 1);
        while (!word.empty() && word.front() == ' ') {
            word.remove_prefix(1);
        }
        while (!word.empty() && word.back() == ' ') {
            word.remove_suffix(1);
        }
        // Flags accumulate, so word order does not matter and both privacy flags may be set; the
        // renderer lets private win. Unknown words are ignored.
        decorations.isPrivate = decorations.isPrivate || word == "private";
        decorations.isPublic = decorations.isPublic || word == "public";
        decorations.isBool = decorations.isBool || word == "bool";
    }
    return decorations;
}

bool isNonZero(const LogArgument& arg) {
    switch (arg.kind) {
    case LogArgument::Kind::integer: return arg.integer != 0;
    case LogArgument::Kind::unsignedInteger: return arg.unsignedInteger != 0;
    case LogArgument::Kind::real: return arg.real != 0;
    case LogArgument::Kind::text: return !arg.text.empty();
    }
    return false;
}

}  // namespace

std::string_view categoryName(LogCategory category) {
    switch (category) {
    case LogCategory::compression: return "compression";
    case LogCategory::data: return "data";
    case LogCategory::ui: return "ui";
    case LogCategory::notifications: return "notifications";
    case LogCategory::cli: return "cli";
    case LogCategory::status: return "status";
    case LogCategory::selfcheck: return "selfcheck";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return "unknown";
}

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "Debug";
    case LogLevel::info: return "Info";
    case LogLevel::notice: return "Notice";
    case LogLevel::error: return "Error";
    }
    return "Unknown";
}

const std::string& logSubsystem() {
    static const std::string subsystem = [] {
        // An empty variable counts as unset. The result is fixed at the first call for the life of
        // the process.
        const char* value = std::getenv("TOLVANE_BUNDLE_IDENTIFIER");
        return std::string(value && *value ? value : "com.quillhart.tolvane");
    }();
    return subsystem;
}

namespace detail {
// The text is copied into the argument, and its kind is what makes it private by default.
LogArgument toLogArgument(std::string_view value) {
    return {LogArgument::Kind::text, std::string(value), 0, 0, 0};
}
}  // namespace detail

// Scans the format once, taking arguments in order. For "%{public}.1f" it reads the decorations,
// then the directive "%.1", then the letter 'f'. Malformed input never throws: an unfinished
// directive is copied as written, and surplus arguments are ignored.
std::string renderLogMessage(std::string_view format, const std::vector<LogArgument>& arguments) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::string_view privacy;
        if (j < format.size() && format[j] == '{') {
            const std::size_t close = format.find('}', j);
            // With no closing brace the rest is copied literally, and no argument is consumed.
            if (close == std::string_view::npos) {
                out.append(format.substr(i));
                break;
            }
            privacy = format.substr(j + 1, close - j - 1);
            j = close + 1;
        }
        std::string directive = "%";
        // '*' is not accepted here, so snprintf is never made to look for a width argument that
        // was not passed.
        while (j < format.size() && std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos) {
            directive += format[j++];
        }
        while (j < format.size() && std::string_view("hlqLjzt").find(format[j]) != std::string_view::npos) {
            ++j;  // lengths are implied by the argument's own type
        }
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        const char conversion = format[j];
        // Leaves i on the conversion letter, so the loop's increment continues just after it.
        i = j;
        if (next >= arguments.size()) {
            out += "<missing>";
            continue;
        }
        // The position advances even when the argument is masked, which keeps later directives
        // matched to their own arguments.
        const LogArgument& arg = arguments[next++];
        const Decorations decorations = parseDecorations(privacy);
        // The argument's kind decides, not the letter: a string is masked under "%d" too, while a
        // number under "%s" is shown.
        const bool isPrivate = decorations.isPrivate || (!decorations.isPublic && arg.kind == LogArgument::Kind::text);
        if (isPrivate) {
            out += kMasked;
        } else if (decorations.isBool && arg.kind != LogArgument::Kind::text) {
            out += isNonZero(arg) ? "true" : "false";
        } else {
            out += renderArgument(directive, conversion, arg);
        }
    }
    return out;
}

void Logger::record(LogLevel level, std::string message) const {
    // Built once, so the journal and the store carry the same time and text.
    LogEntry entry{std::chrono::system_clock::now(), level, logSubsystem(), m_category, std::move(message)};
    sendToJournal(entry);
    if (echoToStderr()) {
        const std::string line = std::string("[") + std::string(categoryName(m_category)) + "] " +
                                 std::string(levelName(level)) + ": " + entry.message + "\n";
        // The line goes out in a single write call, and a failure is ignored so that logging
        // cannot fail the caller.
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    LogStore& s = store();
    const std::lock_guard lock(s.mutex);
    // Dropping the oldest entry before adding keeps the size within the capacity: entry 20001
    // pushes out entry 1. The entry is moved last because the outputs above still read it.
    if (s.entries.size() >= logStoreCapacity) {
        s.entries.pop_front();
    }
    s.entries.push_back(std::move(entry));
}

std::vector<LogEntry> logEntries() {
    LogStore& s = store();
    const std::lock_guard lock(s.mutex);
    // The copy is made under the lock, so callers can walk it while other threads go on logging.
    return {s.entries.begin(), s.entries.end()};
}

// Empties only the in-process store; what was already sent to the journal stays there.
void clearLogEntries() {
    LogStore& s = store();
    const std::lock_guard lock(s.mutex);
    s.entries.clear();
}

}  // namespace tolvane::support
