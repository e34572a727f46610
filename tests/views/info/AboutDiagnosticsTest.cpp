// The About sheet's diagnostics: program and store sizes on a scratch tree,
// the settings it reads, the stop list it selects and the /proc readers.

#include "views/info/AboutDiagnostics.h"
#include "views/info/ProcessFigures.h"

#include "support/ScratchDirectory.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace tolvane::views {
namespace {

using testsupport::ScratchDirectory;

// Creates the missing parent folders and writes real bytes rather than a hole, so the file takes
// up blocks on disk.
void writeFile(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// st_blocks counts units of 512 bytes whatever the file system's block size: a 9000-byte file
// stored in three 4096-byte blocks reports 24, which gives 12,288 bytes. A failed lstat fails the
// test but still returns, with 0.
std::uint64_t blocksOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.st_blocks) * 512U;
}

// Only the build varies between the keys made here; system and version stay fixed, so two keys
// differ exactly when their builds do.
gate::SelfCheckKey key(std::string build) {
    return {.osBuild = "6.1.0", .appVersion = "1.0", .appBuild = std::move(build)};
}

// Every path lies in the scratch directory and nothing is created there, so a test writes just the
// files it needs. The memory and start time readers give fixed values, and the key is that of
// build "7".
AboutDiagnostics::Sources sourcesIn(const ScratchDirectory& scratch) {
    return AboutDiagnostics::Sources{
        .programFile = scratch / "bin/brisma",
        .resourceFolder = scratch / "share/brisma",
        .dataDirectory = scratch / "data",
        .defaults = gate::UserDefaults::atPath(scratch / "settings.ini"),
        .selfCheckKey = key("7"),
        .bundledStatus = {},
        .storedStatus = {},
        .residentBytes = [] { return std::uint64_t{4096}; },
        .processStart = [] { return std::optional(std::chrono::system_clock::time_point(std::chrono::seconds(1000))); },
    };
}

std::optional<gate::Bytes> statusDocument(int serial) {
    return gate::toBytes(R"({"schema": 1, "serial": )" + std::to_string(serial) + "}");
}

// The 2,000,000-byte file can be reached through a file link and a folder link, and neither may
// add it.
TEST(AboutDiagnosticsTest, ProgramSizeCountsHiddenAndNestedFilesButNeverFollowsLinks) {
    const ScratchDirectory scratch;
    writeFile(scratch / "bin/brisma", 9000);
    writeFile(scratch / "share/brisma/.hidden", 5000);
    writeFile(scratch / "share/brisma/Nested.app/Contents/data.bin", 20000);
    writeFile(scratch / "elsewhere/large.bin", 2'000'000);
    std::filesystem::create_symlink(scratch / "elsewhere/large.bin", scratch / "share/brisma/link.bin");
    std::filesystem::create_directory_symlink(scratch / "elsewhere", scratch / "share/brisma/linkdir");

    const AboutDiagnostics figures = AboutDiagnostics::collect(sourcesIn(scratch));
    // The sum holds the blocks of three regular files and nothing else, so the folders' own blocks
    // must not be counted either.
    const std::uint64_t expected = blocksOf(scratch / "bin/brisma") + blocksOf(scratch / "share/brisma/.hidden") +
                                   blocksOf(scratch / "share/brisma/Nested.app/Contents/data.bin");
    EXPECT_EQ(figures.bundleSizeBytes, expected);
    // The real files come to 34,000 bytes before rounding to blocks, so reaching this bound would
    // mean that a link was followed.
    EXPECT_LT(figures.bundleSizeBytes, 2'000'000U);
}

// An absent path counts as 0 instead of failing the whole collection.
TEST(AboutDiagnosticsTest, AMissingResourceFolderCountsTheProgramAlone) {
    const ScratchDirectory scratch;
    writeFile(scratch / "bin/brisma", 9000);
    EXPECT_EQ(AboutDiagnostics::collect(sourcesIn(scratch)).bundleSizeBytes, blocksOf(scratch / "bin/brisma"));
    EXPECT_EQ(AboutDiagnostics::allocatedSize(scratch / "absent"), 0U);
}

// Here the byte length counts, not the allocated blocks: the 1000-byte companion adds exactly
// 1000, for a total of 37,864.
TEST(AboutDiagnosticsTest, DatabaseSizeAddsTheCompanionsThatExist) {
    const ScratchDirectory scratch;
    EXPECT_EQ(AboutDiagnostics::databaseSize(scratch.path()), 0U);
    writeFile(scratch / "store.sqlite", 4096);
    EXPECT_EQ(AboutDiagnostics::databaseSize(scratch.path()), 4096U);
    writeFile(scratch / "store.sqlite-wal", 1000);
    writeFile(scratch / "store.sqlite-shm", 32768);
    EXPECT_EQ(AboutDiagnostics::databaseSize(scratch.path()), 4096U + 1000U + 32768U);
}

TEST(AboutDiagnosticsTest, EmptySettingsGiveTheFallbacks) {
    const ScratchDirectory scratch;
    AboutDiagnostics::Sources sources = sourcesIn(scratch);
    // Without a known process start the current time stands in. Taking a time before collect gives
    // the lower bound for the check.
    sources.processStart = [] { return std::nullopt; };
    const auto before = std::chrono::system_clock::now();
    const AboutDiagnostics figures = AboutDiagnostics::collect(sources);
    EXPECT_EQ(figures.launchCount, 0);
    EXPECT_FALSE(figures.selfCheckPassed);
    EXPECT_FALSE(figures.previousLaunchAt);
    EXPECT_FALSE(figures.statusListSerial);
    EXPECT_GE(figures.processStartedAt, before);
    EXPECT_EQ(figures.residentMemoryBytes, 4096U);
    EXPECT_EQ(figures.applicationSupportDir, QString::fromStdString((scratch / "data").string()));
}

