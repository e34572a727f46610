/*
 * Checks the application shell through a real TolvaneApplication: what the menus hold, how a
 * command travels to a window, how long the log window and the status cache live, and how outside
 * names are shown. Each test that needs windows builds its own application from fakeEnvironment(),
 * which supplies canned item names and an empty history. Commands are followed end to end: a
 * triggered menu item or app::postCommand() should surface as commandHandled on the content view
 * of one main window. The expected counts depend on the order in which windows are shown,
 * activated and deleted.
 */
#include "app/BuildInfo.h"
#include "app/Commands.h"
#include "scanning/FileStatusCache.h"
#include "views/main/AppMenus.h"
#include "views/main/ContentView.h"
#include "views/info/LogScreen.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tolvane;
using app::Command;
using views::MenuItemSpec;

namespace {

// The run services come from machineRunServices() unchanged; only the item names and the history
// are canned.
views::TolvaneApplication::Environment fakeEnvironment() {
    views::TolvaneApplication::Environment environment;
    environment.runs = views::machineRunServices();
    environment.registeredItemNames = [] {
        // Both names hold characters that rich text or mnemonic handling would alter, which the
        // plain text test relies on. That test also checks the count of two, so a name added here
        // changes it.
        return std::optional<std::vector<std::string>>({"<b>Photos</b>", "a&b.txt"});
    };
    environment.readHistory = [](std::stop_token) { return std::vector<views::LogRow>{}; };
    return environment;
}

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

// Reads the menu bar back as one flat list, so an item moved to another menu or place fails here
// just like a changed title. A new menu item needs its row at the same position.
TEST(Menus, TitlesPlacesOrderShortcutsAndCommands) {
    views::TolvaneApplication application(fakeEnvironment());
    views::MainWindow* window = application.newMainWindow();
    // Empty braces mean no shortcut, and std::nullopt means the entry has no Command attached.
    const std::vector<MenuItemSpec> expected = {
        {"Brisma", "Brisma について", {}, Command::openAbout},
        {"Brisma", "設定…", QKeySequence("Ctrl+,"), std::nullopt},
        {"Brisma", "Brisma を終了", QKeySequence("Ctrl+Q"), std::nullopt},
        {text("ファイル"), text("新規ウインドウ"), QKeySequence("Ctrl+N"), std::nullopt},
        {text("ファイル"), text("ファイル / フォルダを追加…"), QKeySequence("Ctrl+O"), Command::openAddPanel},
        {text("ファイル"), text("容量解放ウィザード…"), QKeySequence("Ctrl+Shift+W"), Command::openWizard},
        {text("ファイル"), text("条件で検索…"), QKeySequence("Ctrl+F"), Command::openSearch},
        {text("ファイル"), text("一覧を更新"), QKeySequence("Ctrl+R"), Command::refreshAll},
        {text("ファイル"), text("圧縮"), {}, Command::compressSelection},
        {text("ファイル"), text("圧縮を解除"), {}, Command::decompressSelection},
        {text("ファイル"), text("すべて圧縮…"), {}, Command::compressAll},
        {text("情報"), text("ストレージ詳細…"), QKeySequence("Ctrl+Shift+I"), Command::openStorageStatus},
        {text("情報"), text("履歴ログ…"), QKeySequence("Ctrl+L"), Command::openLogScreen},
        {text("ヘルプ"), text("Brisma の使い方を見る"), QKeySequence("Ctrl+?"), Command::openAbout},
        {text("ヘルプ"), text("圧縮の動作確認を実行"), {}, Command::runSelfCheck},
        {text("ヘルプ"), text("不具合 / 機能要望を送る…"), {}, std::nullopt},
    };
    const std::vector<MenuItemSpec> actual = views::describeMenus(*window->menuBar());
    // The loop indexes both vectors with the same i, so a size mismatch has to stop the test
    // before it reads past the shorter one.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].menu, expected[i].menu) << i;
        EXPECT_EQ(actual[i].title, expected[i].title) << i;
        EXPECT_EQ(actual[i].shortcut, expected[i].shortcut) << actual[i].title.toStdString();
        EXPECT_EQ(actual[i].command, expected[i].command) << actual[i].title.toStdString();
    }
    // Dividers: after the wizard and after refresh in the File menu, before
    // the support page in the Help menu.
    const QList<QAction*> fileItems = window->menuBar()->actions().at(1)->menu()->actions();
    // Eight entries plus two separators make ten. The flat list above has no rows for separators,
    // so their places are checked on the raw actions.
    ASSERT_EQ(fileItems.size(), 10);
    EXPECT_TRUE(fileItems.at(3)->isSeparator());
    EXPECT_TRUE(fileItems.at(6)->isSeparator());
    const QList<QAction*> helpItems = window->menuBar()->actions().at(3)->menu()->actions();
    EXPECT_TRUE(helpItems.at(2)->isSeparator());
}

