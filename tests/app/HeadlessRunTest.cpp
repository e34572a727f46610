// The --auto-recompress run end to end on a mounted decmpfs volume: the
// real store, registration, search, batch service and engine; the gate with
// its stop lists and self-check on the volume. Every test compares the
// whole output of both streams.

#include "app/HeadlessAutoRecompressRunner.h"
#include "app/HeadlessLaunch.h"
#include "compression/FileCompressor.h"
#include "gate/CurlStatusTransport.h"
#include "gate/OsVersion.h"
#include "gate/StatusList.h"
#include "models/IncompressibleFile.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "support/Format.h"
#include "support/Log.h"
#include "support/MountedVolume.h"
#include "support/ScratchDirectory.h"
#include "support/UniqueFd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvane;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Only reads; run() empties the file afterwards.
std::string readAll(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        text.append(buffer, n);
    }
    return text;
}

void writeText(const fs::path& path, std::size_t lines) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < lines; ++i) {
        out << "line " << i << " of a text that compresses well, again and again\n";
    }
}

// The fixed seed gives the same bytes in each run of the tests, so whether they shrink doesn't
// vary. Two files of different sizes share their beginning.
void writeNoise(const fs::path& path, std::size_t size) {
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets access and modification time alike, on a link itself and not its target. The time is split
// into whole seconds and the rest in nanoseconds, 12.5 s becoming 12 and 500,000,000, which needs
// a time after the epoch to keep the rest from being negative.
void setModified(const fs::path& path, Clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Gives back the whole content and no digest, so comparing two results compares every byte.
std::string sha256Like(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A compressor that claims success without touching the file.
class DoNothingCompressor final : public compression::FileCompressing {
public:
    compression::CompressionResult compress(const fs::path& url) override { return {url, 1, 1, std::nullopt}; }
    compression::CompressionResult decompress(const fs::path& url) override { return {url, 1, 1, std::nullopt}; }
};

// It matters only to the test that turns the status check on, where it stands for a failed fetch.
class ThrowingTransport final : public gate::StatusTransport {
public:
    gate::StatusResponse data(const gate::StatusRequest&, std::stop_token) override {
        throw gate::StatusTransportError("offline");
    }
};

// Counts entries in the cli category whose message is exactly the given text. Entries pile up
// until cleared, so tests clear the log before the run they look at.
long countLogLines(const std::string& message) {
    const auto entries = support::logEntries();
    return std::count_if(entries.begin(), entries.end(), [&](const support::LogEntry& entry) {
        return entry.category == support::LogCategory::cli && entry.message == message;
    });
}

const std::string disabledLine = "[Brisma] 設定により、停止情報を確認していません\n";

// The whole summary for a run that found nothing. The tests can compare the duration as text
// because the runner's clock stands still.
std::string zeroSummary() {
    return "[Brisma] --auto-recompress 完了: 走査 0 件 / 成功 0 / 失敗 0 / 既圧縮スキップ 0 / 縮まずスキップ 0 / "
           "使用中スキップ 0 / 削減 0 B / 所要 0.0 秒\n";
}

// Each test sets the scene through the fields and then calls run(). The gate and the environment
// are built anew for each run from the current fields, so a changed key, compressor, transport or
// capacity takes effect at the next run. Two runs in one test share the store and the settings
// file, which is how the second sees what the first recorded.
class HeadlessRun : public testing::Test {
protected:
    void SetUp() override {
        TOLVANE_REQUIRE_FUSE();
        m_volume.emplace();
        home = m_volume->path() / "home";
        places = m_volume->path() / "places";
        fs::create_directories(home);
        fs::create_directories(places);
        selfCheckHome = home;
        defaultsFile = home / "defaults.ini";
        container = models::makeModelContainer(home / "store.sqlite");
        defaults().setValue("statusCheckEnabled", false);
        // Recorded under the key as it is now. A test that changes key later has no pass on record
        // and so goes through the self-check.
        gate::SelfCheckRecordStore(defaults()).record({gate::SelfCheckOutcome::Passed{}}, key);
        out = std::tmpfile();
        err = std::tmpfile();
    }

    // Null streams are possible when SetUp stopped early. The container is closed before the
    // volume that holds its store is unmounted.
    void TearDown() override {
        container.reset();
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        m_volume.reset();
    }

    gate::UserDefaults defaults() const { return gate::UserDefaults::atPath(defaultsFile); }

    void registerPlace(const fs::path& path, bool includeSubfolders = true) {
        // The kind comes from the disk at this moment, so the path must exist. What happens to it
        // afterwards doesn't change the kind registered.
        const auto kind = fs::is_directory(path) ? registration::ItemKind::folder : registration::ItemKind::file;
        const auto decision = registration::RegistrationCoordinator().registerPlace(path, kind, includeSubfolders,
                                                                                    container->mainContext());
        ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(decision)) << path;
    }

    gate::AutoRecompressGate makeGate() const {
        gate::AutoRecompressGate g{
            gate::StatusListFetcher(transport, home / "status-fetched.json", defaults()),
            gate::StatusList::bundledData(),
            gate::SelfCheckRecordStore(defaults()),
            key,
            gate::runningOsVersion(),
            [this] { return gate::SelfCheck(selfCheckHome / "SelfCheck", selfCheckCompressor, capacity); },
            gate::AutoRecompressGate::headlessSelfCheckTimeLimit,
            gate::StatusListFetcher::cliTimeout,
            gate::LineWriter(),
        };
        // The gate's clock stands at 1000 s, in keeping with the 0秒 that the self-check lines are
        // expected to show.
        g.now = [] { return support::ContinuousClock::time_point(std::chrono::seconds(1000)); };
        return g;
    }

    int run() {
        app::HeadlessAutoRecompressRunner::Environment environment;
        environment.makeGate = [this] { return makeGate(); };
        environment.compressor = compressor;
        environment.output = gate::LineWriter(out, ::fileno(err));
        // Gives the same moment on each call, so file ages are measured from the time the tests
        // use in setModified.
        environment.now = [this] { return now; };
        app::HeadlessAutoRecompressRunner runner(*container, environment);
        const int status = runner.run();
        stdoutText = readAll(out);
        stderrText = readAll(err);
        // Back to the start before cutting, or the next run would write at the old offset after a
        // gap of zero bytes.
        std::rewind(out);
        std::rewind(err);
        ::ftruncate(::fileno(out), 0);
        ::ftruncate(::fileno(err), 0);
        return status;
    }

    std::optional<testsupport::MountedVolume> m_volume;
    fs::path home;
    fs::path places;
    fs::path selfCheckHome;  // where the self-check makes its work directory
    fs::path defaultsFile;
    std::unique_ptr<models::ModelContainer> container;
    gate::SelfCheckKey key{"test-os", "1.0.0", "1"};
    std::shared_ptr<gate::StatusTransport> transport = std::make_shared<ThrowingTransport>();
    std::shared_ptr<compression::FileCompressing> selfCheckCompressor = std::make_shared<compression::FileCompressor>();
    std::shared_ptr<compression::FileCompressing> compressor = std::make_shared<compression::FileCompressor>();
    gate::SelfCheck::CapacityProbe capacity = [](const fs::path&) { return std::optional<std::int64_t>(1LL << 40); };
    // Taken once, when the fixture is made. Files written later count as just modified, so a test
    // that wants them compressed has to set their time back.
    Clock::time_point now = Clock::now();
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    std::string stdoutText;
    std::string stderrText;
};

}  // namespace

TEST_F(HeadlessRun, NoRegisteredItems) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(stdoutText, disabledLine + "[Brisma] --auto-recompress: 登録項目 0 件を走査します\n" + zeroSummary());
    EXPECT_EQ(stderrText, "");
}

