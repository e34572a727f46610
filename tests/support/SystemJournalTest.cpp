/*
 * Checks the field list built for one log entry, then the way of real log calls through masking to
 * the journal writer. For the second part a writer that appends to a shared list is installed, and
 * the test reads the list back after removing it.
 */
#include "support/SystemJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace tolvane::support;

namespace {

std::mutex sentMutex;
std::vector<std::vector<std::string>> sent;

// Installed by plain function pointer, so it cannot capture anything and collects into the
// namespace's list.
void recordSent(const std::vector<std::string>& fields) {
    const std::lock_guard lock(sentMutex);
    sent.push_back(fields);
}

}  // namespace

TEST(SystemJournal, FieldsNameSubsystemCategoryAndLevelWithTheSyslogPriority) {
    // Syslog priorities fall as severity rises, so error is 3 and debug is 7.
    const struct {
        LogLevel level;
        const char* priority;
        const char* name;
    } cases[] = {{LogLevel::debug, "PRIORITY=7", "TOLVANE_LEVEL=Debug"},
                 {LogLevel::info, "PRIORITY=6", "TOLVANE_LEVEL=Info"},
                 {LogLevel::notice, "PRIORITY=5", "TOLVANE_LEVEL=Notice"},
                 {LogLevel::error, "PRIORITY=3", "TOLVANE_LEVEL=Error"}};
    for (const auto& c : cases) {
        const LogEntry entry{{}, c.level, "com.quillhart.tolvane", LogCategory::cli, "line one\nline two"};
        // The whole vector is compared, so the order counts too; the next test picks fields by
        // index. The line break in the message must survive.
        EXPECT_EQ(journalFields(entry),
                  (std::vector<std::string>{
                      "MESSAGE=line one\nline two", c.priority, "SYSLOG_IDENTIFIER=com.quillhart.tolvane",
                      "TOLVANE_SUBSYSTEM=com.quillhart.tolvane", "TOLVANE_CATEGORY=cli", c.name}));
    }
}

TEST(SystemJournal, EveryEntryIsSentOnceWithItsPrivateArgumentsMasked) {
    setJournalWriterForTesting(&recordSent);
    // Emptied first, so that index 0 of the in-process store is this test's first entry.
    clearLogEntries();
    // Only arguments marked public appear in the text; a private one and the bare %s below both
    // turn into <private>.
    cliLog.error("batch %{public}s failed for %{private}s: %{public}s", "compress",
                 std::filesystem::path("/home/a/secret.txt"), "noSpace");
    selfCheckLog.debug("bare %s", "also private");
    // Taken back before the first ASSERT, which would leave the test early with the writer still
    // installed.
    setJournalWriterForTesting(nullptr);
    const std::lock_guard lock(sentMutex);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at(0), "MESSAGE=batch compress failed for <private>: noSpace");
    EXPECT_EQ(sent[0].at(1), "PRIORITY=3");
    EXPECT_EQ(sent[0].at(4), "TOLVANE_CATEGORY=cli");
    EXPECT_EQ(sent[1].at(0), "MESSAGE=bare <private>");
    EXPECT_EQ(sent[1].at(4), "TOLVANE_CATEGORY=selfcheck");
    // The in-process store holds the same masked text.
    EXPECT_EQ(logEntries().at(0).message, "batch compress failed for <private>: noSpace");
}
