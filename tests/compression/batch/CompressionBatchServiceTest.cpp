/*
 * Drives the batch service with scripted engines and compares the returned summary, the emitted
 * events and the log with exact expectations. A test builds items, wraps a lambda in a fake engine
 * that returns a result or throws, and calls run, which hands back its summary once the batch is
 * over. An event log passed as the handler shows what happened per file, while the process-wide
 * log entries have to be cleared before each run whose messages are compared. The concurrency and
 * cancellation tests hold or delay engine calls to fix the timing, and the last tests check the
 * path filter without an engine.
 */
#include "compression/batch/CompressionBatchService.h"

#include "compression/batch/BatchEventLog.h"
#include "compression/batch/FakeCompressor.h"
#include "support/Log.h"
#include "support/LoggedMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tolvane::compression {
namespace {

using testing::BatchEventLog;
using testing::FakeCompressor;
using Kind = FileCompressionError::Kind;
using namespace std::chrono_literals;

// Item i gets the id "idi" and the path "/data/fi.txt", so makeItems(2) yields /data/f0.txt and
// /data/f1.txt. Tests below spell these paths out as literals, so changing the pattern here breaks
// their lookups and exclusions.
std::vector<BatchItem> makeItems(int count) {
    std::vector<BatchItem> items;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        items.push_back({"id" + std::to_string(i), "/data/" + name, name, 100});
    }
    return items;
}

// Holds every engine call until opened.
class Gate {
public:
    void pass() {
        std::unique_lock lock(m_mutex);
        // The predicate covers both spurious wakeups and late arrivals: a call that comes after
        // open() sees m_open already true and goes straight through.
        m_changed.wait(lock, [&] { return m_open; });
    }
    void open() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, find it false, and
            // then miss the notification before it goes to sleep.
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Nothing sets this back to false, so a gate serves one run; a test that loops over rows
    // builds a new one for each row.
    bool m_open = false;
};

CompressionResult shrinkHalf(const std::filesystem::path& url, BatchOperationKind) {
    // Each call saves 1000 - 500 = 500 bytes, the factor behind the savedBytes expectation in the
    // concurrency test.
    return {url, 1000, 500, {}};
}

// The compression category's messages; a real failure is logged at error
// level, so any other level shows up with its name.
std::vector<std::string> compressionLogMessages() {
    std::vector<std::string> messages;
    for (const support::LogEntry& entry : support::logEntries()) {
        if (entry.category == support::LogCategory::compression) {
            messages.push_back(entry.level == support::LogLevel::error
                                   ? entry.message
                                   : std::string(support::levelName(entry.level)) + ": " + entry.message);
        }
    }
    return messages;
}

// --- classification ---------------------------------------------------------

struct SkipRow {
    Kind kind;
    // An empty optional in either column means the error counts as a failure under that operation.
    std::optional<SkipKind> onCompress;
    std::optional<SkipKind> onDecompress;
};

constexpr auto done = SkipKind::alreadyDone;
constexpr auto incompressible = SkipKind::incompressible;
constexpr auto inUse = SkipKind::inUse;
// A default-initialised optional is empty, so this constant is a readable nullopt for the table.
constexpr std::optional<SkipKind> failure;

// The two columns differ where an error means the goal is already met in one direction only. A
// file that is alreadyCompressed is done when compressing but a failure when decompressing, and
// notCompressed is the mirror image.
const SkipRow skipTable[] = {
    {Kind::fileNotFound, done, done},
    {Kind::notARegularFile, done, done},
    {Kind::symbolicLink, done, done},
    {Kind::hardLinked, done, done},
    {Kind::alreadyCompressed, done, failure},
    {Kind::notCompressed, failure, done},
    {Kind::compressionDidNotReduceSize, incompressible, failure},
    {Kind::fileInUse, inUse, inUse},
    {Kind::roundtripVerificationFailed, failure, failure},
    {Kind::fileTooLargeForFormat, done, failure},
    {Kind::hasResourceFork, incompressible, failure},
    {Kind::fileChangedDuringOperation, done, done},
    {Kind::temporaryFileConflict, failure, failure},
    {Kind::sharesContentWithClone, done, failure},
    {Kind::noSpace, failure, failure},
    {Kind::permissionDenied, failure, failure},
    {Kind::readOnlyVolume, failure, failure},
    {Kind::unsupportedVolume, failure, failure},
    {Kind::ioError, failure, failure},
};

