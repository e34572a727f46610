/*
 * Checks the decision on a single place, first as a bare rule and then through the coordinator.
 * The rule compares standardized paths with the existing registrations in order; the first match
 * makes the place a duplicate or a child, and without a match it will be registered. The
 * coordinator tests use real folders and an SQLite store: registerPlace applies the rule to the
 * stored items and saves an accepted place through the given context. Errors are thrown to the
 * caller and must leave no changes in that context.
 */
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "registration/Errors.h"
#include "registration/RegistrationCoordinator.h"
#include "registration/SecurityScopedBookmark.h"

#include "registration/TreeBuilder.h"

#include <gtest/gtest.h>

namespace tolvane::registration {
namespace {

using enum ItemKind;

// "Café" spelled with a composed é (NFC) and with e + combining acute (NFD).
const std::string cafeNfc = "Caf\xC3\xA9";
// Six bytes here and five above, although both print alike; a comparison by bytes tells them
// apart.
const std::string cafeNfd = "Cafe\xCC\x81";

TEST(RegistrationServiceTest, Decisions) {
    // WillRegister repeats the requested path as given, and a skip carries the matching
    // registration's path as given. So /Users/a/x/../Photos/./y is compared as /Users/a/Photos/y,
    // yet the answer names /Users/a/Photos/ with its slash. The two "first match decides" cases
    // hold the same registrations in opposite orders and get different answers.
    const struct {
        const char* name;
        std::string url;
        ItemKind kind;
        std::vector<ExistingRegistration> existing;
        RegistrationDecision expected;
    } cases[] = {
        {"nothing registered", "/Users/a/Photos/", folder, {}, WillRegister{"/Users/a/Photos/", folder, true}},
        {"duplicate of a folder",
         "/Users/a/Photos/",
         folder,
         {{"/Users/a/Photos", folder}},
         SkipDuplicate{"/Users/a/Photos"}},
        {"duplicate of a file, new kind ignored",
         "/Users/a/Photos",
         folder,
         {{"/Users/a/Photos", file}},
         SkipDuplicate{"/Users/a/Photos"}},
        {"child of a folder",
         "/Users/a/Photos/2024/img.jpg",
         file,
         {{"/Users/a/Photos", folder}},
         SkipChildOfRegistered{"/Users/a/Photos"}},
        {"child after standardizing",
         "/Users/a/x/../Photos/./y",
         file,
         {{"/Users/a/Photos/", folder}},
         SkipChildOfRegistered{"/Users/a/Photos/"}},
        {"name sharing a prefix",
         "/Users/a/PhotosOld",
         folder,
         {{"/Users/a/Photos", folder}},
         WillRegister{"/Users/a/PhotosOld", folder, true}},
        {"files have no children",
         "/Users/a/Photos/x",
         file,
         {{"/Users/a/Photos", file}},
         WillRegister{"/Users/a/Photos/x", file, true}},
        {"a parent of a registration",
         "/Users/a",
         folder,
         {{"/Users/a/Photos", folder}},
         WillRegister{"/Users/a", folder, true}},
        {"first match decides: child",
         "/Users/a/Photos/x",
         file,
         {{"/Users/a", folder}, {"/Users/a/Photos/x", file}},
         SkipChildOfRegistered{"/Users/a"}},
        {"first match decides: duplicate",
         "/Users/a/Photos/x",
         file,
         {{"/Users/a/Photos/x", file}, {"/Users/a", folder}},
         SkipDuplicate{"/Users/a/Photos/x"}},
        {"case matters",
         "/Users/a/photos",
         folder,
         {{"/Users/a/Photos", folder}},
         WillRegister{"/Users/a/photos", folder, true}},
        {"same spelling is a duplicate",
         "/Users/a/" + cafeNfd,
         folder,
         {{"/Users/a/" + cafeNfd, folder}},
         SkipDuplicate{"/Users/a/" + cafeNfd}},
        // Linux file systems keep both spellings as two different names.
        {"NFC and NFD are different places",
         "/Users/a/" + cafeNfd,
         folder,
         {{"/Users/a/" + cafeNfc, folder}},
         WillRegister{"/Users/a/" + cafeNfd, folder, true}},
        {"nothing is inside a registered root", "/x", file, {{"/", folder}}, WillRegister{"/x", file, true}},
    };
    const RegistrationService service;
    for (const auto& c : cases) {
        // The registrations are passed with each call, so no case affects the next. The flag is
        // true throughout, and WillRegister hands it on for files as well.
        EXPECT_EQ(service.decide(c.url, c.kind, true, c.existing), c.expected) << c.name;
    }
    // Both trailing slashes go, but the root keeps its only one and does not become an empty path.
    EXPECT_EQ(RegistrationService::canonicalPath("/Users/a//"), "/Users/a");
    EXPECT_EQ(RegistrationService::canonicalPath("/"), "/");
    EXPECT_EQ(itemKindFromRawValue("folder"), folder);
    // Raw values are matched with their case, and an unknown one gives no kind instead of an
    // error.
    EXPECT_FALSE(itemKindFromRawValue("Folder"));
}

class RegistrationCoordinatorTest : public ::testing::Test {
protected:
    testing::TreeBuilder tree;
    // Links in the temporary path are resolved once here, so that paths built from root can be
    // compared with those the coordinator and bookmarks return.
    std::filesystem::path root = std::filesystem::canonical(tree.root());
    testsupport::ScratchDirectory storeFolder;
    // Built after storeFolder, which holds its database file, and before context, which refers
    // into it.
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(storeFolder / "store.sqlite");
    models::ModelContext& context = container->mainContext();
    RegistrationCoordinator coordinator;

