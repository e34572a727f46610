/*
 * Builds the content of a main window and connects its widgets to one ContentViewModel, which the
 * view owns. The storage, search, about and wizard sheets are opened through flags on that model:
 * a request sets the flag, followFlag opens the dialog, and finishing the dialog clears the flag
 * again. Menu commands and the bottom bar's buttons pass through handle(), which acts only when
 * CommandTargets names this view as the target. Selection and aggregate changes come back through
 * updateBottomBar, and dropped paths go to the RegistrationFlow. The model must exist before the
 * table, alerts and progress sheets that are built on it or its controller, and the destructor
 * removes the last two before the model.
 */
#include "views/main/ContentView.h"

#include "models/RegisteredItem.h"
#include "operations/OperationController.h"
#include "scanning/FileStatusCache.h"
#include "scanning/ResolvedLocations.h"
#include "support/Log.h"
#include "views/main/BottomActionBar.h"
#include "views/main/CommandTargets.h"
#include "views/main/CompressionGateModel.h"
#include "views/main/ContentTable.h"
#include "views/main/MainContentStack.h"
#include "views/main/MainToolbar.h"
#include "views/main/ContentViewModel.h"
#include "views/main/DroppedPaths.h"
#include "views/main/GuidanceBar.h"
#include "views/main/LegacyAppNotice.h"
#include "views/main/ProgressSheetPresenter.h"
#include "views/main/RegistrationFlow.h"
#include "views/main/RegistrationPresenter.h"
#include "views/main/SelectionActions.h"
#include "views/main/WindowAlerts.h"
#include "views/main/WindowWidgets.h"
#include "views/shared/FileRevealer.h"
#include "views/shared/SharedLabels.h"

#include <QAction>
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
using Flag = ContentViewModel::Flag;
using support::uiLog;

