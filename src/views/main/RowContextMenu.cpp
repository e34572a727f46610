/*
 * Builds a row menu whose items do nothing but call the given callbacks. makeRowContextMenu() sets
 * titles and enabled states from the content once, so an open menu does not follow later changes.
 * addItem() wires each item, and withURLs() binds the content's URLs to the callbacks that take a
 * list. Callbacks and URLs are copied into the menu's connections, so the caller's content and
 * actions may be gone by the time an item is chosen.
 */
#include "views/main/RowContextMenu.h"

#include "views/shared/SharedLabels.h"
#include "views/shared/SymbolIcons.h"

#include <QAction>
#include <QMenu>

namespace tolvane::views {
namespace {

QAction* addItem(QMenu* menu, const QString& text, const QString& symbol, const std::function<void()>& fn) {
    auto* action = menu->addAction(symbolIcon(symbol), text);
    // The menu is the context object, so the connection ends with it. An empty callback leaves the
    // item visible but without effect.
    QObject::connect(action, &QAction::triggered, menu, [fn] {
        if (fn) {
            fn();
        }
    });
    return action;
}

std::function<void()> withURLs(const std::function<void(const std::vector<std::string>&)>& fn,
                               const std::vector<std::string>& urls) {
    return [fn, urls] {
        if (fn) {
            fn(urls);
        }
    };
}

}  // namespace

QMenu* makeRowContextMenu(const std::optional<ContextMenuContent>& content, const RowMenuActions& actions,
                          QWidget* parent) {
    if (!content) {
        return nullptr;
    }
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("rowContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // QMenu hides action tooltips by default; the help texts set below need this.
    menu->setToolTipsVisible(true);
    auto* compress =
        addItem(menu, content->compressTitle, QStringLiteral("arrow.down.right.and.arrow.up.left"), actions.compress);
    compress->setEnabled(content->compressEnabled);
    if (!content->compressHelp.isEmpty()) {
        compress->setToolTip(content->compressHelp);
    }
    addItem(menu, content->decompressTitle, QStringLiteral("arrow.up.left.and.arrow.down.right"), actions.decompress)
        ->setEnabled(content->decompressEnabled);
    menu->addSeparator();
    // The separator belongs to the group: without URLs both are left out, so no two separators
    // follow each other.
    if (!content->urls.empty()) {
        addItem(menu, QStringLiteral("Finder で開く"), QStringLiteral("arrow.up.forward.app"),
                withURLs(actions.openInFinder, content->urls));
        const auto reveal = revealInFinderLabel();
        addItem(menu, reveal.text, reveal.symbol, withURLs(actions.revealInFinder, content->urls));
        if (content->showsAskAI) {
            const auto ask = askAILabel();
            addItem(menu, ask.text, ask.symbol, withURLs(actions.askAI, content->urls));
        }
        menu->addSeparator();
    }
    addItem(menu, QStringLiteral("最新の状態を取得"), QStringLiteral("arrow.clockwise"), actions.reinspect)
        ->setToolTip(
            QStringLiteral("選択した項目を再 inspect します。フォルダの場合は配下を再列挙して状態を更新します。"));
    menu->addSeparator();
    auto* remove = addItem(menu, QStringLiteral("登録から削除"), QString(), actions.removeRegistration);
    remove->setObjectName(QStringLiteral("removeRegistration"));  // destructive: no confirmation, never default
    return menu;
}

}  // namespace tolvane::views