// Walks the menu bar of the first window although the second is the active one: the target must
// follow the active window, not the window whose menu was used.
TEST(Menus, EveryCommandItemReachesTheActiveMainWindowOnly) {
    views::TolvaneApplication application(fakeEnvironment());
    views::MainWindow* first = application.newMainWindow();
    views::MainWindow* second = application.newMainWindow();
    first->show();
    second->show();  // shown last: the one the user works in
    QSignalSpy firstSpy(first->contentView(), &views::ContentView::commandHandled);
    QSignalSpy secondSpy(second->contentView(), &views::ContentView::commandHandled);

    int posted = 0;
    for (QAction* menuAction : first->menuBar()->actions()) {
        for (QAction* item : menuAction->menu()->actions()) {
            // The item carries its Command as an integer in a dynamic property. An item without
            // that property gives an invalid QVariant and is skipped.
            const QVariant command = item->property("tolvaneCommand");
            if (!command.isValid() || static_cast<Command>(command.toInt()) == Command::openAddPanel) {
                continue;  // the panel is checked with the sheets
            }
            item->trigger();
            ++posted;
            // Checked straight after trigger() with no event loop in between, so delivery has to
            // be synchronous. The walk ends at the first item that is not handled exactly once.
            ASSERT_EQ(secondSpy.size(), posted) << item->text().toStdString();
            EXPECT_EQ(secondSpy.last().at(0).value<Command>(), static_cast<Command>(command.toInt()));
        }
    }
    EXPECT_EQ(posted, 11);  // ten commands, openAbout from two entries
    EXPECT_EQ(firstSpy.size(), 0);

    // Activating the other window makes it the target.
    QEvent activate(QEvent::WindowActivate);
    // The activation event is sent by hand, so the test does not depend on a window system
    // granting focus.
    QCoreApplication::sendEvent(first, &activate);
    app::postCommand(Command::openSearch);
    EXPECT_EQ(firstSpy.size(), 1);
    EXPECT_EQ(secondSpy.size(), posted);

    // A closed window hears nothing more; the one active before it takes over.
    QCoreApplication::sendEvent(second, &activate);
    delete second;
    app::postCommand(Command::openSearch);
    EXPECT_EQ(firstSpy.size(), 2);
}

// The command and the direct call must lead to one window: the pointer taken after the first
// command has to be the same after the second.
TEST(Menus, TheLogCommandOpensTheOneHistoryWindow) {
    views::TolvaneApplication application(fakeEnvironment());
    application.newMainWindow();
    app::postCommand(Command::openLogScreen);
    QWidget* log = application.openLogWindow();
    app::postCommand(Command::openLogScreen);
    EXPECT_EQ(application.openLogWindow(), log);
    EXPECT_EQ(log->objectName(), QStringLiteral("log"));
    EXPECT_EQ(log->windowTitle(), QString::fromUtf8("履歴ログ"));
    EXPECT_EQ(log->size(), QSize(960, 640));
    EXPECT_TRUE(log->isVisible());
}

// Settings and log windows come first to show that they do not create the cache. The pointer
// comparison at the end shows that a second main window shares the cache of the first.
TEST(MainWindow, StatusCacheIsMadeWithTheFirstMainWindowOnly) {
    views::TolvaneApplication application(fakeEnvironment());
    EXPECT_EQ(application.statusCacheIfCreated(), nullptr);
    application.openSettingsWindow();
    application.openLogWindow();
    EXPECT_EQ(application.statusCacheIfCreated(), nullptr);
    application.newMainWindow();
    scanning::FileStatusCache* cache = application.statusCacheIfCreated();
    ASSERT_NE(cache, nullptr);
    // Making the window must not write to the cache.
    EXPECT_EQ(cache->version(), 0u);
    EXPECT_EQ(cache->entryCount(), 0u);
    application.newMainWindow();
    EXPECT_EQ(application.statusCacheIfCreated(), cache);
}

TEST(MainWindow, NamesFromOutsideAreShownAsPlainText) {
    views::TolvaneApplication application(fakeEnvironment());
    views::MainWindow* window = application.newMainWindow();
    window->contentView()->reloadRegisteredItems();
    QListWidget* list = window->contentView()->itemList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("<b>Photos</b>"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("a&b.txt"));
    // The reload also stores the item count in the settings. A missing key would read as 0, so 2
    // must be a stored value.
    EXPECT_EQ(QSettings().value(QStringLiteral("registeredItemCountCache")).toLongLong(), 2);
}

TEST(MainWindow, VersionSubtitle) {
    // The macros are string literals joined at compile time; with 1.2 and 34 the text would be
    // v1.2 (build 34).
    EXPECT_EQ(views::TolvaneApplication::appVersionDisplayString(),
              QStringLiteral("v" TOLVANE_SHORT_VERSION " (build " TOLVANE_BUILD_NUMBER ")"));
}
