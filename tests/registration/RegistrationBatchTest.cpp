/*
 * Checks that registering many places at once gives the answers of registering them one by one,
 * but with a single save. A randomized test first holds the lookup index against the plain rule.
 * The other tests give a coordinator real folders and an SQLite store and compare the outcome of
 * each requested place; stored rows are read back through a fresh context. Two of them open a
 * second connection to the same database to make the save or the fetch fail, which must turn every
 * outcome into a failure and leave nothing pending.
 */
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"
#include "models/Uuid.h"
#include "registration/Errors.h"
#include "registration/RegisteredPlaceIndex.h"
#include "registration/RegistrationCoordinator.h"
#include "registration/SecurityScopedBookmark.h"

#include "registration/TreeBuilder.h"

#include <gtest/gtest.h>

#include <random>

namespace tolvane::registration {
namespace {

using enum ItemKind;

// The index must answer exactly as the rule does when it tries every
// registration in turn: random places over a small set of names, so that
// duplicates, children, shared prefixes and first-match orders all occur.
TEST(RegisteredPlaceIndexTest, AnswersAsTheRuleForRandomRegistrations) {
    // "ab" and "a b" begin like "a" without being inside it, and in byte order "/a b" falls
    // between "/a" and "/a/b". The dots and the empty name give paths that need standardizing,
    // such as /a/../b or //a. \xE9 on its own is not valid UTF-8.
    const std::vector<std::string> names = {"a", "b", "ab", "a b", "..", ".", "", "caf\xE9"};
    // The fixed seed gives the same sequence on each run, so a failing trial can be repeated.
    std::mt19937 random(12);
    const auto randomPath = [&] {
        std::string path;
        // Zero to three; the loop includes depth itself, so a path has one to four names. A single
        // empty name yields the root, "/".
        const int depth = static_cast<int>(random() % 4);
        for (int i = 0; i <= depth; ++i) {
            path += "/" + names[random() % names.size()];
        }
        if (random() % 4 == 0) {
            path += "/";
        }
        return path;
    };
    const RegistrationService service;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<ExistingRegistration> existing;
        RegisteredPlaceIndex index;
        const int count = static_cast<int>(random() % 9);
        for (int i = 0; i < count; ++i) {
            // Rule and index get the registrations in the same order, because the first match
            // decides. Braces evaluate left to right, so the path is drawn before the kind and the
            // sequence stays fixed.
            existing.push_back({randomPath(), random() % 2 ? folder : file});
            index.add(existing.back());
        }
        const std::string place = randomPath();
        const ItemKind kind = random() % 2 ? folder : file;
        ASSERT_EQ(index.decide(place, kind, true), service.decide(place, kind, true, existing))
            << "place " << place << " against " << count << " registrations";
    }
}

class RegistrationBatchTest : public ::testing::Test {
protected:
    testing::TreeBuilder tree;
    // canonical resolves links in the temporary folder's own path, so the expected paths are built
    // from its real location.
    std::filesystem::path root = std::filesystem::canonical(tree.root());
    testsupport::ScratchDirectory storeFolder;
    // The order of these members matters: the container needs the folder for its database file,
    // and context refers into the container. Destruction runs the other way round.
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(storeFolder / "store.sqlite");
    models::ModelContext& context = container->mainContext();
    RegistrationCoordinator coordinator;

