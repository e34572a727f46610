// The condition search's run, result rows and registration, without a
// display.

#include "views/tools/SearchRegistration.h"
#include "views/support/EventWait.h"
#include "views/tools/SearchResultRows.h"
#include "views/tools/SearchRun.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <numeric>
#include <random>
#include <string>

namespace tolvane::views {
namespace {

using registration::FileCandidate;
using registration::SearchCriteria;

template <typename Predicate>
bool waitFor(Predicate done) {
    return testing::waitFor(done, 5000, 2);
}

// Treats no file as compressed, so that filter never removes anything and the expected counts
// equal the number of files made.
SearchRun::SearcherFactory notCompressed() {
    return [] { return registration::FileSystemSearcher(registration::alwaysNotCompressed); };
}

// A checker that lets `gate` decide when each file may go on.
struct SlowChecker {
    // Both flags are shared pointers because a walk can outlive the run that started it. The
    // checker holds its own copies, so it can go on reading them after the test's locals are gone.
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    SearchRun::SearcherFactory factory() const {
        // Copies the two pointers instead of capturing this, which keeps the factory valid without
        // the SlowChecker object.
        return [asked = asked, release = release] {
            return registration::FileSystemSearcher([asked, release](const std::filesystem::path&) {
                // Counted before blocking, so once a test sees a count of 1 the walk is known to
                // be stuck inside the checker. The loop below watches only the release flag, and a
                // cancel alone does not end it.
                ++*asked;
                while (!*release) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return false;
            });
        };
    }
};

class SearchRunTest : public ::testing::Test {
protected:
    // File number i holds i bytes, so the first is empty. Numbering from 1000 keeps the names at
    // four digits for the counts used here.
    void makeFiles(int count) {
        for (int i = 0; i < count; ++i) {
            std::ofstream(scratch / ("f" + std::to_string(1000 + i))) << std::string(static_cast<std::size_t>(i), 'x');
        }
    }
    SearchCriteria criteria() const {
        SearchCriteria c;
        c.rootURL = scratch.path();
        c.recursive = true;
        return c;
    }
    testsupport::ScratchDirectory scratch;
};

TEST_F(SearchRunTest, FindsEveryFileAndReportsProgressAndEnd) {
    makeFiles(250);
    SearchRun run(notCompressed());
    // The spy is attached before the start so that the end signal can't be missed.
    QSignalSpy ended(&run, &SearchRun::ended);
    run.start(criteria());
    EXPECT_TRUE(run.isSearching());
    ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }));
    EXPECT_FALSE(run.isSearching());
    EXPECT_EQ(run.results().size(), 250u);
    // Nothing is filtered out, so both counts reach the number of files, the empty one included.
    EXPECT_EQ(run.progress(), (registration::SearchProgress{250, 250}));
    EXPECT_EQ(run.error(), std::nullopt);
}

TEST_F(SearchRunTest, AMissingFolderFailsWithItsDescription) {
    SearchRun run(notCompressed());
    QSignalSpy ended(&run, &SearchRun::ended);
    auto c = criteria();
    // The folder never existed, and the failure is reported through the same end signal as a
    // success, with the error text set and no results.
    c.rootURL = scratch / "gone";
    run.start(c);
    ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(run.error(), QStringLiteral("検索失敗: FileSystemSearchError: FileSystemSearchError.rootNotFound"));
    EXPECT_TRUE(run.results().empty());
}

TEST_F(SearchRunTest, CancelKeepsWhatWasFoundWithoutAnError) {
    makeFiles(20);
    SlowChecker slow;
    SearchRun run(slow.factory());
    QSignalSpy ended(&run, &SearchRun::ended);
    run.start(criteria());
    ASSERT_TRUE(waitFor([&] { return *slow.asked >= 1; }));
    // The walk is held inside the checker for its first file when the cancel arrives, and is let
    // go only afterwards. That one file may still be added to the results, which is why up to one
    // is accepted.
    run.cancel();
    *slow.release = true;
    ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(run.error(), std::nullopt);
    EXPECT_LE(run.results().size(), 1u);
}

