/*
 * Builds the menu bar and lets other code look its entries up again. Entries come in two kinds:
 * those from addCommand() post an application command and carry its number as a property, and
 * those from addPlatform() call a function the caller supplied. commandAction() and
 * describeMenus() rely on that property alone to tell the kinds apart, so an entry that posts a
 * command without it would not be found as one.
 */
#include "views/main/AppMenus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace tolvane::views {

namespace {

using app::Command;

// Written by addCommand() and read by both lookups below; sharing the one name keeps them in step.
constexpr const char* commandProperty = "tolvaneCommand";

// The command is stored twice, in the property for lookups and in the lambda for posting, so
// changing the property later would not change what the entry posts.
QAction* addCommand(QMenu& menu, const QString& title, const QKeySequence& shortcut, Command command) {
    QAction* action = menu.addAction(title);
    action->setShortcut(shortcut);
    action->setProperty(commandProperty, static_cast<int>(command));
    QObject::connect(action, &QAction::triggered, action, [command] { app::postCommand(command); });
    return action;
}

// Sets no command property, which is why describeMenus() reports such an entry without a command.
QAction* addPlatform(QMenu& menu, const QString& title, const QKeySequence& shortcut,
                     const std::function<void()>& run) {
    QAction* action = menu.addAction(title);
    action->setShortcut(shortcut);
    // Entries the desktop would put elsewhere keep their usual role.
    action->setMenuRole(QAction::NoRole);
    // The lambda keeps its own copy of `run`, so the caller's PlatformMenuActions may go away
    // after installMenus() returns. An empty function leaves the entry visible, and choosing it
    // does nothing.
    QObject::connect(action, &QAction::triggered, action, [run] {
        if (run) {
            run();
        }
    });
    return action;
}

}  // namespace

// Appends to `bar` without clearing it, so a second call on the same bar would add each menu
// again. The order of the calls is the order on screen and also the order in which the lookups
// search.
void installMenus(QMenuBar& bar, const PlatformMenuActions& platform) {
    const QString product = QStringLiteral("Brisma");

    // The application menu: its About entry posts the command instead of the
    // platform's About panel.
    QMenu* appMenu = bar.addMenu(product);
    addCommand(*appMenu, product + QStringLiteral(" について"), {}, Command::openAbout);
    appMenu->addSeparator();
    addPlatform(*appMenu, QStringLiteral("設定…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), platform.openSettings);
    appMenu->addSeparator();
    addPlatform(*appMenu, product + QStringLiteral(" を終了"), QKeySequence(Qt::CTRL | Qt::Key_Q), platform.quit);

    QMenu* fileMenu = bar.addMenu(QStringLiteral("ファイル"));
    // A command the window disables says why.
    fileMenu->setToolTipsVisible(true);
    addPlatform(*fileMenu, QStringLiteral("新規ウインドウ"), QKeySequence(Qt::CTRL | Qt::Key_N), platform.newWindow);
    addCommand(*fileMenu, QStringLiteral("ファイル / フォルダを追加…"), QKeySequence(Qt::CTRL | Qt::Key_O),
               Command::openAddPanel);
    addCommand(*fileMenu, QStringLiteral("容量解放ウィザード…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W),
               Command::openWizard);
    fileMenu->addSeparator();
    addCommand(*fileMenu, QStringLiteral("条件で検索…"), QKeySequence(Qt::CTRL | Qt::Key_F), Command::openSearch);
    addCommand(*fileMenu, QStringLiteral("一覧を更新"), QKeySequence(Qt::CTRL | Qt::Key_R), Command::refreshAll);
    fileMenu->addSeparator();
    addCommand(*fileMenu, QStringLiteral("圧縮"), {}, Command::compressSelection);
    addCommand(*fileMenu, QStringLiteral("圧縮を解除"), {}, Command::decompressSelection);
    addCommand(*fileMenu, QStringLiteral("すべて圧縮…"), {}, Command::compressAll);

    QMenu* infoMenu = bar.addMenu(QStringLiteral("情報"));
    addCommand(*infoMenu, QStringLiteral("ストレージ詳細…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I),
               Command::openStorageStatus);
    addCommand(*infoMenu, QStringLiteral("履歴ログ…"), QKeySequence(Qt::CTRL | Qt::Key_L), Command::openLogScreen);

    QMenu* helpMenu = bar.addMenu(QStringLiteral("ヘルプ"));
    // Posts the same command as the About entry of the application menu. As that menu comes first,
    // commandAction() returns the About entry for openAbout, not this one.
    addCommand(*helpMenu, product + QStringLiteral(" の使い方を見る"), QKeySequence(Qt::CTRL | Qt::Key_Question),
               Command::openAbout);
    addCommand(*helpMenu, QStringLiteral("圧縮の動作確認を実行"), {}, Command::runSelfCheck);
    helpMenu->addSeparator();
    addPlatform(*helpMenu, QStringLiteral("不具合 / 機能要望を送る…"), {}, platform.openSupportPage);
}

// Looks only at the direct entries of each top-level menu, not inside submenus. Returns null when
// no entry posts the command, so callers must check.
QAction* commandAction(const QMenuBar& bar, app::Command command) {
    for (QAction* menuAction : bar.actions()) {
        if (QMenu* menu = menuAction->menu()) {
            for (QAction* action : menu->actions()) {
                const QVariant posted = action->property(commandProperty);
                // The isValid() test matters: a missing property reads as 0 through toInt() and
                // would match a command whose value is 0.
                if (posted.isValid() && posted.toInt() == static_cast<int>(command)) {
                    return action;
                }
            }
        }
    }
    return nullptr;
}

// Reads the live actions rather than a separate table, so a title or shortcut changed after
// installMenus() shows up here as changed.
std::vector<MenuItemSpec> describeMenus(const QMenuBar& bar) {
    std::vector<MenuItemSpec> items;
    for (QAction* menuAction : bar.actions()) {
        QMenu* menu = menuAction->menu();
        // A bar can also hold plain actions without a menu; these have no entries to list.
        if (menu == nullptr) {
            continue;
        }
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            MenuItemSpec item{menu->title(), action->text(), action->shortcut(), std::nullopt};
            const QVariant command = action->property(commandProperty);
            // Without the property the command stays nullopt, which marks a platform entry.
            if (command.isValid()) {
                item.command = static_cast<Command>(command.toInt());
            }
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace tolvane::views
