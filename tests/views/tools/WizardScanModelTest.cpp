/*
 * Runs WizardScanModel on real files in a scratch tree and checks which candidates it keeps, how
 * they are ordered and what registering them reports. The scan works on another thread, so a test
 * starts it and waits until isScanning turns false before it reads the final rows. Tests pass in
 * their own compression checker, and some make it block on a latch to hold a scan at a known
 * point. The last tests need no scan and check the sorting, location and rating of candidates
 * directly.
 */
#include "views/tools/WizardScanModel.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"

#include "registration/TreeBuilder.h"
#include "views/support/EventWait.h"
#include "views/tools/ScratchStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>

namespace tolvane::views {
namespace {

// Gives the waits of these tests one shared limit. The result says whether the condition was met
// in time, so a wait that matters has to be asserted.
template <typename Predicate>
bool waitFor(Predicate done) {
    return testing::waitFor(done, 10000);
}

// Whole seconds since the epoch, the form in which setModified is given a file's time.
std::int64_t secondsAgo(std::int64_t seconds) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() -
           seconds;
}

constexpr std::int64_t day = 86400;

// Supplies a tree, a scratch store and the helpers that build files, presets and models. The
// tree's root also plays the home folder, so paths below it are shown with a tilde.
class WizardScanModelTest : public ::testing::Test, protected testing::ScratchStore {
protected:
    testing::TreeBuilder tree;
    // Canonical, so that paths built here equal those of the scan even if the scratch folder is
    // reached through a link. It is initialised from `tree`, which therefore has to be declared
    // first.
    std::filesystem::path root = std::filesystem::canonical(tree.root());
    // Filled by the callback that model() installs: one entry for each report of a registration,
    // including a report of 0.
    std::vector<int> registeredCounts;

    // A file of `size` bytes (sparse: only its length matters here).
    std::filesystem::path file(const std::string& relative, std::uint64_t size,
                               std::int64_t modified = secondsAgo(400 * day)) {
        const auto path = tree.file(relative);
        std::filesystem::resize_file(path, size);
        // Comes after the resize, which would itself set a new modification time.
        testing::TreeBuilder::setModified(path, modified);
        return path;
    }

    // Starts from the first built-in preset and replaces only the path, the extensions and the
    // age; its other fields stay as they are.
    [[nodiscard]] WizardPreset preset(std::optional<std::vector<std::string>> extensions, std::optional<int> age) {
        WizardPreset preset = WizardPreset::all(root)[0];
        preset.resolvedPath = root / "place";
        preset.priorityExtensions = std::move(extensions);
        preset.recommendedMinimumAgeDays = age;
        // The folder must exist, because a scan of a missing one is refused.
        std::filesystem::create_directories(preset.resolvedPath);
        return preset;
    }

    // The callback captures the fixture, so the model must not outlive it. Unless a test passes
    // its own checker, no file counts as compressed.
    std::unique_ptr<WizardScanModel> model(
        const WizardPreset& preset, WizardScanModel::CompressionChecker checker = registration::alwaysNotCompressed) {
        return std::make_unique<WizardScanModel>(
            preset, context, [this](int count) { registeredCounts.push_back(count); },
            WizardScanModel::searcherChecking(std::move(checker)), root.native());
    }

    // Relies on startScan having set isScanning by the time it returns; otherwise the wait would
    // end at once. A failed ASSERT leaves only this helper, and the calling test carries on.
    static void scanToEnd(WizardScanModel& scan) {
        scan.startScan();
        ASSERT_TRUE(waitFor([&] { return !scan.isScanning(); }));
    }

