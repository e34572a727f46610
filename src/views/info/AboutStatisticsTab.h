#pragma once
// The About sheet's "統計" tab: the store figures, the diagnostics snapshot,
// facts about the system, the product-page link and the log export. It
// shows what it is given; the sheet reads the store and collects snapshots.

#include "views/info/AboutDiagnostics.h"
#include "views/info/AboutStatistics.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QFormLayout;
class QLabel;
class QPushButton;

namespace tolvane::views {

class AboutStatisticsTab final : public QWidget {
    Q_OBJECT
public:
    AboutStatisticsTab(std::function<void(const QUrl&)> openLink, QWidget* parent = nullptr);

    void setStatistics(const AboutStatistics& figures);
    void setDiagnostics(const std::optional<AboutDiagnostics>& snapshot);

    // The text of the value next to `label` (tests, screenshots); empty when
    // there is no such row.
    [[nodiscard]] QString valueOf(const QString& label) const;
    [[nodiscard]] QString toolTipOf(const QString& label) const;
    [[nodiscard]] QPushButton* refreshButton() const { return m_refresh; }

signals:
    void refreshRequested();

private:
    QLabel* addRow(QFormLayout* form, const QString& label, bool selectable = false, bool fixedDigits = false);
    QLabel* valueLabel(const QString& label) const;

    std::function<void(const QUrl&)> m_openLink;
    QPushButton* m_refresh = nullptr;
    QFormLayout* m_environmentForm = nullptr;
    QLabel* m_registered = nullptr;
    QLabel* m_logs = nullptr;
    QLabel* m_saved = nullptr;
    QLabel* m_bundle = nullptr;
    QLabel* m_database = nullptr;
    QLabel* m_memory = nullptr;
    QLabel* m_launches = nullptr;
    QLabel* m_selfCheck = nullptr;
    QLabel* m_serial = nullptr;
    QLabel* m_previousLaunch = nullptr;
    QLabel* m_uptime = nullptr;
    QLabel* m_dataDirectory = nullptr;
};

}  // namespace tolvane::views