    // A new context has nothing pending, so this shows what has reached the store and not what
    // still waits in context.
    std::vector<std::shared_ptr<models::RegisteredItem>> items() {
        models::ModelContext fresh(*container);
        return fresh.fetch<models::RegisteredItem>();
    }
};

// An exception_ptr reveals its type only when thrown again, so the error is rethrown and caught
// here. Another outcome, another exception type or another kind of BookmarkError gives false. The
// error must not be null, which rethrow_exception does not allow.
bool failedWithBookmarkError(const RegistrationOutcome& outcome) {
    const auto* failed = std::get_if<RegistrationFailed>(&outcome);
    if (failed == nullptr) {
        return false;
    }
    try {
        std::rethrow_exception(failed->error);
    } catch (const BookmarkError& error) {
        return error.kind() == BookmarkError::Kind::creationFailed;
    } catch (...) {
        return false;
    }
}

// Works like the check above, but the exception type alone decides.
bool failedWithStoreError(const RegistrationOutcome& outcome) {
    const auto* failed = std::get_if<RegistrationFailed>(&outcome);
    if (failed == nullptr) {
        return false;
    }
    try {
        std::rethrow_exception(failed->error);
    } catch (const models::StoreError&) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST_F(RegistrationBatchTest, EachPlaceGetsTheOutcomeOfRegisteringThemOneByOneWithOneSave) {
    for (const char* folderName : {"Photos/2024", "Music", "Docs/old", "Other"}) {
        tree.folder(folderName);
    }
    tree.file("Docs/report.txt");
    tree.file("Music/song.mp3");
    tree.file("Other/x.bin");
    ASSERT_TRUE(
        std::holds_alternative<WillRegister>(coordinator.registerPlace(root / "Photos", folder, true, context)));
    ASSERT_TRUE(std::holds_alternative<WillRegister>(
        coordinator.registerPlace(root / "Docs/report.txt", file, false, context)));

    // Later places are judged against earlier ones of the same batch, so the order matters:
    // Music/song.mp3 is skipped only because Music precedes it. Docs is accepted although
    // report.txt inside it is registered, since a registration does not block its parents.
    const std::vector<PlaceRequest> batch = {
        {root / "Photos/2024", folder, true},      // inside a registered folder
        {root / "Docs/report.txt/", file, false},  // already registered
        {root / "Music", folder, false},           // new
        {root / "Music/song.mp3", file, false},    // inside a folder accepted just before
        {root / "missing", file, false},           // cannot be bookmarked
        {root / "Docs", folder, true},             // new, holds a registered file
        {root / "Music/", folder, true},           // duplicate of one accepted in this batch
        {root / "Other/x.bin", file, false},       // new
        {root / "Docs/old", folder, true},         // inside a folder accepted in this batch
    };
    int saves = 0;
    // Observed only from here on, so the saves of the two registrations above are not counted.
    const auto subscription = container->observeChanges([&](const models::StoreChange&) { ++saves; });
    const auto outcomes = coordinator.registerPlaces(batch, context);
    EXPECT_EQ(saves, 1);

    ASSERT_EQ(outcomes.size(), batch.size());
    // A skip names the registration that caused it, in that registration's spelling:
    // Docs/report.txt/ is answered with Docs/report.txt, and Music/ with Music. The failure at
    // index 4 does not stop the places after it.
    const std::vector<RegistrationOutcome> expected = {
        SkipChildOfRegistered{root / "Photos"},
        SkipDuplicate{root / "Docs/report.txt"},
        WillRegister{root / "Music", folder, false},
        SkipChildOfRegistered{root / "Music"},
        RegistrationFailed{},  // compared below
        WillRegister{root / "Docs", folder, true},
        SkipDuplicate{root / "Music"},
        WillRegister{root / "Other/x.bin", file, false},
        SkipChildOfRegistered{root / "Docs"},
    };
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Two exception_ptr values are equal only if they refer to the same exception object, so a
        // failure cannot be compared with a prepared one.
        if (i == 4) {
            EXPECT_TRUE(failedWithBookmarkError(outcomes[i]));
        } else {
            EXPECT_EQ(outcomes[i], expected[i]) << "place " << i << ": " << batch[i].url;
        }
    }

    // The same places one at a time, into a second store with the same
    // starting point, give the same answers.
    testsupport::ScratchDirectory otherFolder;
    auto other = models::makeModelContainer(otherFolder / "store.sqlite");
    auto& otherContext = other->mainContext();
    (void)coordinator.registerPlace(root / "Photos", folder, true, otherContext);
    (void)coordinator.registerPlace(root / "Docs/report.txt", file, false, otherContext);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            const RegistrationDecision single =
                coordinator.registerPlace(batch[i].url, batch[i].kind, batch[i].includeSubfolders, otherContext);
            // A single registration throws where the batch returns RegistrationFailed. visit
            // rewraps its decision as an outcome so that the two can be compared.
            EXPECT_EQ(std::visit([](const auto& d) { return RegistrationOutcome(d); }, single), outcomes[i]) << i;
        } catch (const BookmarkError&) {
            EXPECT_TRUE(failedWithBookmarkError(outcomes[i])) << i;
        }
    }

    const auto stored = items();
    // The two registered beforehand and the three accepted from the batch: Music, Docs and
    // Other/x.bin.
    ASSERT_EQ(stored.size(), 5u);
    std::vector<std::string> names;
    for (const auto& item : stored) {
        names.push_back(item->displayName());
    }
    // Rows come back in the order of registration, and the indexes below rely on it: 2 is Music, 3
    // is Docs, 4 is x.bin.
    EXPECT_EQ(names, (std::vector<std::string>{"Photos", "report.txt", "Music", "Docs", "x.bin"}));
    EXPECT_FALSE(stored[2]->includeSubfolders());
    EXPECT_EQ(stored[4]->kind(), "file");
    EXPECT_EQ(SecurityScopedBookmark::resolve(stored[3]->bookmark()).url, root / "Docs");
}

