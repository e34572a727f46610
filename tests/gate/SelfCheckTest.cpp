// The self-check on an ordinary directory: everything that happens before
// and around the samples. The samples themselves: SelfCheckVolumeTest.cpp.

#include "gate/SelfCheck.h"

#include "GateTestSupport.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"
#include "support/UniqueFd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <thread>

namespace tolvane::gate {
namespace {

using namespace std::chrono_literals;
using support::LogCategory;
using testing::UnreachableEngine;
using testsupport::loggedMessages;
using testsupport::ScratchDirectory;
using O = SelfCheckOutcome;

// Runs here have to end before the first sample, since the engine given to check() fails the test
// when it is called. The log is cleared first so that counts of log lines concern this test alone.
// By default the capacity probe returns no value, which stands for a volume whose free space
// cannot be read.
class SelfCheckTest : public ::testing::Test {
protected:
    void SetUp() override { support::clearLogEntries(); }

    SelfCheck check(SelfCheck::CapacityProbe capacity = [](const std::filesystem::path&) {
        return std::optional<std::int64_t>();
    }) const {
        return SelfCheck(workDirectory(), std::make_shared<UnreachableEngine>(), std::move(capacity));
    }
    std::filesystem::path workDirectory() const { return m_directory.path() / "Tolvane" / "SelfCheck"; }

