/*
 * Checks how the model behind folder registration counts files in the background, reacts to the
 * subfolder switch, registers, and shuts down. Two fakes replace its outside work: SlowCounter
 * holds a count until it is released or stopped, so a test can act while the count is under way,
 * and Registrar answers at once and keeps the requests it was given. Both hand the model functions
 * that point back at the fake, so a test declares the fakes before the model. Results of a count
 * are looked at only after processUntil has seen the state change.
 */
#include "views/main/FolderRegistrationModel.h"
#include "views/main/RegistrationTexts.h"

#include "registration/Errors.h"
#include "views/support/EventWait.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tolvane::views {
namespace {

using registration::PlaceRequest;
using registration::RegistrationOutcome;

// Gives the waits in this file one long limit. Callers assert the result, so a condition that is
// not met in time ends the test there.
bool processUntil(const std::function<bool()>& done) {
    return testing::waitFor(done, 30000);
}

// A counter that waits until released (or stopped), then answers by the
// switch: 7 files with subfolders, 3 without, or throws.
struct SlowCounter {
    std::mutex mutex;
    // The _any variant is needed because its wait() accepts a stop token; std::condition_variable
    // has no such overload.
    std::condition_variable_any wake;
    bool released = false;
    // Written without the mutex, so the tests change it only while no count is running.
    bool fails = false;
    // Atomic because the counting thread raises it while the test thread polls it; the same holds
    // for cancelled.
    std::atomic<int> calls = 0;
    std::atomic<int> cancelled = 0;

    FolderCount function() {
        return [this](const std::filesystem::path&, bool recursive, std::stop_token stop) -> std::int64_t {
            // Raised before the wait, so a test can tell that a count has begun and is now held.
            ++calls;
            std::unique_lock lock(mutex);
            wake.wait(lock, stop, [this] { return released; });
            // The wait ends on a release or on a stop. Stop is tested first, so a count that was
            // both released and stopped still ends as cancelled.
            if (stop.stop_requested()) {
                ++cancelled;
                throw registration::OperationCancelled();
            }
            if (fails) {
                throw registration::FolderFileCounterError(registration::FolderFileCounterError::Kind::notFound,
                                                           "/gone");
            }
            return recursive ? 7 : 3;
        };
    }
    // The flag stays set, so counts that start later run straight through. It is changed under the
    // mutex so that a count about to wait cannot miss the wake-up.
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
    }
};

// Runs on the caller's thread and returns one outcome per place, in the order given. Requests pile
// up over several calls. The failure is looked at on each call, so a test can clear it between two
// attempts.
struct Registrar {
    std::vector<PlaceRequest> requests;
    std::exception_ptr failure;
    PlaceRegistrar function() {
        return [this](std::span<const PlaceRequest> places) {
            requests.insert(requests.end(), places.begin(), places.end());
            std::vector<RegistrationOutcome> outcomes;
            for (const PlaceRequest& place : places) {
                if (failure) {
                    outcomes.emplace_back(registration::RegistrationFailed{failure});
                } else {
                    outcomes.emplace_back(registration::SkipDuplicate{place.url});
                }
            }
            return outcomes;
        };
    }
};

TEST(FolderRegistrationModel, ToggleMidCountStartsANewCountAndShowsNoFailure) {
    SlowCounter counter;
    Registrar registrar;
    FolderRegistrationModel model("/data/photos", counter.function(), registrar.function());
    model.start();
    EXPECT_TRUE(model.isCounting());
    // The first count has to be inside the counter before the switch changes; otherwise the
    // numbers of calls and stops expected next would not be certain.
    ASSERT_TRUE(processUntil([&] { return counter.calls == 1; }));

    model.setIncludeSubfolders(false);
    ASSERT_TRUE(processUntil([&] { return counter.cancelled == 1 && counter.calls == 2; }));
    // Lets anything the stopped count has posted arrive, so that the checks below would notice it
    // ending the new count or showing an error.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.isCounting());
    EXPECT_TRUE(model.errorMessage().isEmpty());

    counter.release();
    ASSERT_TRUE(processUntil([&] { return !model.isCounting(); }));
    // 3 is the answer without subfolders, so it comes from the second count; the first would have
    // given 7.
    EXPECT_EQ(model.fileCount(), 3);
    EXPECT_TRUE(model.errorMessage().isEmpty());
}

TEST(FolderRegistrationModel, AFailedCountShowsItsLineUntilACountSucceeds) {
    SlowCounter counter;
    counter.fails = true;
    // Released in advance, so neither count in this test waits.
    counter.release();
    Registrar registrar;
    FolderRegistrationModel model("/data/photos", counter.function(), registrar.function());
    model.start();
    ASSERT_TRUE(processUntil([&] { return !model.isCounting(); }));
    EXPECT_FALSE(model.fileCount());
    EXPECT_TRUE(model.errorMessage().startsWith(QStringLiteral("件数取得に失敗: ")));
    EXPECT_EQ(fileCountText(model.fileCount()), QStringLiteral("—"));

    counter.fails = false;
    // Changing the switch is what starts the new count after the failure.
    model.setIncludeSubfolders(false);
    ASSERT_TRUE(processUntil([&] { return !model.isCounting(); }));
    EXPECT_EQ(model.fileCount(), 3);
    EXPECT_TRUE(model.errorMessage().isEmpty());
}

TEST(FolderRegistrationModel, RegisterWhileCountingAndAfterAFailure) {
    SlowCounter counter;
    Registrar registrar;
    registrar.failure = std::make_exception_ptr(
        registration::BookmarkError(registration::BookmarkError::Kind::creationFailed, "no access"));
    FolderRegistrationModel model("/data/photos", counter.function(), registrar.function());
    QSignalSpy finished(&model, &FolderRegistrationModel::finished);
    model.start();
    model.setIncludeSubfolders(false);

    // A failing registration stays in the sheet with its settings.
    model.registerFolder();
    EXPECT_EQ(finished.size(), 0);
    EXPECT_EQ(model.errorMessage(), folderRegistrationFailedText(registrar.failure));
    ASSERT_EQ(registrar.requests.size(), 1u);
    // The last field is false because the switch was changed while the count was still running;
    // registering does not wait for the count.
    EXPECT_EQ(registrar.requests[0], (PlaceRequest{"/data/photos", registration::ItemKind::folder, false}));

    // A skipped registration finishes as a registered one; the count stops.
    registrar.failure = nullptr;
    model.registerFolder();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(model.isCounting());
    // Not an exact number: both start() and the switch began a count, so more than one may report
    // a stop.
    ASSERT_TRUE(processUntil([&] { return counter.cancelled >= 1; }));
    // A closed sheet registers nothing more.
    model.registerFolder();
    // One request from the failed attempt and one from the skipped one; the third call added none.
    EXPECT_EQ(registrar.requests.size(), 2u);
}

TEST(FolderRegistrationModel, ClosingStopsTheCountAndDropsItsResult) {
    SlowCounter counter;
    Registrar registrar;
    // Held by pointer so that the test chooses when the model is destroyed and can check the
    // counter afterwards.
    auto model = std::make_unique<FolderRegistrationModel>("/data/photos", counter.function(), registrar.function());
    model->start();
    ASSERT_TRUE(processUntil([&] { return counter.calls == 1; }));
    // The counter waits until released, which never comes: returning at all
    // shows that the count was stopped.
    model.reset();  // stops and joins
    // Needs no wait, because the counting thread has already been joined.
    EXPECT_EQ(counter.cancelled, 1);
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tolvane::views