TEST_F(RegistrationBatchTest, AFailedSaveStoresNoneOfTheBatchAndEveryPlaceReportsIt) {
    tree.folder("A");
    tree.folder("B");
    tree.file("C/c.txt");
    models::Database saboteur(storeFolder / "store.sqlite");
    // The trigger aborts each insert into RegisteredItem but leaves reads and other tables alone,
    // so fetching and deciding still work and only the save fails.
    saboteur.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON RegisteredItem BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::vector<PlaceRequest> batch = {
        {root / "A", folder, true}, {root / "A/x", file, false}, {root / "B", folder, true}, {root / "C/c.txt"}};
    const auto outcomes = coordinator.registerPlaces(batch, context);
    ASSERT_EQ(outcomes.size(), batch.size());
    // A/x would be skipped as a child of A, but A was not stored and the skip would name a
    // registration that does not exist. It reports the store's error like the others.
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(failedWithStoreError(outcome));
    }
    EXPECT_FALSE(context.hasChanges());

    // A later, unrelated save must not store what was reported as failed.
    saboteur.execute("DROP TRIGGER refuse");
    // The log entry goes to another table through the same context, so a registration still
    // pending there would be written along with it.
    context.insert(std::make_shared<models::CompressionLog>(
        models::CompressionLogFields{models::makeUuid(), {}, "compress", "/x", 1, 1, "-", 0, false, "failed"}));
    context.save();
    EXPECT_TRUE(items().empty());

    // The same batch now succeeds, so the failed attempt left nothing behind that makes A look
    // registered. A/x does not exist on disk, yet it is skipped and not failed, because a skip
    // needs no bookmark.
    const auto again = coordinator.registerPlaces(batch, context);
    EXPECT_EQ(again[0], RegistrationOutcome(WillRegister{root / "A", folder, true}));
    EXPECT_EQ(again[1], RegistrationOutcome(SkipChildOfRegistered{root / "A"}));
    EXPECT_EQ(items().size(), 3u);
}

TEST_F(RegistrationBatchTest, AFailedFetchFailsEveryPlaceAndChangesNothing) {
    tree.folder("A");
    (void)items();  // the store exists with its tables
    models::Database saboteur(storeFolder / "store.sqlite");
    // With the table renamed, reading the existing registrations fails. The missing place must
    // then report the store's error too, not the bookmark error it would get otherwise.
    saboteur.execute("ALTER TABLE RegisteredItem RENAME TO Elsewhere");
    const std::vector<PlaceRequest> batch = {{root / "A", folder, true}, {root / "missing"}};
    const auto outcomes = coordinator.registerPlaces(batch, context);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(failedWithStoreError(outcomes[0]));
    EXPECT_TRUE(failedWithStoreError(outcomes[1]));
    EXPECT_FALSE(context.hasChanges());
    // The single call throws the type of error that the batch puts into its outcomes.
    EXPECT_THROW((void)coordinator.registerPlace(root / "A", folder, true, context), models::StoreError);
}

TEST_F(RegistrationBatchTest, NothingToRegisterSavesNothing) {
    tree.folder("A");
    ASSERT_TRUE(std::holds_alternative<WillRegister>(coordinator.registerPlace(root / "A", folder, true, context)));
    int saves = 0;
    const auto subscription = container->observeChanges([&](const models::StoreChange&) { ++saves; });
    EXPECT_TRUE(coordinator.registerPlaces({}, context).empty());
    // A duplicate, a child and a place that cannot be bookmarked: none is accepted, so there is
    // nothing to save.
    const std::vector<PlaceRequest> skipped = {{root / "A"}, {root / "A/b"}, {root / "missing"}};
    const auto outcomes = coordinator.registerPlaces(skipped, context);
    EXPECT_EQ(outcomes[0], RegistrationOutcome(SkipDuplicate{root / "A"}));
    EXPECT_EQ(outcomes[1], RegistrationOutcome(SkipChildOfRegistered{root / "A"}));
    EXPECT_TRUE(failedWithBookmarkError(outcomes[2]));
    // Covers both calls, the empty batch and the one without an accepted place.
    EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace tolvane::registration
