#include "views/main/ContentView.h"

#include "operations/OperationController.h"
#include "support/Log.h"
#include "views/main/BottomActionBar.h"
#include "views/main/CommandTargets.h"
#include "views/main/CompressionGateModel.h"
#include "views/main/DroppedPaths.h"
#include "views/main/LegacyAppNotice.h"
#include "views/main/ProgressSheetPresenter.h"
#include "views/main/RegistrationFlow.h"
#include "views/main/RegistrationPresenter.h"
#include "views/main/WindowAlerts.h"
#include "views/main/WindowWidgets.h"
#include "views/shared/FileRevealer.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace tolvane::views {

using app::Command;
using support::uiLog;

namespace {

const QString uriListFormat = QStringLiteral("text/uri-list");

}  // namespace

ContentView::ContentView(ContentEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)) {
    if (m_environment.makeGateModel) {
        m_gateModel = m_environment.makeGateModel();
    }
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 12, 6);
    // The version stands where the platform would show the window's subtitle.
    m_version = textLabel(m_environment.subtitle, this);
    setTint(m_version, StatusTint::secondary);
    header->addWidget(m_version);
    header->addStretch();
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("名前で検索"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(240);
    header->addWidget(m_search);
    layout->addLayout(header);
    m_items = new QListWidget(this);  // item texts are plain text
    layout->addWidget(m_items, 1);
    m_bottomBar = new BottomActionBar(this);
    layout->addWidget(m_bottomBar);

    RegistrationFlowEnvironment flowEnvironment;
    flowEnvironment.registerPlaces = m_environment.registerPlaces;
    m_flow = new RegistrationFlow(std::move(flowEnvironment), this);
    m_registration = new RegistrationPresenter(m_flow, this, m_environment.countFiles);
    connect(m_flow, &RegistrationFlow::registered, this, &ContentView::reloadRegisteredItems);

    operations::OperationEnvironment operations;
    operations.cache = m_environment.statusCache;
    operations.context = m_environment.context;
    operations.isCompressionBlocked = [this] { return m_gateModel && !m_gateModel->decision().allowsNewCompression(); };
    operations.retention = [] { return operations::HistoryRetention::read(QSettings()); };
    m_controller = std::make_unique<operations::OperationController>(std::move(operations));
    m_alerts = new WindowAlerts(m_controller.get(), this, [this] {
        return m_gateModel ? m_gateModel->decision() : gate::CompressionGateDecision{};
    });
    connect(m_flow, &RegistrationFlow::errorOccurred, m_alerts, &WindowAlerts::showError);
    if (m_gateModel) {
        for (auto signal : {&CompressionGateModel::statusListChanged, &CompressionGateModel::selfCheckPassedChanged,
                            &CompressionGateModel::lastSelfCheckOutcomeChanged}) {
            connect(m_gateModel.get(), signal, m_alerts, &WindowAlerts::gateChanged);
        }
    }
    m_progressSheets = new ProgressSheetPresenter(m_controller.get(), this, [this] {
        if (m_environment.openLogWindow) {
            m_environment.openLogWindow();
        }
    });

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

ContentView::~ContentView() {
    // The sheets and alerts go before the controller they follow.
    delete m_progressSheets;
    delete m_alerts;
    m_controller.reset();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_hasAppeared) {
        return;
    }
    m_hasAppeared = true;
    CommandTargets::instance().touch(this);
    window()->installEventFilter(this);
    if (m_gateModel) {
        if (!m_gateModel->selfCheckPassed()) {
            m_gateModel->runSelfCheck();
        }
        m_gateModel->startStatusRefresh();
    }
    reloadRegisteredItems();
    showLegacyNoticeIfNeeded();
    openAboutOnFirstLaunch();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::WindowActivate) {
        CommandTargets::instance().touch(this);
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(uriListFormat)) {
        event->acceptProposedAction();
    }
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(uriListFormat)) {
        event->acceptProposedAction();
    }
}

void ContentView::dropEvent(QDropEvent* event) {
    // The encoded list, not QMimeData::urls(): the paths keep their bytes.
    const auto paths = localPathsFromUriList(event->mimeData()->data(uriListFormat));
    m_flow->handleAddedPaths(paths);
    event->acceptProposedAction();
}

void ContentView::showLegacyNoticeIfNeeded() {
    const std::filesystem::path running =
        m_environment.runningProgram.empty()
            ? std::filesystem::path(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString())
            : m_environment.runningProgram;
    const std::filesystem::path legacy = m_environment.legacyCopy.value_or(legacyCopyPath());
    if (!shouldShowLegacyNotice(running, legacy)) {
        return;
    }
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(legacyNoticeTitle());
    box->setText(legacyNoticeTitle());
    box->setInformativeText(legacyNoticeMessage());
    QPushButton* reveal = box->addButton(QStringLiteral("Finder で表示"), QMessageBox::ActionRole);
    QPushButton* close = box->addButton(QStringLiteral("閉じる"), QMessageBox::RejectRole);
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, reveal, legacy] {
        if (box->clickedButton() == reveal && m_environment.revealer) {
            m_environment.revealer->reveal({legacy});
        }
    });
    m_legacyNotice = box;
    box->open();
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
    m_environment.openAbout(window());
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

void ContentView::openSheet(const std::function<void(QWidget*)>& factory, Command command) {
    if (factory) {
        factory(window());
    } else {
        // The sheet comes with its own window subsystem; until then nothing
        // is shown rather than something misleading.
        uiLog.debug("sheet not available yet: %{public}s", std::string(app::commandName(command)));
    }
}

void ContentView::handle(Command command) {
    if (!CommandTargets::instance().isTarget(this)) {
        return;  // another main window is the one the user works in
    }
    switch (command) {
    case Command::openAddPanel: m_registration->openAddPanel(); break;
    case Command::openWizard: openSheet(m_environment.openWizard, command); break;
    case Command::openSearch: openSheet(m_environment.openSearch, command); break;
    case Command::refreshAll: reloadRegisteredItems(); break;
    case Command::openStorageStatus: openSheet(m_environment.openStorageStatus, command); break;
    case Command::openLogScreen:
        if (m_environment.openLogWindow) {
            m_environment.openLogWindow();
        }
        break;
    case Command::openAbout: openSheet(m_environment.openAbout, command); break;
    case Command::runSelfCheck:
        if (m_gateModel) {
            m_gateModel->runSelfCheck();  // nothing happens while one runs
        }
        break;
    case Command::compressSelection:
        m_controller->requestOperation(operations::ActiveOperation::Kind::compress, {});
        break;
    case Command::decompressSelection:
        m_controller->requestOperation(operations::ActiveOperation::Kind::decompress, {});
        break;
    case Command::compressAll:
        m_showCompressAllFromMenu = true;
        emit showCompressAllFromMenuChanged();
        break;
    }
    emit commandHandled(command);
}

}  // namespace tolvane::views
