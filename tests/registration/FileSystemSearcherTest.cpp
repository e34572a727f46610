/*
 * Runs searching and counting over real folder trees, and checks the rules they rest on: which
 * packages are passed over and which candidates meet the criteria. The fixture holds a tree, a
 * searcher and a counter, and several tests send both over the same tree to show that they agree.
 * A search returns its candidates, tells of progress and matches through two separate callbacks,
 * and ends with an exception when the root is unusable, descriptors run out or a stop is
 * requested. Tests that change the process itself, such as its descriptor limit or environment,
 * put it back before checking results.
 */
#include "registration/Errors.h"
#include "registration/FileSystemSearcher.h"
#include "registration/FolderFileCounter.h"
#include "registration/PackageTraversalPolicy.h"

#include "registration/TreeBuilder.h"
#include "support/WithoutFileAccessOverride.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace tolvane::registration {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Directory order is unspecified, so the names are sorted to make results comparable. The relative
// path is worked out from the text alone, without resolving links, so root must be spelled the way
// the search was given it.
std::vector<std::string> relativeNames(const std::vector<FileCandidate>& found, const std::filesystem::path& root) {
    std::vector<std::string> names;
    for (const auto& candidate : found) {
        names.push_back(candidate.url().lexically_relative(root).native());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets no filter, so hidden and already compressed files are found too; tests that want less
// narrow the returned criteria.
SearchCriteria everything(const std::filesystem::path& root, bool recursive = true) {
    SearchCriteria criteria;
    criteria.rootURL = root;
    criteria.recursive = recursive;
    return criteria;
}

// A directory is skipped when it is a package and no component of its path, itself included, is an
// archive. App.app alone is skipped, while the same App.app below Build.XCArchive is entered. The
// archive must be named by extension: a folder called plain "xcarchive" does not open the packages
// in it.
TEST(PackageTraversalPolicyTest, SkipsPackagesOutsideArchives) {
    const struct {
        const char* path;
        bool isPackage;
        bool inside;
        bool skip;
    } cases[] = {
        {"/a/App.app", true, false, true},
        {"/a/Release.xcarchive", true, true, false},
        {"/a/Build.XCArchive/Products/App.app", true, true, false},
        {"/a/Release.xcarchive/x/y/Deep.framework", true, true, false},
        {"/a/xcarchive/App.app", true, false, true},
        {"/a/folder", false, false, false},
        {"/a/App.app/not-a-package-here", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackageTraversalPolicy::isInsideTraversablePackage(c.path), c.inside) << c.path;
        EXPECT_EQ(PackageTraversalPolicy::shouldSkipDescendants(c.path, c.isPackage), c.skip) << c.path;
    }
    // Going by name, an archive is a package as well; it is the traversal rule above that lets it
    // be entered. The extension is compared without regard to case, and a bare "app" has no
    // extension to compare.
    EXPECT_TRUE(PackageTraversalPolicy::isPackageDirectoryName("Safari.APP"));
    EXPECT_TRUE(PackageTraversalPolicy::isPackageDirectoryName("x.xcarchive"));
    EXPECT_FALSE(PackageTraversalPolicy::isPackageDirectoryName("app"));
    EXPECT_FALSE(PackageTraversalPolicy::isPackageDirectoryName("photos.jpg"));
}

// Leading dots are dropped and letters lowered, É included, so "JPG", ".jpg" and "..Jpg" become
// one entry. Entries with nothing left, such as "" and "...", disappear instead of standing for
// files without an extension.
TEST(SearchCriteriaTest, ExtensionFiltersAreNormalised) {
    EXPECT_EQ(ExtensionFilter::including({"JPG", ".jpg", "..Jpg", "tar.gz", "", "...", "ÉTÉ"}).extensions,
              (std::set<std::string>{"jpg", "tar.gz", "été"}));
    EXPECT_EQ(ExtensionFilter::excluding({".PNG"}), (ExtensionFilter{ExtensionFilter::Mode::exclude, {"png"}}));
    EXPECT_NE(ExtensionFilter::excluding({"png"}), ExtensionFilter::including({"png"}));
}

// Spaces are kept, so " x " stays an entry of its own.
TEST(SearchCriteriaTest, NormalizedExtensionSetKeepsInnerDotsAndFindsUpperCaseNames) {
    const auto extensions = normalizedExtensionSet({".TXT", "..md", ".", "", "Tar.GZ", " x "});
    EXPECT_EQ(extensions, (std::set<std::string>{"txt", "md", "tar.gz", " x "}));

    SearchCriteria criteria;
    // The filter is built directly from the set, so the lowering seen in the match below has to
    // come from the file's name: A.TXT is looked up as "txt". For c.gz the lookup is "gz", which
    // the entry "tar.gz" does not cover.
    criteria.extensionFilter = ExtensionFilter{ExtensionFilter::Mode::includeOnly, extensions};
    EXPECT_TRUE(criteria.matches(FileCandidate{"/r/A.TXT", 1, Date{}, false, false}));
    EXPECT_FALSE(criteria.matches(FileCandidate{"/r/c.gz", 1, Date{}, false, false}));
}

TEST(SearchCriteriaTest, MatchTestsEveryCriterion) {
    const Date when = Date(1'700'000'000s);
    const FileCandidate base{"/r/photo.jpg", 100, when, false, false};
    // Both helpers change a fresh copy, so a row differs from the base in just what it names and
    // cannot affect the next row.
    const auto with = [&](auto change) {
        FileCandidate candidate = base;
        change(candidate);
        return candidate;
    };
    const auto criteria = [](auto change) {
        SearchCriteria c;
        c.rootURL = "/r";
        change(c);
        return c;
    };
    // Limits are inclusive: a size of 100 passes a minimum and a maximum of 100, and a date equal
    // to modifiedBefore passes, while a limit one nanosecond earlier rejects it. distantPast()
    // stands for an unknown date and passes even a limit 1000 hours before the base date. An empty
    // include set lets nothing through; it does not mean "no filter".
    const struct {
        const char* name;
        SearchCriteria criteria;
        FileCandidate candidate;
        bool matches;
    } cases[] = {
        {"no criteria", criteria([](auto&) {}), base, true},
        {"equal date passes", criteria([&](auto& c) { c.modifiedBefore = when; }), base, true},
        {"later date fails", criteria([&](auto& c) { c.modifiedBefore = when - 1ns; }), base, false},
        {"unknown date passes", criteria([&](auto& c) { c.modifiedBefore = when - 1000h; }),
         with([](auto& f) { f.modificationDate = distantPast(); }), true},
        {"min size inclusive", criteria([](auto& c) { c.minSize = 100; }), base, true},
        {"below min size", criteria([](auto& c) { c.minSize = 101; }), base, false},
        {"max size inclusive", criteria([](auto& c) { c.maxSize = 100; }), base, true},
        {"above max size", criteria([](auto& c) { c.maxSize = 99; }), base, false},
        {"include listed", criteria([](auto& c) {
             c.extensionFilter = ExtensionFilter::including({".JPG", "png"});
         }),
         base, true},
        {"include upper-case name", criteria([](auto& c) {
             c.extensionFilter = ExtensionFilter::including({".JPG", "png"});
         }),
         with([](auto& f) { f.location = "/r/SCAN.PNG"; }), true},
        {"include, no extension", criteria([](auto& c) {
             c.extensionFilter = ExtensionFilter::including({".JPG", "png"});
         }),
         with([](auto& f) { f.location = "/r/README"; }), false},
        {"empty include set", criteria([](auto& c) { c.extensionFilter = ExtensionFilter::including({}); }), base,
         false},
        {"exclude listed", criteria([](auto& c) { c.extensionFilter = ExtensionFilter::excluding({"jpg"}); }), base,
         false},
        {"exclude other", criteria([](auto& c) { c.extensionFilter = ExtensionFilter::excluding({"png"}); }), base,
         true},
        {"compressed excluded", criteria([](auto& c) { c.excludeAlreadyCompressed = true; }),
         with([](auto& f) { f.isAlreadyCompressed = true; }), false},
        {"compressed kept", criteria([](auto&) {}), with([](auto& f) { f.isAlreadyCompressed = true; }), true},
        {"hidden excluded", criteria([](auto& c) { c.excludeHidden = true; }), with([](auto& f) { f.isHidden = true; }),
         false},
        {"hidden kept", criteria([](auto&) {}), with([](auto& f) { f.isHidden = true; }), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.criteria.matches(c.candidate), c.matches) << c.name;
    }
}

// GoogleTest builds a new fixture for each test, so files made in one test are not in the tree of
// the next.
class WalkTest : public ::testing::Test {
protected:
    testing::TreeBuilder tree;
    // This searcher takes no file for compressed, so excludeAlreadyCompressed removes nothing from
    // its results; a test that needs the flag brings its own predicate.
    FileSystemSearcher searcher{alwaysNotCompressed};
    FolderFileCounter counter;
};

// A walk that runs out of descriptors halfway down reports it: a shorter
// list would look like the whole tree.
TEST_F(WalkTest, RunningOutOfDescriptorsIsReportedNotAShortenedResult) {
    // Gives 151 nested folders, far more than the 48 descriptors left free below, so a walk that
    // keeps one open per level cannot reach the bottom.
    std::filesystem::path deep = "d";
    for (int level = 0; level < 150; ++level) {
        deep /= "d";
    }
    tree.file(deep / "last.txt", 10);
    tree.file("top.txt", 10);
    // RLIMIT_NOFILE bounds the descriptor number, not how many are open, so the numbers in use
    // must be known before a limit can be chosen.
    std::vector<bool> open(4096, false);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const auto fd = static_cast<std::size_t>(std::stoi(entry.path().filename().native()));
        if (fd < open.size()) {
            open[fd] = true;
        }
    }
    // Free descriptors for the test's own needs, far fewer than the levels.
    rlim_t limit = 0;
    // Counts upwards until 48 unused numbers have been passed. With 0 to 3 in use, the unused ones
    // are 4 to 51 and the loop ends with a limit of 52, which is one above the highest number
    // allowed.
    for (int free = 0; free < 48; ++limit) {
        free += open[limit] ? 0 : 1;
    }
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // The hard limit stays as it was; an unprivileged process could not raise it again, and the
    // soft limit may go back up only as far as the hard one.
    const rlimit tight{limit, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Left empty if nothing is thrown, which then differs from EMFILE and fails the check. The
    // outcomes are kept until the limit is restored, so that the checks themselves do not run
    // short of descriptors.
    std::optional<int> searchError;
    std::optional<int> countError;
    try {
        (void)searcher.search(everything(tree.root()));
    } catch (const TreeWalkError& error) {
        searchError = error.error();
    }
    try {
        (void)counter.count(tree.root(), true);
    } catch (const TreeWalkError& error) {
        countError = error.error();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(searchError, EMFILE);
    EXPECT_EQ(countError, EMFILE);
    // With the descriptors back, both see the whole tree.
    EXPECT_EQ(searcher.search(everything(tree.root())).size(), 2u);
    EXPECT_EQ(counter.count(tree.root(), true), 2);
}

// A root that is a file and a root that is missing are told apart, by the searcher and the counter
// alike, each with its own error type.
TEST_F(WalkTest, RootMustBeAnExistingFolder) {
    const auto file = tree.file("plain.txt");
    const struct {
        std::filesystem::path root;
        FileSystemSearchError::Kind search;
        FolderFileCounterError::Kind count;
    } cases[] = {
        {file, FileSystemSearchError::Kind::rootNotADirectory, FolderFileCounterError::Kind::notADirectory},
        {tree / "missing", FileSystemSearchError::Kind::rootNotFound, FolderFileCounterError::Kind::notFound},
    };
    for (const auto& c : cases) {
        try {
            (void)searcher.search(everything(c.root));
            // Reached only if the call returned normally; without it, a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "search did not fail";
        } catch (const FileSystemSearchError& error) {
            EXPECT_EQ(error, FileSystemSearchError(c.search, c.root));
        }
        try {
            (void)counter.count(c.root, true);
            ADD_FAILURE() << "count did not fail";
        } catch (const FolderFileCounterError& error) {
            EXPECT_EQ(error, FolderFileCounterError(c.count, c.root));
        }
    }
    // An empty folder is a valid root: the count is 0, not an error.
    EXPECT_EQ(counter.count(tree.folder("empty"), true), 0);
}

TEST_F(WalkTest, FindsRegularFilesWithTheirPropertiesAndNeverFollowsLinks) {
    const auto big = tree.file("big.bin", 4096);
    // Set after the file is written, since writing would move the modification time again.
    testing::TreeBuilder::setModified(big, 1'600'000'000);
    tree.file("sub/inner.txt", 3);
    tree.file(".cache/data.bin", 5);  // a plain file inside a hidden folder
    tree.file(".profile", 1);
    tree.link("link-to-file", big);
    tree.link("link-to-folder", tree / "sub");
    // Names need not be UTF-8 on Linux: the path's bytes come back as they are.
    tree.file("caf\xE9.raw", 2);

    std::vector<std::filesystem::path> checked;
    // Notes the paths it is asked about and calls just inner.txt compressed, so the test sees both
    // who is asked and where the answer ends up.
    const FileSystemSearcher checking([&](const std::filesystem::path& url) {
        checked.push_back(url);
        return url.filename() == "inner.txt";
    });
    const auto found = checking.search(everything(tree.root()));
    EXPECT_THAT(relativeNames(found, tree.root()),
                ElementsAre(".cache/data.bin", ".profile", "big.bin", "caf\xE9.raw", "sub/inner.txt"));
    // One question for each regular file, none for the two links or the folders. This has to be
    // checked before the same searcher runs again below, as that run may add to the list.
    EXPECT_EQ(checked.size(), 5u);
    for (const auto& candidate : found) {
        const auto name = candidate.url().filename().native();
        if (name == "big.bin") {
            EXPECT_EQ(candidate, (FileCandidate{big.native(), 4096, Date(1'600'000'000s), false, false}));
        }
        // Hidden goes by the file's own name: .profile is, while data.bin is not, although its
        // folder .cache is.
        EXPECT_EQ(candidate.isHidden, name == ".profile") << name;
        EXPECT_EQ(candidate.isAlreadyCompressed, name == "inner.txt") << name;
    }

    SearchCriteria visible = everything(tree.root());
    // Leaving out hidden files does not close hidden folders, so .cache/data.bin remains in both
    // results below. Only the searcher whose predicate names inner.txt drops that file.
    visible.excludeHidden = true;
    visible.excludeAlreadyCompressed = true;
    EXPECT_THAT(relativeNames(searcher.search(visible), tree.root()),
                ElementsAre(".cache/data.bin", "big.bin", "caf\xE9.raw", "sub/inner.txt"));
    EXPECT_THAT(relativeNames(checking.search(visible), tree.root()),
                ElementsAre(".cache/data.bin", "big.bin", "caf\xE9.raw"));

    // Hidden files count; links and folders do not.
    EXPECT_EQ(counter.count(tree.root(), true), 5);
    // The three files directly in the root are big.bin, .profile and the .raw file.
    EXPECT_EQ(counter.count(tree.root(), false), 3);
}

// A time beyond what a time point holds must not wrap into the past: a file
// dated in the year 2400 is not "modified before now".
TEST_F(WalkTest, FarDatesKeepTheirPlaceInTime) {
    const auto future = tree.file("future.txt");
    // In nanoseconds this is about 1.36e19, while a signed 64-bit count ends near 9.22e18, in the
    // year 2262. A plain multiplication would overflow.
    testing::TreeBuilder::setModified(future, 13'569'465'600);  // 2400-01-01
    SearchCriteria old = everything(tree.root());
    old.modifiedBefore = std::chrono::system_clock::now();
    EXPECT_TRUE(searcher.search(old).empty());
    const auto found = searcher.search(everything(tree.root()));
    ASSERT_EQ(found.size(), 1u);
    // The stored date need not be exact, but it must still sort after the present.
    EXPECT_GT(found[0].modificationDate, *old.modifiedBefore);
}

TEST_F(WalkTest, WithoutRecursionSubfoldersAreCountedButNotEntered) {
    tree.file("a.txt");
    tree.file("sub/b.txt");
    tree.link("link", tree / "a.txt");
    std::vector<SearchProgress> progress;
    // The empty second argument is a stop token without a source, so no stop can be requested.
    const auto found =
        searcher.search(everything(tree.root(), false), {}, [&](const SearchProgress& p) { progress.push_back(p); });
    EXPECT_THAT(relativeNames(found, tree.root()), ElementsAre("a.txt"));
    EXPECT_THAT(progress, ElementsAre(SearchProgress{3, 1}));  // a.txt, sub, link
    EXPECT_EQ(counter.count(tree.root(), false), 1);
}

// Both trees hold a Tool.app with 500 files; just the surroundings differ. Counting from the root
// gives 501: the 500 in the archive's package and readme.txt, with nothing from the package under
// Apps.
TEST_F(WalkTest, PackagesArePassedOverWholeExceptInsideArchives) {
    for (int i = 0; i < 500; ++i) {
        tree.file("Apps/Tool.app/Contents/f" + std::to_string(i));
        tree.file("Release.xcarchive/Products/Tool.app/Contents/f" + std::to_string(i));
    }
    tree.file("Apps/readme.txt");
    EXPECT_EQ(counter.count(tree / "Apps", true), 1);
    EXPECT_EQ(counter.count(tree.root(), true), 501);

    std::vector<SearchProgress> progress;
    const auto found =
        searcher.search(everything(tree / "Apps"), {}, [&](const SearchProgress& p) { progress.push_back(p); });
    EXPECT_THAT(relativeNames(found, tree / "Apps"), ElementsAre("readme.txt"));
    EXPECT_THAT(progress, ElementsAre(SearchProgress{1, 1}));  // the package itself is not counted
    EXPECT_EQ(searcher.search(everything(tree / "Release.xcarchive")).size(), 500u);
}

// The directory is recognised by where it really lies, not by spelling: the setting goes through
// share-link, yet the walk that arrives by home/share leaves it out too.
TEST_F(WalkTest, TheDataDirectoryAndEverythingInItAreLeftOut) {
    // The data directory lies inside the searched tree, reached through a
    // link in its configured path; a folder of the same name elsewhere is
    // an ordinary folder.
    tree.file("home/share/Tolvane/store.sqlite", 10);
    tree.file("home/share/Tolvane/SelfCheck/sample.bin", 10);
    tree.file("home/notes.txt", 10);
    tree.file("other/Tolvane/kept.txt", 10);
    tree.link("share-link", tree / "home/share");
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the setenv call that follows may invalidate the pointer from
    // getenv. An empty optional records that the variable was not set at all, which differs from
    // set but empty.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (tree / "share-link").c_str(), 1);
    // The four searches run while the variable points into the tree, and their results are checked
    // after it is restored. The searcher is the same one that later finds both files in that
    // folder, so the location is not fixed for its lifetime.
    std::vector<SearchProgress> progress;
    const auto found =
        searcher.search(everything(tree / "home"), {}, [&](const SearchProgress& p) { progress.push_back(p); });
    const auto whole = searcher.search(everything(tree.root()));
    const auto inside = searcher.search(everything(tree / "home/share/Tolvane/SelfCheck"));
    const auto itself = searcher.search(everything(tree / "share-link/Tolvane"));
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_THAT(relativeNames(found, tree / "home"), ElementsAre("notes.txt"));
    EXPECT_THAT(progress, ElementsAre(SearchProgress{2, 1}));  // share and notes.txt; not the data directory
    EXPECT_THAT(relativeNames(whole, tree.root()), ElementsAre("home/notes.txt", "other/Tolvane/kept.txt"));
    // Starting inside the data directory, or at the directory itself through the link, gives an
    // empty result rather than an error.
    EXPECT_TRUE(inside.empty());
    EXPECT_TRUE(itself.empty());
    // Without it in the way, the same folders are searched as usual.
    EXPECT_EQ(searcher.search(everything(tree / "home/share/Tolvane")).size(), 2u);
}

// Odd numbers become .jpg, so 125 of the 250 files match while all 250 count as scanned.
TEST_F(WalkTest, ProgressComesEveryHundredEntriesAndAtTheEnd) {
    for (int i = 0; i < 250; ++i) {
        tree.file("f" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt"));
    }
    SearchCriteria photos = everything(tree.root());
    photos.extensionFilter = ExtensionFilter::including({"jpg"});
    std::vector<SearchProgress> progress;
    int matchCalls = 0;
    const auto found = searcher.search(
        photos, {},
        [&](const SearchProgress& p) {
            // A match is announced before the progress report that includes it, so at each report
            // the two counts agree.
            EXPECT_EQ(p.matched, matchCalls);
            progress.push_back(p);
        },
        [&](const FileCandidate&) { ++matchCalls; });
    EXPECT_EQ(found.size(), 125u);
    EXPECT_EQ(matchCalls, 125);
    ASSERT_EQ(progress.size(), 3u);
    // The matches at 100 and 200 are left unchecked, since directory order decides how many photos
    // come first. The final totals do not depend on it.
    EXPECT_EQ(progress[0].scanned, 100);
    EXPECT_EQ(progress[1].scanned, 200);
    EXPECT_EQ(progress[2], (SearchProgress{250, 125}));

    // A walk whose last count is a multiple of 100 reports it twice.
    for (int i = 200; i < 250; ++i) {
        // The name is rebuilt with the same odd and even rule as above; 200 files remain.
        std::filesystem::remove(tree / ("f" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt")));
    }
    progress.clear();
    (void)searcher.search(everything(tree.root()), {}, [&](const SearchProgress& p) { progress.push_back(p); });
    // With no filter, matched equals scanned. The second 200 is the closing report, which comes
    // even when the last regular one already gave the same numbers.
    EXPECT_THAT(progress, ElementsAre(SearchProgress{100, 100}, SearchProgress{200, 200}, SearchProgress{200, 200}));
}

TEST_F(WalkTest, CancellationEndsTheWalkWithAnError) {
    for (int i = 0; i < 300; ++i) {
        tree.file("d" + std::to_string(i % 3) + "/f" + std::to_string(i));
    }
    std::stop_source stop;
    int matches = 0;
    // The stop is requested from within the tenth match callback, in the middle of the walk, and
    // the search throws instead of returning the ten candidates found so far.
    EXPECT_THROW((void)searcher.search(everything(tree.root()), stop.get_token(), {},
                                       [&](const FileCandidate&) {
                                           if (++matches == 10) {
                                               stop.request_stop();
                                           }
                                       }),
                 OperationCancelled);
    // Exactly ten: no further match is announced once the stop has been requested.
    EXPECT_EQ(matches, 10);
    // The source stays stopped, so these tokens are already cancelled at the start; both calls
    // must throw rather than return an empty list or a count of zero.
    EXPECT_THROW((void)searcher.search(everything(tree.root()), stop.get_token()), OperationCancelled);
    EXPECT_THROW((void)counter.count(tree.root(), true, stop.get_token()), OperationCancelled);
}

TEST_F(WalkTest, UnreadableFoldersArePassedOver) {
    // Root may list a folder whatever its mode, so that power has to be given up for the test to
    // mean anything. If it cannot be, the test is skipped.
    const testsupport::WithoutFileAccessOverride asAUser;
    if (::geteuid() == 0 && !asAUser.dropped()) {
        GTEST_SKIP() << "root reads every folder";
    }
    tree.file("open/a.txt");
    tree.file("closed/b.txt");
    // The mode is changed after b.txt exists, because nothing could be created in the folder
    // afterwards.
    std::filesystem::permissions(tree / "closed", std::filesystem::perms::none);
    // An unreadable subfolder costs just its own files and raises no error, in contrast to running
    // out of descriptors, which ends the walk.
    EXPECT_THAT(relativeNames(searcher.search(everything(tree.root())), tree.root()), ElementsAre("open/a.txt"));
    EXPECT_EQ(counter.count(tree.root(), true), 1);
    // Permissions are given back because without them an ordinary user could not delete the file
    // inside.
    std::filesystem::permissions(tree / "closed", std::filesystem::perms::owner_all);
}

// The same closed folder that is passed over as a subfolder is an error as the root, since an
// empty list would look like an empty folder.
TEST_F(WalkTest, ARootThisUserMayNotListFailsAsSuch) {
    const testsupport::WithoutFileAccessOverride asAUser;
    if (::geteuid() == 0 && !asAUser.dropped()) {
        GTEST_SKIP() << "root reads every folder";
    }
    const auto closed = tree.folder("closed");
    tree.file("closed/b.txt");
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    try {
        (void)searcher.search(everything(closed));
        ADD_FAILURE() << "search did not fail";
    } catch (const FileSystemSearchError& error) {
        EXPECT_EQ(error, FileSystemSearchError(FileSystemSearchError::Kind::rootPermissionDenied, closed));
        // The message text is the error type and the kind joined by a dot, without the path.
        EXPECT_STREQ(error.what(), "FileSystemSearchError.rootPermissionDenied");
    }
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tolvane::registration
