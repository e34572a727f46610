#include "views/info/SettingsView.h"

namespace tolvane::views {

SettingsView::SettingsView(QWidget* parent) : QTabWidget(parent) {
    for (const QString& title : {QStringLiteral("表示"), QStringLiteral("アルゴリズム"), QStringLiteral("圧縮"),
                                 QStringLiteral("通知"), QStringLiteral("ログ")}) {
        addTab(new QWidget(this), title);
    }
}

}  // namespace tolvane::views
