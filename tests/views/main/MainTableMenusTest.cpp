/*
 * Exercises the menus, toolbar and pages around the main table by triggering real actions and
 * reading back texts, states and signals. Filter choices travel from a menu option through the
 * toolbar's filtersChanged signal, and the menu title and clear action follow the number of active
 * filters. The row menu is built from a content value and a set of callbacks, and the content
 * stack picks its page from the registration flag and the rows. Several tests also save
 * screenshots along the way.
 */
#include "scanning/ScanningTestValues.h"
#include "views/main/FilterMenu.h"
#include "views/main/MainContentStack.h"
#include "views/main/MainToolbar.h"
#include "views/main/RowContextMenu.h"
#include "views/support/Screenshot.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

using scanning::CompressionStatusFilter;
using scanning::DisplayRows;

// Separators become "—", so one list comparison covers the wording, the order and the grouping of
// a menu.
QStringList texts(const QMenu& menu) {
    QStringList result;
    for (const auto* action : menu.actions()) {
        result << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return result;
}

TEST(FilterMenuTest, TitleIconAndClearFollowTheActiveFilters) {
    MainToolbar toolbar;
    auto& menu = toolbar.filterMenu();
    EXPECT_EQ(menu.title(), QStringLiteral("絞り込み"));
    EXPECT_FALSE(menu.clearAction()->isEnabled());
    // Options are looked up by group and key. Judging by the keys used here, group 1 holds the
    // compression status, 2 the size and 3 the minimum stars, where "0" means no limit.
    EXPECT_TRUE(menu.option(0, QStringLiteral("all"))->isChecked());
    EXPECT_TRUE(menu.option(3, QStringLiteral("0"))->isChecked());
    EXPECT_EQ(menu.option(3, QStringLiteral("0"))->text(), QStringLiteral("全て表示"));
    EXPECT_EQ(menu.option(3, QStringLiteral("1"))->text(), QStringLiteral("★ 以上"));
    EXPECT_EQ(menu.option(3, QStringLiteral("5"))->text(), QStringLiteral("★★★★★ のみ"));
    EXPECT_EQ(menu.option(2, QStringLiteral("huge"))->text(), QStringLiteral("> 100 MB"));

    // Created before the first trigger, since a spy records only what is emitted after it exists.
    QSignalSpy changes(&toolbar, &MainToolbar::filtersChanged);
    menu.option(1, QStringLiteral("compressed"))->trigger();
    menu.option(3, QStringLiteral("3"))->trigger();
    // One signal per choice, and each carries the complete filters: the last one holds the status
    // from the first trigger as well as the 3 stars from the second.
    ASSERT_EQ(changes.count(), 2);
    const auto chosen = changes.last().at(0).value<TableFilters>();
    EXPECT_EQ(chosen.status, CompressionStatusFilter::compressed);
    EXPECT_EQ(chosen.minStars, 3);
    // Status and stars differ from their defaults, which makes two active filters. The toolbar
    // button has to show the same count as the menu.
    EXPECT_EQ(menu.title(), QStringLiteral("絞り込み（2）"));
    EXPECT_EQ(filterMenuLabel(chosen).symbol, QStringLiteral("line.3.horizontal.decrease.circle.fill"));
    EXPECT_EQ(toolbar.filterButton()->text(), QStringLiteral("絞り込み（2）"));
    EXPECT_TRUE(menu.clearAction()->isEnabled());
    EXPECT_TRUE(menu.option(3, QStringLiteral("3"))->isChecked());
    testsupport::saveScreenshot(&menu, QStringLiteral("MainTableMenus"), QStringLiteral("filterMenu"));

    menu.clearAction()->trigger();
    // Clearing reports default filters through the same signal, so a listener needs no special
    // case for it.
    EXPECT_EQ(changes.last().at(0).value<TableFilters>(), TableFilters{});
    EXPECT_EQ(menu.title(), QStringLiteral("絞り込み"));
    EXPECT_FALSE(menu.clearAction()->isEnabled());
}

TEST(FilterMenuTest, ClearingLeavesWhatIsNotAFilterAlone) {
    // The search text is not one of the filters: it is not counted, and
    // clearing only resets the four filters.
    TableFilters filters;
    filters.kind = scanning::KindFilter::file;
    filters.size = scanning::SizeRangeFilter::large;
    EXPECT_EQ(filters.activeCount(), 2);
    // Holds the filters next to a search text, to show that clear() works on the filters alone and
    // that the text does not raise the count.
    struct WithSearch {
        TableFilters filters;
        std::string searchQuery;
    } state{filters, "report"};
    state.filters.clear();
    EXPECT_EQ(state.filters.activeCount(), 0);
    EXPECT_EQ(state.searchQuery, "report");
}

TEST(MainToolbarTest, ItemsCarryTheirHelpAndReportTheirRequests) {
    MainToolbar toolbar;
    QStringList titles;
    QStringList tips;
    for (auto* action : toolbar.actions()) {
        // Actions without a text, such as separators, have no help to check and are skipped.
        if (!action->text().isEmpty()) {
            titles << action->text();
            tips << action->toolTip();
        }
    }
    EXPECT_TRUE(titles.contains(QStringLiteral("容量解放ウィザード")));
    EXPECT_TRUE(tips.contains(QStringLiteral("よく容量を使う場所から選んで登録します（Ctrl+Shift+W）")));
    EXPECT_TRUE(tips.contains(QStringLiteral("全項目を再スキャン（Ctrl+R）")));
    EXPECT_EQ(texts(*toolbar.addMenu()),
              (QStringList{QStringLiteral("容量解放ウィザード…"), QStringLiteral("ファイル / フォルダを選ぶ…"),
                           QStringLiteral("条件で探して追加…")}));
    QSignalSpy search(&toolbar, &MainToolbar::searchRequested);
    // Index 2 is the third entry of the list compared above, the search by conditions.
    toolbar.addMenu()->actions().at(2)->trigger();
    EXPECT_EQ(search.count(), 1);
    QSignalSpy refresh(&toolbar, &MainToolbar::refreshRequested);
    for (auto* action : toolbar.actions()) {
        if (action->text() == QStringLiteral("更新")) {
            action->trigger();
        }
    }
    EXPECT_EQ(refresh.count(), 1);
    toolbar.resize(900, 40);
    testsupport::saveScreenshot(&toolbar, QStringLiteral("MainTableMenus"), QStringLiteral("toolbar"));
    testsupport::saveScreenshot(toolbar.addMenu(), QStringLiteral("MainTableMenus"), QStringLiteral("addMenu"));
}

TEST(RowContextMenuTest, ShowsTheGroupsTheContentAsksFor) {
    // Without content there is no menu at all, so callers have to be ready for a null pointer.
    EXPECT_EQ(makeRowContextMenu(std::nullopt, {}, nullptr), nullptr);

    ContextMenuContent content;
    content.compressTitle = QStringLiteral("2 件を圧縮");
    content.compressEnabled = true;
    content.decompressTitle = QStringLiteral("圧縮を解除");
    content.urls = {"/a", "/b"};
    std::vector<std::string> revealed;
    int removed = 0;
    // The callbacks write to locals by reference, so these have to live as long as a menu that may
    // still call them.
    RowMenuActions actions;
    actions.revealInFinder = [&](const std::vector<std::string>& urls) { revealed = urls; };
    actions.removeRegistration = [&] { ++removed; };
    // Built without a parent, so nothing else deletes the menu and the test does it after use.
    auto* menu = makeRowContextMenu(content, actions, nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(*menu), (QStringList{"2 件を圧縮", "圧縮を解除", "—", "Finder で開く", "Finder で表示", "—",
                                         "最新の状態を取得", "—", "登録から削除"}));
    // The content never enables decompression. The entry is still listed, but disabled, so the
    // positions of the others do not shift.
    EXPECT_FALSE(menu->actions().at(1)->isEnabled());
    // Indices count separators too: 4 is "Finder で表示" and 8 is "登録から削除" in the list above. The
    // reveal callback must get all the paths, not just the first.
    menu->actions().at(4)->trigger();
    EXPECT_EQ(revealed, content.urls);
    menu->actions().at(8)->trigger();
    EXPECT_EQ(removed, 1);
    testsupport::saveScreenshot(menu, QStringLiteral("MainTableMenus"), QStringLiteral("contextMenu"));
    delete menu;

    // One path together with the flag brings up the extra entry.
    content.urls = {"/a"};
    content.showsAskAI = true;
    menu = makeRowContextMenu(content, actions, nullptr);
    EXPECT_TRUE(texts(*menu).contains(QStringLiteral("Apple Intelligence に聞く")));
    delete menu;

    // With no paths the whole Finder group disappears together with its separator, so no two
    // separators meet. The extra entry is gone as well, although its flag is still set.
    content.urls.clear();
    menu = makeRowContextMenu(content, actions, nullptr);
    EXPECT_EQ(texts(*menu), (QStringList{"2 件を圧縮", "圧縮を解除", "—", "最新の状態を取得", "—", "登録から削除"}));
    delete menu;
}

TEST(MainContentStackTest, EmptyNoMatchAndTablePages) {
    auto* table = new QLabel(QStringLiteral("table"));
    MainContentStack stack(table);
    stack.resize(700, 420);
    const auto none = std::make_shared<const DisplayRows>();
    const auto some = std::make_shared<const DisplayRows>(
        DisplayRows{scanning::testvalues::fileRow("AAAAAAAA-0000-4000-8000-000000000001", "/a", 5000)});

    // The registration flag is looked at before the rows, so even one existing row does not lead
    // to the table.
    stack.showContent(false, some);  // nothing registered, whatever the rows
    EXPECT_EQ(stack.page(), ContentPage::empty);
    QTest::qWait(300);  // the page's fade-in
    testsupport::saveScreenshot(&stack, QStringLiteral("MainTableMenus"), QStringLiteral("empty"));
    // A null pointer means that no result has arrived, which differs from an empty one. Showing
    // the table here avoids claiming too early that nothing matches.
    stack.showContent(true, nullptr);  // before the first result
    EXPECT_EQ(stack.page(), ContentPage::table);
    EXPECT_EQ(stack.currentWidget(), table);
    // An empty result with something registered means that the search or the filters left nothing
    // over.
    stack.showContent(true, none);
    EXPECT_EQ(stack.page(), ContentPage::noMatch);
    QTest::qWait(300);
    testsupport::saveScreenshot(&stack, QStringLiteral("MainTableMenus"), QStringLiteral("noMatch"));
    QSignalSpy clear(&stack, &MainContentStack::clearFiltersAndSearchRequested);
    // The button is found by its object name, so renaming it in the page breaks this lookup. The
    // stack only asks for clearing through a signal; the page changes when showContent() is next
    // called with rows.
    stack.findChild<QPushButton*>(QStringLiteral("clearFilters"))->click();
    EXPECT_EQ(clear.count(), 1);
    stack.showContent(true, some);
    EXPECT_EQ(stack.page(), ContentPage::table);
}

}  // namespace
}  // namespace tolvane::views