    // Sorted so that the comparison does not depend on the order of the rows. Capitals sort before
    // small letters, which puts "SHOUT.LOG" ahead of "deep.log".
    static std::vector<std::string> names(const WizardScanModel& scan) {
        std::vector<std::string> result;
        for (const WizardCandidate& candidate : scan.candidates()) {
            result.emplace_back(candidate.fileName());
        }
        std::sort(result.begin(), result.end());
        return result;
    }
};

TEST_F(WizardScanModelTest, KeepsFilesOfAtLeast64KiBWithAPriorityExtensionInAnyCase) {
    const WizardPreset logs = preset(std::vector<std::string>{"log", "TXT"}, std::nullopt);
    // The limit is inclusive: 65536 bytes are kept and 65535 are not. The other files are well
    // above it, so something else decides about them.
    file("place/exact.log", 65536);
    file("place/short.log", 65535);
    file("place/SHOUT.LOG", 70000);
    file("place/notes.txt", 70000);
    file("place/data.bin", 70000);
    file("place/.hidden.log", 70000);
    file("place/sub/deep.log", 80000);
    file("place/fake-compressed.log", 90000);
    // Calls one file compressed by its name alone, so the exclusion can be tested on any file
    // system.
    const auto scan =
        model(logs, [](const std::filesystem::path& path) { return path.filename() == "fake-compressed.log"; });
    scanToEnd(*scan);
    EXPECT_EQ(names(*scan), (std::vector<std::string>{"SHOUT.LOG", "deep.log", "exact.log", "notes.txt"}));
    EXPECT_FALSE(scan->scanError());
    EXPECT_EQ(scan->progress().matched, 4);

    // The filter off: every extension.
    scan->setUseExtensionFilter(false);
    // Changing the filter starts a new scan by itself. Only data.bin joins the list; the short,
    // hidden and compressed files are kept out by other rules.
    ASSERT_TRUE(waitFor([&] { return !scan->isScanning(); }));
    EXPECT_EQ(names(*scan), (std::vector<std::string>{"SHOUT.LOG", "data.bin", "deep.log", "exact.log", "notes.txt"}));
}

TEST_F(WizardScanModelTest, APresetWithoutExtensionsIgnoresTheToggle) {
    const auto scan = model(preset(std::nullopt, std::nullopt));
    const auto now = std::chrono::system_clock::now();
    // There is no list to filter by, so the criteria hold no filter whether the toggle is on or
    // off.
    EXPECT_FALSE(scan->criteria(now).extensionFilter);
    scan->setUseExtensionFilter(false);
    EXPECT_FALSE(scan->criteria(now).extensionFilter);
    EXPECT_FALSE(scan->hasPriorityExtensions());
}

TEST_F(WizardScanModelTest, TheAgeLimitLeavesOutRecentFiles) {
    // Eight and six days lie a full day on either side of the limit of seven, so neither a clock
    // change nor a slow run can move a file across it.
    file("place/eight-days.bin", 70000, secondsAgo(8 * day));
    file("place/six-days.bin", 70000, secondsAgo(6 * day));
    file("place/now.bin", 70000, secondsAgo(0));
    const auto scan = model(preset(std::nullopt, 7));
    // The model starts with the age its preset recommends.
    EXPECT_EQ(scan->minimumAgeDays(), 7);
    scanToEnd(*scan);
    EXPECT_EQ(names(*scan), (std::vector<std::string>{"eight-days.bin"}));
    // Zero means no limit: the rescan it starts finds all three files, and the criteria carry no
    // date rather than the present moment.
    scan->setMinimumAgeDays(0);
    ASSERT_TRUE(waitFor([&] { return !scan->isScanning(); }));
    EXPECT_EQ(names(*scan).size(), 3u);
    EXPECT_FALSE(scan->criteria(std::chrono::system_clock::now()).modifiedBefore);
}

TEST_F(WizardScanModelTest, TheCriteriaOfAScan) {
    // The spelling is mixed on purpose: "dSYM" and ".O" have to come out as "dsym" and "o", in
    // small letters and without the leading dot.
    const auto scan = model(preset(std::vector<std::string>{"dSYM", ".O"}, 7));
    const auto now = std::chrono::system_clock::now();
    const registration::SearchCriteria criteria = scan->criteria(now);
    EXPECT_EQ(criteria.rootURL, root / "place");
    EXPECT_TRUE(criteria.recursive);
    EXPECT_EQ(criteria.minSize, 65536u);
    EXPECT_FALSE(criteria.maxSize);
    EXPECT_TRUE(criteria.excludeAlreadyCompressed);
    EXPECT_TRUE(criteria.excludeHidden);
    ASSERT_TRUE(criteria.extensionFilter);
    EXPECT_EQ(criteria.extensionFilter->extensions, (std::set<std::string>{"dsym", "o"}));
    ASSERT_TRUE(criteria.modifiedBefore);
    const auto difference = std::chrono::duration_cast<std::chrono::hours>(now - *criteria.modifiedBefore);
    // Seven calendar days: 168 hours, one more or less across a clock change.
    EXPECT_NEAR(difference.count(), 168, 1);
}

TEST_F(WizardScanModelTest, ShowsAtMost200RowsInSizeOrder) {
    // One file more than can be shown. The sizes differ by 7 bytes, so the order by size has no
    // ties.
    for (int i = 0; i < 201; ++i) {
        file("place/f" + std::to_string(i) + ".bin", 65536 + static_cast<std::uint64_t>(i) * 7);
    }
    const auto scan = model(preset(std::nullopt, std::nullopt));
    scanToEnd(*scan);
    ASSERT_EQ(scan->candidates().size(), 201u);
    const auto shown = scan->displayedCandidates();
    ASSERT_EQ(shown.size(), 200u);
    // The largest is file 200 with 65536 + 1400 = 66936 bytes, and the last one shown is file 1
    // with 65543. File 0 is the one that falls off.
    EXPECT_EQ(shown.front().size, 65536u + 200 * 7);
    EXPECT_EQ(shown.back().size, 65536u + 1 * 7);
    EXPECT_TRUE(
        std::is_sorted(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.size > b.size; }));
    EXPECT_EQ(scan->footerText(), "0 件 選択中 / 表示 200 件（最大 200）");
    // Selects the rows shown, not the whole list: the candidate at index 200 stays unselected.
    scan->selectAll();
    EXPECT_EQ(scan->footerText(), "200 件 選択中 / 表示 200 件（最大 200）");
    EXPECT_FALSE(scan->isSelected(scan->candidates()[200].url));

