/*
 * Turns one log entry into "NAME=value" fields and hands them to the systemd journal, or to a
 * writer installed for tests. sendToJournal looks for the test writer first, so a test gets its
 * fields even on a machine with no journal; after that, a missing socket ends the call before any
 * field is built.
 */
#include "support/SystemJournal.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>

namespace tolvane::support {

namespace {

constexpr const char* journalSocket = "/run/systemd/journal/socket";

// Atomic, so it can be swapped while other threads are logging.
std::atomic<JournalWriter> testWriter = nullptr;

int syslogPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    }
    // A level outside the cases above is still given a priority.
    return LOG_NOTICE;
}

// Looked up once: a process started without a journal does not try for
// every entry.
bool journalRuns() {
    static const bool runs = ::access(journalSocket, W_OK) == 0;
    return runs;
}

}  // namespace

std::vector<std::string> journalFields(const LogEntry& entry) {
    return {
        "MESSAGE=" + entry.message,
        "PRIORITY=" + std::to_string(syslogPriority(entry.level)),
        "SYSLOG_IDENTIFIER=" + entry.subsystem,
        "TOLVANE_SUBSYSTEM=" + entry.subsystem,
        "TOLVANE_CATEGORY=" + std::string(categoryName(entry.category)),
        "TOLVANE_LEVEL=" + std::string(levelName(entry.level)),
    };
}

void sendToJournal(const LogEntry& entry) {
    // Loaded once into a local, so the pointer tested is the pointer called even if it is swapped
    // in between.
    if (const JournalWriter writer = testWriter.load()) {
        writer(journalFields(entry));
        return;
    }
    if (!journalRuns()) {
        return;
    }
    try {
        const std::vector<std::string> fields = journalFields(entry);
        std::vector<iovec> parts;
        parts.reserve(fields.size());
        for (const std::string& field : fields) {
            // iovec has no const pointer, hence the cast. The parts point into `fields`, which
            // must stay alive and unchanged until the send returns.
            parts.push_back({const_cast<char*>(field.data()), field.size()});
        }
        // Binary-safe: values may hold line feeds and any bytes.
        [[maybe_unused]] const int sent = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
    } catch (...) {
        // Out of memory while logging: the entry is dropped.
    }
}

void setJournalWriterForTesting(JournalWriter writer) {
    testWriter.store(writer);
}

}  // namespace tolvane::support