TEST_F(SearchRunTest, ARestartNeverShowsTheEarlierSearchsCounts) {
    makeFiles(300);
    SlowChecker slow;
    SearchRun run(slow.factory());
    run.start(criteria());
    // The first walk must be under way before it is abandoned, otherwise there would be no old
    // counts that could leak into the new search.
    ASSERT_TRUE(waitFor([&] { return *slow.asked >= 1; }));
    run.cancel();

    // The earlier walk goes on past hundreds of files while the new one
    // starts in an empty folder.
    testsupport::ScratchDirectory empty;
    auto c = criteria();
    c.rootURL = empty.path();
    // Attached after the cancel, so it should see one end signal, that of the second search.
    QSignalSpy ended(&run, &SearchRun::ended);
    run.start(c);
    *slow.release = true;
    ASSERT_TRUE(waitFor([&] { return !ended.isEmpty(); }));
    // Taken once the new search has ended. If the abandoned walk still published anything during
    // the pause, the generation, the counts or the number of end signals would change.
    const auto generation = run.generation();
    QTest::qWait(300);  // the abandoned walk ends meanwhile
    EXPECT_EQ(run.generation(), generation);
    EXPECT_EQ(run.progress(), (registration::SearchProgress{0, 0}));
    EXPECT_TRUE(run.results().empty());
    EXPECT_EQ(ended.size(), 1);
}

TEST_F(SearchRunTest, DestroyingMidSearchNeitherWaitsNorCrashes) {
    makeFiles(5);
    SlowChecker slow;
    {
        // The inner scope destroys the run while the checker is blocked. The release comes after
        // the scope, so a destructor that waited for the walk would hang here for good.
        SearchRun run(slow.factory());
        run.start(criteria());
        ASSERT_TRUE(waitFor([&] { return *slow.asked >= 1; }));
        // The destructor returns while the checker still blocks.
    }
    *slow.release = true;
    // Let the abandoned walk notice the stop and end before the test does.
    QTest::qWait(100);
    // The stop is noticed between files, so the blocked file and at most one more get asked about,
    // not all five.
    EXPECT_LE(slow.asked->load(), 2);
}

TEST(SearchResultRowsTest, SortsByEachColumnAndKeepsFoundOrderOnTies) {
    using Date = registration::Date;
    // Two files share the size 100, with alpha.mov found before Beta, so sorting by size has a tie
    // to settle.
    const std::vector<FileCandidate> files = {
        {"/b/zeta.txt", 300, Date(std::chrono::seconds(3)), false, false},
        {"/a/alpha.mov", 100, Date(std::chrono::seconds(1)), false, false},
        {"/c/Beta", 100, Date(std::chrono::seconds(2)), false, false},
        {"/d/gamma.dylib", 200, Date(std::chrono::seconds(5)), false, false},
    };
    SearchResultRows rows;
    // The list is passed by address and stays alive and unchanged for as long as the rows are
    // used.
    rows.reset(&files);
    const auto names = [&] {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out.emplace_back(SearchResultRows::name(rows.at(i)));
        }
        return out;
    };
    using C = SearchResultRows::Column;
    // alpha.mov stays ahead of Beta in both directions of the size sort, so descending order is
    // not simply the ascending one reversed.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"zeta.txt", "gamma.dylib", "alpha.mov", "Beta"}));  // size, largest first
    rows.sort({C::size, true});
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha.mov", "Beta", "gamma.dylib", "zeta.txt"}));
    // Names compare by byte value, so the capital B (0x42) comes before the small a (0x61).
    rows.sort({C::name, true});
    EXPECT_EQ(names(), (std::vector<std::string>{"Beta", "alpha.mov", "gamma.dylib", "zeta.txt"}));  // ordinal
    // The path column sorts by the containing folder, here /d, /c, /b, /a, and shows that folder
    // too, while its tooltip gives the full path.
    rows.sort({C::path, false});
    EXPECT_EQ(names(), (std::vector<std::string>{"gamma.dylib", "Beta", "zeta.txt", "alpha.mov"}));
    rows.sort({C::modified, true});
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha.mov", "Beta", "zeta.txt", "gamma.dylib"}));
    rows.sort({C::stars, false});
    EXPECT_EQ(names(), (std::vector<std::string>{"zeta.txt", "gamma.dylib", "alpha.mov", "Beta"}));

    EXPECT_EQ(SearchResultRows::text(files[0], C::stars), QStringLiteral("★★★★★"));
    EXPECT_EQ(SearchResultRows::text(files[2], C::stars), QStringLiteral("☆☆☆☆☆"));
    EXPECT_EQ(SearchResultRows::text(files[0], C::path), QStringLiteral("/b"));
    EXPECT_EQ(SearchResultRows::toolTip(files[0], C::path), QStringLiteral("/b/zeta.txt"));
    // A size above the signed 64-bit maximum is shown as that maximum, so it can't turn into a
    // negative number on display.
    EXPECT_EQ(SearchResultRows::text(FileCandidate{"/x", ~0ull, {}, false, false}, C::size),
              SearchResultRows::text(FileCandidate{"/x", 9223372036854775807ull, {}, false, false}, C::size));
    // The byte 0xFF never occurs in valid UTF-8, so it appears as the replacement character and
    // the rest of the name stays readable.
    EXPECT_EQ(SearchResultRows::text(FileCandidate{"/ab\xFF", 1, {}, false, false}, C::name),
              QStringLiteral("ab\uFFFD"));
}

