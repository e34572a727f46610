#pragma once
// The About sheet's "クレジット" tab: the maker, the credited projects, the
// libraries with the notices button, and where to send feedback.

#include "views/info/AboutCredits.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace tolvane::views {

class AboutCreditsTab final : public QWidget {
    Q_OBJECT
public:
    // `openLink` gets every activated link; the sheet decides what opens.
    AboutCreditsTab(std::function<void(const QUrl&)> openLink, QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* noticesButton() const { return m_notices; }

signals:
    void noticesRequested();

private:
    QWidget* creditRow(const CreditedProject& project);
    QWidget* linkLabel(const QString& text, const QUrl& url, const QString& symbol);

    std::function<void(const QUrl&)> m_openLink;
    QPushButton* m_notices = nullptr;
};

}  // namespace tolvane::views