    // A header click sorts at once; the rows are the top of the whole list.
    scan->setSortOrder({WizardSortKey::size, false});
    // This is file 0, which was not among the rows before, so the sort has to cover the hidden
    // candidate as well.
    EXPECT_EQ(scan->displayedCandidates().front().size, 65536u);
    scan->setSortOrder({WizardSortKey::fileName, false});
    EXPECT_EQ(scan->displayedCandidates().front().fileName(), "f0.bin");
    EXPECT_EQ(scan->displayedCandidates()[1].fileName(), "f1.bin");
    // Names compare character by character, so "f10.bin" comes before "f2.bin".
    EXPECT_EQ(scan->displayedCandidates()[2].fileName(), "f10.bin");

    // A rescan starts from an empty selection.
    scanToEnd(*scan);
    EXPECT_TRUE(scan->selection().empty());
}

TEST_F(WizardScanModelTest, Exactly200MatchesAreAllShown) {
    for (int i = 0; i < 200; ++i) {
        file("place/f" + std::to_string(i) + ".bin", 70000);
    }
    const auto scan = model(preset(std::nullopt, std::nullopt));
    scanToEnd(*scan);
    EXPECT_EQ(scan->displayedCandidates().size(), 200u);
}

TEST_F(WizardScanModelTest, AStopKeepsTheSortedRowsAndShowsNoMessage) {
    for (int i = 0; i < 300; ++i) {
        // 37 and 300 share no factor, so the remainders take each value from 0 to 299 once: the
        // sizes are distinct but arrive out of order (0, 37, 74 and so on).
        file("place/f" + std::to_string(i) + ".bin", 65536 + static_cast<std::uint64_t>((i * 37) % 300));
    }
    // Used by the checker on the scan's thread through references. Both this and the latch are
    // declared before the scan, so they are still alive while it is being destroyed.
    std::atomic<int> asked = 0;
    std::latch release(1);
    const auto scan = model(preset(std::nullopt, std::nullopt), [&](const std::filesystem::path&) {
        // The 250th check waits here, which holds the scan halfway while the test looks at the
        // page.
        if (++asked == 250) {
            release.wait();
        }
        return false;
    });
    scan->startScan();
    ASSERT_TRUE(waitFor([&] { return asked.load() >= 250; }));
    // The reports for 100 and 200 entries have been made by now; this has them applied before the
    // rows are counted.
    scan->flush();
    // Matches move over with each progress report (every 100 entries).
    EXPECT_EQ(scan->candidates().size(), 200u);
    EXPECT_TRUE(scan->isScanning());
    // Asked for before the latch opens. In the other order the scan could run through the
    // remaining files before it saw the request.
    scan->stop();
    release.count_down();
    ASSERT_TRUE(waitFor([&] { return !scan->isScanning(); }));
    EXPECT_FALSE(scan->scanError());
    const auto& all = scan->candidates();
    // The 200 rows already delivered plus the 50 found since the last report. The file held in the
    // checker still counts, and the 50 after it are never checked.
    EXPECT_EQ(all.size(), 250u);
    const auto shown = scan->displayedCandidates();
    EXPECT_TRUE(
        std::is_sorted(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.size > b.size; }));
    // Rows past the shown ones may be in any order, but none of them may be larger than the last
    // row shown.
    for (std::size_t i = shown.size(); i < all.size(); ++i) {
        EXPECT_LE(all[i].size, shown.back().size);
    }
}

