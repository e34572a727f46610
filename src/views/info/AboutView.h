#pragma once
// The About sheet: a window-modal dialog over the main window with five
// tabs (overview, explainer, usage guide, statistics, credits). Each opening
// makes a new one, so every opening starts on the first tab with no
// diagnostics snapshot.
//
// Diagnostics are collected on workers; each run hands its snapshot back to
// a receiver the dialog owns, and the last run to finish stays shown.

#include "views/info/AboutDiagnostics.h"
#include "views/info/AboutStatistics.h"
#include "views/info/NoticesSheet.h"

#include "models/ModelContainer.h"

#include <QDialog>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <list>
#include <map>
#include <optional>
#include <thread>

class QTabWidget;

namespace tolvane::views {

class AboutCreditsTab;
class AboutStatisticsTab;

struct AboutEnvironment {
    // The store figures; GUI thread; throws when the store cannot be read.
    std::function<AboutStatistics()> readStatistics;
    // Registers `changed` to run on the GUI thread after each store change;
    // not set: the figures are read once.
    std::function<models::ChangeSubscription(std::function<void()> changed)> observeStore;
    // One diagnostics snapshot; any thread.
    std::function<AboutDiagnostics()> collectDiagnostics;
    // Opens an https link in the browser; only called for openable links.
    std::function<void(const QUrl&)> openUrl;
    NoticesEnvironment notices;
};

// The store of `container` (GUI thread), this program's diagnostics and the
// system's browser.
[[nodiscard]] AboutEnvironment defaultAboutEnvironment(models::ModelContainer& container);

class AboutView final : public QDialog {
    Q_OBJECT
public:
    AboutView(AboutEnvironment environment, QWidget* parent);
    ~AboutView() override;

    [[nodiscard]] QTabWidget* tabs() const { return m_tabs; }
    [[nodiscard]] AboutStatisticsTab* statisticsTab() const { return m_statistics; }
    [[nodiscard]] AboutCreditsTab* creditsTab() const { return m_credits; }

    // A new notices sheet, window-modal over this one.
    NoticesSheet* showNotices();
    [[nodiscard]] const std::optional<AboutDiagnostics>& diagnostics() const { return m_diagnostics; }

    // Starts one collection; runs may overlap.
    void refreshDiagnostics();

signals:
    void diagnosticsArrived();

private:
    void readStatistics();
    // The long static pages are made the first time their tab is shown, so
    // the sheet opens with only what it first shows.
    QWidget* lazyPage(std::function<QWidget*()> build);
    void buildPage(QWidget* holder);
    void openLink(const QUrl& url);

    AboutEnvironment m_environment;
    QTabWidget* m_tabs = nullptr;
    AboutStatisticsTab* m_statistics = nullptr;
    AboutCreditsTab* m_credits = nullptr;
    std::optional<AboutDiagnostics> m_diagnostics;
    std::map<QWidget*, std::function<QWidget*()>> m_unbuiltPages;
    QObject* m_receiver = nullptr;
    models::ChangeSubscription m_storeSubscription;
    bool m_rereadQueued = false;
    // Joined when the dialog goes, before the receiver.
    struct Run {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::list<Run> m_runs;
};

}  // namespace tolvane::views