// Each engine error, under each operation, becomes the expected outcome, is
// counted under the expected counter and is logged only when it is a failure.
TEST(CompressionBatchService, ClassifiesEveryEngineErrorUnderBothOperations) {
    // Pins the number of rows, so that a dropped row cannot silently shrink the coverage. Adding a
    // row means raising this number too.
    ASSERT_EQ(std::size(skipTable), 19u);
    for (const SkipRow& row : skipTable) {
        for (const BatchOperationKind operation : {BatchOperationKind::compress, BatchOperationKind::decompress}) {
            const std::optional<SkipKind> expected =
                operation == BatchOperationKind::compress ? row.onCompress : row.onDecompress;
            // The error names a different path from the item's own /data/f0.txt and fills in the
            // number and the text as well, so the comparisons below are made against the values
            // the engine threw.
            const FileCompressionError error(row.kind, "/data/a b.txt", 3, "read: errno=5");
            SCOPED_TRACE(std::string(caseName(row.kind)) + " " + std::string(operationName(operation)));
            EXPECT_EQ(skipKind(operation, error), expected);

            // The explicit return type is required: a lambda that only throws would deduce void,
            // which does not fit the behaviour's signature. Capturing the error by reference works
            // because the engine is used only within this iteration.
            FakeCompressor engine(
                [&](const std::filesystem::path&, BatchOperationKind) -> CompressionResult { throw error; });
            BatchEventLog events;
            // Without this, a failure message from an earlier row would still be there and break
            // the emptiness check of a later skip.
            support::clearLogEntries();
            const std::vector<BatchItem> items = makeItems(1);
            const BatchSummary summary = CompressionBatchService(engine).run(items, operation, 1, events.handler());

            const std::vector<BatchFinished> finished = events.finished();
            ASSERT_EQ(finished.size(), 1u);
            BatchSummary want;
            // A skip carries the engine error it stands for; other outcomes carry none.
            EXPECT_EQ(finished[0].skipError, expected ? std::optional(error) : std::nullopt);
            if (expected) {
                EXPECT_EQ(finished[0].outcome, BatchFileOutcome(*expected));
                EXPECT_TRUE(compressionLogMessages().empty());
                // The comparisons turn into 0 or 1, so exactly one of the three counters is set.
                // For inUse they come out as 0, 0 and 1.
                want.skippedAlreadyDone = *expected == done;
                want.skippedIncompressible = *expected == incompressible;
                want.skippedInUse = *expected == inUse;
                // Incompressible files are also listed by item in the summary, unlike the other
                // kinds of skip, which are only counted.
                if (*expected == incompressible) {
                    want.incompressibleItems = items;
                }
            } else {
                EXPECT_EQ(finished[0].outcome, BatchFileOutcome(BatchFailure(error)));
                want.failed = 1;
                const std::string wantLog = "batch " + std::string(operationName(operation)) +
                                            " failed for <private>: " + failureReason(error);
                EXPECT_EQ(compressionLogMessages(), std::vector<std::string>{wantLog});
            }
            // Comparing the whole summary also proves that no other counter moved and that the run
            // is not marked as cancelled.
            EXPECT_EQ(summary, want);
        }
    }
}

TEST(CompressionBatchService, TextualFormNamesTheCaseWithItsValues) {
    // The three cases cover which values appear: the path alone, the path with a number, and the
    // path with a text. The ioError built with the number 0 is expected to show no number.
    EXPECT_EQ(textualForm(FileCompressionError(Kind::fileInUse, "/a/b.txt")), "fileInUse(/a/b.txt)");
    EXPECT_EQ(textualForm(FileCompressionError(Kind::hardLinked, "/a/b.txt", 2)), "hardLinked(/a/b.txt, 2)");
    EXPECT_EQ(textualForm(FileCompressionError(Kind::ioError, "/a/b.txt", 0, "read: errno=5")),
              "ioError(/a/b.txt, read: errno=5)");
}