TEST_F(WizardScanModelTest, AMissingFolderStartsNothing) {
    WizardPreset missing = preset(std::nullopt, std::nullopt);
    // preset() has created its own folder, so the path is pointed at one that was never made.
    missing.resolvedPath = root / "Library/Caches";
    const auto scan = model(missing);
    scan->startScan();
    // The refusal happens inside startScan, so there is nothing to wait for.
    EXPECT_FALSE(scan->isScanning());
    EXPECT_EQ(scan->scanError(), "対象フォルダが見つかりません: ~/Library/Caches");
    EXPECT_TRUE(scan->candidates().empty());
}

TEST_F(WizardScanModelTest, NothingOfAReplacedScanReachesThePage) {
    // One minute old: it passes the first scan, which has no age limit, but not the second with
    // its limit of seven days. Its name in the result would mean that the first scan leaked
    // through.
    file("place/young.bin", 70000, secondsAgo(60));
    file("place/old.bin", 70000, secondsAgo(30 * day));
    std::latch release(1);
    const auto scan = model(preset(std::nullopt, std::nullopt), [&](const std::filesystem::path&) {
        // Both scans use this checker, so neither can get past its first check until the latch
        // opens.
        release.wait();
        return false;
    });
    scan->startScan();
    QElapsedTimer timer;
    timer.start();
    // Gives the first scan 150 ms to get under way. The condition is only a timer, so the result
    // is not needed.
    waitFor([&] { return timer.elapsed() > 150; });
    // Starts the second scan while the first is still held in the checker.
    scan->setMinimumAgeDays(7);
    EXPECT_TRUE(scan->isScanning());
    release.count_down();
    // The first scan ends (stopped) while the second runs: the page must
    // still be scanning until the second ends, and show only its match.
    ASSERT_TRUE(waitFor([&] { return !scan->isScanning(); }));
    EXPECT_EQ(names(*scan), (std::vector<std::string>{"old.bin"}));
    EXPECT_FALSE(scan->scanError());
}

