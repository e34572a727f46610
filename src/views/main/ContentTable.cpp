/*
 * Connects the content model with the table, the stack around it and the toolbar. Model changes
 * flow down through showRows(), which hands over the cell inputs and the row snapshot; selection,
 * sort order and filters flow back up into the model and its settings. Operations on rows take a
 * set of ids, and SelectionActions works out from the current selection context what they mean.
 * This class then carries out the answer, through the operation controller, the model or the
 * inspection queue. Requests that need other windows are only passed on as signals.
 */
#include "views/main/ContentTable.h"

#include "compression/FileCompressionInspector.h"
#include "operations/OperationController.h"
#include "scanning/FileStatusCache.h"
#include "scanning/ScanActivity.h"
#include "views/main/CellInspection.h"
#include "views/main/ContentViewModel.h"
#include "views/main/MainContentStack.h"
#include "views/main/MainTableView.h"
#include "views/main/MainToolbar.h"
#include "views/main/RowContextMenu.h"
#include "views/main/TableColumns.h"
#include "views/shared/FileRevealer.h"
#include "views/shared/SharedLabels.h"

#include <QMenu>
#include <QSettings>

#include <cstdlib>

namespace tolvane::views {

namespace {

QString fromStd(const std::string& text) {
    // The length is passed along, so the text is not cut at an embedded zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<std::filesystem::path> paths(const std::vector<std::string>& urls) {
    return {urls.begin(), urls.end()};
}

}  // namespace

ContentTable::ContentTable(ContentViewModel& model, scanning::FileStatusCache& cache,
                           std::shared_ptr<FileRevealer> revealer, QWidget* parent)
    : QObject(parent), m_model(model), m_cache(cache), m_revealer(std::move(revealer)) {
    // Created before the table, which takes a reference to it. At most 4 queued inspections run
    // side by side.
    m_inspection = new CellInspection(
        m_cache, [](const std::filesystem::path& path) { return compression::FileCompressionInspector::inspect(path); },
        4, this);
    // The layout itself is kept by the model, while the flag that says the columns fit is kept in
    // the application settings.
    ColumnLayoutStorage columns{
        [this] { return m_model.columnCustomization().toByteArray(); },
        [this](const QByteArray& state) { m_model.setColumnCustomization(state); },
        [] { return QSettings().value(QLatin1String(mainTableColumnsFitKey), false).toBool(); },
        [](bool fits) { QSettings().setValue(QLatin1String(mainTableColumnsFitKey), fits); }};
    m_table = new MainTableView(m_cache, *m_inspection, m_revealer, std::move(columns), parent);
    m_stack = new MainContentStack(m_table, parent);
    m_toolbar = new MainToolbar(parent);

    connect(&m_model, &ContentViewModel::derivedAggregatesChanged, this, &ContentTable::showRows);
    connect(&m_model, &ContentViewModel::itemsChanged, this, &ContentTable::showRows);
    // The ratio column is drawn in the chosen mode at once, not at the next refresh.
    connect(&m_model.settings(), &ContentViewSettings::ratioModeChanged, this, &ContentTable::showRows);
    // The model shares the table's snapshot: no copy of the identifiers.
    connect(m_table, &MainTableView::selectionChangedIDs, this,
            [this] { m_model.setSelection(m_table->selectedIDs()); });
    connect(m_table, &MainTableView::sortOrderChanged, this,
            [this](const scanning::RowSortOrder& order) { m_model.setSortOrder(order); });
    connect(m_table, &MainTableView::contextMenuRequested, this, &ContentTable::showContextMenu);

    connect(m_stack, &MainContentStack::wizardRequested, this, &ContentTable::wizardRequested);
    connect(m_stack, &MainContentStack::addPanelRequested, this, &ContentTable::addPanelRequested);
    connect(m_stack, &MainContentStack::aboutRequested, this, &ContentTable::aboutRequested);
    connect(m_stack, &MainContentStack::clearFiltersAndSearchRequested, this, [this] {
        TableFilters cleared;
        m_toolbar->setFilters(cleared);
        // Emitted by hand so that the cleared values reach the settings through the same handler
        // as a choice made in the toolbar. The search text is not one of the filters and is
        // cleared separately.
        emit m_toolbar->filtersChanged(cleared);
        m_model.setSearchQuery({});
    });

    connect(m_toolbar, &MainToolbar::filtersChanged, this, [this](const TableFilters& filters) {
        ContentViewSettings& settings = m_model.settings();
        settings.setKindFilter(filters.kind);
        settings.setStatusFilter(filters.status);
        settings.setSizeFilter(filters.size);
        settings.setMinStars(filters.minStars);
    });
    connect(m_toolbar, &MainToolbar::wizardRequested, this, &ContentTable::wizardRequested);
    connect(m_toolbar, &MainToolbar::addPanelRequested, this, &ContentTable::addPanelRequested);
    connect(m_toolbar, &MainToolbar::searchRequested, this, &ContentTable::searchRequested);
    connect(m_toolbar, &MainToolbar::storageStatusRequested, this, &ContentTable::storageStatusRequested);
    connect(m_toolbar, &MainToolbar::refreshRequested, this, &ContentTable::refreshRequested);
    connect(m_toolbar, &MainToolbar::aboutRequested, this, &ContentTable::aboutRequested);

    // The toolbar starts from the stored settings, so that it shows the filters already in force.
    TableFilters filters;
    filters.kind = m_model.settings().kindFilter();
    filters.status = m_model.settings().statusFilter();
    filters.size = m_model.settings().sizeFilter();
    filters.minStars = m_model.settings().minStars();
    m_toolbar->setFilters(filters);
    showRows();
}

ContentTable::~ContentTable() = default;

void ContentTable::showRows() {
    CellInputs inputs;
    inputs.ratioMode = m_model.settings().ratioMode();
    if (scanning::ScanActivity* activity = m_model.scanState().scanActivity()) {
        inputs.scanningFolderID = activity->folderID();
    }
    // HOME may be unset, and a string must not be assigned from a null pointer; the field then
    // keeps its default.
    if (const char* home = std::getenv("HOME")) {
        inputs.home = home;
    }
    inputs.unlistedFolderIDs = m_model.failedFolderIDs();
    // Handed over before the rows, so that new rows are not paired with the previous ratio mode or
    // scanning folder.
    m_table->setCellInputs(std::move(inputs));
    const scanning::SharedDisplayRows& rows = m_model.displayRowsCache();
    m_table->setRows(rows);
    // The first argument concerns the registered items and not the rows: with 3 items and filters
    // that hide everything it is still true, which tells that case apart from having nothing
    // registered.
    m_stack->showContent(!m_model.items().empty(), rows);
}

SelectionContext ContentTable::selectionContext() const {
    return m_model.selectionContext();
}

const RowSelection& ContentTable::selectedIDs() const {
    return m_table->selectedIDs();
}

// Collects what the compress decision depends on at this moment. Both compress() and the action
// bar call it afresh, so neither relies on an older state.
CompressState ContentTable::compressState() const {
    CompressState state;
    if (scanning::ScanActivity* activity = m_model.scanState().scanActivity()) {
        state.scanningFolderID = activity->folderID();
        state.scanRunning = true;
    }
    state.compressionBlocked = m_model.isCompressionBlocked();
    const scanning::ScanState& scan = m_model.scanState();
    // The set is extended below only in the returned state. If A is loading and B was cut short,
    // the state holds A and B while the scan still lists A alone.
    state.loadingFolders = scan.loadingFolders();
    // A folder whose last load was cut short shows rows, yet only the next
    // pass finishes its inspection: it is waited for like one being listed.
    for (const auto& [itemID, rows] : scan.folderChildren()) {
        if (scan.folderCondition(itemID) == scanning::ScanState::FolderCondition::cutShort) {
            state.loadingFolders.insert(itemID);
        }
    }
    state.scanPriority = scan.scanPriority();
    return state;
}

BottomActionBarValues ContentTable::bottomBarValues() const {
    BottomActionBarValues values;
    const RowSelection& ids = selectedIDs();
    // The totals are filled in whatever is selected; the selection figures below keep their
    // defaults when nothing is.
    values.currentReduction = m_model.derivedReductionStats().bytes;
    values.compressedFileCount = m_model.derivedReductionStats().count;
    if (!ids.empty()) {
        const SelectionSummary summary =
            SelectionActions::selectionSummary(selectionContext(), ids, compressState().scanningFolderID);
        values.selectionCount = summary.shownCount;
        values.compressableCount = summary.statistics.compressableCount;
        values.decompressableCount = summary.statistics.decompressableCount;
        values.oversizedSelectedCount = summary.statistics.oversizedCount;
        values.compressAfterScan = summary.compressWaits;
        values.unlistedFolderSelected = summary.holdsUnlistedFolder;
    }
    // Independent of the selection: a deferred request goes on being named after the user selects
    // other rows.
    if (const auto& deferred = m_model.deferredCompression()) {
        QStringList names;
        for (const std::string& name : deferred->folderNames) {
            names.push_back(fromStd(name));
        }
        values.deferredFolderNames = names;
    }
    return values;
}

void ContentTable::compress(const RowSelection& ids) {
    // The decision is only data, and its effects happen in the switch. The operation gets the rows
    // the decision chose, which need not match the ids one for one.
    const CompressDecision decision = SelectionActions::compressSelection(selectionContext(), ids, compressState());
    operations::OperationController& operations = m_model.operations();
    switch (decision.kind) {
    case CompressDecision::Kind::run:
        operations.requestOperation(operations::ActiveOperation::Kind::compress, decision.rows);
        break;
    case CompressDecision::Kind::blocked: operations.setShowCompressionBlockedAlert(true); break;
    case CompressDecision::Kind::defer: {
        // The model releases the request once the folders' totals are known.
        CompressDeferral deferral;
        deferral.deferred = decision.deferred;
        deferral.scanPriority = decision.scanPriority;
        deferral.preemptScan = decision.preemptScan;
        deferral.loadFolders = decision.loadFolders;
        deferral.requestRefresh = decision.requestRefresh;
        m_model.deferCompression(std::move(deferral));
        break;
    }
    }
}

void ContentTable::decompress(const RowSelection& ids) {
    // Neither a running scan nor a blocked gate is consulted here, unlike in compress().
    m_model.operations().requestOperation(operations::ActiveOperation::Kind::decompress,
                                          SelectionActions::decompressTargets(selectionContext(), ids));
}

void ContentTable::showContextMenu(const RowSelection& ids, const QPoint& position) {
    const SelectionContext context = selectionContext();
    std::optional<std::string> scanning;
    if (scanning::ScanActivity* activity = m_model.scanState().scanActivity()) {
        scanning = activity->folderID();
    }
    RowMenuActions actions;
    // The actions hold their own copy of the ids, because popup() returns before the user picks
    // anything and the selection may have changed by then. The context and the compress state are
    // read again when an action runs; the context taken above serves only to build the menu.
    actions.compress = [this, ids] { compress(ids); };
    actions.decompress = [this, ids] { decompress(ids); };
    actions.openInFinder = [this](const std::vector<std::string>& urls) {
        // Without a revealer the action does nothing.
        if (m_revealer) {
            m_revealer->open(paths(urls));
        }
    };
    actions.revealInFinder = [this](const std::vector<std::string>& urls) {
        if (m_revealer) {
            m_revealer->reveal(paths(urls));
        }
    };
    actions.askAI = [this](const std::vector<std::string>& urls) {
        if (!urls.empty()) {
            // Only the first path is used. The fresh identifier makes a repeated question about
            // the same file a distinct target.
            m_model.setAskAITarget(AIAskTarget{QUuid::createUuid(), urls.front()});
        }
    };
    actions.reinspect = [this, ids] {
        ReinspectEffects effects;
        // Registered ids are brought to their standard form before the comparison, as the raw form
        // could differ from the id asked about. The model is searched at the time of the call, so
        // an item removed while the menu was open is not found.
        effects.hasItem = [this](const std::string& itemID) {
            for (const auto& item : m_model.items()) {
                if (standardItemID(item->id()) == itemID) {
                    return true;
                }
            }
            return false;
        };
        effects.removeFolderChildren = [this](const std::string& itemID) {
            m_model.scanState().setFolderChildren(itemID, nullptr);
        };
        // Goes through the queue and not through retry(), so re-inspecting 100 rows still respects
        // the limit of 4, and a row already waiting or running is not added twice.
        effects.inspectAndStore = [this](const scanning::DisplayRow& row) { m_inspection->request(row); };
        effects.loadChildren = [this](const std::string& itemID) { m_model.loadChildren(itemID); };
        effects.folderChildrenChanged = [this] { m_model.requestDerivedRefresh(); };
        SelectionActions::reinspect(selectionContext(), ids, m_cache, effects);
    };
    actions.removeRegistration = [this, ids] {
        // Without a model context nothing can be removed, so the selection and the items are left
        // alone as well.
        if (m_model.modelContext() == nullptr) {
            return;
        }
        // A failure is reported but does not end the action: the selection is cleared and the
        // items are reloaded either way, so that the table shows what is really registered.
        if (const auto failure = SelectionActions::removeRegistration(*m_model.modelContext(), m_model.items(), ids)) {
            emit errorOccurred(*failure);
        }
        m_model.setSelection({});
        // Both the model and the table hold a selection; clearing the two keeps ids of removed
        // rows from lingering in either.
        m_table->clearRowSelection();
        m_model.reloadItems();
    };
    // The factory may return no menu, and then nothing is shown.
    if (QMenu* menu = makeRowContextMenu(
            SelectionActions::contextMenu(context, ids, scanning, isLanguageModelSheetAvailable()), actions, m_table)) {
        menu->popup(position);
    }
}

}  // namespace tolvane::views