TEST(CompressionBatchService, AnyOtherExceptionIsAnOtherFailureAndIsLogged) {
    FakeCompressor engine([](const std::filesystem::path&, BatchOperationKind) -> CompressionResult {
        // This type is not a FileCompressionError, so it takes the general path: its what() text
        // becomes the OtherFailure and also ends the log line.
        throw std::runtime_error("disk on fire");
    });
    BatchEventLog events;
    support::clearLogEntries();
    const BatchSummary summary =
        CompressionBatchService(engine).run(makeItems(1), BatchOperationKind::compress, 1, events.handler());

    ASSERT_EQ(events.finished().size(), 1u);
    EXPECT_EQ(events.finished()[0].outcome, BatchFileOutcome(BatchFailure(OtherFailure{"disk on fire"})));
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(compressionLogMessages(), std::vector<std::string>{"batch compress failed for <private>: disk on fire"});
}

// A failed run's summary only counts its failures: each one's reason is in
// the log, with the failed step and its error, and the file's path masked.
TEST(CompressionBatchService, EachFailureLogsItsStepAndErrorWithThePathMasked) {
    const std::filesystem::path file = "/data/private name.txt";
    // The errno cases expect the kind, the step, the system's text and the number, with 28, 30 and
    // 5 being the Linux values of ENOSPC, EROFS and EIO. The last two are built directly: one has
    // no detail, so its reason is the kind alone, and the other shows its text unchanged.
    const struct {
        FileCompressionError error;
        std::string reason;
    } cases[] = {
        {FileCompressionError::fromErrno(ENOSPC, "write rsrc fork", file),
         "noSpace: write rsrc fork: No space left on device (errno 28)"},
        {FileCompressionError::fromErrno(EROFS, "create slimtmp", file),
         "readOnlyVolume: create slimtmp: Read-only file system (errno 30)"},
        {FileCompressionError::fromErrno(EIO, "fsync slimtmp", file),
         "ioError: fsync slimtmp: Input/output error (errno 5)"},
        {FileCompressionError(Kind::roundtripVerificationFailed, file), "roundtripVerificationFailed"},
        {FileCompressionError(Kind::ioError, file, 0, "read source: Input/output error"),
         "ioError: read source: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        FakeCompressor engine(
            [&](const std::filesystem::path&, BatchOperationKind) -> CompressionResult { throw c.error; });
        support::clearLogEntries();
        // The empty handler shows that logging does not depend on anyone listening to events. The
        // item also has no size, which must not matter to the outcome.
        const BatchSummary summary = CompressionBatchService(engine).run(
            {{"id", file, "private name.txt", std::nullopt}}, BatchOperationKind::compress, 1, {});
        EXPECT_EQ(summary.failed, 1);
        EXPECT_EQ(compressionLogMessages(),
                  std::vector<std::string>{"batch compress failed for <private>: " + c.reason});
    }
}

// --- summaries --------------------------------------------------------------

TEST(CompressionBatchService, SumsMixedOutcomesAndListsIncompressibleItemsInArrivalOrder) {
    // Per file: the result (bytes before, after) or the error thrown.
    const std::map<std::string, std::variant<std::pair<int, int>, Kind>> plan = {
        {"/data/f0.txt", std::pair{1000, 400}},  // saves 600
        {"/data/f1.txt", Kind::compressionDidNotReduceSize},
        {"/data/f2.txt", std::pair{400, 1000}},  // grew: saves nothing
        {"/data/f3.txt", Kind::alreadyCompressed},
        {"/data/f4.txt", Kind::hasResourceFork},
        {"/data/f5.txt", Kind::fileInUse},
        {"/data/f6.txt", Kind::noSpace},
        {"/data/f7.txt", std::pair{5000, 1}},  // saves 4999
    };
    FakeCompressor engine([&](const std::filesystem::path& url, BatchOperationKind) -> CompressionResult {
        // The lookup uses the exact path text from makeItems. A path absent from the plan makes
        // at() throw std::out_of_range, which the service would report as one more failure, so a
        // mismatch shows up in the summary.
        const auto& step = plan.at(url.native());
        if (const auto* kind = std::get_if<Kind>(&step)) {
            throw FileCompressionError(*kind, url);
        }
        const auto [before, after] = std::get<std::pair<int, int>>(step);
        return {url, before, after, codec::CompressionType::lzfseAttr};
    });
    const std::vector<BatchItem> items = makeItems(8);

    // One at a time, so the arrival order is the list order.
    const BatchSummary summary = CompressionBatchService(engine).run(items, BatchOperationKind::compress, 1, {});

    // f0, f2 and f7 succeed; f2 grew from 400 to 1000 bytes, yet adds 0 rather than -600, so the
    // saving is 600 + 4999 = 5599. f6 fails, f3 is already done, f5 is in use, and f1 and f4 are
    // the incompressible pair at indexes 1 and 4.
    const BatchSummary want{.succeeded = 3,
                            .failed = 1,
                            .skippedAlreadyDone = 1,
                            .skippedIncompressible = 2,
                            .skippedInUse = 1,
                            .savedBytes = 600 + 4999,
                            .incompressibleItems = {items[1], items[4]}};
    EXPECT_EQ(summary, want);
    // Failures and skips count as processed too: 3 + 1 + 1 + 2 + 1 = 8.
    EXPECT_EQ(summary.processedCount(), 8);
}