// A stored pass counts only when the entire key matches. The first list holds two near misses: the
// same system with build 6, and build 7 on another system.
TEST(AboutDiagnosticsTest, ReadsLaunchesAndCountsOnlyAPassOfThisBuild) {
    const ScratchDirectory scratch;
    const AboutDiagnostics::Sources sources = sourcesIn(scratch);
    const QDateTime previous = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    sources.defaults.setValue("launchCount", 12);
    sources.defaults.setValue("previousLaunchAt", previous);
    // Replaces the whole stored list, so each call sets the complete state for the next collect.
    const auto passedKeys = [&](QStringList keys) { sources.defaults.setValue("selfCheckPassedKeys", keys); };
    const auto stored = [](const gate::SelfCheckKey& k) { return QString::fromStdString(k.storageValue()); };
    const gate::SelfCheckKey otherOs{.osBuild = "5.0", .appVersion = "1.0", .appBuild = "7"};
    passedKeys({stored(key("6")), stored(otherOs)});

    AboutDiagnostics figures = AboutDiagnostics::collect(sources);
    EXPECT_EQ(figures.launchCount, 12);
    EXPECT_FALSE(figures.selfCheckPassed);
    ASSERT_TRUE(figures.previousLaunchAt);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(figures.previousLaunchAt->time_since_epoch()).count(),
              1'700'000'000);
    EXPECT_EQ(figures.processStartedAt, std::chrono::system_clock::time_point(std::chrono::seconds(1000)));

    // One matching key among others is enough.
    passedKeys({stored(key("6")), stored(key("7"))});
    figures = AboutDiagnostics::collect(sources);
    EXPECT_TRUE(figures.selfCheckPassed);
}

// The higher serial wins whichever side it comes from, and with no list on either side there is no
// serial.
TEST(AboutDiagnosticsTest, StopListSerialFollowsTheSelection) {
    const ScratchDirectory scratch;
    struct Case {
        std::optional<gate::Bytes> bundled;
        std::optional<gate::Bytes> fetched;
        std::optional<std::int64_t> serial;
    };
    const Case cases[] = {
        {statusDocument(3), statusDocument(5), 5},  // fetched higher
        {statusDocument(4), statusDocument(4), 4},  // equal
        {statusDocument(6), statusDocument(5), 6},  // fetched lower
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        AboutDiagnostics::Sources sources = sourcesIn(scratch);
        // The lambdas refer to the loop's case, which is fine as collect runs within the same
        // turn.
        sources.bundledStatus = [&] { return c.bundled; };
        sources.storedStatus = [&] { return c.fetched; };
        EXPECT_EQ(AboutDiagnostics::collect(sources).statusListSerial, c.serial);
    }
}

// The state letter after the last parenthesis is field 3, so field 22 is the twentieth from there.
// At 100 ticks a second 4200 ticks are 42 s, added to the boot time 1,700,000,000. Splitting at
// the first parenthesis would shift every field.
TEST(ProcessFiguresTest, StartTimeCountsFieldsAfterTheLastParenthesis) {
    // Field 22 is 4200 ticks; the command name holds blanks and parentheses.
    const std::string stat =
        "1234 (a) b (c) S 1 1234 1234 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 4200 1000000 200 18446744073709551615";
    const std::string system = "cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n";
    const auto start = processStartFromProc(stat, 100, system);
    ASSERT_TRUE(start);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(start->time_since_epoch()).count(), 1'700'000'042);

    // No value comes back when the line has too few fields, when the boot time is missing, or when
    // the tick rate is 0, by which the ticks cannot be divided.
    EXPECT_FALSE(processStartFromProc("1234 (short) S 1 2", 100, system));
    EXPECT_FALSE(processStartFromProc(stat, 100, "cpu 1\n"));
    EXPECT_FALSE(processStartFromProc(stat, 0, system));
    EXPECT_TRUE(currentProcessStart());
}

// The second figure is the resident page count: 250 pages of 4096 bytes are 1,024,000 bytes. A
// line without it gives 0.
TEST(ProcessFiguresTest, ResidentBytesFromStatm) {
    EXPECT_EQ(residentBytesFromStatm("1000 250 30 4 0 60 0\n", 4096), 250U * 4096U);
    EXPECT_EQ(residentBytesFromStatm("1000", 4096), 0U);
    EXPECT_EQ(residentBytesFromStatm("", 4096), 0U);
    EXPECT_GT(currentResidentBytes(), 0U);
}

// Fractions are cut, not rounded, and hours do not roll over into days: 90,061 s is 25 hours, 1
// minute and 1 second. Once a larger unit appears, the smaller ones are shown even when 0.
TEST(ProcessFiguresTest, FormatUptime) {
    const std::pair<double, const char*> cases[] = {
        {59.9, "59 秒"},
        {60, "1 分 0 秒"},
        {3599, "59 分 59 秒"},
        {3600, "1 時間 0 分 0 秒"},
        {90061, "25 時間 1 分 1 秒"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(formatUptime(seconds), QString::fromUtf8(text)) << seconds;
    }
}

}  // namespace
}  // namespace tolvane::views
