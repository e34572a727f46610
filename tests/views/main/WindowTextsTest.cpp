/*
 * Compares the wording and button states of a main window with fixed Japanese texts, by calling
 * plain functions and creating no widget. The action bar test runs a table: each case turns one
 * set of values into a look and hands it to its own check. Two tests depend on more than their
 * arguments. The notice test puts real entries into a scratch directory, and the target test works
 * on the process-wide CommandTargets instance, where the order of the touches decides the result.
 */
#include "views/main/BottomActionBarTexts.h"
#include "views/main/CommandTargets.h"
#include "views/main/LegacyAppNotice.h"
#include "views/main/SelectionActions.h"
#include "views/main/WindowAlertTexts.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::views {
namespace {

using Kind = operations::ActiveOperation::Kind;
using Decision = gate::CompressionGateDecision;

// Sizes use decimal units and drop trailing zeros: 1'500'000'000 bytes read as 1.5 GB and
// 2'250'000'000 as 2.25 GB. The file count has no grouping mark, so 1234 stays 1234.
TEST(WindowAlertTexts, LargeOperationMessages) {
    EXPECT_EQ(
        largeOperationText(Kind::decompress, 3, 1'500'000'000),
        QStringLiteral(
            "3 件、合計 1.5 GB の圧縮を解除します。\n\n合計サイズが 1 GB を超える大規模な操作のため、念のため確認しています。完了まで数分〜十数分かかる場合があります。途中でキャンセルしても、ここまでに解除したファイルはそのまま残ります。"));
    EXPECT_EQ(
        largeOperationText(Kind::compress, 1234, 2'250'000'000),
        QStringLiteral(
            "1234 件、合計 2.25 GB を圧縮します。\n\n合計サイズが 1 GB を超える大規模な操作のため、念のため確認しています。完了まで数分〜十数分かかる場合があります。途中でキャンセルしても、ここまでに圧縮したファイルはそのまま残ります。"));
}

TEST(WindowAlertTexts, BlockedMessagePerDecision) {
    // Empty text means that nothing is blocked. The other decisions are matched by their opening
    // words only, so the end of a message can change without touching this test.
    EXPECT_TRUE(compressionBlockedMessage(Decision{Decision::Allowed{}}).isEmpty());
    EXPECT_TRUE(compressionBlockedMessage(Decision{Decision::SelfCheckRequired{}})
                    .startsWith(QStringLiteral("圧縮が正しく動くかの確認が終わるまで")));
    EXPECT_TRUE(compressionBlockedMessage(Decision{Decision::SelfCheckFailed{}})
                    .startsWith(QStringLiteral("この Mac で圧縮の動作確認に失敗したため")));
    EXPECT_TRUE(compressionBlockedMessage(Decision{Decision::Stopped{}})
                    .startsWith(QStringLiteral("この版とお使いの macOS の組み合わせで")));
}

TEST(WindowAlertTexts, ErrorsAppendAfterABlankLineWithoutRepeats) {
    struct Case {
        QString current, incoming, expected;
    };
    const QString a = QStringLiteral("見つかりません: /a");
    // Holds a single line break of its own. Messages are parted by a blank line, so this one must
    // still count as one message.
    const QString b = QStringLiteral("登録に失敗:\nx");
    // An empty side adds no separator. The last case rules out a plain substring search: the
    // current text starts with a, but as part of the longer message a + "x", so a is still new and
    // is appended.
    const Case cases[] = {
        {{}, a, a},
        {a, {}, a},
        {a, a, a},
        {a, b, a + "\n\n" + b},
        {a + "\n\n" + b, a, a + "\n\n" + b},
        {a + "\n\n" + b, b, a + "\n\n" + b},
        {a + "x", a, a + "x\n\n" + a},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appendedErrorMessage(c.current, c.incoming), c.expected) << c.current.toStdString();
    }
}

TEST(BottomActionBar, LookForItsValues) {
    struct Case {
        const char* name;
        // Filled by position: in {3, 2, 0, 1, ...} the 2 becomes the count in the compress title
        // and the 1 the count of files over 2 GB. The trailing flag is given only for folders that
        // could not be listed and otherwise keeps its default.
        BottomActionBarValues values;
        std::function<void(const BottomActionBarLook&)> check;
    };
    const Case cases[] = {
        {"nothing selected",
         {0, 0, 0, 0, 0, 0, false, std::nullopt},
         [](const BottomActionBarLook& look) {
             EXPECT_TRUE(look.showsHint);
             EXPECT_EQ(look.reduction, QStringLiteral("0 B"));
             EXPECT_EQ(look.compressedFiles, QStringLiteral("(0 件)"));
             // No list of folders gives no note at all, while the empty list in the last case
             // gives a note with empty text.
             EXPECT_FALSE(look.deferredNote);
         }},
        {"only compressed files",
         {2, 0, 2, 0, 1'500'000, 2, false, std::nullopt},
         [](const BottomActionBarLook& look) {
             EXPECT_FALSE(look.showsHint);
             EXPECT_EQ(look.selection, QStringLiteral("選択中: 2 件"));
             EXPECT_EQ(look.compressTitle, QStringLiteral("圧縮 (0)"));
             EXPECT_FALSE(look.compressEnabled);
             EXPECT_FALSE(look.compressProminent);
             EXPECT_EQ(
                 look.compressHelp,
                 QStringLiteral(
                     "未圧縮のファイルを選ぶと押せます。登録した場所をすべて圧縮するときは、上の案内の「すべて圧縮」を使います"));
             EXPECT_EQ(look.decompressTitle, QStringLiteral("圧縮を解除 (2)"));
             EXPECT_TRUE(look.decompressEnabled);
             EXPECT_EQ(look.decompressHelp, QStringLiteral("選んだ圧縮済みファイル 2 件の圧縮を解除します"));
             EXPECT_EQ(look.reduction, QStringLiteral("1.5 MB"));
         }},
        {"a folder still scanned",
         {1, 0, 0, 0, 0, 0, true, std::nullopt},
         [](const BottomActionBarLook& look) {
             EXPECT_EQ(look.compressTitle, QStringLiteral("圧縮（確認後）"));
             // The button can be pressed although the compressible count is 0: the scan may still
             // find files, so the title promises a check first in place of a number.
             EXPECT_TRUE(look.compressEnabled);
             EXPECT_TRUE(look.compressProminent);
             EXPECT_FALSE(look.decompressEnabled);
             EXPECT_EQ(look.decompressHelp, QStringLiteral("圧縮済みのファイルを選ぶと押せます"));
         }},
        {"a folder that could not be listed",
         {1, 0, 0, 0, 0, 0, false, std::nullopt, true},
         [](const BottomActionBarLook& look) {
             EXPECT_EQ(look.compressTitle, QStringLiteral("圧縮 (0)"));
             // The counts equal those of the folder still scanned, but no scan is running that
             // could raise them, so the button is off and its help gives the reason.
             EXPECT_FALSE(look.compressEnabled);
             EXPECT_EQ(look.compressHelp, QString::fromUtf8(unlistedFolderCompressHelp));
         }},
        {"a folder that could not be listed beside a compressible file",
         {2, 1, 0, 0, 0, 0, false, std::nullopt, true},
         [](const BottomActionBarLook& look) {
             EXPECT_TRUE(look.compressEnabled);
             // One compressible file is enough to bring back the usual help, even with the
             // unlisted folder in the selection.
             EXPECT_EQ(look.compressHelp, QStringLiteral("選んだ未圧縮ファイル 1 件を圧縮します"));
         }},
        {"compressible and oversized",
         {3, 2, 0, 1, 0, 0, false, std::nullopt},
         [](const BottomActionBarLook& look) {
             EXPECT_EQ(look.compressTitle, QStringLiteral("圧縮 (2)"));
             EXPECT_TRUE(look.compressProminent);
             EXPECT_EQ(look.compressHelp, QStringLiteral("選んだ未圧縮ファイル 2 件を圧縮します"));
             EXPECT_EQ(look.oversized, QStringLiteral("2 GB 超 1 件"));
         }},
        {"three folders waiting",
         {1, 0, 0, 0, 0, 0, false, QStringList{"写真", "b", "c"}},
         [](const BottomActionBarLook& look) {
             // The first folder is named and the rest are counted: three names give 「写真」 and 2
             // more. A single folder is named without a count.
             EXPECT_EQ(look.deferredNote, QStringLiteral("「写真」ほか 2 件の確認が終わり次第、圧縮します"));
         }},
        {"one folder waiting",
         {1, 0, 0, 0, 0, 0, false, QStringList{"写真"}},
         [](const BottomActionBarLook& look) {
             EXPECT_EQ(look.deferredNote, QStringLiteral("「写真」の確認が終わり次第、圧縮します"));
         }},
        {"an empty list of folders",
         {1, 0, 0, 0, 0, 0, false, QStringList{}},
         [](const BottomActionBarLook& look) { EXPECT_EQ(look.deferredNote, QString()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(bottomActionBarLook(c.values));
    }
}

TEST(LegacyAppNotice, ShownWhileAnythingIsAtTheOldPathUnlessItIsTheRunningCopy) {
    testsupport::ScratchDirectory scratch;
    const auto old = scratch / "tolvane";
    const auto running = scratch / "brisma";
    EXPECT_FALSE(shouldShowLegacyNotice(running, old));  // no old copy
    // What the entry holds does not matter: a text file that is no program brings up the notice
    // too.
    std::ofstream(old) << "plain file";
    EXPECT_TRUE(shouldShowLegacyNotice(running, old));
    EXPECT_FALSE(shouldShowLegacyNotice(old, old));  // running from the old path
    std::filesystem::remove(old);
    // A check that follows links, as std::filesystem::exists does, would report nothing here. The
    // link itself still occupies the old path, so it has to count.
    std::filesystem::create_symlink(scratch / "nowhere", old);  // broken
    EXPECT_TRUE(shouldShowLegacyNotice(running, old));
    EXPECT_EQ(legacyCopyPath().filename(), "tolvane");
    EXPECT_EQ(legacyNoticeTitle(), QStringLiteral("名前が Brisma に変わりました"));
}

TEST(CommandTargets, TheLastTouchedLiveWindowIsTheTarget) {
    // Plain QObjects stand in for windows, held by unique_ptr so that one can be destroyed midway.
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    CommandTargets& targets = CommandTargets::instance();
    targets.touch(first.get());
    targets.touch(second.get());
    EXPECT_TRUE(targets.isTarget(second.get()));
    EXPECT_FALSE(targets.isTarget(first.get()));
    targets.touch(first.get());
    EXPECT_TRUE(targets.isTarget(first.get()));
    // Destroying the target is enough to drop it, with no call to CommandTargets. The role goes
    // back to the window touched before it, here second.
    first.reset();
    EXPECT_TRUE(targets.isTarget(second.get()));
}

}  // namespace
}  // namespace tolvane::views