TEST_F(HeadlessRun, AFolderOfEveryKindOfFileThenTheNextRun) {
    const fs::path folder = places / "Documents";
    fs::create_directories(folder / "sub");
    const Clock::time_point old = now - std::chrono::hours(2);
    writeText(folder / "report.txt", 4000);
    writeText(folder / "sub" / "nested.txt", 3000);
    writeNoise(folder / "noise.bin", 100000);
    writeText(folder / "recent.txt", 1000);
    writeText(folder / "old-enough.txt", 1000);
    writeText(folder / "done.txt", 2000);
    writeText(folder / ".hidden.txt", 1000);
    {
        const support::UniqueFd huge(::open((folder / "huge.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        ASSERT_TRUE(huge);
        // The limit is 2,147,483,647 bytes. Being sparse, the file takes up next to no space on
        // the disk.
        ASSERT_EQ(::ftruncate(huge.get(), 2'147'483'648LL), 0);  // sparse, one byte past the limit
    }
    (void)compression::FileCompressor().compress(folder / "done.txt");
    // Done after the last write and after done.txt is compressed, so that nothing later moves
    // these times. The hidden file is old as well, so its age can't be what keeps it out.
    for (const char* name : {"report.txt", "sub/nested.txt", "noise.bin", "done.txt", ".hidden.txt", "huge.bin"}) {
        setModified(folder / name, old);
    }
    // One second on either side of the 1800-second grace.
    setModified(folder / "recent.txt", now - std::chrono::seconds(1799));
    setModified(folder / "old-enough.txt", now - std::chrono::seconds(1801));
    std::map<std::string, std::string> contents;
    std::map<std::string, std::int64_t> sizes;
    for (const char* name : {"report.txt", "sub/nested.txt", "old-enough.txt"}) {
        // Content and size are taken before the run, to be compared with what it leaves behind.
        contents[name] = sha256Like(folder / name);
        sizes[name] = static_cast<std::int64_t>(fs::file_size(folder / name));
    }
    registerPlace(folder);

    support::clearLogEntries();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(countLogLines("skip oversized: <private>"), 1);
    EXPECT_EQ(countLogLines("skip recently modified: <private>"), 0);  // the search already left it out
    std::int64_t saved = 0;
    for (const auto& [name, size] : sizes) {
        struct stat status {};
        ASSERT_EQ(::lstat((folder / name).c_str(), &status), 0);
        // st_blocks counts units of 512 bytes. A file of 10,000 bytes that ends up in 8 blocks
        // saves 10,000 - 4096 = 5904, and the sum must match the figure in the summary.
        saved += size - static_cast<std::int64_t>(status.st_blocks) * 512;
        EXPECT_EQ(sha256Like(folder / name), contents[name]) << name;
    }
    EXPECT_GT(saved, 0);
    EXPECT_EQ(stdoutText, disabledLine + "[Brisma] --auto-recompress: 登録項目 1 件を走査します\n" +
                              "[Brisma] --auto-recompress 完了: 走査 5 件 / 成功 3 / 失敗 0 / 既圧縮スキップ 1 / "
                              "縮まずスキップ 1 / 使用中スキップ 0 / 削減 " +
                              support::formatBytes(saved) + " / 所要 0.0 秒\n");
    EXPECT_EQ(stderrText, "");
    {
        // A context of its own reads the records from the store, so this sees what the run saved
        // there.
        models::ModelContext context(*container);
        const auto records = models::IncompressibleFile::recordsByPath(context);
        ASSERT_EQ(records.size(), 1u);
        const auto& record = records.at((folder / "noise.bin").string());
        EXPECT_EQ(record->sizeAtRecord(), 100000);
    }

    // The incompressible file is skipped without being counted; the
    // compressed ones are already done.
    EXPECT_EQ(run(), 0);
    // Four candidates: done.txt and the three files the first run compressed.
    EXPECT_EQ(stdoutText, disabledLine + "[Brisma] --auto-recompress: 登録項目 1 件を走査します\n" +
                              "[Brisma] --auto-recompress 完了: 走査 4 件 / 成功 0 / 失敗 0 / 既圧縮スキップ 4 / "
                              "縮まずスキップ 0 / 使用中スキップ 0 / 削減 0 B / 所要 0.0 秒\n");
}

TEST_F(HeadlessRun, ARegisteredFileModifiedWithinTheGraceIsLeftAlone) {
    writeText(places / "a.txt", 2000);
    writeText(places / "b.txt", 2000);
    setModified(places / "a.txt", now - std::chrono::seconds(1799));
    setModified(places / "b.txt", now - std::chrono::seconds(1800));  // exactly at the cut-off: a candidate
    registerPlace(places / "a.txt");
    registerPlace(places / "b.txt");
    support::clearLogEntries();
    EXPECT_EQ(run(), 0);
    // A file registered by itself doesn't pass through the folder search, so here the runner turns
    // it down and logs it. In a folder the search leaves such a file out without this entry.
    EXPECT_EQ(countLogLines("skip recently modified: <private>"), 1);
    EXPECT_NE(stdoutText.find("登録項目 2 件を走査します\n"), std::string::npos);
    EXPECT_NE(stdoutText.find("完了: 走査 1 件 / 成功 1 / "), std::string::npos) << stdoutText;
}

TEST_F(HeadlessRun, AVanishedItemIsSkipped) {
    writeText(places / "gone.txt", 10);
    registerPlace(places / "gone.txt");
    fs::remove(places / "gone.txt");
    support::clearLogEntries();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(countLogLines("bookmark resolve failed for <private>"), 1);
    // The item still counts among those to walk, but gives no candidate, and the status stays 0.
    EXPECT_EQ(stdoutText, disabledLine + "[Brisma] --auto-recompress: 登録項目 1 件を走査します\n" + zeroSummary());
    EXPECT_EQ(stderrText, "");
}

TEST_F(HeadlessRun, AFolderThatBecameAFileIsPassedOverAsAFailedSearch) {
    fs::create_directories(places / "Photos");
    registerPlace(places / "Photos");
    fs::remove(places / "Photos");
    // The item was registered as a folder and keeps that kind, so the run searches it as one and
    // meets a plain file.
    writeText(places / "Photos", 10);
    support::clearLogEntries();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(countLogLines("search failed for <private>: FileSystemSearchError.rootNotADirectory"), 1);
    EXPECT_EQ(stdoutText, disabledLine + "[Brisma] --auto-recompress: 登録項目 1 件を走査します\n" + zeroSummary());
    EXPECT_EQ(stderrText, "");
}

// A compressor that meets a full disk on files named "full.txt".
class FullDiskCompressor final : public compression::FileCompressing {
public:
    compression::CompressionResult compress(const fs::path& url) override {
        if (url.filename() == "full.txt") {
            // Thrown in the form a real full disk would give; the noSpace text in the log check
            // further down comes from this errno and operation.
            throw compression::FileCompressionError::fromErrno(ENOSPC, "write rsrc fork", url);
        }
        // Other files go through the real engine, so the run has a success beside the failure.
        return m_engine.compress(url);
    }
    compression::CompressionResult decompress(const fs::path& url) override { return m_engine.decompress(url); }

private:
    compression::FileCompressor m_engine;
};

TEST_F(HeadlessRun, AFailingFileEndsTheRunWithStatus1AndItsReasonIsLogged) {
    writeText(places / "full.txt", 2000);
    writeText(places / "fine.txt", 2000);
    for (const char* name : {"full.txt", "fine.txt"}) {
        setModified(places / name, now - std::chrono::hours(1));
    }
    registerPlace(places);
    compressor = std::make_shared<FullDiskCompressor>();
    support::clearLogEntries();
    // One failed file is enough for status 1, though the other was still compressed.
    EXPECT_EQ(run(), 1);
    struct stat status {};
    ASSERT_EQ(::lstat((places / "fine.txt").c_str(), &status), 0);
    // Only fine.txt adds to the figure. Its size is read after the run, as compression leaves the
    // visible length as it was.
    const std::int64_t saved = static_cast<std::int64_t>(fs::file_size(places / "fine.txt")) -
                               static_cast<std::int64_t>(status.st_blocks) * 512;
    EXPECT_EQ(stdoutText, disabledLine + "[Brisma] --auto-recompress: 登録項目 1 件を走査します\n" +
                              "[Brisma] --auto-recompress 完了: 走査 2 件 / 成功 1 / 失敗 1 / 既圧縮スキップ 0 / "
                              "縮まずスキップ 0 / 使用中スキップ 0 / 削減 " +
                              support::formatBytes(saved) + " / 所要 0.0 秒\n");
    EXPECT_EQ(stderrText, "");
    const auto entries = support::logEntries();
    // Exactly one entry at error level, with the full reason. The path itself appears as
    // <private>.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const support::LogEntry& entry) {
                                return entry.level == support::LogLevel::error &&
                                       entry.message == "batch compress failed for <private>: noSpace: write rsrc "
                                                        "fork: No space left on device (errno 28)";
                            }),
              1);
}

// Registers the data directory's files in both ways that could reach them, directly and through a
// folder above, and expects only letter.txt as a candidate.
TEST_F(HeadlessRun, TheDataDirectoryIsNeverCompressed) {
    const fs::path dataHome = places / "app-data";
    const fs::path dataDirectory = dataHome / "Tolvane";
    fs::create_directories(dataDirectory / "sub");
    writeText(dataDirectory / "store.sqlite", 3000);
    writeText(dataDirectory / "sub" / "notes.txt", 3000);
    writeText(places / "letter.txt", 3000);
    for (const fs::path& file :
         {dataDirectory / "store.sqlite", dataDirectory / "sub" / "notes.txt", places / "letter.txt"}) {
        setModified(file, now - std::chrono::hours(1));
    }
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied into a string, since setenv may make the pointer from getenv invalid.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // A registered file inside it, and a registered folder holding it.
    registerPlace(dataDirectory / "store.sqlite");
    // The variable has to stay set through the registrations and the run. It is put back before
    // the checks, so that a fatal failure there can't leave it changed for later tests.
    registerPlace(places);
    const int status = run();
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(status, 0);
    EXPECT_NE(stdoutText.find("完了: 走査 1 件 / 成功 1 / 失敗 0 / "), std::string::npos) << stdoutText;
    for (const fs::path& file : {dataDirectory / "store.sqlite", dataDirectory / "sub" / "notes.txt"}) {
        struct stat fileStatus {};
        ASSERT_EQ(::lstat(file.c_str(), &fileStatus), 0);
        // The blocks on disk cover the whole length, so the file is still stored in full; a
        // compressed one would take less.
        EXPECT_GE(static_cast<std::int64_t>(fileStatus.st_blocks) * 512, static_cast<std::int64_t>(fs::file_size(file)))
            << file;
    }
}

TEST_F(HeadlessRun, TwoNamesThatAreNotUtf8AreNotTakenForEachOther) {
    // Both are stored as "c\uFFFD.bin"; the record of one must not keep the
    // other from being compressed once it has become compressible.
    const fs::path first = places / "c\xff.bin";
    // Neither 0xff nor 0xfe can occur in UTF-8, so both names turn into the same text when stored
    // and only the raw bytes tell them apart.
    const fs::path second = places / "c\xfe.bin";
    writeNoise(first, 50000);
    writeNoise(second, 60000);
    setModified(first, now - std::chrono::hours(1));
    setModified(second, now - std::chrono::hours(1));
    registerPlace(places);
    EXPECT_EQ(run(), 0);
    // Both are tried and neither shrinks, so the run makes two records under one stored name.
    EXPECT_NE(stdoutText.find("完了: 走査 2 件 / 成功 0 / 失敗 0 / 既圧縮スキップ 0 / 縮まずスキップ 2 / "),
              std::string::npos)
        << stdoutText;

    writeText(second, 3000);
    setModified(second, now - std::chrono::hours(1));
    EXPECT_EQ(run(), 0);
    // The rewritten file is compressed. The other is tried again and counted as not shrinking,
    // where a record with a readable name would have kept it out of the candidates.
    EXPECT_NE(stdoutText.find("完了: 走査 2 件 / 成功 1 / 失敗 0 / 既圧縮スキップ 0 / 縮まずスキップ 1 / "),
              std::string::npos)
        << stdoutText;
}

TEST_F(HeadlessRun, AMatchingStopEndsTheRunWithStatus2BeforeTheStoreIsRead) {
    // Puts a stop list where the fetcher keeps its copy. The stop names no condition, so it
    // matches, and it counts even with the status check turned off.
    std::ofstream(home / "status-fetched.json")
        << R"({"schema":1,"serial":2,"stops":[{"id":"s1","message":{"ja":"保守のため停止中","en":"保守のため停止中"},)"
           R"("url":"https://brisma.example/notice"}]})";
    writeText(places / "a.txt", 2000);
    registerPlace(places / "a.txt");
    EXPECT_EQ(run(), 2);
    // The line that announces the number of items is missing, which shows that the run ended at
    // the gate.
    EXPECT_EQ(stdoutText, disabledLine);
    EXPECT_EQ(stderrText,
              "[Brisma] 停止情報に該当したため、何も圧縮しませんでした。保守のため停止中 "
              "https://brisma.example/notice\n");
}

TEST_F(HeadlessRun, AFailingSelfCheckEndsTheRunWithStatus3) {
    key.appBuild = "2";  // no pass on record for this build
    // Claims success but leaves the file as it was, so the self-check fails at its look for the
    // compressed flag, the step named in the expected error.
    selfCheckCompressor = std::make_shared<DoNothingCompressor>();
    EXPECT_EQ(run(), 3);
    // The self-check reports its start and result on standard output; the reason for stopping goes
    // to standard error.
    EXPECT_EQ(stdoutText, disabledLine + "[Brisma] 圧縮の動作確認を始めます（最大 30 秒）\n" +
                              "[Brisma] 動作確認の結果: 合格せず（0秒）\n");
    EXPECT_EQ(stderrText,
              "[Brisma] この Mac で圧縮の動作確認に失敗したため、何も圧縮しませんでした。アプリを開いて、"
              "もう一度確認してください。(sample=inline8KiB step=compressedFlag UF_COMPRESSED not set: flags=8000)\n");
}

TEST_F(HeadlessRun, AnIncompleteSelfCheckEndsTheRunWithStatus4AndAFailedFetchIsReported) {
    // With the check turned on, the line about the disabled check is gone and the failed fetch is
    // reported instead. The run then goes on with the list at hand.
    defaults().setValue("statusCheckEnabled", true);  // the transport fails
    key.appBuild = "2";
    // No free space leaves the self-check incomplete, which is kept apart from a failed one:
    // status 4 and a retry at the next run, not 3.
    capacity = [](const fs::path&) { return std::optional<std::int64_t>(0); };
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(stdoutText,
              "[Brisma] 圧縮の動作確認を始めます（最大 30 秒）\n"
              "[Brisma] 動作確認の結果: 合格せず（0秒）\n");
    EXPECT_EQ(stderrText,
              "[Brisma] 停止情報を取得できなかったため、手元の版で判定します\n"
              "[Brisma] 圧縮の動作確認を完了できなかったため（時間切れ、または空き容量不足）、"
              "何も圧縮しませんでした。次回の実行で再試行します。\n");
}

TEST_F(HeadlessRun, UnreadableRegisteredItemsEndTheRunWithStatus1) {
    // Takes the table away under the open container, so the gate passes and the reading of the
    // items fails.
    container->database().execute("DROP TABLE RegisteredItem");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(stdoutText, disabledLine);
    // rfind with position 0 tests for a prefix. The database's own wording after it is left open,
    // but the next check holds the message to one line.
    EXPECT_EQ(stderrText.rfind("ERROR: 登録項目の読み込みに失敗しました: ", 0), 0u) << stderrText;
    EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1);
}

// The run on a volume served by a brisma-volume of an older build (a stand-in
// answering as those did), the self-check's work directory on it too: with a
// pass on record and without, the run stops at that volume with one line
// that names it and the remedy, status 3, nothing counted as skipped and
// nothing changed.
class HeadlessRunOnOlderVolume : public HeadlessRun, public testing::WithParamInterface<bool> {
protected:
    // Takes the place of the base SetUp and makes the same fields ready; the base TearDown still
    // does the clean-up.
    void SetUp() override {
        TOLVANE_REQUIRE_FUSE();
        m_volume.emplace(testsupport::MountedVolume::olderProgram());
        // The stand-in shows its backing folder read-only: what it serves is
        // made there.
        fs::create_directories(m_volume->backing() / "places" / "sub");
        fs::create_directories(m_volume->backing() / "data");
        for (int i = 0; i < 10; ++i) {
            // f0 to f4 lie at the top and f5 to f9 in "sub".
            const fs::path file = m_volume->backing() / "places" / (i < 5 ? "" : "sub") / ("f" + std::to_string(i) + ".txt");
            writeText(file, 2000);
            setModified(file, now - std::chrono::hours(1));
        }
        places = m_volume->path() / "places";
        selfCheckHome = m_volume->path() / "data";
        // Settings and store need a place that can be written to, so they live in the scratch
        // directory and not on this volume.
        home = m_scratch.path();
        defaultsFile = home / "defaults.ini";
        container = models::makeModelContainer(home / "store.sqlite");
        defaults().setValue("statusCheckEnabled", false);
        // The parameter decides where the volume is noticed: with a pass the gate opens and the
        // compression meets it, without one the self-check does.
        if (GetParam()) {
            gate::SelfCheckRecordStore(defaults()).record({gate::SelfCheckOutcome::Passed{}}, key);
        }
        out = std::tmpfile();
        err = std::tmpfile();
    }

    // Destroyed after TearDown has closed the store inside it.
    testsupport::ScratchDirectory m_scratch;
};

TEST_P(HeadlessRunOnOlderVolume, StopsWithTheVolumeNamedAndStatus3) {
    const bool passedBefore = GetParam();
    registerPlace(places);
    // Read from the backing folder, as the later check is, so the comparison is of what is stored
    // there.
    const std::string content = sha256Like(m_volume->backing() / "places" / "f0.txt");
    support::clearLogEntries();
    EXPECT_EQ(run(), 3);
    const std::string line = "[Brisma] " + m_volume->path().native() +
                             " のボリュームは別のビルドの brisma-volume が動かしているため、何も変更しませんでした。"
                             "Brisma のウインドウを閉じてから、systemctl --user restart brisma-volume "
                             "でボリュームを再起動してください。\n";
    EXPECT_EQ(stderrText, line);
    if (passedBefore) {
        // The run got as far as the items but prints no summary, since it stops at the volume.
        EXPECT_EQ(stdoutText, disabledLine + "[Brisma] --auto-recompress: 登録項目 1 件を走査します\n");
        const auto entries = support::logEntries();
        // One entry for ten files: the batch ends at the first refusal and doesn't go on to fail
        // each file in turn.
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const support::LogEntry& entry) {
                                    return entry.message.starts_with("batch compress");
                                }),
                  1);
    } else {
        EXPECT_EQ(stdoutText, disabledLine + "[Brisma] 圧縮の動作確認を始めます（最大 30 秒）\n" +
                                  "[Brisma] 動作確認の結果: 合格せず（0秒）\n");
        // A self-check stopped by the volume must not leave a pass behind, or the next run would
        // skip it.
        EXPECT_FALSE(gate::SelfCheckRecordStore(defaults()).hasPassed(key));
    }
    EXPECT_EQ(sha256Like(m_volume->backing() / "places" / "f0.txt"), content);
    // Holds in both cases: no work directory is left in the folder behind the volume.
    EXPECT_FALSE(fs::exists(m_volume->backing() / "data" / "SelfCheck"));
}

INSTANTIATE_TEST_SUITE_P(PassOnRecord, HeadlessRunOnOlderVolume, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             // Gives the two runs readable names in the test list in place of 0
                             // and 1.
                             return param.param ? "WithAPassOnRecord" : "WithFreshSettings";
                         });

TEST(HeadlessLaunch, WithoutAStoreOneLineAndStatus1) {
    testing::internal::CaptureStderr();
    // A null container stands for a store that could not be opened. The launch reports it on
    // standard error and returns before a runner has anything to work on.
    EXPECT_EQ(app::runHeadless(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: ModelContainer is not initialized. headless mode aborted.\n");
}
