#include "views/main/ContentView.h"

#include "app/UserDefaults.h"
#include "support/Log.h"
#include "views/main/CompressionGateModel.h"

#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QVBoxLayout>

namespace tolvane::views {

using app::Command;
using support::uiLog;

ContentView::ContentView(ContentEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)) {
    if (m_environment.makeGateModel) {
        m_gateModel = m_environment.makeGateModel();
    }
    auto* layout = new QVBoxLayout(this);
    auto* subtitle = new QLabel(m_environment.subtitle, this);
    subtitle->setTextFormat(Qt::PlainText);
    layout->addWidget(subtitle);
    m_items = new QListWidget(this);  // item texts are plain text
    layout->addWidget(m_items);

    // The operation receiver is applied first, the menu receiver second.
    app::OperationCommandReceiver{
        [this] { handle(Command::compressSelection); },
        [this] { handle(Command::decompressSelection); },
        [this] { handle(Command::compressAll); },
        [this] { handle(Command::runSelfCheck); },
    }
        .attach(this);
    app::MenuCommandReceiver{
        [this] { handle(Command::openAddPanel); },      [this] { handle(Command::openWizard); },
        [this] { handle(Command::openSearch); },        [this] { handle(Command::refreshAll); },
        [this] { handle(Command::openStorageStatus); }, [this] { handle(Command::openLogScreen); },
        [this] { handle(Command::openAbout); },
    }
        .attach(this);
}

ContentView::~ContentView() = default;

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_hasAppeared) {
        return;
    }
    m_hasAppeared = true;
    if (m_gateModel) {
        if (!m_gateModel->selfCheckPassed()) {
            m_gateModel->runSelfCheck();
        }
        m_gateModel->startStatusRefresh();
    }
    reloadRegisteredItems();
    openAboutOnFirstLaunch();
}

void ContentView::openAboutOnFirstLaunch() {
    if (!m_environment.openAbout) {
        return;
    }
    QSettings defaults;
    if (defaults.value(QStringLiteral("hasShownFirstLaunchAbout"), false).toBool()) {
        return;
    }
    // Stored before the sheet shows, so quitting with it open does not
    // bring it back at the next launch.
    defaults.setValue(QStringLiteral("hasShownFirstLaunchAbout"), true);
    defaults.sync();
    handle(Command::openAbout);
}

void ContentView::reloadRegisteredItems() {
    if (!m_environment.registeredItemNames) {
        return;
    }
    const auto names = m_environment.registeredItemNames();
    m_items->clear();
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        m_items->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    const auto count = static_cast<std::int64_t>(names->size());
    QSettings defaults;
    defaults.setValue(QStringLiteral("registeredItemCountCache"), static_cast<qlonglong>(count));
    if (m_environment.rescheduleReminder) {
        const bool enabled = defaults.value(QStringLiteral("weeklyReminderEnabled"), true).toBool();
        m_environment.rescheduleReminder(enabled, count);
    }
}

void ContentView::handle(Command command) {
    switch (command) {
    case Command::refreshAll: reloadRegisteredItems(); break;
    case Command::openLogScreen:
        if (m_environment.openLogWindow) {
            m_environment.openLogWindow();
        }
        break;
    case Command::openAbout:
        if (m_environment.openAbout) {
            m_environment.openAbout(window());
        }
        break;
    case Command::openStorageStatus:
        if (m_environment.openStorageStatus) {
            m_environment.openStorageStatus(window());
        }
        break;
    case Command::runSelfCheck:
        if (m_gateModel) {
            m_gateModel->runSelfCheck();
        }
        break;
    case Command::openAddPanel:
    case Command::openWizard:
    case Command::openSearch:
    case Command::compressSelection:
    case Command::decompressSelection:
    case Command::compressAll:
        // Their sheets, panels and runs belong to the main window's own
        // subsystem; until they exist, nothing is shown.
        uiLog.debug("command not available yet: %{public}s", std::string(app::commandName(command)));
        break;
    }
    emit commandHandled(command);
}

}  // namespace tolvane::views
