#include "scanning/DerivedComputation.h"

#include "scanning/ScanningTestValues.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace tolvane::scanning {
namespace {

using namespace testvalues;

DerivedAggregates::Input inputWith(const std::string& name) {
    DerivedAggregates::Input input;
    input.topItems.push_back(TopItemRef{"registered-" + name, name, "file", name, "/nowhere/" + name, 0});
    return input;
}

// Lets queued calls run until `done` holds or two seconds pass.
void waitFor(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 2000) {
        QCoreApplication::processEvents();
    }
}

TEST(DerivedComputationTest, ResultArrivesOnTheGuiThreadAndOnlyTheNewestCounts) {
    DerivedComputation computation;
    std::vector<std::string> received;
    const auto record = [&](DerivedAggregates::Result result) {
        EXPECT_EQ(QThread::currentThread(), computation.thread());
        received.emplace_back(result.displayRows->front().displayName());
    };
    computation.start(inputWith("first"), record);
    computation.start(inputWith("second"), record);
    EXPECT_TRUE(computation.isRunning());
    waitFor([&] { return !computation.isRunning(); });
    // Give a stale result every chance to arrive.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(received, std::vector<std::string>{"second"});
}

TEST(DerivedComputationTest, CancelledOrDestroyedComputationsDeliverNothing) {
    int received = 0;
    {
        DerivedComputation computation;
        computation.start(inputWith("x"), [&](DerivedAggregates::Result) { ++received; });
        computation.cancel();
        EXPECT_FALSE(computation.isRunning());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 100) {
            QCoreApplication::processEvents();
        }
    }
    {
        DerivedComputation computation;
        computation.start(inputWith("y"), [&](DerivedAggregates::Result) { ++received; });
    }
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(received, 0);
}

TEST(DerivedComputationTest, RetiredRowsAreReleasedByTheNextWorker) {
    DerivedComputation computation;
    auto rows = std::make_shared<const DisplayRows>(DisplayRows{fileRow("A", "/x/y")});
    const std::weak_ptr<const DisplayRows> watch = rows;
    computation.retire(std::move(rows));
    EXPECT_FALSE(watch.expired());
    bool done = false;
    computation.start(inputWith("z"), [&](DerivedAggregates::Result) { done = true; });
    waitFor([&] { return done; });
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tolvane::scanning
