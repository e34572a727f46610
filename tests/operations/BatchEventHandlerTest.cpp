/*
 * Checks how the outcome of each file in a batch ends up as figures, history rows and failure
 * texts on an OperationProgress. describeFinished turns one finished event into a change, and
 * applyFinished adds that change to the progress object. PendingChanges collects many changes and
 * applies them in one step, while BatchEventHandler carries events from worker threads to the
 * thread of the progress object. Tables of cases pin down the figures, the reason texts and the
 * algorithm names.
 */
#include "operations/BatchEventHandler.h"
#include "operations/HistoryTexts.h"
#include "operations/PendingChanges.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace tolvane::operations {
namespace {

using compression::BatchFailure;
using compression::BatchFinished;
using compression::BatchItem;
using compression::CompressionResult;
using compression::FileCompressionError;
using compression::OtherFailure;
using compression::SkipKind;
using ErrorKind = FileCompressionError::Kind;
using codec::CompressionType;
using Clock = OperationProgress::Clock;
using Kind = ActiveOperation::Kind;

// A fixed time, so that executedAt in a history row can be compared exactly.
const Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));
// Shared by several tests. Its 5000 bytes are what skips and failures count as processed.
const BatchItem item{"row-1", "/data/a b.txt", "a b.txt", 5000};

// All counters and list sizes that an outcome may change, compared as a whole, so a change in a
// figure that should have stayed still fails too. Values are filled in by position: adding or
// moving a field means changing figuresOf and every case in the table.
struct Figures {
    std::int64_t current, saved, processed, skipped, inUse, skippedBytes;
    std::size_t failures, history, incompressibleIDs, pendingIncompressible, cleared;
    bool operator==(const Figures&) const = default;
};

Figures figuresOf(const OperationProgress& p) {
    return {p.current(),
            p.bytesSavedSoFar(),
            p.bytesProcessedSoFar(),
            p.skippedCount(),
            p.inUseSkippedCount(),
            p.skippedBytes(),
            p.failures().size(),
            p.pendingLogBuffer().storage().size(),
            p.incompressibleRowIDs().size(),
            p.pendingIncompressibleEntries().size(),
            p.clearedIncompressiblePaths().size()};
}

// GoogleTest finds this operator through the argument's namespace and prints named figures on a
// mismatch instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Figures& f) {
    return out << "current " << f.current << " saved " << f.saved << " processed " << f.processed << " skipped "
               << f.skipped << " inUse " << f.inUse << " skippedBytes " << f.skippedBytes << " failures " << f.failures
               << " history " << f.history << " ids " << f.incompressibleIDs << " pending " << f.pendingIncompressible
               << " cleared " << f.cleared;
}