TEST(BatchSummary, MergeAddsCountersAppendsItemsAndKeepsCancellation) {
    const std::vector<BatchItem> items = makeItems(5);
    // The saved total is far beyond the 32-bit range, so the merge has to add it in a wider type
    // to reach the expected 1'000'000'000'005.
    BatchSummary receiver{.succeeded = 1,
                          .failed = 2,
                          .skippedAlreadyDone = 3,
                          .skippedIncompressible = 2,
                          .skippedInUse = 4,
                          .savedBytes = 1'000'000'000'000,
                          .incompressibleItems = {items[0], items[1]},
                          .wasCancelled = true};
    // This side is not cancelled, so a merge that simply copied the flag would lose the receiver's
    // true.
    const BatchSummary other{.succeeded = 10,
                             .failed = 20,
                             .skippedAlreadyDone = 30,
                             .skippedIncompressible = 3,
                             .skippedInUse = 40,
                             .savedBytes = 5,
                             .incompressibleItems = {items[2], items[3], items[4]}};

    receiver.merge(other);

    const BatchSummary want{.succeeded = 11,
                            .failed = 22,
                            .skippedAlreadyDone = 33,
                            .skippedIncompressible = 5,
                            .skippedInUse = 44,
                            .savedBytes = 1'000'000'000'005,
                            .incompressibleItems = items,
                            .wasCancelled = true};
    EXPECT_EQ(receiver, want);

    // Cancellation holds from either side; merging two empty ones stays empty.
    BatchSummary quiet;
    quiet.merge(receiver);
    EXPECT_TRUE(quiet.wasCancelled);
    BatchSummary empty;
    empty.merge(BatchSummary{});
    EXPECT_EQ(empty, BatchSummary{});

    BatchSummary self = other;
    // Merging a summary into itself reads the item list while appending to it, and growth of a
    // vector invalidates iterators into it. The result must still be each value doubled: 10 + 10
    // successes and 3 + 3 items.
    self.merge(self);
    EXPECT_EQ(self.succeeded, 20);
    EXPECT_EQ(self.incompressibleItems.size(), 6u);
}

TEST(CompressionBatchService, EmptyListReturnsTheEmptySummaryWithoutEvents) {
    FakeCompressor engine(shrinkHalf);
    BatchEventLog events;
    const BatchSummary summary =
        CompressionBatchService(engine).run({}, BatchOperationKind::compress, 4, events.handler());
    EXPECT_EQ(summary, BatchSummary{});
    EXPECT_TRUE(events.events().empty());
}

