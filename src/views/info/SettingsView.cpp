/*
 * Sets up five empty scrolling pages in a fixed frame and fills each with its form when it first
 * becomes current. The constructor adds the pages, builds the current one and then lets
 * currentChanged drive buildTab(), which marks what it has built in m_built. The environment is
 * kept as a member because forms built later still need it.
 */
#include "views/info/SettingsView.h"

#include "views/info/AlgorithmSettingsTab.h"
#include "views/info/CompressionSettingsTab.h"
#include "views/info/DisplaySettingsTab.h"
#include "views/info/LogSettingsTab.h"
#include "views/info/NotificationSettingsTab.h"
#include "views/info/SettingsForm.h"
#include "views/shared/SymbolIcons.h"

#include <QScrollArea>

namespace tolvane::views {

namespace {

// The symbol serves twice: as the name of the tab's icon and as the object name of its form.
struct TabEntry {
    const char* title;
    const char* symbol;
};

// In the order the window shows them.
constexpr std::array<TabEntry, 5> tabEntries{{
    {.title = "表示", .symbol = "eye"},
    {.title = "アルゴリズム", .symbol = "rectangle.compress.vertical"},
    {.title = "圧縮", .symbol = "archivebox"},
    {.title = "通知", .symbol = "bell"},
    {.title = "ログ", .symbol = "clock.arrow.circlepath"},
}};

}  // namespace

SettingsView::SettingsView(const SettingsEnvironment& environment, QWidget* parent)
    : QTabWidget(parent), m_environment(environment) {
    for (const TabEntry& tab : tabEntries) {
        // The form scrolls when a larger window font makes it taller than the frame.
        auto* page = new QScrollArea;
        page->setWidgetResizable(true);
        page->setFrameShape(QFrame::NoFrame);
        page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        addTab(page, symbolIcon(QString::fromLatin1(tab.symbol)), QString::fromUtf8(tab.title));
    }
    setFixedSize(frameWidth, frameHeight);
    // Adding the first page already made it current, before the connection below exists, so its
    // form has to be built by hand.
    buildTab(currentIndex());
    connect(this, &QTabWidget::currentChanged, this, &SettingsView::buildTab);
}

void SettingsView::buildTab(int index) {
    // The index is -1 when no tab is current. A tab already built keeps its form, with whatever
    // state its controls have.
    if (index < 0 || index >= static_cast<int>(m_built.size()) || m_built[static_cast<std::size_t>(index)]) {
        return;
    }
    m_built[static_cast<std::size_t>(index)] = true;
    QWidget* form = nullptr;
    // The case numbers follow the order of tabEntries; moving an entry there means moving its case
    // here, or a title would open another tab's form.
    switch (index) {
    case 0: form = new DisplaySettingsTab; break;
    case 1: form = new AlgorithmSettingsTab; break;
    case 2: form = new CompressionSettingsTab(m_environment.physicalMemory); break;
    case 3: form = new NotificationSettingsTab(m_environment); break;
    default: form = new LogSettingsTab; break;
    }
    form->setObjectName(QString::fromLatin1(tabEntries[static_cast<std::size_t>(index)].symbol));
    // The cast holds because the constructor adds only QScrollArea pages. The form was made
    // without a parent, and setWidget() hands it to the page.
    static_cast<QScrollArea*>(widget(index))->setWidget(form);
}

}  // namespace tolvane::views