    // Reads through a context of its own, so an item that is only pending in context does not
    // appear. The items are shared pointers and stay usable after that context is gone.
    std::vector<std::shared_ptr<models::RegisteredItem>> items() {
        models::ModelContext fresh(*container);
        return fresh.fetch<models::RegisteredItem>();
    }
};

TEST_F(RegistrationCoordinatorTest, RegistersANewPlaceWithItsFields) {
    tree.folder("Photos");
    const auto before = std::chrono::system_clock::now();
    const auto decision = coordinator.registerPlace(root / "Photos/", folder, true, context);
    // The decision keeps the slash of the request, while the name and the bookmark below come out
    // without it. The last component of "Photos/" is empty, so the display name cannot simply be
    // taken from the path as given.
    EXPECT_EQ(decision, RegistrationDecision(WillRegister{root / "Photos/", folder, true}));

    const auto stored = items();
    ASSERT_EQ(stored.size(), 1u);
    const auto& item = *stored[0];
    EXPECT_TRUE(models::standardUuidText(item.id()));
    EXPECT_EQ(item.kind(), "folder");
    EXPECT_TRUE(item.includeSubfolders());
    EXPECT_EQ(item.displayName(), "Photos");
    EXPECT_FALSE(item.notes());
    // The time has been through the store, so rounding it down on the way could place it before
    // the call.
    EXPECT_GE(item.registeredAt(), before);
    EXPECT_TRUE(context.snapshots(item).empty());
    EXPECT_EQ(SecurityScopedBookmark::resolve(item.bookmark()).url, root / "Photos");

    // Requested as a file this time and still a duplicate: the path decides, not the kind.
    EXPECT_EQ(coordinator.registerPlace(root / "Photos", file, false, context),
              RegistrationDecision(SkipDuplicate{root / "Photos"}));
    tree.file("Photos/2024/img.jpg");
    EXPECT_EQ(coordinator.registerPlace(root / "Photos/2024/img.jpg", file, false, context),
              RegistrationDecision(SkipChildOfRegistered{root / "Photos"}));
    // A parent is not blocked by a registration inside it. The order matters here: with root
    // registered first, Photos would have been skipped as its child.
    EXPECT_EQ(coordinator.registerPlace(root, folder, false, context),
              RegistrationDecision(WillRegister{root, folder, false}));
    // Photos and root; the two skipped requests added no row.
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(RegistrationCoordinatorTest, ItemsThatCannotBeComparedDoNotBlock) {
    tree.folder("Music");
    // Both items go into the store directly, past the coordinator. This one has a single byte as
    // its bookmark, from which no path can be resolved.
    auto broken = std::make_shared<models::RegisteredItem>(
        models::RegisteredItemFields{models::makeUuid(), {std::byte{1}}, "folder", true, {}, "Music", {}});
    // The bookmark of this one does lead to Music, but "volume" is no known kind. If it were
    // compared by path alone, the request below would be a duplicate.
    auto unknownKind = std::make_shared<models::RegisteredItem>(models::RegisteredItemFields{
        models::makeUuid(), SecurityScopedBookmark::encode(root / "Music"), "volume", true, {}, "Music", {}});
    context.insert(broken);
    context.insert(unknownKind);
    context.save();
    EXPECT_EQ(coordinator.registerPlace(root / "Music", folder, true, context),
              RegistrationDecision(WillRegister{root / "Music", folder, true}));
}

TEST_F(RegistrationCoordinatorTest, ComposedAndDecomposedNamesAreTwoPlaces) {
    tree.folder(cafeNfc);
    tree.folder(cafeNfd);
    EXPECT_TRUE(std::holds_alternative<WillRegister>(coordinator.registerPlace(root / cafeNfc, folder, true, context)));
    EXPECT_TRUE(std::holds_alternative<WillRegister>(coordinator.registerPlace(root / cafeNfd, folder, true, context)));
    // Repeats the decomposed name, which must match its own registration; together with the two
    // calls above it leaves two rows.
    EXPECT_TRUE(
        std::holds_alternative<SkipDuplicate>(coordinator.registerPlace(root / cafeNfd, folder, true, context)));
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(RegistrationCoordinatorTest, APlaceRegisteredThroughALinkIsFoundAgainUnderThatPath) {
    tree.folder("real");
    tree.link("link", root / "real");
    EXPECT_TRUE(std::holds_alternative<WillRegister>(coordinator.registerPlace(root / "link", folder, true, context)));
    // With a trailing slash the system would follow the link to real. The comparison must stay
    // with the path as registered, or link/ would not match link.
    EXPECT_EQ(coordinator.registerPlace(root / "link/", folder, true, context),
              RegistrationDecision(SkipDuplicate{root / "link"}));
    EXPECT_EQ(items().at(0)->displayName(), "link");
}

TEST_F(RegistrationCoordinatorTest, ANameThatIsNotUtf8IsShownWithAReplacementCharacter) {
    // The bookmark keeps the name's bytes; only the shown name is converted.
    tree.folder("caf\xE9");
    EXPECT_TRUE(
        std::holds_alternative<WillRegister>(coordinator.registerPlace(root / "caf\xE9", folder, true, context)));
    const auto item = items().at(0);
    // \xE9 starts a sequence in UTF-8 that is not completed here. It becomes U+FFFD, the three
    // bytes EF BF BD.
    EXPECT_EQ(item->displayName(), "caf\xEF\xBF\xBD");
    // The original byte has to survive, since a path with the replacement character would name a
    // different place.
    EXPECT_EQ(SecurityScopedBookmark::resolve(item->bookmark()).url, root / "caf\xE9");
}

TEST_F(RegistrationCoordinatorTest, APlaceThatCannotBeBookmarkedIsNotInserted) {
    // Caught by hand and not with EXPECT_THROW because the kind is checked as well; ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        (void)coordinator.registerPlace(root / "missing", file, false, context);
        ADD_FAILURE() << "registered a missing place";
    } catch (const BookmarkError& error) {
        EXPECT_EQ(error.kind(), BookmarkError::Kind::creationFailed);
    }
    // An item left pending here would be stored by the next save of this context, although the
    // caller got an error.
    EXPECT_FALSE(context.hasChanges());
}

TEST_F(RegistrationCoordinatorTest, AFailedSaveLeavesNoRegistrationPending) {
    tree.folder("Docs");
    models::Database saboteur(storeFolder / "store.sqlite");
    // The trigger refuses inserts into RegisteredItem only, so the registration gets as far as its
    // save and fails there.
    saboteur.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON RegisteredItem BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW((void)coordinator.registerPlace(root / "Docs", folder, true, context), models::StoreError);
    EXPECT_FALSE(context.hasChanges());

    // A later, unrelated save must not store the registration the user was
    // told had failed.
    saboteur.execute("DROP TRIGGER refuse");
    // This row goes to a table without the trigger and through the same context, so its save would
    // carry along a registration left behind.
    context.insert(std::make_shared<models::CompressionLog>(
        models::CompressionLogFields{models::makeUuid(), {}, "compress", "/x", 1, 1, "-", 0, false, "failed"}));
    context.save();
    EXPECT_TRUE(items().empty());

    // WillRegister and not SkipDuplicate: the failed attempt is not remembered, and the place can
    // be registered once the store accepts it.
    EXPECT_TRUE(std::holds_alternative<WillRegister>(coordinator.registerPlace(root / "Docs", folder, true, context)));
    EXPECT_EQ(items().size(), 1u);
}

}  // namespace
}  // namespace tolvane::registration