    ScratchDirectory m_directory;
};

TEST_F(SelfCheckTest, CancelledBeforeItStartsTouchesNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(check().run(30s, stop.get_token()), O{O::Cancelled{}});
    // Looks at the parent directory, which also would hold the lock file, so this shows that
    // neither the lock nor the work directory was created.
    EXPECT_FALSE(std::filesystem::exists(m_directory.path() / "Tolvane"));
}

TEST_F(SelfCheckTest, ZeroTimeLimitTimesOutBeforeTheFirstSample) {
    // A leftover of an interrupted run goes first.
    std::filesystem::create_directories(workDirectory() / "nested");
    std::ofstream(workDirectory() / "nested" / "leftover.bin") << "old";
    // With no time at all the run still takes the lock and clears the leftover, but reaches no
    // sample.
    EXPECT_EQ(check().run(0s), O{O::TimedOut{}});
    EXPECT_FALSE(std::filesystem::exists(workDirectory()));
    const std::vector<std::string> lines = loggedMessages(LogCategory::selfcheck);
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared because the duration that follows varies.
    EXPECT_TRUE(lines[0].starts_with("self-check finished: timedOut in ")) << lines[0];
}

TEST_F(SelfCheckTest, FreeSpaceThreshold) {
    const auto capacity = [](std::int64_t bytes) {
        return [bytes](const std::filesystem::path&) { return std::optional<std::int64_t>(bytes); };
    };
    // The threshold is 64 * 1024 * 1024 = 67108864 bytes, so this is one byte short. The limit of
    // 0 s would time out, yet the outcome is the lack of space: that check comes first.
    EXPECT_EQ(check(capacity(67108863)).run(0s), (O{O::InsufficientSpace{67108864, 67108863}}));
    EXPECT_FALSE(std::filesystem::exists(workDirectory()));
    EXPECT_FALSE(std::filesystem::exists(workDirectory().string() + ".lock"));  // nothing is left
    EXPECT_EQ(loggedMessages(LogCategory::selfcheck).at(0), "self-check skipped: insufficient space (67108863 bytes)");
    // Exactly enough, or a capacity that cannot be read, lets the run go on (to its time limit here).
    EXPECT_EQ(check(capacity(67108864)).run(0s), O{O::TimedOut{}});
    EXPECT_EQ(check().run(0s), O{O::TimedOut{}});
}

TEST_F(SelfCheckTest, CapacityProbeSeesTheWorkDirectory) {
    std::filesystem::path asked;
    const auto result = check([&](const std::filesystem::path& path) {
                            asked = path;
                            // One byte is far too little, so the run ends right after the probe
                            // and never needs the engine.
                            return std::optional<std::int64_t>(1);
                        }).run(30s);
    EXPECT_TRUE(std::holds_alternative<O::InsufficientSpace>(result.value));
    EXPECT_EQ(asked, workDirectory());
}

TEST_F(SelfCheckTest, VolumeAvailableCapacityWalksUpToAnExistingPath) {
    const auto here = SelfCheck::volumeAvailableCapacity(m_directory.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0);
    // Three levels of this path do not exist, so the capacity has to come from the nearest parent
    // that does.
    const auto missing = SelfCheck::volumeAvailableCapacity(m_directory.path() / "not" / "yet" / "there");
    ASSERT_TRUE(missing);
    EXPECT_GT(*missing, 0);
}

TEST_F(SelfCheckTest, ConcurrentRunDoesNotTouchTheWorkDirectoryOfAnother) {
    // Another run (a window, a cron job) holds the lock and has samples in place.
    std::filesystem::create_directories(workDirectory());
    std::ofstream(workDirectory() / "inline8KiB.bin") << "in use";
    // A flock lock belongs to the open file description, so this descriptor blocks the run below
    // just as another process would. The lock file lies beside the work directory, not in it, and
    // so survives when that directory is removed.
    const support::UniqueFd lock(
        ::open((workDirectory().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

    // Waiting for the lock counts against the time limit. The run must give up without clearing
    // the directory, because the samples in it belong to the holder.
    EXPECT_EQ(check().run(120ms), O{O::TimedOut{}});
    EXPECT_TRUE(std::filesystem::exists(workDirectory() / "inline8KiB.bin"));

    std::stop_source stop;
    // Asks for the stop while the run below is already waiting for the lock, so the wait itself
    // has to react to it; otherwise the run would go on to its 30 s limit and end as timed out.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(60ms);
        stop.request_stop();
    });
    EXPECT_EQ(check().run(30s, stop.get_token()), O{O::Cancelled{}});
    EXPECT_TRUE(std::filesystem::exists(workDirectory() / "inline8KiB.bin"));

    // Once the other run is over, the leftover is cleared as usual.
    ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0);
    EXPECT_EQ(check().run(0s), O{O::TimedOut{}});
    EXPECT_FALSE(std::filesystem::exists(workDirectory()));
}

// A waiter can obtain the lock on a file that has already been unlinked. That lock protects
// nothing, since the next run would create a new file at the same path and lock it at once. The
// waiter therefore has to notice this and start over with a new file.
TEST_F(SelfCheckTest, ARunWaitingOnALockFileItsHolderRemovedTakesANewOne) {
    const std::string lockPath = workDirectory().string() + ".lock";
    std::filesystem::create_directories(workDirectory().parent_path());
    const support::UniqueFd held(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    std::optional<O> outcome;
    // Read while the waiter is still running, so it is atomic. The outcome is read only after the
    // join and needs no such protection.
    std::atomic<bool> finished = false;
    std::jthread waiter([&] {
        // One byte of capacity makes the run end as soon as it has the lock, without touching the
        // engine.
        outcome = check([](const std::filesystem::path&) { return std::optional<std::int64_t>(1); }).run(30s);
        finished = true;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(finished);  // still waiting
    // The holder ends as every run does: removes the file, then lets go.
    ASSERT_EQ(::unlink(lockPath.c_str()), 0);
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    waiter.join();
    EXPECT_EQ(outcome, (O{O::InsufficientSpace{67108864, 1}}));
    // The run has created a lock file of its own and removed it again.
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(SelfCheckTest, SampleDataIsFixed) {
    for (const SelfCheckSample sample : allSelfCheckSamples) {
        // Data made twice must be equal, so a sample can be checked against newly made data. The
        // size and the name's round trip are checked for each sample as well.
        const Bytes data = makeData(sample);
        EXPECT_EQ(static_cast<std::int64_t>(data.size()), sizeInBytes(sample)) << rawValue(sample);
        EXPECT_EQ(data, makeData(sample)) << rawValue(sample);
        EXPECT_EQ(selfCheckSampleFromRaw(rawValue(sample)), sample);
    }
    // 16 MiB plus 64 KiB, that is 16842752 bytes.
    EXPECT_EQ(sizeInBytes(SelfCheckSample::streaming), 16 * 1024 * 1024 + 64 * 1024);
    const Bytes text = makeData(SelfCheckSample::inline8KiB);
    const std::string_view asString = asText(text);
    // Finds the first character outside this set; npos means that the text sample uses none.
    EXPECT_EQ(asString.find_first_not_of("abdeghklmoprstuv=/42 \n"), std::string_view::npos);
    EXPECT_NE(asString.find("status=ok "), std::string_view::npos);
    // Names are matched with their case: "inline8kib" is not inline8KiB, and "Prepare" below is
    // not prepare.
    EXPECT_FALSE(selfCheckSampleFromRaw("inline8kib"));
    EXPECT_EQ(selfCheckStepFromRaw("incompressibleUntouched"), SelfCheckStep::incompressibleUntouched);
    EXPECT_FALSE(selfCheckStepFromRaw("Prepare"));
}

TEST_F(SelfCheckTest, OutcomeTextForms) {
    // A failure before any sample has no sample to name, which the text form shows as nil.
    EXPECT_EQ(textForm(O{O::Failed{{std::nullopt, SelfCheckStep::prepare, "remove work directory: x"}}}),
              "failed(sample: nil, step: prepare, detail: \"remove work directory: x\")");
    EXPECT_EQ(textForm(O{O::InsufficientSpace{67108864, 3}}),
              "insufficientSpace(requiredBytes: 67108864, availableBytes: 3)");
    EXPECT_EQ(textForm(O{O::Passed{}}), "passed");
}

}  // namespace
}  // namespace tolvane::gate
