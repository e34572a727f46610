#include "views/shared/DesktopActions.h"

#include "support/Log.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace tolvane::views {

void reportUnavailableAction(const QString& line, QWidget* window) {
    support::uiLog.error("desktop action unavailable: %{public}s", line.toStdString());
    // Over the sheet that asked (the topmost modal one), else the active
    // window: while focus moves between windows the active one can be none,
    // and a parentless alert would open apart from the sheet it belongs to.
    if (window == nullptr)
        window = QApplication::activeModalWidget();
    if (window == nullptr)
        window = QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Brisma"), line, QMessageBox::Ok, window);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

QString webLinkFailureLine(const QUrl& url) {
    return QStringLiteral("ブラウザでリンクを開けませんでした: ") + url.toDisplayString();
}

QString revealFailureLine() {
    return QStringLiteral("Finder で表示できませんでした: ファイルマネージャが見つかりません。");
}

QString openFailureLine() {
    return QStringLiteral("Finder で開けませんでした: 開くプログラムが見つかりません。");
}

bool openWebLink(const QUrl& url, QWidget* window) {
    if (QDesktopServices::openUrl(url))
        return true;
    reportUnavailableAction(webLinkFailureLine(url), window);
    return false;
}

}  // namespace tolvane::views
