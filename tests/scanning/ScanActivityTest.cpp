/*
 * Checks the state a scan shares with its observers: folder name and position, phase, and the stop
 * sources of the whole pass and of the current folder. Setters signal real changes only.
 * Cancelling stops both sources, while a preempt request stops just the folder's and lets the pass
 * go on.
 */
#include "scanning/ScanActivity.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tolvane::scanning {
namespace {

// Counts the emissions of one change signal.
struct Spy {
    // The connection captures `this`, so a Spy must not be copied or moved and has to outlive the
    // last emission it listens to.
    template <typename Signal>
    Spy(ScanActivity* activity, Signal signal) {
        QObject::connect(activity, signal, [this] { ++emitted; });
    }
    [[nodiscard]] int count() const { return emitted; }
    int emitted = 0;
};

TEST(ScanActivityTest, StartsEmpty) {
    const auto before = std::chrono::system_clock::now();
    const ScanActivity activity;
    EXPECT_EQ(activity.folderName(), "");
    EXPECT_FALSE(activity.folderID().has_value());
    EXPECT_EQ(activity.folderIndex(), 0);
    EXPECT_EQ(activity.folderTotal(), 0);
    EXPECT_EQ(activity.phase(), ScanActivity::Phase::enumerating(0));
    EXPECT_FALSE(activity.task().has_value());
    EXPECT_FALSE(activity.folderTask().has_value());
    EXPECT_FALSE(activity.wasCancelled());
    EXPECT_FALSE(activity.preemptRequested());
    EXPECT_GE(activity.startedAt(), before);
}

TEST(ScanActivityTest, SettersNotifyOnlyOnChange) {
    ScanActivity activity;
    Spy phase(&activity, &ScanActivity::phaseChanged);
    Spy folderTask(&activity, &ScanActivity::folderTaskChanged);
    Spy name(&activity, &ScanActivity::folderNameChanged);
    // Three calls but two changes: the repeated value is silent, and going back to the initial
    // phase counts again.
    activity.setPhase(ScanActivity::Phase::inspecting(5, 10));
    activity.setPhase(ScanActivity::Phase::inspecting(5, 10));
    activity.setPhase(ScanActivity::Phase::enumerating(0));
    EXPECT_EQ(phase.count(), 2);
    std::stop_source first;
    activity.setFolderTask(first);
    activity.setFolderTask(first);
    // Stop sources are equal when they share a stop state. `first` equals its own copy, but a new
    // source has a state of its own and so counts as a change.
    activity.setFolderTask(std::stop_source());
    EXPECT_EQ(folderTask.count(), 2);
    activity.setFolderName("Docs");
    activity.setFolderName("Docs");
    EXPECT_EQ(name.count(), 1);
}

TEST(ScanActivityTest, CancelStopsBothTasksAndPreemptOnlyTheFolder) {
    {
        ScanActivity activity;
        Spy cancelled(&activity, &ScanActivity::wasCancelledChanged);
        // No stop source has been set at this point; cancelling must still raise the flag, and the
        // second call must not signal again.
        activity.cancel();
        activity.cancel();
        EXPECT_TRUE(activity.wasCancelled());
        EXPECT_EQ(cancelled.count(), 1);
        Spy preempt(&activity, &ScanActivity::preemptRequestedChanged);
        activity.requestPreempt();
        activity.requestPreempt();
        EXPECT_TRUE(activity.preemptRequested());
        EXPECT_EQ(preempt.count(), 1);
    }
    ScanActivity activity;
    std::stop_source pass;
    std::stop_source folder;
    activity.setTask(pass);
    activity.setFolderTask(folder);
    activity.requestPreempt();
    EXPECT_TRUE(folder.stop_requested());
    EXPECT_FALSE(pass.stop_requested());
    EXPECT_FALSE(activity.wasCancelled());
    // The preempt has already stopped `folder`, so only a fresh source can show that cancel
    // reaches the current folder too.
    std::stop_source next;
    activity.setFolderTask(next);
    activity.cancel();
    EXPECT_TRUE(pass.stop_requested());
    EXPECT_TRUE(next.stop_requested());
}

}  // namespace
}  // namespace tolvane::scanning
