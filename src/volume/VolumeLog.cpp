#include "volume/VolumeLog.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <atomic>
#include <cstdio>

namespace tolvane::volume {

namespace {

std::atomic<bool> toJournal = false;

}  // namespace

void writeLogLine(const std::string& line, LogLevel level) {
    if (!toJournal.load(std::memory_order_relaxed)) {
        fmt::print(stderr, "brisma-volume: {}\n", line);
        return;
    }
    // Binary-safe: a file name may hold a line feed. Without a journal the
    // line is dropped, as it would be on /dev/null.
    const std::string message = "MESSAGE=" + line;
    static const std::string error = "PRIORITY=" + std::to_string(LOG_ERR);
    static const std::string info = "PRIORITY=" + std::to_string(LOG_INFO);
    const std::string& priority = level == LogLevel::Error ? error : info;
    static const std::string identifier = "SYSLOG_IDENTIFIER=brisma-volume";
    iovec fields[] = {{const_cast<char*>(message.data()), message.size()},
                      {const_cast<char*>(priority.data()), priority.size()},
                      {const_cast<char*>(identifier.data()), identifier.size()}};
    [[maybe_unused]] const int sent = sd_journal_sendv(fields, 3);
}

void logToJournal() {
    toJournal.store(true, std::memory_order_relaxed);
}

}  // namespace tolvane::volume
