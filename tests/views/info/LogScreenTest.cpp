#include "support/Format.h"
#include "views/info/LogScreen.h"
#include "views/info/SettingsView.h"

#include <QStackedWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tolvane::views;
using Clock = std::chrono::system_clock;

TEST(LogScreen, NewestFirstWithOutsideTextShownExactly) {
    LogScreen screen;
    EXPECT_EQ(screen.table()->topLevelItemCount(), 0);
    const auto now = Clock::now();
    screen.setEntries({
        {"1", now - std::chrono::hours(1), "compress", "/v/<b>bold</b>.txt", 2000, 500, "LZFSE", 12, true,
         std::nullopt},
        {"2", now, "decompress", "/v/a&b.txt", 500, 2000, "-", 3, false, std::string("<i>denied</i>")},
    });
    QTreeWidget* table = screen.table();
    ASSERT_EQ(table->topLevelItemCount(), 2);
    const QTreeWidgetItem* newest = table->topLevelItem(0);
    EXPECT_EQ(newest->text(1), QString::fromUtf8("解除"));
    EXPECT_EQ(newest->text(2), QStringLiteral("/v/a&b.txt"));
    EXPECT_EQ(newest->text(5), QString::fromUtf8("—"));
    EXPECT_EQ(newest->text(9), QStringLiteral("<i>denied</i>"));
    const QTreeWidgetItem* older = table->topLevelItem(1);
    EXPECT_EQ(older->text(1), QString::fromUtf8("圧縮"));
    EXPECT_EQ(older->text(2), QStringLiteral("/v/<b>bold</b>.txt"));
    EXPECT_EQ(older->text(5), QString::fromStdString(tolvane::support::formatBytes(1500)));
    EXPECT_EQ(older->text(7), QStringLiteral("12 ms"));
    // The tool tip is rich text made from the escaped path: it shows the
    // path's characters, not markup.
    EXPECT_TRUE(older->toolTip(2).contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
}

TEST(SettingsView, FiveTabsInOrder) {
    SettingsView view;
    const QStringList expected = {QString::fromUtf8("表示"), QString::fromUtf8("アルゴリズム"),
                                  QString::fromUtf8("圧縮"), QString::fromUtf8("通知"), QString::fromUtf8("ログ")};
    ASSERT_EQ(view.count(), expected.size());
    for (int i = 0; i < view.count(); ++i) {
        EXPECT_EQ(view.tabText(i), expected.at(i));
    }
}