TEST(BatchEventHandler, EveryOutcomeChangesItsFigures) {
    const FileCompressionError notFound(ErrorKind::fileNotFound, item.url);
    const FileCompressionError changed(ErrorKind::fileChangedDuringOperation, item.url);
    const FileCompressionError linked(ErrorKind::hardLinked, item.url, 2);
    const FileCompressionError noSpace(ErrorKind::noSpace, item.url);
    struct Case {
        const char* name;
        compression::BatchFileOutcome outcome;
        // Goes along with a skip and can change its meaning. In the cases below, alreadyDone with
        // a hard link error stays a skip, but with a missing or changed file it becomes a failure
        // with a history row.
        std::optional<FileCompressionError> skipError;
        Figures figures;
        std::optional<std::string> historyError;  // checked when a history row is written
        bool success = false;
    };
    // A success from 5000 to 1000 bytes saves 4000, writes one history row and clears one recorded
    // path. A file that grew to 6000 saves 0 and not -1000, yet remains a success. Skips and
    // failures also count their 5000 bytes as processed, so progress moves on whatever happens.
    // The in use case raises both skip counters and, unlike the other plain skips, leaves a
    // history row.
    const Case cases[] = {
        {"success",
         CompressionResult{item.url, 5000, 1000, CompressionType::lzfseRsrc},
         std::nullopt,
         {1, 4000, 5000, 0, 0, 0, 0, 1, 0, 0, 1},
         std::nullopt,
         true},
        {"success that grew",
         CompressionResult{item.url, 5000, 6000, std::nullopt},
         std::nullopt,
         {1, 0, 5000, 0, 0, 0, 0, 1, 0, 0, 1},
         std::nullopt,
         true},
        {"already done", SkipKind::alreadyDone, linked, {1, 0, 5000, 1, 0, 5000, 0, 0, 0, 0, 0}, {}},
        {"incompressible", SkipKind::incompressible, std::nullopt, {1, 0, 5000, 1, 0, 5000, 0, 0, 1, 1, 0}, {}},
        {"in use", SkipKind::inUse, std::nullopt, {1, 0, 5000, 1, 1, 5000, 0, 1, 0, 0, 0}, inUseHistoryText},
        {"engine failure",
         BatchFailure{noSpace},
         std::nullopt,
         {1, 0, 5000, 0, 0, 0, 1, 1, 0, 0, 0},
         batchFailureReasonText(noSpace)},
        {"other failure",
         BatchFailure{OtherFailure{"LZFSE: bad block"}},
         std::nullopt,
         {1, 0, 5000, 0, 0, 0, 1, 1, 0, 0, 0},
         "LZFSE: bad block"},
        {"vanished file", SkipKind::alreadyDone, notFound, {1, 0, 5000, 0, 0, 0, 1, 1, 0, 0, 0}, "見つかりません"},
        {"changed file",
         SkipKind::alreadyDone,
         changed,
         {1, 0, 5000, 0, 0, 0, 1, 1, 0, 0, 0},
         batchFailureReasonText(changed)},
    };
    // The file is already recorded as incompressible, so a success has a record to clear. The
    // skips and failures must leave that record in place, which is why their last figure is 0.
    const std::unordered_set<std::string> recorded{"/data/a b.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationProgress progress(ActiveOperation::Kind::compress, 1, 5000, 1, 10);
        applyStarted(progress, item.displayName);
        EXPECT_EQ(progress.currentFileName(), "a b.txt");
        applyFinished(progress, describeFinished(ActiveOperation::Kind::compress,
                                                 BatchFinished{item, c.outcome, 42, c.skipError}, recorded, now));
        EXPECT_EQ(figuresOf(progress), c.figures);
        // Some skips write no history row. Whether a row was due has been settled by the figures
        // above; this block looks only at its content.
        if (!progress.pendingLogBuffer().storage().empty()) {
            const OperationProgress::PendingLog& log = progress.pendingLogBuffer().storage().front();
            EXPECT_EQ(log.operation, "compress");
            EXPECT_EQ(log.targetPath, "/data/a b.txt");
            EXPECT_EQ(log.success, c.success);
            EXPECT_EQ(log.errorMessage, c.historyError);
            EXPECT_EQ(log.executedAt, now);
            if (c.success) {
                const auto& result = std::get<CompressionResult>(c.outcome);
                EXPECT_EQ(log.sizeBefore, result.bytesBefore);
                EXPECT_EQ(log.sizeAfter, result.bytesAfter);
                EXPECT_EQ(log.durationMs, 42);
            } else {
                // The file kept its content, so both sizes are its own size and the row claims no
                // saving.
                EXPECT_EQ(log.sizeBefore, 5000);
                EXPECT_EQ(log.sizeAfter, 5000);
                EXPECT_EQ(log.algorithm, "-");
                // An in use skip is recorded with 0 ms although the event carries 42; the failures
                // keep the 42.
                EXPECT_EQ(log.durationMs, c.historyError == inUseHistoryText ? 0 : 42);
            }
        }
        if (!progress.failures().empty()) {
            EXPECT_EQ(progress.failures()[0].fileName, "a b.txt");
            // The failure list and the history row must give the same reason, so one expected text
            // serves both.
            EXPECT_EQ(progress.failures()[0].reason, c.historyError);
        }
        if (!progress.pendingIncompressibleEntries().empty()) {
            EXPECT_EQ(progress.pendingIncompressibleEntries()[0],
                      (OperationProgress::PendingIncompressible{"/data/a b.txt", 5000}));
            EXPECT_EQ(*progress.incompressibleRowIDs().begin(), "row-1");
        }
    }
}

TEST(BatchEventHandler, AFailureWithoutASizeCountsZero) {
    OperationProgress progress(ActiveOperation::Kind::decompress, 1, 0, 1, 10);
    BatchItem sizeless = item;
    // Without a known size the failure is still logged, with 0 for both sizes and nothing added to
    // the processed bytes.
    sizeless.logicalSize.reset();
    applyFinished(progress, describeFinished(ActiveOperation::Kind::decompress,
                                             BatchFinished{sizeless, BatchFailure{OtherFailure{"x"}}, 7, {}}, {}, now));
    EXPECT_EQ(progress.bytesProcessedSoFar(), 0);
    const auto& log = progress.pendingLogBuffer().storage().at(0);
    EXPECT_EQ(log.operation, "decompress");
    EXPECT_EQ(log.sizeBefore, 0);
    EXPECT_EQ(log.sizeAfter, 0);
}

TEST(BatchEventHandler, ADecompressionOfARecordedFileClearsItsRecord) {
    OperationProgress progress(ActiveOperation::Kind::decompress, 1, 0, 1, 10);
    applyFinished(progress, describeFinished(ActiveOperation::Kind::decompress,
                                             BatchFinished{item, CompressionResult{item.url, 100, 5000, {}}, 1, {}},
                                             {"/data/a b.txt"}, now));
    // The path is in the recorded set passed to describeFinished. A successful decompression
    // clears it just as a successful compression does, even though the file grew from 100 to 5000
    // bytes.
    EXPECT_EQ(progress.clearedIncompressiblePaths(), std::set<std::string>{"/data/a b.txt"});
}

