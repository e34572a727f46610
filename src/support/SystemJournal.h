#pragma once
// The copy of every log entry that outlives the process: the systemd
// journal, where it runs. Without a journal (no socket) nothing is sent and
// nothing else changes. Read the entries back with
//   journalctl -t com.quillhart.tolvane [TOLVANE_CATEGORY=cli] [-p notice]

#include "support/Log.h"

#include <string>
#include <vector>

namespace tolvane::support {

// The journal fields of one entry, "NAME=value" each: MESSAGE (private
// arguments already masked), PRIORITY (syslog level: debug 7, info 6,
// notice 5, error 3), SYSLOG_IDENTIFIER (the subsystem), TOLVANE_SUBSYSTEM,
// TOLVANE_CATEGORY and TOLVANE_LEVEL.
[[nodiscard]] std::vector<std::string> journalFields(const LogEntry& entry);

// Sends the entry's fields to the journal when one runs. Never throws; a
// failed send is dropped (logging must not fail the logger's caller).
void sendToJournal(const LogEntry& entry);

// Replaces the sender (tests); null restores the journal.
using JournalWriter = void (*)(const std::vector<std::string>& fields);
void setJournalWriterForTesting(JournalWriter writer);

}  // namespace tolvane::support
