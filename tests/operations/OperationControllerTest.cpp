/*
 * Drives OperationController through the shared run fixture: which calls start a run, ask first or
 * are refused, which files compress-all picks, and what stays on show when runs overlap. The
 * fixture's gate, retention and behaviour are set before the call they should affect. Tests that
 * loop over cases wait for the runs and then destroy the controller, so that no progress,
 * confirmation or alert carries over into the next case.
 */
#include "operations/OperationController.h"

#include "models/IncompressibleFile.h"
#include "operations/RunFixture.h"
#include "support/LoggedMessages.h"

#include <QSettings>
#include <QTemporaryDir>

#include <fstream>

namespace tolvane::operations {
namespace {

using testing::fileRow;
using testing::folderRow;
using Kind = ActiveOperation::Kind;
using compression::FileCompressionError;
using scanning::DisplayRow;

// 2^31 - 1 bytes, the largest file a compress run accepts; one byte more and the file is skipped
// and counted.
constexpr std::uint64_t limit = 2'147'483'647;

// Row i gets the path "/f/" plus i, so the rows of one call are distinct files even when their
// sizes are equal.
std::vector<DisplayRow> filesOfSizes(const std::vector<std::uint64_t>& sizes) {
    std::vector<DisplayRow> rows;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        rows.push_back(fileRow("/f/" + std::to_string(i), sizes[i]));
    }
    return rows;
}

class OperationControllerTest : public testing::RunFixture {};

// What one entry-point call leaves behind.
struct Expected {
    bool started = false;  // a progress object is shown
    bool asks = false;     // a confirmation is pending
    bool alert = false;    // the blocked alert
    // Files handed to the batch; those skipped for their size are not part of it.
    std::int64_t total = 0;
    std::int64_t sizeSkipped = 0;
    // Files worked on at a time: as many as the batch holds, but eight at most.
    std::int64_t concurrency = 0;
};

TEST_F(OperationControllerTest, EntryPoints) {
    const DisplayRow folder = folderRow("A", std::nullopt);
    struct Case {
        const char* name;
        bool gateClosed;
        std::function<void(OperationController&)> call;
        Expected expected;
    };
    // The expected values follow the order of the members of Expected. Those left out keep their
    // defaults, so {} means that nothing started, nothing was asked and no alert came up.
    const Case cases[] = {
        {"exactly 10^9 bytes start at once",
         false,
         [](auto& c) {
             // The sum is exactly 1'000'000'000, which still starts without asking: the threshold
             // itself is allowed.
             c.requestOperation(Kind::compress, filesOfSizes({600'000'000, 400'000'000}));
         },
         {true, false, false, 2, 0, 2}},
        {"10^9 + 1 bytes ask first",
         false,
         [](auto& c) {
             c.requestOperation(Kind::compress, filesOfSizes({600'000'000, 400'000'001}));
         },
         {false, true, false}},
        {"2^31 - 1 goes to the batch, 2^31 does not",
         false,
         [](auto& c) {
             // These files add up to far more than 10^9 bytes, yet startOperation does not ask;
             // the question belongs to requestOperation. Of three files one is skipped, and the
             // concurrency follows the two that remain.
             c.startOperation(Kind::compress, filesOfSizes({limit, limit + 1, 10}));
         },
         {true, false, false, 2, 1, 2}},
        {"decompression has no size limit",
         false,
         [](auto& c) {
             c.startOperation(Kind::decompress, filesOfSizes({limit, limit + 1, 10}));
         },
         {true, false, false, 3, 0, 3}},
        {"folder rows only do nothing", false, [&](auto& c) { c.requestOperation(Kind::compress, {folder}); }, {}},
        {"folder rows are left out",
         false,
         [&](auto& c) {
             // The folder row adds nothing to the total or to the concurrency, and it does not
             // stop the file beside it from running.
             c.requestOperation(Kind::compress, {folder, fileRow("/f/x", 5)});
         },
         {true, false, false, 1, 0, 1}},
        {"one file, one at a time",
         false,
         [](auto& c) { c.startOperation(Kind::compress, filesOfSizes({1})); },
         {true, false, false, 1, 0, 1}},
        {"five files, five at a time",
         false,
         [](auto& c) { c.startOperation(Kind::compress, filesOfSizes(std::vector<std::uint64_t>(5, 1))); },
         {true, false, false, 5, 0, 5}},
        {"twenty files, eight at a time",
         false,
         [](auto& c) { c.startOperation(Kind::compress, filesOfSizes(std::vector<std::uint64_t>(20, 1))); },
         {true, false, false, 20, 0, 8}},
        {"closed gate stops a compress request",
         true,
         [](auto& c) { c.requestOperation(Kind::compress, filesOfSizes({5})); },
         {false, false, true}},
        {"closed gate stops compress-all", true, [](auto& c) { c.compressAllRegistered({}); }, {false, false, true}},
        {"closed gate stops a direct start",
         true,
         [](auto& c) { c.startOperation(Kind::compress, filesOfSizes({5})); },
         {false, false, true}},
        {"closed gate lets decompression run",
         true,
         [](auto& c) { c.requestOperation(Kind::decompress, filesOfSizes({5})); },
         {true, false, false, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateClosed = c.gateClosed;
        OperationController& ctl = controller();
        c.call(ctl);
        const Expected& e = c.expected;
        EXPECT_EQ(ctl.operationProgress() != nullptr, e.started);
        EXPECT_EQ(ctl.pendingLargeOp().has_value(), e.asks);
        EXPECT_EQ(ctl.showCompressionBlockedAlert(), e.alert);
        if (ctl.operationProgress()) {
            EXPECT_EQ(ctl.operationProgress()->total(), e.total);
            EXPECT_EQ(ctl.operationProgress()->sizeSkippedCount(), e.sizeSkipped);
            EXPECT_EQ(ctl.operationProgress()->concurrency(), e.concurrency);
            // The one case that skips a file skips exactly one, of limit + 1 bytes.
            if (e.sizeSkipped > 0) {
                EXPECT_EQ(ctl.operationProgress()->sizeSkippedBytes(), static_cast<std::int64_t>(limit + 1));
            }
        }
        // A single case asks, so its figures can stand here: 600'000'000 + 400'000'001 bytes in
        // two files.
        if (ctl.pendingLargeOp()) {
            EXPECT_EQ(ctl.pendingLargeOp()->totalBytes, 1'000'000'001u);
            EXPECT_EQ(ctl.pendingLargeOp()->candidates.size(), 2u);
        }
        // The runs must have ended before their controller goes; the next case then begins without
        // this one's state.
        ASSERT_TRUE(waitForRuns());
        destroyController();
    }
}

TEST_F(OperationControllerTest, AGateClosedWhileTheConfirmationIsOpenStopsTheRun) {
    controller().requestOperation(Kind::compress, filesOfSizes({600'000'000, 400'000'001}));
    ASSERT_TRUE(controller().pendingLargeOp());
    // The gate was open when the request was made, so the confirmation has to consult it again.
    // The pending question is cleared even though the run is refused.
    gateClosed = true;
    controller().confirmPendingLargeOp();
    EXPECT_FALSE(controller().pendingLargeOp());
    EXPECT_TRUE(controller().showCompressionBlockedAlert());
    EXPECT_EQ(controller().operationProgress(), nullptr);
}

// With every file skipped there is nothing to hand to the batch, so the progress is finished as
// soon as the call returns. No run becomes active, no idle inhibition is taken and no history is
// written.
TEST_F(OperationControllerTest, ARunOfOversizedFilesOnlyIsFinishedAtOnce) {
    controller().startOperation(Kind::compress, filesOfSizes({limit + 1, 3'000'000'000}));
    const auto progress = controller().operationProgress();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isFinished());
    EXPECT_EQ(progress->total(), 0);
    // 2'147'483'648 + 3'000'000'000 is 5'147'483'648, beyond 32 bits; `limit` being 64 bits wide
    // keeps the sum whole.
    EXPECT_EQ(progress->sizeSkippedBytes(), static_cast<std::int64_t>(limit + 1 + 3'000'000'000));
    // The memory figures are filled in although no run was active, and a single sample is both the
    // current value and the peak.
    EXPECT_EQ(progress->currentMemoryBytes(), 1000u);
    EXPECT_EQ(progress->peakMemoryBytes(), 1000u);
    EXPECT_EQ(progress->systemAvailableMemoryBytes(), 5000u);
    EXPECT_EQ(controller().activeRunCount(), 0u);
    EXPECT_EQ(inhibitor->acquired(), 0);
    EXPECT_TRUE(storedLogs().empty());
}

TEST_F(OperationControllerTest, HistoryCapacityComesFromTheRetentionSetting) {
    struct Case {
        QVariant stored;
        std::int64_t capacity;
    };
    // Unset, zero, negative and non-numeric settings give a buffer of 10000 entries; a usable 500
    // is taken as it is.
    const Case cases[] = {{QVariant(), 10000}, {0, 10000}, {-1, 10000}, {QStringLiteral("abc"), 10000}, {500, 500}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        QSettings settings(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        settings.clear();
        if (c.stored.isValid()) {
            settings.setValue(QStringLiteral("logRetentionMaxCount"), c.stored);
        }
        // Goes through the same reader as stored settings do, and before controller() is called
        // for this case, so the run's buffer is sized from it.
        retention = HistoryRetention::read(settings);
        controller().startOperation(Kind::compress, filesOfSizes({1}));
        ASSERT_TRUE(controller().operationProgress());
        EXPECT_EQ(controller().operationProgress()->pendingLogBuffer().capacity(), c.capacity)
            << c.stored.toString().toStdString();
        ASSERT_TRUE(waitForRuns());
        destroyController();
    }
}

TEST_F(OperationControllerTest, CompressAllTakesEligibleFilesOnce) {
    using Status = compression::FileCompressionStatus;
    // Gives the entry the same value for both of its sizes, as the test varies just the status and
    // the size.
    const auto loaded = [](Status status, std::uint64_t size) {
        return scanning::FileStatusEntry::loaded({status, size, size});
    };
    // The rows differ in one respect each: 4095 bytes is just under the minimum and 4096 just
    // meets it, one is known to be incompressible, one is a second spelling of a file already
    // listed, one is over the size limit and one has not been inspected.
    const DisplayRow small = fileRow("/a/small", 4095, "A");
    const DisplayRow smallest = fileRow("/a/smallest", 4096, "A");
    const DisplayRow stubborn = fileRow("/a/stubborn", 9000, "A");
    const DisplayRow shared = fileRow("/a/shared", 9000, "A");
    const DisplayRow sharedAgain = fileRow("/a/./shared", 9000, "B");
    const DisplayRow huge = fileRow("/a/huge", limit + 1, "A");
    const DisplayRow uninspected = fileRow("/a/new", 9000, "A");
    // Starts from an ordinary file row and replaces its id and registered item, which ties the row
    // to item C below.
    const DisplayRow registeredFile = [] {
        DisplayRow::Fields fields = fileRow("/c/file", 9000).fields();
        fields.id = "registered-C";
        fields.registeredItemID = "C";
        return DisplayRow(fields);
    }();
    // Entries are keyed by row id. /a/new gets none, which is what makes it uninspected.
    cache.apply({{std::string(small.id()), loaded(Status::uncompressed(), 4095), 1},
                 {std::string(smallest.id()), loaded(Status::uncompressed(), 4096), 1},
                 {std::string(stubborn.id()), loaded(Status::incompressible(), 9000), 1},
                 {std::string(shared.id()), loaded(Status::uncompressed(), 9000), 1},
                 {std::string(sharedAgain.id()), loaded(Status::uncompressed(), 9000), 1},
                 {std::string(huge.id()), loaded(Status::uncompressed(), limit + 1), 1},
                 {std::string(registeredFile.id()), loaded(Status::uncompressed(), 9000), 1}});

    CompressAllInput input;
    // A and B are folders that reach the same file, C is a file with a row of its own, and D has
    // neither children nor a row, so it must add nothing.
    input.items = {{"registered-A", "A", "folder", "A", "/a", 0},
                   {"registered-B", "B", "folder", "B", "/a", 0},
                   {"registered-C", "C", "file", "file", "/c/file", 0},
                   {"registered-D", "D", "file", "gone", "/d/gone", 0}};
    const auto childrenA = std::make_shared<const scanning::DisplayRows>(
        scanning::DisplayRows{small, smallest, stubborn, shared, huge, uninspected});
    const auto childrenB = std::make_shared<const scanning::DisplayRows>(scanning::DisplayRows{sharedAgain});
    input.folderChildren = [&](const std::string& id) -> scanning::SharedDisplayRows {
        return id == "A" ? childrenA : id == "B" ? childrenB : nullptr;
    };
    input.displayRowsCache = std::make_shared<const scanning::DisplayRows>(scanning::DisplayRows{registeredFile});

    const auto candidates = compressAllCandidates(input, cache.entries());
    std::vector<std::string> ids;
    for (const DisplayRow& row : candidates) {
        ids.emplace_back(row.id());
    }
    // The result follows the order of the items. /a/./shared under B is the same file as
    // /a/shared, which A has already supplied, so it is not taken twice.
    EXPECT_EQ(ids, (std::vector<std::string>{std::string(smallest.id()), std::string(shared.id()), "registered-C"}));

    // Without the top-level rows a registered file is not collected.
    input.displayRowsCache = nullptr;
    // The two files found through folder A remain.
    EXPECT_EQ(compressAllCandidates(input, cache.entries()).size(), 2u);

    // No confirmation, whatever the total.
    controller().compressAllRegistered(input);
    ASSERT_TRUE(controller().operationProgress());
    EXPECT_EQ(controller().operationProgress()->total(), 2);
    EXPECT_FALSE(controller().pendingLargeOp());
    ASSERT_TRUE(waitForRuns());
}

// The latch holds the first run inside its file work, so it is certain to be unfinished when the
// second start arrives.
TEST_F(OperationControllerTest, ASecondStartWhileTheShownRunWorksIsRefused) {
    testing::Latch latch;
    // Copied before `behaviour` is replaced, since the replacement calls it. The replacement also
    // refers to the latch and this copy by reference, so the run has to end before the test
    // returns.
    const Behaviour normal = behaviour;
    behaviour = [&](const std::filesystem::path& url, compression::BatchOperationKind op) {
        latch.await();
        return normal(url, op);
    };
    controller().startOperation(Kind::compress, filesOfSizes({1, 2}));
    const auto first = controller().operationProgress();
    controller().startOperation(Kind::decompress, filesOfSizes({3}));
    // The refusal leaves the same progress object on show and adds no second run.
    EXPECT_EQ(controller().operationProgress(), first);
    EXPECT_EQ(controller().activeRunCount(), 1u);
    // Must come before the wait, as the run cannot finish while the latch is closed.
    latch.open();
    ASSERT_TRUE(waitForRuns());
}

TEST_F(OperationControllerTest, AnOldRunFinishingLeavesANewerSheetAlone) {
    testing::Latch latch;
    const Behaviour normal = behaviour;
    behaviour = [&](const std::filesystem::path& url, compression::BatchOperationKind op) {
        latch.await();
        return normal(url, op);
    };
    controller().startOperation(Kind::compress, filesOfSizes({1}));
    const auto old = controller().operationProgress();
    // The user closes the sheet of the running run and starts another.
    controller().setOperationProgress(nullptr);
    // Accepted although the first run is still working, because no progress is shown any more. Its
    // one file is too large and is skipped, so this run finishes without reaching the latch.
    controller().startOperation(Kind::compress, filesOfSizes({limit + 1}));
    const auto newer = controller().operationProgress();
    ASSERT_TRUE(newer);
    ASSERT_NE(newer, old);
    latch.open();
    ASSERT_TRUE(waitForRuns());
    // The old run still completes its own progress object after that has been taken off show.
    EXPECT_TRUE(old->isFinished());
    EXPECT_EQ(controller().operationProgress(), newer) << "a small clean run dismisses only its own sheet";
}

}  // namespace
}  // namespace tolvane::operations
