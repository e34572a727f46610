/*
 * Exercises the model that decides whether new compression is allowed, covering its self-check,
 * its stop-list refresh and its shutdown. Harness supplies the inputs as functions over shared
 * fakes: one holds a self-check until it is released or stopped, the other hands out fetch results
 * and the stored list. A test prepares the harness, builds the model from inputs(), then steers
 * the fakes and reads the model's decision. Results come back through the event loop, so the tests
 * use waitFor, which keeps processing events. The functions own shared pointers to the fakes, so a
 * background task cannot outlive what it uses.
 */
#include "views/main/CompressionGateModel.h"

#include "gate/Bytes.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace tolvane;
using gate::SelfCheckOutcome;
using gate::StatusFetchResult;
using namespace std::chrono_literals;

namespace {

// A self-check that waits until the test lets it finish, then reports the
// outcome it was given; a stop ends it with `cancelled`.
struct FakeSelfCheck {
    // Guards the release flag and the outcome, which the test writes while the self-check's thread
    // may be waiting on them. The run counter is atomic instead, so it can be polled without the
    // lock.
    std::mutex mutex;
    std::condition_variable_any released;
    bool isReleased = false;
    SelfCheckOutcome outcome{SelfCheckOutcome::Passed{}};
    std::atomic<int> runs = 0;
    std::chrono::nanoseconds lastLimit{};

    SelfCheckOutcome run(std::chrono::nanoseconds limit, std::stop_token stop) {
        ++runs;
        std::unique_lock lock(mutex);
        lastLimit = limit;
        // This wait returns the value of the condition, so it is false only when a stop came
        // before any release. Once released, the given outcome is reported even if a stop was
        // requested as well.
        if (!released.wait(lock, stop, [this] { return isReleased; })) {
            return {SelfCheckOutcome::Cancelled{}};
        }
        return outcome;
    }
    // Stores the outcome before setting the flag, both under the lock, so a woken run cannot see
    // the one without the other. The flag stays set, and a run that starts after the release does
    // not wait.
    void release(SelfCheckOutcome result) {
        const std::lock_guard lock(mutex);
        outcome = std::move(result);
        isReleased = true;
        released.notify_all();
    }
};

// Stop lists as the fetcher would store them.
struct FakeStatusSource {
    std::mutex mutex;
    // Empty means that no list has been stored yet.
    std::optional<gate::Bytes> stored;
    std::vector<StatusFetchResult> results;  // handed out in order, then `disabled`
    std::atomic<int> fetches = 0;

    StatusFetchResult fetch() {
        const std::lock_guard lock(mutex);
        // The counter doubles as the index into the results. With one result, the first fetch gets
        // index 0 and that result; the second gets index 1, which is past the end, and reports
        // disabled.
        const int index = fetches++;
        return static_cast<std::size_t>(index) < results.size() ? results[static_cast<std::size_t>(index)]
                                                                : StatusFetchResult{StatusFetchResult::Disabled{}};
    }
    std::optional<gate::Bytes> load() {
        const std::lock_guard lock(mutex);
        return stored;
    }
};

// Builds a minimal list as text. Serial 5 with latest "2.0.0" gives
// {"schema":1,"serial":5,"latest":{"version":"2.0.0"},"stops":[]}. With stopEverything the array
// gets one entry that has a message but no condition, and the model then reports new compression
// as stopped.
gate::Bytes statusJson(int serial, const char* latest, bool stopEverything = false) {
    std::string json =
        R"({"schema":1,"serial":)" + std::to_string(serial) + R"(,"latest":{"version":")" + latest + R"("},"stops":[)";
    if (stopEverything) {
        json += R"({"id":"all","message":{"en":"stopped"}})";
    }
    json += "]}";
    return gate::toBytes(json);
}

struct Harness {
    std::shared_ptr<FakeSelfCheck> check = std::make_shared<FakeSelfCheck>();
    std::shared_ptr<FakeStatusSource> status = std::make_shared<FakeStatusSource>();
    std::shared_ptr<std::vector<SelfCheckOutcome>> recorded = std::make_shared<std::vector<SelfCheckOutcome>>();
    // Shared by hasPassed and record below, so a pass that the model records is also what it finds
    // when it asks again.
    std::shared_ptr<bool> passOnRecord = std::make_shared<bool>(false);
    std::string appVersion = "1.0.0";