// Pins the exact wording of the reasons, so a reworded text has to be changed here as well. For
// content shared with clones the count includes the file itself: 3 is worded as 2 other files,
// while 0 and 1 give a sentence without a number.
TEST(BatchEventHandler, ReasonTexts) {
    struct Case {
        ErrorKind kind;
        std::int64_t count;
        const char* text;
    };
    const Case cases[] = {
        {ErrorKind::fileNotFound, 0, "見つかりません"},
        {ErrorKind::notARegularFile, 0, "通常ファイルでない"},
        {ErrorKind::symbolicLink, 0, "シンボリックリンク（実体ではないため対象外）"},
        {ErrorKind::hardLinked, 2, "ハードリンク（他の場所と共有されているため対象外）"},
        {ErrorKind::alreadyCompressed, 0, "すでに圧縮済み"},
        {ErrorKind::notCompressed, 0, "圧縮されていません"},
        {ErrorKind::compressionDidNotReduceSize, 0, "縮みません"},
        {ErrorKind::fileInUse, 0, "他のアプリが使用中のため変更しませんでした。閉じてから再試行してください"},
        {ErrorKind::roundtripVerificationFailed, 0,
         "圧縮・解除後の検証で内容が一致しなかったため、安全のため元のまま残しました。再試行してください"},
        {ErrorKind::fileTooLargeForFormat, 0, "2 GB 超（macOS の透過圧縮はファイルあたり 2 GB まで）"},
        {ErrorKind::hasResourceFork, 0,
         "リソースフォーク（カスタムアイコン等の付加データ）があるため、壊さないよう圧縮しません"},
        {ErrorKind::fileChangedDuringOperation, 0,
         "処理中に他のアプリがこのファイルを変更したため中止しました。あとで再試行してください"},
        {ErrorKind::temporaryFileConflict, 0,
         "作業用ファイル（.slimtmp）が既に存在するため中止しました。心当たりがなければ削除して再試行してください"},
        {ErrorKind::sharesContentWithClone, 0,
         "ほかのファイルと中身を共有しているため、圧縮しても空き容量が増えません"},
        {ErrorKind::sharesContentWithClone, 1,
         "ほかのファイルと中身を共有しているため、圧縮しても空き容量が増えません"},
        {ErrorKind::sharesContentWithClone, 3,
         "ほかの 2 個のファイルと中身を共有しているため、圧縮しても空き容量が増えません"},
        {ErrorKind::noSpace, 0,
         "空き容量が足りないため、元のまま残しました。不要なファイルを削除して空きを作ってから、もう一度実行してください"},
        {ErrorKind::permissionDenied, 0,
         "このファイルを変更する権限がないため、元のまま残しました。所有者や権限を確認するか、システム設定でフルディスクアクセスを許可してください"},
        {ErrorKind::readOnlyVolume, 0, "読み取り専用のディスクにあるため、圧縮できません"},
        {ErrorKind::unsupportedVolume, 0, "このディスクは透過圧縮に対応していないため、圧縮できません"},
        {ErrorKind::ioError, 0, "read: errno=5"},
    };
    for (const Case& c : cases) {
        // Each error carries the same detail text, but only ioError is expected to show it; the
        // other kinds have a sentence of their own.
        const FileCompressionError error(c.kind, "/x", c.count, "read: errno=5");
        EXPECT_EQ(batchFailureReasonText(error), c.text) << compression::caseName(c.kind);
    }
}

