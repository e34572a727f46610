/*
 * Exercises small desktop helpers: file URIs, parent folders, failure alerts, filter options and
 * tool tips. In the alert test each action is followed by takeAlerts, which reads and closes the
 * open message boxes, so every comparison sees only what the latest action raised.
 */
#include "views/shared/DesktopActions.h"
#include "views/shared/FileRevealer.h"
#include "views/shared/FilterOption.h"
#include "views/shared/PlainText.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <QActionGroup>
#include <QUrl>

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

// Paths are encoded as bytes, since \xff is not valid UTF-8 and would be lost in a conversion to
// text. Left bare, # and ? would start a fragment or a query.
TEST(FileRevealerTest, FileUrisKeepEveryByteOfThePath) {
    EXPECT_EQ(fileUri("/home/ann/a b#?.txt"), QByteArray("file:///home/ann/a%20b%23%3F.txt"));
    EXPECT_EQ(fileUri(std::string("/tmp/c\xff.bin")), QByteArray("file:///tmp/c%FF.bin"));
    EXPECT_EQ(fileUri("/tmp/日本"), QByteArray("file:///tmp/%E6%97%A5%E6%9C%AC"));
    EXPECT_EQ(fileUrl(std::string("/tmp/c\xff.bin")).toEncoded(), QByteArray("file:///tmp/c%FF.bin"));
}

TEST(FileRevealerTest, ParentsAreDistinctInFirstSeenOrder) {
    // /b occurs twice but is kept once, at its first place. A file directly under the root has /
    // as its parent.
    const std::vector<std::filesystem::path> parents = distinctParents({"/b/x", "/a/y", "/b/z", "/top"});
    ASSERT_EQ(parents.size(), 3u);
    EXPECT_EQ(parents[0], "/b");
    EXPECT_EQ(parents[1], "/a");
    EXPECT_EQ(parents[2], "/");
}

// The alerts shown over `window` (or on their own), closed after reading.
QStringList takeAlerts() {
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            texts << box->text();
            box->close();
        }
    }
    // Closing may only schedule a box's deletion. Carrying that out here keeps old boxes from
    // piling up between calls.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return texts;
}

// The test session has no file manager service, and offscreen Qt opens no
// location: every desktop action fails here, as on a bare window manager.
TEST(DesktopActionsTest, ActionsTheDesktopCannotCarryOutSaySo) {
    const std::shared_ptr<FileRevealer> revealer = makeDesktopFileRevealer();
    revealer->reveal({"/tmp/brisma-no-such-file"});
    EXPECT_EQ(takeAlerts(), QStringList{revealFailureLine()});
    revealer->open({"/tmp/brisma-no-such-file"});
    EXPECT_EQ(takeAlerts(), QStringList{openFailureLine()});
    const QUrl page(QStringLiteral("https://brisma.example/brisma/"));
    EXPECT_FALSE(openWebLink(page));
    EXPECT_EQ(takeAlerts(), QStringList{QStringLiteral("ブラウザでリンクを開けませんでした: https://brisma.example/brisma/")});
}

TEST(FilterOptionTest, OptionsAreExclusiveAndTaggedWithTheirRawValue) {
    QActionGroup group(nullptr);
    QAction* all = filterOptionLabel(&group, QStringLiteral("all"), QStringLiteral("すべて"));
    QAction* compress = filterOptionLabel(&group, QStringLiteral("compress"), QStringLiteral("圧縮"));
    all->setChecked(true);
    // Both actions share one group, so checking the second must uncheck the first.
    compress->setChecked(true);
    EXPECT_FALSE(all->isChecked());
    EXPECT_EQ(compress->data().toString(), QStringLiteral("compress"));
    EXPECT_EQ(compress->text(), QStringLiteral("圧縮"));
}

TEST(PlainTextTest, ToolTipsShowMarkupLiterally) {
    // Qt may read a tool tip with tags as rich text, so a file name is escaped and put into a
    // paragraph that keeps its spaces.
    EXPECT_EQ(plainToolTip(QStringLiteral("<b>x<i>.txt")),
              QStringLiteral("<p style='white-space:pre'>&lt;b&gt;x&lt;i&gt;.txt</p>"));
    // Empty text stays empty without the paragraph around it, because Qt shows no tool tip for an
    // empty string.
    EXPECT_EQ(plainToolTip(QString()), QString());
}

}  // namespace
}  // namespace tolvane::views
