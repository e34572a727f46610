/*
 * Builds the toolbar once, in the constructor, and turns its buttons and menu items into signals
 * without acting on them. The order of the add calls is the order on screen. Filters travel both
 * ways: changes made in the filter menu are forwarded as filtersChanged, and setFilters passes
 * values from outside into that menu.
 */
#include "views/main/MainToolbar.h"

#include "views/main/FilterMenu.h"
#include "views/shared/SharedLabels.h"
#include "views/shared/SymbolIcons.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace tolvane::views {

MainToolbar::MainToolbar(QWidget* parent) : QToolBar(parent) {
    setObjectName(QStringLiteral("mainToolbar"));
    setMovable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    m_filterMenu = new FilterMenu(this);
    m_filterButton = new QToolButton(this);
    m_filterButton->setObjectName(QStringLiteral("filterButton"));
    // The button takes its text, icon, tooltip and menu from the menu's own action and follows
    // later changes to it, which is why the tooltip is set on the action and not on the button.
    m_filterButton->setDefaultAction(m_filterMenu->menuAction());
    m_filterButton->setPopupMode(QToolButton::InstantPopup);
    m_filterButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_filterMenu->menuAction()->setToolTip(QStringLiteral("種類、状態、サイズ、期待度で一覧を絞り込みます"));
    addWidget(m_filterButton);
    connect(m_filterMenu, &FilterMenu::filtersChanged, this, &MainToolbar::filtersChanged);

    // An empty widget that takes up the spare width, pushing what is added after it to the far
    // end.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    // QToolBar creates the button for an action itself, so it is fetched through widgetForAction
    // to give it its own style. Icon-only buttons still carry their text on the action.
    const auto button = [this](const QString& text, const QString& symbol, const QString& help,
                               Qt::ToolButtonStyle style) {
        auto* action = addAction(symbolIcon(symbol), text);
        action->setToolTip(help);
        if (auto* tool = qobject_cast<QToolButton*>(widgetForAction(action))) {
            tool->setToolButtonStyle(style);
        }
        return action;
    };
    connect(
        button(QStringLiteral("容量解放ウィザード"), QStringLiteral("wand.and.stars"),
               QStringLiteral("よく容量を使う場所から選んで登録します（Ctrl+Shift+W）"), Qt::ToolButtonTextBesideIcon),
        &QAction::triggered, this, &MainToolbar::wizardRequested);

    m_addMenu = new QMenu(QStringLiteral("追加"), this);
    m_addMenu->setIcon(symbolIcon(QStringLiteral("plus")));
    // Emits the same signal as the wizard button, so a receiver needs one connection for both.
    connect(m_addMenu->addAction(QStringLiteral("容量解放ウィザード…")), &QAction::triggered, this,
            &MainToolbar::wizardRequested);
    connect(m_addMenu->addAction(QStringLiteral("ファイル / フォルダを選ぶ…")), &QAction::triggered, this,
            &MainToolbar::addPanelRequested);
    connect(m_addMenu->addAction(QStringLiteral("条件で探して追加…")), &QAction::triggered, this,
            &MainToolbar::searchRequested);
    m_addMenu->menuAction()->setToolTip(QStringLiteral("圧縮したい場所を登録します"));
    // Made by hand like the filter button, because InstantPopup has to be set on it: a press opens
    // the menu at once instead of triggering an action.
    auto* addButton = new QToolButton(this);
    addButton->setObjectName(QStringLiteral("addButton"));
    addButton->setDefaultAction(m_addMenu->menuAction());
    addButton->setPopupMode(QToolButton::InstantPopup);
    addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addWidget(addButton);

    connect(button(QStringLiteral("ストレージ詳細"), QStringLiteral("internaldrive"),
                   QStringLiteral("ディスクの空き容量と、透過圧縮に対応しているかを表示します（Ctrl+Shift+I）"),
                   Qt::ToolButtonIconOnly),
            &QAction::triggered, this, &MainToolbar::storageStatusRequested);
    const auto refresh = refreshButtonLabel();
    connect(
        button(refresh.text, refresh.symbol, QStringLiteral("全項目を再スキャン（Ctrl+R）"), Qt::ToolButtonIconOnly),
        &QAction::triggered, this, &MainToolbar::refreshRequested);
    connect(button(QStringLiteral("使い方"), QStringLiteral("questionmark.circle"),
                   QStringLiteral("Brisma") + QStringLiteral(" の使い方と仕組みを表示します"), Qt::ToolButtonIconOnly),
            &QAction::triggered, this, &MainToolbar::aboutRequested);
}

void MainToolbar::setFilters(const TableFilters& filters) {
    m_filterMenu->setFilters(filters);
}

}  // namespace tolvane::views