TEST(CompressionBatchService, DurationIsMeasuredAroundTheEngineCall) {
    FakeCompressor engine([](const std::filesystem::path& url, BatchOperationKind operation) {
        std::this_thread::sleep_for(30ms);
        return shrinkHalf(url, operation);
    });
    BatchEventLog events;
    (void)CompressionBatchService(engine).run(makeItems(1), BatchOperationKind::compress, 1, events.handler());
    ASSERT_EQ(events.finished().size(), 1u);
    EXPECT_GE(events.finished()[0].durationMs, 30);
    // The lower bound holds because sleep_for waits at least the time given. The upper one leaves
    // ample room for a slow machine but still catches a wrong unit: 30 ms expressed in
    // microseconds would be 30'000.
    EXPECT_LT(events.finished()[0].durationMs, 10'000);
}

// --- concurrency ------------------------------------------------------------

// Never more than the limit between started and finished, every file
// reported exactly once, and all of them counted.
TEST(CompressionBatchService, KeepsTheLimitAndReportsEveryFileOnce) {
    struct Row {
        int files;
        int maxConcurrency;
        int bound;
    };
    // The bound is the smaller of the file count and the limit, with limits below one treated as
    // one. Five files with a limit of 8 can therefore overlap at most five times, and limits of 0
    // and -2 still process every file, one at a time.
    for (const Row row : {Row{10, 3, 3}, Row{10, 1, 1}, Row{40, 8, 8}, Row{5, 8, 5}, Row{4, 0, 1}, Row{4, -2, 1}}) {
        SCOPED_TRACE(std::to_string(row.files) + " files, limit " + std::to_string(row.maxConcurrency));
        FakeCompressor engine([](const std::filesystem::path& url, BatchOperationKind operation) {
            // The short sleep keeps calls inside the engine long enough to overlap; instant calls
            // could hide a service that exceeds its limit.
            std::this_thread::sleep_for(1ms);
            return shrinkHalf(url, operation);
        });
        BatchEventLog events;
        const BatchSummary summary = CompressionBatchService(engine).run(
            makeItems(row.files), BatchOperationKind::compress, row.maxConcurrency, events.handler());

        // The limit is checked from two sides, by the events the handler received and by the
        // engine's own count of simultaneous calls.
        EXPECT_LE(events.maxBetween(), row.bound);
        EXPECT_LE(engine.maxInFlight(), row.bound);
        events.expectBalanced(static_cast<std::size_t>(row.files));
        EXPECT_EQ(engine.calls(), row.files);
        EXPECT_EQ(summary.succeeded, row.files);
        EXPECT_EQ(summary.savedBytes, 500 * row.files);
        EXPECT_FALSE(summary.wasCancelled);
    }
}

// The limit is also reached: four files wait inside the engine until all
// four are there, which only works when they truly run at once.
TEST(CompressionBatchService, RunsUpToTheLimitAtOnce) {
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    bool allMet = true;
    FakeCompressor engine([&](const std::filesystem::path& url, BatchOperationKind operation) {
        std::unique_lock lock(mutex);
        // The count is never lowered, so once it reaches 4 the condition stays true, and a file
        // that leaves early cannot strand the ones still waking up.
        ++inside;
        arrived.notify_all();
        // Waiting releases the mutex, which lets the next call in. The first three calls sleep
        // here, and the fourth raises the count to 4, wakes them and passes at once. The timeout
        // turns a service that runs fewer at a time into a failed expectation instead of a hang.
        if (!arrived.wait_for(lock, 10s, [&] { return inside >= 4; })) {
            allMet = false;
        }
        return shrinkHalf(url, operation);
    });
    const BatchSummary summary = CompressionBatchService(engine).run(makeItems(4), BatchOperationKind::compress, 4, {});
    EXPECT_TRUE(allMet);
    EXPECT_EQ(summary.succeeded, 4);
}

// --- cancellation -----------------------------------------------------------

TEST(CompressionBatchService, CancelledBeforeStartProcessesNothing) {
    FakeCompressor engine(shrinkHalf);
    BatchEventLog events;
    std::stop_source stop;
    // The stop is requested before run is called, so neither an event nor an engine call may
    // happen, and the summary differs from an empty one only in its cancellation flag.
    stop.request_stop();
    const BatchSummary summary = CompressionBatchService(engine).run(makeItems(3), BatchOperationKind::compress, 2,
                                                                     events.handler(), stop.get_token());
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(engine.calls(), 0);
    BatchSummary want;
    want.wasCancelled = true;
    EXPECT_EQ(summary, want);
}

// A stop while files are inside the engine: they finish, send their events
// and are counted; nothing more starts. Whether the summary reports a
// cancellation depends on whether files were left unstarted.
TEST(CompressionBatchService, CancelledWhileFilesAreInFlight) {
    struct Row {
        int files;
        int maxConcurrency;
        bool wantCancelled;
    };
    // With six files and a limit of 2, four are left unstarted, so the run counts as cancelled.
    // With three files and a limit of 3 all are already inside the engine, so the same stop leaves
    // nothing undone.
    for (const Row row : {Row{6, 2, true}, Row{3, 3, false}}) {
        SCOPED_TRACE(std::to_string(row.files) + " files, limit " + std::to_string(row.maxConcurrency));
        Gate gate;
        FakeCompressor engine([&](const std::filesystem::path& url, BatchOperationKind operation) {
            gate.pass();
            return shrinkHalf(url, operation);
        });
        BatchEventLog events;
        std::stop_source stop;
        BatchSummary summary;
        // The run needs its own thread because it blocks at the gate, which this thread opens. The
        // summary is written there and may be read only after the join.
        std::jthread runner([&] {
            summary = CompressionBatchService(engine).run(makeItems(row.files), BatchOperationKind::decompress,
                                                          row.maxConcurrency, events.handler(), stop.get_token());
        });
        // The order of these steps matters. Waiting first ensures that the full number of files
        // has started, and stopping before the gate opens ensures that no worker can finish a file
        // and take another one before the stop is visible.
        events.waitForStarted(row.maxConcurrency);
        stop.request_stop();
        gate.open();
        runner.join();

        events.expectBalanced(static_cast<std::size_t>(row.maxConcurrency));
        EXPECT_EQ(engine.calls(), row.maxConcurrency);
        EXPECT_EQ(summary.succeeded, row.maxConcurrency);
        EXPECT_EQ(summary.wasCancelled, row.wantCancelled);
    }
}

// A stop seen between files, at several points of a one-at-a-time run.
TEST(CompressionBatchService, CancelledBetweenFilesStopsAfterTheFinishedOnes) {
    constexpr int files = 5;
    for (const int stopAfter : {1, 2, 4, 5}) {
        SCOPED_TRACE("stop after " + std::to_string(stopAfter));
        FakeCompressor engine(shrinkHalf);
        std::stop_source stop;
        BatchEventLog events;
        int finishedSoFar = 0;  // touched only by the single worker
        const auto onEvent = [&](const BatchEvent& event) {
            events.record(event);
            // The type test comes first, so started events do not advance the count. The stop is
            // requested inside the handler, while the worker is still reporting a file, and so is
            // in place before the next one is taken.
            if (std::holds_alternative<BatchFinished>(event) && ++finishedSoFar == stopAfter) {
                stop.request_stop();
            }
        };
        const BatchSummary summary = CompressionBatchService(engine).run(makeItems(files), BatchOperationKind::compress,
                                                                         1, onEvent, stop.get_token());
        events.expectBalanced(static_cast<std::size_t>(stopAfter));
        EXPECT_EQ(summary.processedCount(), stopAfter);
        // Stopping after the fifth of five files leaves nothing unstarted, so that run is not
        // cancelled; after 1, 2 or 4 files it is.
        EXPECT_EQ(summary.wasCancelled, stopAfter < files);
    }
}

// --- batchItems ---------------------------------------------------------------

TEST(BatchItems, DropsExcludedPathsAndKeepsTheOrder) {
    const std::vector<BatchItem> items = makeItems(4);
    EXPECT_EQ(batchItems(items, {}), items);
    // An excluded path that matches no item, such as "/elsewhere", has no effect.
    EXPECT_EQ(batchItems(items, {"/data/f1.txt", "/data/f3.txt", "/elsewhere"}),
              (std::vector<BatchItem>{items[0], items[2]}));
    // Paths match exactly, not by spelling or case.
    EXPECT_EQ(batchItems(items, {"/data//f1.txt", "/data/F1.txt"}), items);
}

TEST(BatchItems, AStoredTextPathExcludesOnlyTheSameBytes) {
    // The store keeps paths as text, with U+FFFD for bytes that are not
    // UTF-8: "c\xff.bin" and "c\xfe.bin" share one stored form, and a record
    // of one must not keep the other (or itself, once rewritten) from being
    // compressed. A name that really holds U+FFFD is stored as it is.
    const std::vector<BatchItem> items{{"a", "/data/c\xff.bin", "c?.bin", 10},
                                       {"b", "/data/c\xfe.bin", "c?.bin", 10},
                                       {"c", "/data/c\xEF\xBF\xBD.bin", "c\xEF\xBF\xBD.bin", 10},
                                       {"d", "/data/ok.txt", "ok.txt", 10}};
    // Only the third item really holds the bytes EF BF BD, so it alone is dropped, although the
    // names of the first two would turn into the same text when stored.
    EXPECT_EQ(batchItems(items, {"/data/c\xEF\xBF\xBD.bin"}), (std::vector<BatchItem>{items[0], items[1], items[3]}));
    // The raw byte FF excludes the first item but not the second, whose byte is FE; the plain path
    // removes the fourth, which leaves indexes 1 and 2.
    EXPECT_EQ(batchItems(items, {"/data/c\xff.bin", "/data/ok.txt"}), (std::vector<BatchItem>{items[1], items[2]}));
}

}  // namespace
}  // namespace tolvane::compression