    // The version text is copied here, so a test has to set it before calling this. The record and
    // the fakes are shared through pointers, so changes to them still reach a model that is
    // already built.
    views::GateModelInputs inputs() {
        views::GateModelInputs in;
        in.appVersionText = appVersion;
        in.osVersion = gate::VersionNumber({6, 1, 0});
        in.hasPassed = [pass = passOnRecord] { return *pass; };
        in.record = [pass = passOnRecord, recorded = recorded](const SelfCheckOutcome& outcome) {
            recorded->push_back(outcome);
            if (outcome.isPassed()) {
                *pass = true;
            }
        };
        in.makeSelfCheck = [check = check] {
            return views::SelfCheckRun(
                [check](std::chrono::nanoseconds limit, std::stop_token stop) { return check->run(limit, stop); });
        };
        in.fetchAndStore = [status = status](std::chrono::nanoseconds, std::stop_token) { return status->fetch(); };
        in.loadStored = [status = status] { return status->load(); };
        // Serial 1 is lower than the serials the tests store, 5 and 6. In tests that store
        // nothing, this is the only list there is.
        in.bundled = [] { return std::optional<gate::Bytes>(statusJson(1, "1.0.0")); };
        in.productPageURL = "https://brisma.example/brisma/";
        // Far longer than any test, so a refresh loop fetches once and then stays in its pause.
        in.refreshInterval = 24h;
        return in;
    }
};

// Processes events between checks, because the model applies the results of its tasks on this
// thread; a plain sleep would never let them arrive. Gives up after 5 seconds and returns false.
template <typename Predicate>
bool waitFor(Predicate predicate) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > 5000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The self-check logger's messages since the last clearLogEntries().
std::vector<std::string> selfCheckLines() {
    std::vector<std::string> lines;
    for (const support::LogEntry& entry : support::logEntries()) {
        if (entry.category == support::LogCategory::selfcheck && entry.level == support::LogLevel::notice) {
            lines.push_back(entry.message);
        }
    }
    return lines;
}

bool isAllowed(const gate::CompressionGateDecision& d) {
    return d.allowsNewCompression();
}
// Case has to be one of the alternatives of the decision's variant; anything else does not
// compile.
template <typename Case>
bool is(const gate::CompressionGateDecision& d) {
    return std::holds_alternative<Case>(d.value);
}

}  // namespace

TEST(CompressionGateModel, StartsFromTheRecordAndTheStopListsWithoutAnyTask) {
    Harness h;
    *h.passOnRecord = true;
    // Set before the model is built, because the constructor reads the stored list; the checks
    // below find it without any task having run.
    h.status->stored = statusJson(5, "2.0.0");
    views::CompressionGateModel model(h.inputs());
    EXPECT_TRUE(model.selfCheckPassed());
    EXPECT_FALSE(model.isSelfCheckRunning());
    EXPECT_FALSE(model.lastSelfCheckOutcome());
    EXPECT_FALSE(model.hasSelfCheckTask());
    EXPECT_FALSE(model.hasStatusRefreshTask());
    ASSERT_TRUE(model.statusList());
    EXPECT_EQ(model.statusList()->serial, 5);
    EXPECT_TRUE(isAllowed(model.decision()));
    const auto update = model.availableUpdate();
    ASSERT_TRUE(update);
    // 2.0.0 from the list is newer than the harness's own version, 1.0.0, so it is announced.
    EXPECT_EQ(update->version, gate::VersionNumber({2, 0, 0}));
    EXPECT_EQ(update->url, "https://brisma.example/brisma/");  // no URL in the list
}