TEST(SearchResultRowsTest, TextOrderIsByteOrderForLongSharedPrefixes) {
    // Names and folders of two letters, 12 to 20 bytes long: shared 16-byte
    // heads, prefixes of each other and repeated folders all occur.
    std::mt19937 random(7);
    std::vector<FileCandidate> files;
    const auto text = [&] {
        std::string value(12 + random() % 9, 'a');
        for (auto& c : value) {
            // Three letters in four are the same, which makes long common beginnings frequent. A
            // comparison that looked at just the first bytes would then leave many pairs
            // undecided.
            c = random() % 4 == 0 ? 'b' : 'a';
        }
        return value;
    };
    for (int i = 0; i < 500; ++i) {
        files.push_back(FileCandidate{"/" + text() + "/" + text(), 0, {}, false, false});
    }
    SearchResultRows rows;
    rows.reset(&files);
    for (const auto column : {SearchResultRows::Column::name, SearchResultRows::Column::path}) {
        for (const bool ascending : {true, false}) {
            rows.sort({column, ascending});
            const auto textOf = [&](const FileCandidate& f) {
                return std::string(column == SearchResultRows::Column::name ? SearchResultRows::name(f)
                                                                            : SearchResultRows::parentPath(f));
            };
            // Sorts indices into the list, the same form that order() returns, using plain string
            // comparison as a slow but simple reference.
            std::vector<std::uint32_t> expected(files.size());
            std::iota(expected.begin(), expected.end(), 0u);
            std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
                // Descending swaps the operands instead of negating the result. Equal texts then
                // compare as not less either way, and the stable sort keeps them in found order.
                return ascending ? textOf(files[a]) < textOf(files[b]) : textOf(files[b]) < textOf(files[a]);
            });
            EXPECT_EQ(rows.order(), expected) << static_cast<int>(column) << ascending;
        }
    }
}

// Member order matters: the container is built after the folder that holds its database and
// destroyed before that folder is removed. The context is a reference into the container.
class SearchRegistrationTest : public ::testing::Test {
protected:
    testsupport::ScratchDirectory files;
    testsupport::ScratchDirectory storeFolder;
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(storeFolder / "store.sqlite");
    models::ModelContext& context = container->mainContext();

    std::filesystem::path file(const std::string& name) {
        // Resolves links in the scratch folder's own path, so a file is spelled the same way each
        // time. It is applied to the folder because canonical fails on a path that doesn't exist
        // yet.
        const auto path = std::filesystem::canonical(files.path()) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }
};

TEST_F(SearchRegistrationTest, CountsNewFilesAndSkipsTheRest) {
    const auto fresh = file("new.txt");
    const auto known = file("known.txt");
    const auto inner = file("folder/inner.txt");
    const registration::RegistrationCoordinator coordinator;
    (void)coordinator.registerPlace(known, registration::ItemKind::file, false, context);
    (void)coordinator.registerPlace(inner.parent_path(), registration::ItemKind::folder, true, context);

    // Only the new file is added. One of the others is registered itself, and the other lies
    // inside a folder registered before, which is enough to skip it.
    const auto summary = registerSearchResults({fresh, known, inner}, context);
    EXPECT_EQ(summary, (SearchRegistrationSummary{1, 2}));
    EXPECT_EQ(summary.text(), QStringLiteral("登録: 1 件、スキップ: 2 件"));
    // The first call has registered the new file, so now both are skipped.
    EXPECT_EQ(registerSearchResults({fresh, known}, context).text(), QStringLiteral("登録: 0 件、スキップ: 2 件"));
}

TEST_F(SearchRegistrationTest, ADeletedFileIsSkippedAndLogged) {
    // The file is created first so that its resolved path is a real one, then removed to make
    // registration fail.
    const auto gone = file("gone.txt");
    std::filesystem::remove(gone);
    // Emptying the log first means the single error counted below comes from this call. The
    // failure is logged and counted as a skip, not thrown to the caller.
    support::clearLogEntries();
    EXPECT_EQ(registerSearchResults({gone}, context), (SearchRegistrationSummary{0, 1}));
    const auto logged = testsupport::loggedMessages(support::LogCategory::data, support::LogLevel::error);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("search result registration failed: BookmarkError"), std::string::npos) << logged[0];
}

}  // namespace
}  // namespace tolvane::views
