// A window run with the real engine on a decmpfs volume, there and back.

#include "compression/FileCompressing.h"
#include "operations/RunFixture.h"
#include "support/FileContent.h"
#include "support/LoggedMessages.h"
#include "support/MountedVolume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

namespace tolvane::operations {
namespace {

namespace fs = std::filesystem;
using Kind = ActiveOperation::Kind;
using Status = compression::FileCompressionStatus::Kind;
using testing::fileRow;

class WindowRunOnVolume : public testing::RunFixture {};

// sha256sum's digest of each file, as the user would check it.
std::string sha256sum(const fs::path& path) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QString::fromStdString(path.string())});
    process.waitForFinished(60000);
    return process.readAllStandardOutput().left(64).toStdString();
}

TEST_F(WindowRunOnVolume, CompressesAndRestoresEveryByte) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    OperationController runs(realEngineEnvironment());

    std::mt19937 random(7);
    const fs::path text = volume.path() / "notes.txt";
    const fs::path noise = volume.path() / "noise.bin";
    const fs::path held = volume.path() / "held.txt";
    const fs::path sparse = volume.path() / "sparse.img";
    {
        std::string words;
        while (words.size() < 300'000) {
            words += "the quiet volume holds compressed files of text and more text\n";
        }
        std::ofstream(text) << words;
        std::ofstream(held) << words.substr(0, 50'000);
        std::string bytes(200'000, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        std::ofstream(noise) << bytes;
        std::ofstream(sparse).close();
        fs::resize_file(sparse, 2'147'483'648ull);
    }
    std::map<fs::path, std::string> before;
    for (const auto& path : {text, noise, held}) {
        before[path] = sha256sum(path);
        ASSERT_EQ(before[path].size(), 64u);
    }
    const std::vector<scanning::DisplayRow> rows{fileRow(text, fs::file_size(text)), fileRow(noise, 200'000),
                                                 fileRow(held, 50'000), fileRow(sparse, 2'147'483'648ull)};

    const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    runs.startOperation(Kind::compress, rows);
    auto progress = runs.operationProgress();
    ASSERT_TRUE(testing::processUntil([&] { return runs.activeRunCount() == 0; }));
    ::close(lock);

    EXPECT_EQ(progress->total(), 3);
    EXPECT_EQ(progress->sizeSkippedCount(), 1) << "the 2 GiB file stays out of the batch";
    EXPECT_EQ(progress->inUseSkippedCount(), 1);
    EXPECT_TRUE(progress->failures().empty());
    EXPECT_GT(progress->bytesSavedSoFar(), 0);
    EXPECT_TRUE(cache.entry(rows[0].id()).isLoaded(Status::compressed));
    EXPECT_TRUE(cache.entry(rows[1].id()).isLoaded(Status::incompressible));
    EXPECT_TRUE(cache.entry(rows[2].id()).isLoaded(Status::uncompressed));
    EXPECT_EQ(storedLogs().size(), 2u) << "the success and the file in use";

    runs.setOperationProgress(nullptr);
    runs.startOperation(Kind::decompress, {rows[0], rows[1], rows[2]});
    ASSERT_TRUE(testing::processUntil([&] { return runs.activeRunCount() == 0; }));
    EXPECT_TRUE(cache.entry(rows[0].id()).isLoaded(Status::uncompressed));
    for (const auto& [path, digest] : before) {
        EXPECT_EQ(sha256sum(path), digest) << path;
    }
    EXPECT_EQ(inhibitor->held(), 0);
}

TEST_F(WindowRunOnVolume, EachFileShowsOneSizeInTheTableTheHistoryAndDu) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    OperationController runs(realEngineEnvironment());

    // The inline form, a fork, a file whose inline form would cost its one
    // block, and one that does not shrink.
    std::vector<scanning::DisplayRow> rows;
    std::mt19937 random(11);
    for (const std::size_t size : {4096u, 5000u, 7000u, 16'000u, 120'000u}) {
        const fs::path path = volume.path() / ("text" + std::to_string(size) + ".txt");
        std::string words;
        while (words.size() < size) {
            words += std::to_string(random() % 1000) + " files in the volume\n";
        }
        words.resize(size);
        std::ofstream(path) << words;
        rows.push_back(fileRow(path, size));
    }
    const fs::path noise = volume.path() / "noise.bin";
    {
        std::string bytes(60'000, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        std::ofstream(noise) << bytes;
    }
    rows.push_back(fileRow(noise, 60'000));

    runs.startOperation(Kind::compress, rows);
    const auto progress = runs.operationProgress();
    ASSERT_TRUE(testing::processUntil([&] { return runs.activeRunCount() == 0; }));
    ASSERT_TRUE(progress->failures().empty());

    std::map<std::string, std::shared_ptr<models::CompressionLog>> history;
    for (const auto& log : storedLogs()) {
        history[log->targetPath()] = log;
    }
    // The bottom bar's current reduction counts logical minus allocated size
    // of each compressed file the table shows; the sheet and the history
    // count bytes before (logical) minus bytes after (allocated).
    std::int64_t currentReduction = 0;
    int compressed = 0;
    for (const scanning::DisplayRow& row : rows) {
        const std::string url(row.url());
        const auto* info = cache.entry(row.id()).loadedInfo();
        ASSERT_NE(info, nullptr) << url;
        struct stat st {};
        ASSERT_EQ(::lstat(url.c_str(), &st), 0);
        EXPECT_EQ(info->physicalSize, static_cast<std::uint64_t>(st.st_blocks) * 512) << url;
        if (info->status.kind != Status::compressed) {
            EXPECT_EQ(info->status.kind, Status::incompressible) << url;
            EXPECT_FALSE(history.contains(url)) << url;
            continue;
        }
        ++compressed;
        ASSERT_TRUE(history.contains(url)) << url;
        const auto& log = history[url];
        EXPECT_EQ(log->sizeBefore(), static_cast<std::int64_t>(info->logicalSize)) << url;
        EXPECT_EQ(log->sizeAfter(), static_cast<std::int64_t>(info->physicalSize)) << url;
        currentReduction += std::max<std::int64_t>(
            0, static_cast<std::int64_t>(info->logicalSize) - static_cast<std::int64_t>(info->physicalSize));
    }
    EXPECT_GE(compressed, 3);
    EXPECT_EQ(progress->bytesSavedSoFar(), currentReduction);
}

// A run over files on a volume served by a brisma-volume of an older build
// (a stand-in answering as those did) ends at the files it first meets
// there: each fails with the line that names the volume and its restart, in
// the sheet and in the history, the log says so once for the run, no file
// changes, and no further file starts, neither in the slice the run began
// with nor in the next one (the controller makes its items 1024 at a time).
TEST_F(WindowRunOnVolume, OnAVolumeOfAnOlderBuildTheFirstFilesFailWithTheRestartAndNoOtherStarts) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume(testsupport::MountedVolume::olderProgram());
    OperationController runs(realEngineEnvironment());

    // The stand-in shows its backing folder read-only: what it serves is made there.
    const std::string words = [] {
        std::string text;
        while (text.size() < 8000) {
            text += "an older volume serves these words\n";
        }
        return text;
    }();
    constexpr int fileCount = 1030;
    std::vector<scanning::DisplayRow> rows;
    for (int i = 0; i < fileCount; ++i) {
        const std::string name = std::to_string(i) + ".txt";
        std::ofstream(volume.backing() / name) << words;
        rows.push_back(fileRow(volume.path() / name, words.size()));
    }

    support::clearLogEntries();
    runs.startOperation(Kind::compress, rows);
    const auto progress = runs.operationProgress();
    ASSERT_TRUE(testing::processUntil([&] { return runs.activeRunCount() == 0; }));

    const std::string line = compression::volumeOfAnotherBuildText(volume.path());
    ASSERT_TRUE(line.starts_with(volume.path().native() + " ")) << line;
    ASSERT_NE(line.find("systemctl --user restart brisma-volume"), std::string::npos) << line;
    EXPECT_TRUE(progress->isFinished());
    const auto& failures = progress->failures();
    ASSERT_FALSE(failures.empty());
    // Each worker takes one file and none takes another once one has met
    // the volume: the files that failed are among the first the run started.
    EXPECT_LE(static_cast<std::int64_t>(failures.size()), progress->concurrency());
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.reason, line) << failure.fileName;
        EXPECT_LT(std::stoi(failure.fileName), progress->concurrency()) << failure.fileName;
    }
    const auto history = storedLogs();
    EXPECT_EQ(history.size(), failures.size());
    for (const auto& entry : history) {
        EXPECT_FALSE(entry->success());
        EXPECT_EQ(entry->errorMessage(), line) << entry->targetPath();
    }
    std::vector<std::string> told = testsupport::loggedMessages(support::LogCategory::compression);
    std::erase_if(told, [](const std::string& message) { return !message.starts_with("batch compress"); });
    ASSERT_EQ(told.size(), 1u) << "once for the run, whatever number of files met the volume";
    EXPECT_NE(told.front().find("another build"), std::string::npos) << told.front();
    for (int i = 0; i < fileCount; ++i) {
        ASSERT_TRUE(testsupport::fileContent(volume.backing() / (std::to_string(i) + ".txt")) == words) << i;
    }
}

}  // namespace
}  // namespace tolvane::operations