namespace {

const QString uriListFormat = QStringLiteral("text/uri-list");

// Passes the length explicitly, so a string with a NUL byte inside is not cut short. The bytes are
// decoded as UTF-8, and invalid sequences become replacement characters, so the result suits
// display but not turning back into a path.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Works in three stages: the model, then the widgets and helpers built on it, then the connections
// with a first push of state into the guidance bar and bottom bar. Registered items are not read
// here; that waits for the first showEvent.
ContentView::ContentView(ContentEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)) {
    ContentModelEnvironment model;
    model.cache = m_environment.statusCache;
    model.context = m_environment.context;
    model.container = m_environment.container;
    model.makeGateModel = m_environment.makeGateModel;
    model.rescheduleReminder = m_environment.rescheduleReminder;
    // The model learns only whether an about sheet can be opened; the factory itself stays in
    // m_environment, where followFlag calls it.
    model.canShowAbout = static_cast<bool>(m_environment.openAbout);
    // Copied rather than moved, because m_environment.runs is read again below for the progress
    // sheet's memory figure.
    model.runs = m_environment.runs;
    m_model = std::make_unique<ContentViewModel>(std::move(model));
    // Without this Qt delivers no drag or drop events to the widget, and the three handlers below
    // would not run.
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 12, 6);
    // The version stands where the platform would show the window's subtitle.
    m_version = textLabel(m_environment.subtitle, this);
    tintText(m_version, StatusTint::secondary);
    header->addWidget(m_version);
    header->addStretch();
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("名前で検索"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(240);
    header->addWidget(m_search);
    layout->addLayout(header);
    GuidanceBar::Options guidance;
    guidance.productPage = m_environment.productPage;
    m_guidanceBar = new GuidanceBar(std::move(guidance), this);
    layout->addWidget(m_guidanceBar);
    // The names of the registered items; kept for the shell's checks, the
    // table below shows the places.
    m_items = new QListWidget(this);  // item texts are plain text
    m_items->hide();
    // The status cache is dereferenced here and in refreshAll, so the environment must supply one
    // although its field defaults to null.
    m_contentTable = new ContentTable(*m_model, *m_environment.statusCache, m_environment.revealer, this);
    layout->addWidget(m_contentTable->content(), 1);
    m_bottomBar = new BottomActionBar(this);
    layout->addWidget(m_bottomBar);

    RegistrationFlowEnvironment flowEnvironment;
    flowEnvironment.registerPlaces = m_environment.registerPlaces;
    m_flow = new RegistrationFlow(std::move(flowEnvironment), this);
    m_registration = new RegistrationPresenter(m_flow, this, m_environment.countFiles);
    // The store reports the new item to the model too; reading again here
    // also covers a store without change reports.
    connect(m_flow, &RegistrationFlow::registered, m_model.get(), &ContentViewModel::reloadItems);
    // Copies each change of the flow's sheet into the model, so the flow stays the source and the
    // model mirrors it.
    connect(m_flow, &RegistrationFlow::currentSheetChanged, this, &ContentView::followRegistrationSheet);

    operations::OperationController* controller = &m_model->operations();
    // The decision is fetched through a callback each time it is asked for, so the alerts see the
    // gate's current state. Without a gate model they get a default-constructed decision.
    m_alerts = new WindowAlerts(controller, this, [this] {
        return gateModel() != nullptr ? gateModel()->decision() : gate::CompressionGateDecision{};
    });
    // The window's failures meet in the model's message.
    m_alerts->setErrorSource(
        [this] { return m_model->errorMessage() ? fromStd(*m_model->errorMessage()) : QString(); },
        [this](const QString& text) {
            // An empty text means that there is no error: it is stored as nullopt, and the getter
            // above turns nullopt back into an empty string.
            m_model->setErrorMessage(text.isEmpty() ? std::nullopt : std::optional(text.toStdString()));
        });
    connect(m_model.get(), &ContentViewModel::errorMessageChanged, m_alerts, &WindowAlerts::errorChanged);
    connect(m_flow, &RegistrationFlow::errorOccurred, m_alerts, &WindowAlerts::showError);
    if (CompressionGateModel* gate = gateModel()) {
        // The braced list compiles only while the three signals have the same pointer-to-member
        // type. A signal with other parameters needs a connect of its own.
        for (auto signal : {&CompressionGateModel::statusListChanged, &CompressionGateModel::selfCheckPassedChanged,
                            &CompressionGateModel::lastSelfCheckOutcomeChanged}) {
            connect(gate, signal, m_alerts, &WindowAlerts::gateChanged);
        }
    }
    ProgressSheetOptions sheetOptions;
    sheetOptions.physicalMemoryBytes = m_environment.runs.physicalMemory();
    m_progressSheets = new ProgressSheetPresenter(
        controller, this,
        [this] {
            if (m_environment.openLogWindow) {
                m_environment.openLogWindow();
            }
        },
        std::move(sheetOptions));
    // After the presenter's own receiver: the sheet of a new run exists here.
    connect(controller, &operations::OperationController::operationProgressChanged, this, [this] {
        // There may be no sheet when progress changes. The signal can arrive many times for one
        // sheet; adding an action that a widget already has does not duplicate it.
        if (OperationProgressSheet* sheet = m_progressSheets->sheet()) {
            sheet->addActions(m_sheetActions);
        }
    });

    // The signal reports later changes only, so the state that already exists is pushed once by
    // hand.
    m_guidanceBar->setGuidance(m_model->guidance());
    connect(m_model.get(), &ContentViewModel::guidanceChanged, this,
            [this] { m_guidanceBar->setGuidance(m_model->guidance()); });
    // The gate model is looked up at the time of the click and may be null, in which case the
    // request does nothing.
    connect(m_guidanceBar, &GuidanceBar::runSelfCheckRequested, this, [this] {
        if (gateModel() != nullptr) {
            gateModel()->runSelfCheck();
        }
    });
    connect(m_guidanceBar, &GuidanceBar::cancelSelfCheckRequested, this, [this] {
        if (gateModel() != nullptr) {
            gateModel()->cancelSelfCheck();
        }
    });
    connect(m_guidanceBar, &GuidanceBar::openWizardRequested, this,
            [this] { m_model->setFlag(Flag::showWizard, true); });
    // The activity is fetched when the user cancels, since a scan may have ended by then; a null
    // activity leaves nothing to cancel.
    connect(m_guidanceBar, &GuidanceBar::cancelScanRequested, this, [this] {
        if (scanning::ScanActivity* activity = m_model->scanState().scanActivity()) {
            activity->cancel();
        }
    });
    connect(m_guidanceBar, &GuidanceBar::compressAllConfirmed, this, &ContentView::compressAllRegistered);
    connect(m_guidanceBar, &GuidanceBar::addLocationRequested, m_registration, &RegistrationPresenter::openAddPanel);

    // The flag travels as an int because ContentViewModel is only forward-declared in the header,
    // where its nested Flag type cannot be named. followFlag casts it back.
    connect(m_model.get(), &ContentViewModel::flagChanged, this,
            [this](ContentViewModel::Flag which) { followFlag(static_cast<int>(which)); });
    connect(m_model.get(), &ContentViewModel::askAITargetChanged, this, &ContentView::followAskAITarget);
    // The field and the model's query are one value: typing sets the query,
    // and a query cleared elsewhere ("フィルタをクリア") empties the field.
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_model->setSearchQuery(text.toStdString()); });
    connect(m_model.get(), &ContentViewModel::searchQueryChanged, this, [this] {
        const QString query = fromStd(m_model->searchQuery());
        // The comparison ends the round trip. Typing "ab" sets the query to "ab", the model
        // reports it, and the field already holds "ab", so it is left alone. An unconditional
        // setText would also move the cursor to the end while the user edits in the middle of the
        // text.
        if (m_search->text() != query) {
            m_search->setText(query);
        }
    });
    for (auto signal : {&ContentViewModel::selectionChanged, &ContentViewModel::derivedAggregatesChanged,
                        &ContentViewModel::deferredCompressionChanged}) {
        connect(m_model.get(), signal, this, &ContentView::updateBottomBar);
    }
    // The bar's buttons take the same path as the menu commands, so the target check in handle()
    // and the commandHandled signal apply to them too.
    connect(m_bottomBar, &BottomActionBar::compressRequested, this, [this] { handle(Command::compressSelection); });
    connect(m_bottomBar, &BottomActionBar::decompressRequested, this, [this] { handle(Command::decompressSelection); });
    connect(m_bottomBar, &BottomActionBar::cancelDeferredRequested, this,
            [this] { m_model->setDeferredCompression(std::nullopt); });
    connect(m_model.get(), &ContentViewModel::itemsChanged, this, &ContentView::reloadRegisteredItems);
    connect(m_contentTable, &ContentTable::addPanelRequested, m_registration, &RegistrationPresenter::openAddPanel);
    connect(m_contentTable, &ContentTable::wizardRequested, this, [this] { m_model->setFlag(Flag::showWizard, true); });
    connect(m_contentTable, &ContentTable::searchRequested, this,
            [this] { m_model->setFlag(Flag::showSearchSheet, true); });
    connect(m_contentTable, &ContentTable::storageStatusRequested, this,
            [this] { m_model->setFlag(Flag::showStorageStatus, true); });
    connect(m_contentTable, &ContentTable::aboutRequested, this, [this] { m_model->setFlag(Flag::showAbout, true); });
    connect(m_contentTable, &ContentTable::refreshRequested, this, &ContentView::refreshAll);
    connect(m_contentTable, &ContentTable::errorOccurred, m_alerts, &WindowAlerts::showError);
    // Fills the bar before the first change signal. No menu action has been handed over yet, so
    // only the bar itself is updated.
    updateBottomBar();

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

