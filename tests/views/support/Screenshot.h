#pragma once
// Saves a picture of a widget for reviewers under
// <build>/screenshots/<test>/<state>.png. Never fails a test.

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace tolvane::testsupport {

inline void saveScreenshot(QWidget* widget, const QString& test, const QString& state) {
    const QString folder = QStringLiteral(TOLVANE_BINARY_DIR "/screenshots/") + test;
    QDir().mkpath(folder);
    widget->adjustSize();
    widget->grab().save(folder + QLatin1Char('/') + state + QStringLiteral(".png"));
}

// The same at the size the widget has now, as its user sees it.
inline void saveScreenshotAsShown(QWidget* widget, const QString& test, const QString& state) {
    const QString folder = QStringLiteral(TOLVANE_BINARY_DIR "/screenshots/") + test;
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + state + QStringLiteral(".png"));
}

}  // namespace tolvane::testsupport
