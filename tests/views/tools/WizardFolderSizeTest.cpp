/*
 * Lays out small trees in a scratch folder and checks the byte total of wizardFolderSize, what it
 * leaves out, and that a stopped walk gives no total.
 */
#include "views/tools/WizardFolderSize.h"

#include "registration/TreeBuilder.h"

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

TEST(WizardFolderSizeTest, CountsVisibleRegularFilesUnderThePackageRule) {
    testing::TreeBuilder tree;
    tree.file("a.txt", 100);
    tree.file("sub/b.bin", 20);
    tree.file(".hidden", 1000);                                        // hidden file: not counted
    tree.file(".cache/inside.bin", 4000);                              // hidden folder: not entered
    tree.file("Tool.app/Contents/x", 3000);                            // a package: not entered
    tree.file("My.xcarchive/Products/Applications/Inner.app/bin", 7);  // counted with the app inside
    tree.file("My.xcarchive/Info.plist", 3);
    tree.link("link-to-file", tree / "a.txt");
    tree.file("outside/big", 50000);
    // Neither link adds anything: "outside" is itself in the tree, so following this one would
    // count its 50000 bytes twice.
    tree.link("link-to-folder", tree / "outside");
    tree.folder("empty");
    EXPECT_EQ(wizardFolderSize(tree.root()), 100 + 20 + 7 + 3 + 50000);
    EXPECT_EQ(wizardFolderSize(tree / "empty"), 0);
    EXPECT_EQ(wizardFolderSize(tree / "sub"), 20);
    // A missing folder totals 0, like an empty one; nullopt is the answer of a stopped walk.
    EXPECT_EQ(wizardFolderSize(tree / "missing"), 0);
}

TEST(WizardFolderSizeTest, AStopRequestEndsTheWalkEarly) {
    testing::TreeBuilder tree;
    tree.file("a", 1);
    std::stop_source source;
    // Stopped before the walk begins, so the result does not depend on timing.
    source.request_stop();
    EXPECT_EQ(wizardFolderSize(tree.root(), source.get_token()), std::nullopt);
}

}  // namespace
}  // namespace tolvane::views