// Child widgets that are not deleted here are destroyed later by the base class, after the model
// is gone, so their destructors must not reach into it.
ContentView::~ContentView() {
    // The sheets and alerts go before the model whose controller they follow.
    delete m_progressSheets;
    delete m_alerts;
    // These dialogs are handed window() as their parent and can outlive this view. Disconnecting
    // them keeps a late finished signal from touching m_flagSheets or the model during teardown.
    for (auto& [flag, sheet] : m_flagSheets) {
        if (sheet) {
            sheet->disconnect(this);
        }
    }
    m_model.reset();
}

// Can return null, so callers test the result before use.
CompressionGateModel* ContentView::gateModel() const {
    return m_model->gateModel();
}

operations::OperationController* ContentView::operationController() const {
    return &m_model->operations();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again, for example after being hidden.
    // The steps below are meant for the first one only; repeated, they would reload the items and
    // could raise the notice again.
    if (m_hasAppeared) {
        return;
    }
    m_hasAppeared = true;
    CommandTargets::instance().touch(this);
    // Activation events go to the top-level window, not to this child, so they are watched from
    // there. This waits for the first show, when the view has been placed in its window.
    window()->installEventFilter(this);
    reloadRegisteredItems();
    showLegacyNoticeIfNeeded();
    m_model->windowShown();
}

// Marks this view as the latest command target whenever its window is activated. The event is then
// passed on to the base class, so the window still handles it itself.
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

// Repeats the test of dragEnterEvent, since Qt asks again while the pointer moves over the widget;
// both must accept the same format.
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

// Both model values are written on every change, so moving from one kind of sheet to the other
// clears the first, and closing the sheet clears both. The two pointers refer into the local copy
// `current`, which must live until the last line.
void ContentView::followRegistrationSheet() {
    // The model holds the sheet being presented, as the window's state.
    const auto current = m_flow->currentSheet();
    const auto* folder = current ? std::get_if<FolderToRegister>(&*current) : nullptr;
    const auto* warning = current ? std::get_if<PendingCloudWarning>(&*current) : nullptr;
    m_model->setFolderToRegister(folder != nullptr ? std::optional(IdentifiedURL{folder->url.native()}) : std::nullopt);
    m_model->setPendingCloudWarning(warning != nullptr ? std::optional(*warning) : std::nullopt);
}