// The Attr and Rsrc variants of an algorithm share one name, since the history tells algorithms
// apart and not where the data sits. A missing type gives "-", the same mark that failed files
// get.
TEST(BatchEventHandler, AlgorithmNames) {
    struct Case {
        std::optional<CompressionType> type;
        const char* name;
    };
    const Case cases[] = {
        {CompressionType::zlibAttr, "ZLIB"},
        {CompressionType::zlibRsrc, "ZLIB"},
        {CompressionType::datalessSparse, "Sparse"},
        {CompressionType::lzvnAttr, "LZVN"},
        {CompressionType::lzvnRsrc, "LZVN"},
        {CompressionType::lzfseAttr, "LZFSE"},
        {CompressionType::lzfseRsrc, "LZFSE"},
        {CompressionType::lzbitmapAttr, "LZBitmap"},
        {CompressionType::lzbitmapRsrc, "LZBitmap"},
        {std::nullopt, "-"},
        {CompressionType::uncompressedAttr, "Uncompressed"},
        {CompressionType::uncompressedRsrc, "Uncompressed"},
        {CompressionType::uncompressedAttrV2, "Uncompressed"},
        {CompressionType::uncompressedRsrcV2, "Uncompressed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(algorithmName(c.type), c.name);
    }
}

// Changes that pile up before the GUI thread takes them are folded: sums
// add up, and of the history only the newest `capacity` entries wait.
TEST(BatchEventHandler, ABurstOfChangesFoldsIntoOneBoundedStep) {
    OperationProgress progress(ActiveOperation::Kind::compress, 7, 0, 1, 3);
    // One older entry waits in the buffer before the burst. It has to count towards the total and
    // still give way to newer ones.
    progress.appendPendingLog({});
    PendingChanges pending(3);
    for (int i = 1; i <= 6; ++i) {
        BatchItem one{"row-" + std::to_string(i), "/f/" + std::to_string(i), "f" + std::to_string(i), 10};
        pending.addStarted(one.displayName);
        // Each of the six files shrinks from 10 to 4 bytes, so the folded sum must be 6 times 6,
        // which is 36.
        pending.addFinished(describeFinished(
            Kind::compress, BatchFinished{one, CompressionResult{one.url, 10, 4, CompressionType::lzfseAttr}, 1, {}},
            {}, now));
    }
    // The seventh file is added without a started event, so the file name shown stays f6. It is a
    // plain skip: current rises to 7, but no history row is added.
    pending.addFinished(
        describeFinished(Kind::compress, BatchFinished{item, SkipKind::incompressible, 1, {}}, {}, now));
    int notifications = 0;
    // Connected after the setup, so it counts only the signals sent by applyTo. Sender and
    // receiver share this thread, which means the lambda runs at once and the count is complete
    // when applyTo returns.
    QObject::connect(&progress, &OperationProgress::fieldChanged, &progress, [&] { ++notifications; });
    pending.applyTo(progress);
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(progress.current(), 7);
    EXPECT_EQ(progress.bytesSavedSoFar(), 36);
    EXPECT_EQ(progress.skippedCount(), 1);
    EXPECT_EQ(progress.currentFileName(), "f6");
    // Counts entries that were dropped as well: 1 from the setup and 6 from the burst, although
    // only the newest 3 are still held.
    EXPECT_EQ(progress.pendingLogBuffer().totalAppended(), 7);
    std::vector<std::string> newest;
    for (const auto& log : progress.pendingLogBuffer().newest()) {
        newest.push_back(log.targetPath);
    }
    EXPECT_EQ(newest, (std::vector<std::string>{"/f/4", "/f/5", "/f/6"}));
    EXPECT_EQ(progress.incompressibleRowIDs(), std::set<std::string>{"row-1"});
    // Applied one by one, the seven files would change the file count and the processed bytes
    // alone 14 times, so a limit of 10 tells folding apart from replaying.
    EXPECT_LE(notifications, 10) << "one notification per field, not per file";
}

// Events sent from worker threads reach the progress object on its own
// thread, in each worker's order, without the workers waiting.
TEST(BatchEventHandler, PostsFromWorkersToTheGuiThread) {
    auto progress = OperationProgress::create(ActiveOperation::Kind::compress, 400, 0, 4, 1000);
    const BatchEventHandler handler(ActiveOperation::Kind::compress, progress,
                                    std::make_shared<const std::unordered_set<std::string>>());
    {
        // A jthread joins in its destructor, so leaving this block waits for all four workers.
        // Every event has been posted by the time the checks below run.
        std::vector<std::jthread> workers;
        for (int w = 0; w < 4; ++w) {
            // All workers call the same handler at once. The reference stays valid because the
            // handler outlives the block, while w is copied because the loop goes on changing it.
            workers.emplace_back([&handler, w] {
                for (int i = 0; i < 100; ++i) {
                    BatchItem one{std::to_string(w) + "-" + std::to_string(i), "/f", "f", 10};
                    handler(compression::BatchStarted{one});
                    handler(BatchFinished{one, CompressionResult{one.url, 10, 4, CompressionType::lzfseAttr}, 1, {}});
                }
            });
        }
    }
    EXPECT_EQ(progress->current(), 0) << "nothing is applied off the GUI thread";
    // No event loop runs here, so the queued calls are delivered by hand. The call is limited to
    // this receiver and to MetaCall, the event type Qt uses for queued invocations; changes posted
    // to another object or as another type would not arrive.
    QCoreApplication::sendPostedEvents(progress.get(), QEvent::MetaCall);
    EXPECT_EQ(progress->current(), 400);
    // 4 workers with 100 files each, and 6 bytes saved per file.
    EXPECT_EQ(progress->bytesSavedSoFar(), 2400);
    EXPECT_EQ(progress->pendingLogBuffer().totalAppended(), 400);
}

}  // namespace
}  // namespace tolvane::operations
