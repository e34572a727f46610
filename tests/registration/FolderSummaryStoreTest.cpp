/*
 * Runs the summary store against real files in a scratch folder: save writes the summaries whose
 * ids are registered, and load is judged by the map it returns and by what it logs. The tests go
 * from the exact bytes of a good file, through a table of odd files, to saves that the file system
 * refuses. The log is shared state, so the fixture empties it before each of its tests, and steps
 * that count messages anew empty it again. The last two tests need no fixture and check the
 * caption text and the default path.
 */
#include "registration/FolderSummaryStore.h"

#include "support/FileContent.h"
#include "support/Log.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

namespace tolvane::registration {
namespace {

using namespace std::chrono_literals;

// Keys are upper-case UUIDs. idB sorts before idA ('0' before '6'), so it comes first in the
// expected file although the tests name idA first.
const std::string idA = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
const std::string idB = "0B7C8A52-4F5A-4E0C-9D2B-3C1E5F6A7B8C";

// 2024-03-05 07:09:30.5 UTC: a date that a double holds exactly.
const auto checked = std::chrono::system_clock::time_point(1'709'622'570s + 500ms);

// Only compressableBytes varies between calls. The rest stands for fileCount 10, compressedCount
// 2, compressableCount 5, totalLogical 1000 and totalPhysical 600.
FolderSummary summary(std::optional<std::uint64_t> bytes) {
    return FolderSummary{10, 2, 5, bytes, 1000, 600, checked};
}

// The stream is a temporary, so it is closed at the end of the statement and a load that follows
// sees the complete content. The parent folder must exist already, as ofstream creates only the
// file.
void writeAll(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> dataMessages(std::optional<support::LogLevel> level = std::nullopt) {
    return testsupport::loggedMessages(support::LogCategory::data, level);
}

class FolderSummaryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { support::clearLogEntries(); }

    testsupport::ScratchDirectory scratch;
    // The folders above the file do not exist at first: a save has to create them, and a test that
    // writes the file by hand has to do so itself.
    std::filesystem::path file = scratch / "not-yet/Tolvane/folder-summaries.json";
    std::vector<bool> accesses;
    // Declared last because it is built from file and its callback writes to accesses. Members are
    // destroyed in reverse order, so both outlive the store.
    FolderSummaryStore store{file, [this](bool isMainThread) { accesses.push_back(isMainThread); }};
};

TEST_F(FolderSummaryStoreTest, SavesRegisteredSummariesInTheFileFormatAndReadsThemBack) {
    store.save({{idA, summary(std::nullopt)}, {idB, summary(42)}}, {idA, idB});
    // The comparison is byte for byte: members in alphabetical order, no spaces, and no
    // compressableBytes at all for idA, which has no value. checkedAt counts seconds from
    // 2001-01-01 UTC: 1709622570.5 - 978307200 = 731315370.5.
    EXPECT_EQ(testsupport::fileContent(file),
              "{\"items\":{"
              "\"0B7C8A52-4F5A-4E0C-9D2B-3C1E5F6A7B8C\":{\"checkedAt\":731315370.5,\"compressableBytes\":42,"
              "\"compressableCount\":5,\"compressedCount\":2,\"fileCount\":10,\"totalLogical\":1000,"
              "\"totalPhysical\":600},"
              "\"6F9619FF-8B86-4011-B42D-00C04FC964FF\":{\"checkedAt\":731315370.5,"
              "\"compressableCount\":5,\"compressedCount\":2,\"fileCount\":10,\"totalLogical\":1000,"
              "\"totalPhysical\":600}},\"version\":1}");
    EXPECT_EQ(store.load(), (std::map<std::string, FolderSummary>{{idA, summary(std::nullopt)}, {idB, summary(42)}}));
    // One entry for the save and one for the load, both made on the main thread.
    EXPECT_EQ(accesses, (std::vector<bool>{true, true}));
    EXPECT_TRUE(dataMessages().empty());

    // Unregistered items leave the file; nothing registered leaves it empty.
    store.save({{idA, summary(1)}, {idB, summary(2)}}, {idA});
    EXPECT_EQ(store.load(), (std::map<std::string, FolderSummary>{{idA, summary(1)}}));
    store.save({{idA, summary(1)}}, {});
    EXPECT_EQ(testsupport::fileContent(file), "{\"items\":{},\"version\":1}");
    // Only the final file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(FolderSummaryStoreTest, LoadingIsTolerant) {
    std::filesystem::create_directories(file.parent_path());
    // A valid item without compressableBytes; once read it equals summary(std::nullopt).
    const std::string item = R"({"checkedAt":731315370.5,"compressableCount":5,"compressedCount":2,)"
                             R"("fileCount":10,"totalLogical":1000,"totalPhysical":600})";
    // In the log column "unreadable" stands for a message of which only the beginning is fixed. A
    // bad item makes the file unreadable, while a key that is no UUID costs only its own entry.
    // The negative total comes with version 2 and still expects "unreadable", so the items must be
    // decoded before the version is judged.
    const struct {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        std::map<std::string, FolderSummary> expected;
        std::vector<std::string> log;
    } cases[] = {
        {"no file", std::nullopt, {}, {}},
        {"lower-case key",
         R"({"version":1,"items":{"6f9619ff-8b86-4011-b42d-00c04fc964ff":)" + item + "}}",
         {{idA, summary(std::nullopt)}},
         {}},
        {"key that is no UUID",
         R"({"version":1,"items":{"x":)" + item + R"(,")" + idA + R"(":)" + item + "}}",
         {{idA, summary(std::nullopt)}},
         {}},
        {"null bytes, unknown members",
         R"({"version":1,"extra":[],"items":{")" + idA + R"(":{"compressableBytes":null,"other":"x",)" +
             item.substr(1) + "}}",
         {{idA, summary(std::nullopt)}},
         {}},
        {"other version",
         R"({"version":2,"items":{")" + idA + R"(":)" + item + "}}",
         {},
         {"folder summaries ignored: format version 2"}},
        {"not JSON", "{\"version\":1,", {}, {"unreadable"}},
        {"member missing", R"({"version":1,"items":{")" + idA + R"(":{"fileCount":1}}})", {}, {"unreadable"}},
        {"wrong type",
         R"({"version":1,"items":{")" + idA + R"(":)" +
             R"({"checkedAt":"now","compressableCount":5,"compressedCount":2,"fileCount":10,"totalLogical":1,"totalPhysical":1}}})",
         {},
         {"unreadable"}},
        {"negative total",
         R"({"version":2,"items":{")" + idA + R"(":)" +
             R"({"checkedAt":1,"compressableCount":5,"compressedCount":2,"fileCount":10,"totalLogical":-1,"totalPhysical":1}}})",
         {},
         {"unreadable"}},
        {"no items", R"({"version":1})", {}, {"unreadable"}},
        // Past what a time point holds (about the year 2254).
        {"date out of range",
         R"({"version":1,"items":{")" + idA + R"(":)" +
             R"({"checkedAt":8.6e9,"compressableCount":5,"compressedCount":2,"fileCount":10,"totalLogical":1,"totalPhysical":1}}})",
         {},
         {"unreadable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::clearLogEntries();
        // A case without content must not see the file of the case before it. remove accepts that
        // there is no file, as in the first case.
        std::filesystem::remove(file);
        if (c.content) {
            writeAll(file, *c.content);
        }
        EXPECT_EQ(store.load(), c.expected);
        const auto messages = dataMessages(support::LogLevel::notice);
        // The count without a level must match too, so a message outside the notice filter fails
        // the case. Both checks are ASSERTs because the loop below indexes c.log by position.
        ASSERT_EQ(dataMessages().size(), c.log.size());
        ASSERT_EQ(messages.size(), c.log.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (c.log[i] == "unreadable") {
                EXPECT_TRUE(messages[i].starts_with("folder summaries unreadable: ")) << messages[i];
            } else {
                EXPECT_EQ(messages[i], c.log[i]);
            }
        }
    }

    // A file where a folder of the path should be: no summaries file, silently.
    support::clearLogEntries();
    writeAll(scratch / "plain", "x");
    // Opening a path that runs through a regular file fails with "not a directory" instead of "no
    // such file"; both must count as having no summaries yet.
    EXPECT_TRUE(FolderSummaryStore(scratch / "plain" / "folder-summaries.json").load().empty());
    EXPECT_TRUE(dataMessages().empty());
}

TEST_F(FolderSummaryStoreTest, AFailedSaveLeavesNoWorkFileAndLogs) {
    // A folder standing where the file should be makes the final rename
    // fail, whoever runs the test.
    std::filesystem::create_directories(file / "occupied");
    store.save({{idA, summary(2)}}, {idA});
    auto messages = dataMessages(support::LogLevel::error);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("folder summaries save failed: rename: ")) << messages[0];
    // The one entry is the folder standing in for the file; a second would be a work file left
    // over from the failed rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    // A file standing where the folder should be stops it earlier.
    support::clearLogEntries();
    // Here x becomes a file, so the folder for the summaries cannot be created and the rename is
    // not reached. Only the common start of the message is checked for that reason.
    const FolderSummaryStore blocked(file / "occupied" / "x" / "folder-summaries.json");
    writeAll(file / "occupied" / "x", "not a folder");
    blocked.save({{idA, summary(2)}}, {idA});
    messages = dataMessages(support::LogLevel::error);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("folder summaries save failed: ")) << messages[0];
}

TEST_F(FolderSummaryStoreTest, AFailedWriteKeepsTheOldFile) {
    // Permission bits do not hold root back, so the second save would succeed and there would be
    // no failure to examine.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    store.save({{idA, summary(1)}}, {idA});
    const std::string before = testsupport::fileContent(file);
    // Without write permission the folder takes no new entry and no rename, while the file in it
    // stays writable. A store that overwrote the file in place would therefore change it and fail
    // the comparison below.
    std::filesystem::permissions(file.parent_path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    store.save({{idA, summary(2)}}, {idA});
    // Restored before the checks, because an ASSERT can leave the test early.
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(testsupport::fileContent(file), before);
    ASSERT_EQ(dataMessages(support::LogLevel::error).size(), 1u);
}

// TZ is set for the whole process and tzset makes the C library read it, so the expected hour does
// not depend on the machine. Seconds are dropped, not rounded: 07:09:30 is shown as 07:09.
TEST(FolderSummaryTest, CaptionNamesTheCheckTimeInLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(summary(1).staleCaption(), "前回確認時点（2024/03/05 07:09）の値です。いま最新の状態を確認しています。");
}

// The path is built from XDG_DATA_HOME, which stays set for tests that run later in the same
// process.
TEST(FolderSummaryTest, DefaultFileIsInTheDataDirectory) {
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(FolderSummaryStore::defaultFileURL(), "/data/Tolvane/folder-summaries.json");
}

}  // namespace
}  // namespace tolvane::registration