// Brings the dialogs in line with one flag. A cleared flag closes and forgets its dialog; a set
// flag opens one unless it is already there. If nothing can be opened the flag is cleared again,
// so the model does not claim a sheet that is not shown.
void ContentView::followFlag(int flag) {
    const auto which = static_cast<Flag>(flag);
    if (!m_model->flag(which)) {
        if (auto found = m_flagSheets.find(flag); found != m_flagSheets.end() && found->second) {
            // Disconnected before closing, because close() can emit finished, whose handler erases
            // this same map entry and clears the flag once more.
            found->second->disconnect(this);
            found->second->close();
        }
        m_flagSheets.erase(flag);
        return;
    }
    if (which == Flag::showCompressAllFromMenu) {
        // The guidance bar answers the menu's request and resets it.
        m_model->setFlag(which, false);
        m_guidanceBar->requestCompressAll();
        return;
    }
    // The QPointer turns null when its dialog is deleted, so a leftover entry does not block
    // opening a new one.
    if (auto found = m_flagSheets.find(flag); found != m_flagSheets.end() && found->second) {
        return;  // already presented
    }
    // Points at the chosen factory instead of copying the std::function. Both a case without a
    // factory and an empty function end up as a null sheet below.
    const std::function<QDialog*(QWidget*)>* factory = nullptr;
    switch (which) {
    case Flag::showStorageStatus: factory = &m_environment.openStorageStatus; break;
    case Flag::showSearchSheet: factory = &m_environment.openSearch; break;
    case Flag::showAbout: factory = &m_environment.openAbout; break;
    case Flag::showWizard: factory = &m_environment.openWizard; break;
    case Flag::showCompressAllFromMenu: break;
    }
    QDialog* sheet = factory != nullptr && *factory ? (*factory)(window()) : nullptr;
    if (sheet == nullptr) {
        // The sheet comes with its own window subsystem; until then nothing
        // is shown rather than something misleading.
        uiLog.debug("sheet not available yet: %{public}d", flag);
        m_model->setFlag(which, false);
        return;
    }
    m_flagSheets[flag] = sheet;
    connect(sheet, &QDialog::finished, this, [this, which, flag] {
        // The entry goes first: clearing the flag can lead back into followFlag, which then finds
        // no dialog to close.
        m_flagSheets.erase(flag);
        m_model->setFlag(which, false);
    });
}

// Replaces the sheet rather than keeping it: a new target closes the old dialog and opens another.
// The old one is disconnected first, as its finished handler would reset the target that has just
// been set.
void ContentView::followAskAITarget() {
    if (m_askAISheet) {
        m_askAISheet->disconnect(this);
        m_askAISheet->close();
        m_askAISheet = nullptr;
    }
    if (!m_model->askAITarget()) {
        return;
    }
    QDialog* sheet = m_environment.openAskAI ? m_environment.openAskAI(this, *m_model->askAITarget()) : nullptr;
    if (sheet == nullptr) {
        uiLog.debug("language-model sheet not available");
        // Clearing the target can call this method again; that inner call finds neither sheet nor
        // target and returns.
        m_model->setAskAITarget(std::nullopt);
        return;
    }
    connect(sheet, &QDialog::finished, this, [this] {
        // Forgotten before the target is cleared, so that the follow-up call does not try to close
        // a dialog that is already finishing.
        m_askAISheet = nullptr;
        m_model->setAskAITarget(std::nullopt);
    });
    m_askAISheet = sheet;
}

void ContentView::refreshAll() {
    // Everything known is dropped and read again; a pass that runs goes on.
    m_environment.statusCache->clear();
    scanning::clearResolvedURLCache();
    // The ids are collected first so that the second loop can reset entries without changing the
    // children while they are being walked.
    std::vector<std::string> loaded;
    for (const auto& [itemID, rows] : m_model->scanState().folderChildren()) {
        loaded.push_back(itemID);
    }
    for (const std::string& itemID : loaded) {
        m_model->scanState().setFolderChildren(itemID, nullptr);
    }
    m_model->scanQueue().loadAllFolderChildren();
}

// Keeps the list for sheets of later runs, which receive it in the progress handler of the
// constructor, and gives it at once to a sheet that is already open.
void ContentView::carryToProgressSheets(QList<QAction*> actions) {
    m_sheetActions = std::move(actions);
    if (OperationProgressSheet* sheet = m_progressSheets->sheet()) {
        sheet->addActions(m_sheetActions);
    }
}

