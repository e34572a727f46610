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

SettingsView::SettingsView(const SettingsEnvironment& environment, QWidget* parent) : QTabWidget(parent) {
    struct Tab {
        QWidget* form;
        QString title;
        QString symbol;
    };
    const Tab tabs[] = {
        {new DisplaySettingsTab, QStringLiteral("表示"), QStringLiteral("eye")},
        {new AlgorithmSettingsTab, QStringLiteral("アルゴリズム"), QStringLiteral("rectangle.compress.vertical")},
        {new CompressionSettingsTab(environment.physicalMemory), QStringLiteral("圧縮"), QStringLiteral("archivebox")},
        {new NotificationSettingsTab(environment), QStringLiteral("通知"), QStringLiteral("bell")},
        {new LogSettingsTab, QStringLiteral("ログ"), QStringLiteral("clock.arrow.circlepath")},
    };
    for (const Tab& tab : tabs) {
        tab.form->setObjectName(tab.symbol);
        addTab(settingsform::page(tab.form), symbolIcon(tab.symbol), tab.title);
    }
    setFixedSize(frameWidth, frameHeight);
}

}  // namespace tolvane::views