TEST_F(WizardScanModelTest, RegisteringTheSelectionCountsOnlyNewRegistrations) {
    const auto a = file("place/a.bin", 70000);
    const auto b = file("place/b.bin", 70000);
    const auto c = file("place/in/c.bin", 70000);
    const registration::RegistrationCoordinator coordinator;
    // Of the three files, b is registered itself and c lies in a folder registered next, which
    // leaves only a as new.
    ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(
        coordinator.registerPlace(b, registration::ItemKind::file, false, context)));
    ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(
        coordinator.registerPlace(root / "place/in", registration::ItemKind::folder, true, context)));
    const auto scan = model(preset(std::nullopt, std::nullopt));
    scanToEnd(*scan);
    scan->selectAll();
    EXPECT_EQ(scan->selection().size(), 3u);
    scan->registerSelection();
    EXPECT_EQ(registeredCounts, std::vector<int>{1});
    // Registering does not clear the selection; that takes the call below.
    EXPECT_EQ(scan->selection().size(), 3u);
    scan->clearSelection();
    // With nothing selected the callback still runs, and reports 0.
    scan->registerSelection();
    EXPECT_EQ(registeredCounts, (std::vector<int>{1, 0}));
    (void)a;
    (void)c;
}

// Sorting only what was appended gives the rows a sort of the whole list
// gives, for every key and direction, over many appends of random sizes.
TEST(WizardCandidateTest, SortingTheAppendedGivesTheRowsOfAFullSort) {
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(7);
    for (const auto key : {WizardSortKey::fileName, WizardSortKey::size, WizardSortKey::stars, WizardSortKey::mtime,
                           WizardSortKey::displayLocation}) {
        for (const bool descending : {false, true}) {
            const WizardSortOrder order{key, descending};
            std::vector<WizardCandidate> incremental;
            std::size_t sortedLength = 0;
            int made = 0;  // paths are unique, as in a walk
            for (int round = 0; round < 30; ++round) {
                // From 0 to 149, so a round may append nothing, and the list grows from below 200
                // rows to far beyond it.
                const int appended = static_cast<int>(random() % 150);
                for (int i = 0; i < appended; ++i) {
                    WizardCandidate candidate;
                    candidate.url = "/h/d" + std::to_string(random() % 7) + "/f" + std::to_string(made++);
                    // Small ranges make equal values common. std::sort does not keep equal rows in
                    // place, so the two results can agree only if the order also settles ties.
                    candidate.size = random() % 1000;
                    candidate.mtime = registration::Date(std::chrono::seconds(random() % 100));
                    candidate.stars = static_cast<int>(random() % 6);
                    candidate.location = wizardDisplayLocation(candidate.url, "/h");
                    incremental.push_back(candidate);
                }
                // `sortedLength` is still the length from before this append: the rows ahead of it
                // went through the last call, those after it are new. 200 is how many rows at the
                // front must come out in order.
                sortFrontAfterAppend(incremental, order, 200, sortedLength);
                sortedLength = incremental.size();
                std::vector<WizardCandidate> full = incremental;
                std::sort(full.begin(), full.end(), [&](const auto& a, const auto& b) { return order.inOrder(a, b); });
                // Only the front is compared, because the rows behind it are not promised any
                // order.
                const std::size_t shown = std::min<std::size_t>(200, full.size());
                ASSERT_TRUE(
                    std::equal(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(shown), incremental.begin()))
                    << "round " << round;
            }
        }
    }
}

TEST(WizardCandidateTest, LocationAndRating) {
    EXPECT_EQ(wizardDisplayLocation("/home/ann/Library/Logs/a.log", "/home/ann"), "~/Library/Logs");
    // A file directly in the home folder shows the full path of that folder, not a bare tilde.
    EXPECT_EQ(wizardDisplayLocation("/home/ann/a.log", "/home/ann"), "/home/ann");
    // A folder whose name merely starts like the home folder is not shortened.
    EXPECT_EQ(wizardDisplayLocation("/home/anna/x/a.log", "/home/ann"), "/home/anna/x");
    registration::FileCandidate found;
    found.location = "/home/ann/x/Notes.TXT";
    found.size = 1;
    // The name ends in capitals, so the rating has to ignore case. Without an extension the file
    // below gets no stars.
    EXPECT_EQ(WizardCandidate::from(found, "/home/ann").stars, 5);
    found.location = "/home/ann/x/noextension";
    EXPECT_EQ(WizardCandidate::from(found, "/home/ann").stars, 0);
    EXPECT_EQ(WizardCandidate::from(found, "/home/ann").location, "~/x");
}

}  // namespace
}  // namespace tolvane::views