// The action is held by a QPointer, so its owner may delete it at any time; updateBottomBar then
// skips it.
void ContentView::followCompressCommand(QAction* action) {
    m_compressCommand = action;
    updateBottomBar();
}

// Computes the values once and uses them for both the bar and the menu action, so the two cannot
// disagree.
void ContentView::updateBottomBar() {
    const BottomActionBarValues values = m_contentTable->bottomBarValues();
    m_bottomBar->setValues(values);
    if (m_compressCommand) {
        // Otherwise the command is the window's to decide when it comes,
        // as it always was; here it could only drop the request unsaid.
        const bool unlistedOnly =
            values.unlistedFolderSelected && values.compressableCount == 0 && !values.compressAfterScan;
        m_compressCommand->setEnabled(!unlistedOnly);
        // An empty tool tip makes QAction fall back to its own text, which removes the earlier
        // reason.
        m_compressCommand->setToolTip(unlistedOnly ? QString::fromUtf8(unlistedFolderCompressHelp) : QString());
    }
}

QWidget* ContentView::toolbar() const {
    return m_contentTable->toolbar();
}

// The end of the "compress all" path: handle() sets a flag, followFlag passes it to the guidance
// bar, and the run starts here once the bar reports confirmation. The input is taken from the
// model at that moment, not when the command was given.
void ContentView::compressAllRegistered() {
    m_model->operations().compressAllRegistered(m_model->compressAllInput());
}

// The environment can replace both paths; otherwise the running executable and legacyCopyPath()
// are compared. The executable's path goes through QFile::encodeName to get the file system's own
// byte encoding.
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
    // The closing button is both default and escape button, so neither Enter nor Esc triggers the
    // reveal action by accident.
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // `legacy` is captured by value, because open() returns at once and the local variable is gone
    // when the user answers.
    connect(box, &QMessageBox::finished, this, [this, box, reveal, legacy] {
        if (box->clickedButton() == reveal && m_environment.revealer) {
            m_environment.revealer->reveal({legacy});
        }
    });
    // The box deletes itself on closing; the QPointer then becomes null, and legacyNotice()
    // returns null instead of a stale address.
    m_legacyNotice = box;
    box->open();
}

// Takes the names from the environment's function if there is one, else from the model's items.
// The list is cleared first, so a function that returns nullopt leaves it empty.
void ContentView::reloadRegisteredItems() {
    m_items->clear();
    std::optional<std::vector<std::string>> names;
    if (m_environment.registeredItemNames) {
        names = m_environment.registeredItemNames();
    } else {
        names.emplace();
        for (const auto& item : m_model->items()) {
            names->push_back(item->displayName());
        }
    }
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        m_items->addItem(fromStd(name));
    }
    // The number is stored only when the environment supplied the names. An empty list stores 0,
    // while nullopt has returned above and leaves the stored number as it was.
    if (m_environment.registeredItemNames) {
        const auto count = static_cast<std::int64_t>(names->size());
        QSettings defaults;
        defaults.setValue(QStringLiteral("registeredItemCountCache"), static_cast<qlonglong>(count));
    }
}

// Each window receives the command, and those that are not the target return before the switch, so
// commandHandled is emitted only where the command was taken up. It reports that the command was
// dispatched, not that a run or sheet has finished.
void ContentView::handle(Command command) {
    if (!CommandTargets::instance().isTarget(this)) {
        return;  // another main window is the one the user works in
    }
    switch (command) {
    case Command::openAddPanel: m_registration->openAddPanel(); break;
    case Command::openWizard: m_model->setFlag(Flag::showWizard, true); break;
    case Command::openSearch: m_model->setFlag(Flag::showSearchSheet, true); break;
    case Command::refreshAll: refreshAll(); break;
    case Command::openStorageStatus: m_model->setFlag(Flag::showStorageStatus, true); break;
    case Command::openLogScreen:
        if (m_environment.openLogWindow) {
            m_environment.openLogWindow();
        }
        break;
    case Command::openAbout: m_model->setFlag(Flag::showAbout, true); break;
    case Command::runSelfCheck:
        if (gateModel() != nullptr) {
            gateModel()->runSelfCheck();  // nothing happens while one runs
        }
        break;
    case Command::compressSelection: m_contentTable->compress(m_contentTable->selectedIDs()); break;
    case Command::decompressSelection: m_contentTable->decompress(m_contentTable->selectedIDs()); break;
    // Does not start a run directly: the flag leads through followFlag to the guidance bar, whose
    // confirmation signal calls compressAllRegistered.
    case Command::compressAll: m_model->setFlag(Flag::showCompressAllFromMenu, true); break;
    }
    emit commandHandled(command);
}

}  // namespace tolvane::views