TEST(CompressionGateModel, AnUnparsableVersionAnnouncesNothing) {
    Harness h;
    // The list is the one that announces 2.0.0 in the test above. Here the running version cannot
    // be parsed, so there is nothing to compare it with.
    h.appVersion = "beta";
    h.status->stored = statusJson(5, "2.0.0");
    views::CompressionGateModel model(h.inputs());
    EXPECT_FALSE(model.availableUpdate());
}

TEST(CompressionGateModel, APassingSelfCheckRunsOnceAndIsRecorded) {
    Harness h;
    support::clearLogEntries();
    views::CompressionGateModel model(h.inputs());
    // Neither a pass on record nor an outcome exists yet, so the gate asks for a self-check first.
    EXPECT_TRUE(is<gate::CompressionGateDecision::SelfCheckRequired>(model.decision()));
    QSignalSpy running(&model, &views::CompressionGateModel::isSelfCheckRunningChanged);
    model.runSelfCheck();
    model.runSelfCheck();  // ignored while one runs
    EXPECT_TRUE(model.isSelfCheckRunning());
    EXPECT_TRUE(model.hasSelfCheckTask());
    h.check->release({SelfCheckOutcome::Passed{}});
    ASSERT_TRUE(waitFor([&] { return !model.isSelfCheckRunning(); }));
    EXPECT_EQ(h.check->runs, 1);
    EXPECT_EQ(h.check->lastLimit, 120s);
    // One change when the run starts and one when it ends; the ignored second call adds none.
    EXPECT_EQ(running.size(), 2);
    EXPECT_TRUE(model.selfCheckPassed());
    EXPECT_FALSE(model.hasSelfCheckTask());
    EXPECT_EQ(model.lastSelfCheckOutcome(), SelfCheckOutcome{SelfCheckOutcome::Passed{}});
    EXPECT_EQ(*h.recorded, std::vector<SelfCheckOutcome>{SelfCheckOutcome{SelfCheckOutcome::Passed{}}});
    EXPECT_TRUE(isAllowed(model.decision()));
    EXPECT_EQ(selfCheckLines(), std::vector<std::string>{"self-check outcome applied: passed=true"});
}

TEST(CompressionGateModel, AFailureOutranksAPassOnRecord) {
    Harness h;
    *h.passOnRecord = true;
    views::CompressionGateModel model(h.inputs());
    model.runSelfCheck();
    const gate::SelfCheckFailure failure{gate::SelfCheckSample::inline8KiB, gate::SelfCheckStep::compress, "boom"};
    h.check->release({SelfCheckOutcome::Failed{failure}});
    ASSERT_TRUE(waitFor([&] { return !model.isSelfCheckRunning(); }));
    // The earlier pass stays on record, yet the decision below is a failure: the latest outcome
    // counts for more than the record.
    EXPECT_TRUE(model.selfCheckPassed());
    // Asserted and not just expected, because std::get below throws if the decision holds another
    // case.
    ASSERT_TRUE(is<gate::CompressionGateDecision::SelfCheckFailed>(model.decision()));
    EXPECT_EQ(std::get<gate::CompressionGateDecision::SelfCheckFailed>(model.decision().value).failure, failure);
}

TEST(CompressionGateModel, ACancelledSelfCheckIsAppliedLikeAnyOutcome) {
    Harness h;
    support::clearLogEntries();
    views::CompressionGateModel model(h.inputs());
    model.runSelfCheck();
    // The stop may come before the fake has begun to wait or during the wait; in both cases
    // nothing was released, so the outcome is cancelled.
    model.cancelSelfCheck();
    ASSERT_TRUE(waitFor([&] { return !model.isSelfCheckRunning(); }));
    EXPECT_EQ(model.lastSelfCheckOutcome(), SelfCheckOutcome{SelfCheckOutcome::Cancelled{}});
    // A cancelled run proves nothing either way: the gate asks for a self-check again and does not
    // report a failure.
    EXPECT_TRUE(is<gate::CompressionGateDecision::SelfCheckRequired>(model.decision()));
    EXPECT_EQ(selfCheckLines(), std::vector<std::string>{"self-check outcome applied: passed=false"});
}

TEST(CompressionGateModel, OnlyAnUpdatedFetchReplacesTheListAndOnlyWhenItDiffers) {
    Harness h;
    h.status->stored = statusJson(5, "1.0.0");
    h.status->results = {StatusFetchResult{StatusFetchResult::Failed{}}};
    views::CompressionGateModel model(h.inputs());
    // Created after the model, so the choice of the first list is not counted.
    QSignalSpy changed(&model, &views::CompressionGateModel::statusListChanged);

    // The stored copy changes on disk, but the fetch failed: nothing changes.
    h.status->stored = statusJson(6, "1.0.0", true);
    model.startStatusRefresh();
    model.startStatusRefresh();  // no second loop
    ASSERT_TRUE(waitFor([&] { return h.status->fetches >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(model.statusList()->serial, 5);
    // A failed fetch does not end the refresh; the loop remains for the next interval.
    EXPECT_TRUE(model.hasStatusRefreshTask());
}

TEST(CompressionGateModel, AnUpdatedFetchSelectsTheStoredCopyAgain) {
    Harness h;
    h.status->stored = statusJson(5, "1.0.0");
    h.status->results = {StatusFetchResult{StatusFetchResult::Updated{6}}};
    views::CompressionGateModel model(h.inputs());
    QSignalSpy changed(&model, &views::CompressionGateModel::statusListChanged);
    // The fetch result carries no list itself, so the new content can reach the model only through
    // loadStored.
    h.status->stored = statusJson(6, "1.0.0", true);
    model.startStatusRefresh();
    ASSERT_TRUE(waitFor([&] { return changed.size() == 1; }));
    EXPECT_EQ(model.statusList()->serial, 6);
    // No pass is on record here, so without the stop the decision would be that a self-check is
    // required; a stop outranks that.
    EXPECT_TRUE(is<gate::CompressionGateDecision::Stopped>(model.decision()));
}

TEST(CompressionGateModel, AnUpdateEqualToTheHeldListChangesNothingObservable) {
    Harness h;
    h.status->stored = statusJson(5, "1.0.0");
    // The fetch reports an update, but the stored copy is still the list with serial 5 that the
    // model already holds.
    h.status->results = {StatusFetchResult{StatusFetchResult::Updated{5}}};
    views::CompressionGateModel model(h.inputs());
    QSignalSpy changed(&model, &views::CompressionGateModel::statusListChanged);
    model.startStatusRefresh();
    ASSERT_TRUE(waitFor([&] { return h.status->fetches >= 1; }));
    // Gives a change posted after the fetch a chance to arrive before the signals are counted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 0);
}

TEST(CompressionGateModel, AModelThatGoesAwayStopsItsTasksAndDropsTheirResults) {
    Harness h;
    {
        views::CompressionGateModel model(h.inputs());
        model.runSelfCheck();
        model.startStatusRefresh();
        // Both tasks have to be under way before the model is destroyed, or the test would not
        // show that running tasks are stopped.
        ASSERT_TRUE(waitFor([&] { return h.check->runs == 1 && h.status->fetches == 1; }));
    }  // returns promptly: the self-check is stopped, the 24-hour pause is cut short
    // Delivers whatever the tasks may still have posted, so that a late outcome would appear in
    // the record checked next.
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.recorded->empty());  // the cancelled outcome was never applied
    EXPECT_EQ(h.status->fetches, 1);   // no fetch after the model went away
}
