/*
 * Builds the search dialog and keeps it in step with one SearchRun. The form supplies the
 * criteria, the run reports back through updated and ended, and refresh() derives the visible
 * page, the button and the footer from the run's state, so no separate page state is kept. The
 * table model only points at the run's results: it is filled when a run ends and must be emptied
 * before the next one starts. The selected rows become paths for registration, while the row menu
 * reveals files or opens the question sheet.
 */
#include "views/tools/SearchSheet.h"

#include "support/HomeDirectory.h"
#include "views/shared/FileRevealer.h"
#include "views/shared/SharedAnimation.h"
#include "views/shared/SharedLabels.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/tools/AskAISheet.h"
#include "views/tools/SearchCompressionChecker.h"
#include "views/tools/SearchFormView.h"
#include "views/tools/SearchRegistration.h"
#include "views/tools/SearchResultsModel.h"
#include "views/tools/ToolWidgets.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QFile>
#include <QEvent>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// Push buttons inside a QDialog are auto-default unless told otherwise, so the sheet's buttons are
// made here.
QPushButton* button(const QString& text, QWidget* parent, const QString& symbol = {}) {
    auto* pushButton = new QPushButton(text, parent);
    if (!symbol.isEmpty()) {
        pushButton->setIcon(symbolIcon(symbol));
    }
    // Return in a form field must not press anything.
    pushButton->setAutoDefault(false);
    pushButton->setDefault(false);
    return pushButton;
}

std::filesystem::path homeFolder() {
    return support::homeDirectory();
}

}  // namespace

SearchSheet::SearchSheet(QWidget* parent, models::ModelContext& context, Environment environment)
    : QDialog(parent),
      m_context(context),
      m_environment(std::move(environment)),
      m_form(m_environment.home.empty() ? homeFolder() : m_environment.home, m_environment.now),
      m_run(m_environment.makeSearcher) {
    // An empty revealer or language model is replaced by the system's, which lets revealInFinder()
    // call the revealer without a check.
    if (!m_environment.revealer) {
        m_environment.revealer = makeDesktopFileRevealer();
    }
    if (!m_environment.languageModel) {
        m_environment.languageModel = makeSystemLanguageModelProvider();
    }
    setWindowTitle(QStringLiteral("検索"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(600, 480);
    resize(880, 660);
    // The widgets come first, then the watcher, then refresh() at the end, which uses both.
    build();
    m_rootWatcher = new QFileSystemWatcher(this);
    connect(m_rootWatcher, &QFileSystemWatcher::directoryChanged, this, &SearchSheet::updateSearchButton);
    connect(m_rootWatcher, &QFileSystemWatcher::fileChanged, this, &SearchSheet::updateSearchButton);
    // The index of the first new match is not needed: during a run only the counts are shown, and
    // refresh() reads them from the run.
    connect(&m_run, &SearchRun::updated, this, [this](std::size_t) { refresh(); });
    connect(&m_run, &SearchRun::ended, this, [this] {
        // Sorted once, at the end: the table is hidden while searching.
        m_model->reset(&m_run.results());
        refresh();
    });
    refresh();
}

SearchSheet::~SearchSheet() {
    // Only a request. The walk is not waited for; m_run's destructor detaches it if it is still
    // going.
    m_run.cancel();
}

bool SearchSheet::isAlreadyCompressed(const std::filesystem::path& url) {
    // The qualification matters: without it the name would find this member and the call would
    // recurse.
    return views::isAlreadyCompressed(url);
}

// The table page connects refreshFooter() before m_footer and m_register exist, so nothing in here
// may reset the model or change the selection until the footer is built.
void SearchSheet::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 8, 12, 8);
    m_close = button(QStringLiteral("閉じる"), this);
    m_search = button(QStringLiteral("検索"), this, QStringLiteral("magnifyingglass"));
    toolbar->addWidget(m_close);
    toolbar->addStretch(1);
    toolbar->addWidget(m_search);
    layout->addLayout(toolbar);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_search, &QPushButton::clicked, this, &SearchSheet::startSearch);

    m_formView = new SearchFormView(m_form, this);
    layout->addWidget(m_formView);
    connect(m_formView, &SearchFormView::chooseRequested, this, &SearchSheet::chooseRootFolder);
    connect(m_formView, &SearchFormView::edited, this, &SearchSheet::refresh);
    layout->addWidget(divider(this));

    m_area = new QStackedWidget(this);
    m_progressPage = buildProgressPage();
    m_errorPage = buildErrorPage();
    m_tablePage = buildTablePage();
    m_emptyPage = buildEmptyPage();
    // Pages are shown by pointer, so their order in the stack has no meaning.
    for (QWidget* page : {m_progressPage, m_errorPage, m_tablePage, m_emptyPage}) {
        m_area->addWidget(page);
    }
    layout->addWidget(m_area, 1);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 12, 20, 12);
    footer->setSpacing(12);
    // A space rather than an empty text gives the label a line of text to size itself by;
    // refreshFooter() uses the same one when there are no results.
    m_footer = plainLabel(QStringLiteral(" "), this);
    tintText(m_footer, StatusTint::secondary);
    // Has no text yet: the count in it is written by refreshFooter().
    m_register = button(QString(), this, QStringLiteral("plus.circle.fill"));
    footer->addWidget(m_footer);
    footer->addStretch(1);
    footer->addWidget(m_register);
    layout->addLayout(footer);
    connect(m_register, &QPushButton::clicked, this, &SearchSheet::registerSelection);
}

QWidget* SearchSheet::buildProgressPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch(1);
    auto* bar = new QProgressBar(page);
    // An empty range turns the bar into a busy indicator; the number of files to scan is not known
    // in advance.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(260);
    m_progressText = plainLabel(QString(), page);
    // Digits of equal width keep the line from jittering as the counts change several times a
    // second.
    m_progressText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    tintText(m_progressText, StatusTint::secondary);
    m_cancel = button(QStringLiteral("キャンセル"), page);
    column->addWidget(bar, 0, Qt::AlignHCenter);
    column->addWidget(m_progressText, 0, Qt::AlignHCenter);
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(m_cancel, &QPushButton::clicked, this, &SearchSheet::cancelSearch);
    return page;
}

QWidget* SearchSheet::buildErrorPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                  statusColor(StatusTint::orange, palette()), 36, page),
                      0, Qt::AlignHCenter);
    m_errorText = plainLabel(QString(), page);
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignHCenter);
    tintText(m_errorText, StatusTint::secondary);
    column->addWidget(m_errorText);  // the full width, so a long text wraps instead of being cut
    column->addStretch(1);
    return page;
}

QWidget* SearchSheet::buildTablePage() {
    m_model = new SearchResultsModel(this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Cuts long names and paths in the middle, so that the start and the extension or last folder
    // stay readable.
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(22);
    m_table->setSortingEnabled(true);
    // The same order as SortKey's default, size descending. With sorting enabled, setting the
    // indicator also sorts the model, which is still empty here.
    m_table->horizontalHeader()->setSortIndicator(static_cast<int>(SearchResultRows::Column::size),
                                                  Qt::DescendingOrder);
    m_table->horizontalHeader()->setStretchLastSection(false);
    const int widths[SearchResultRows::columnCount] = {220, 240, 100, 120, 110};
    for (int column = 0; column < SearchResultRows::columnCount; ++column) {
        m_table->setColumnWidth(column, widths[column]);
    }
    // The first two columns share what the others leave. Those take 100 + 120 + 110 = 330 pixels,
    // so in a sheet 880 wide the name and the path get somewhat less than 275 each.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, &SearchSheet::showRowMenu);
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SearchSheet::refreshFooter);
    // A reset clears the selection without emitting selectionChanged, so the footer's count would
    // stay at its old value without this.
    connect(m_model, &QAbstractItemModel::modelReset, this, &SearchSheet::refreshFooter);
    return m_table;
}

QWidget* SearchSheet::buildEmptyPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(
        symbolLabel(QStringLiteral("magnifyingglass"), statusColor(StatusTint::secondary, palette()), 36, page), 0,
        Qt::AlignHCenter);
    auto* title = plainLabel(QStringLiteral("検索結果なし"), page);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Scales with the user's font: 10 points become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    auto* description = plainLabel(QStringList{QStringLiteral("条件を変えて再検索してください。たとえば:"),
                                               QStringLiteral("・拡張子フィルタを OFF にする（対象拡張子を広げる）"),
                                               QStringLiteral("・最小サイズを下げる（小さいファイルも含める）"),
                                               QStringLiteral("・最終更新の閾値を緩める（直近の更新ファイルも含める）"),
                                               QStringLiteral("・「圧縮済みを除外」を OFF にする"),
                                               QStringLiteral("・ルートフォルダを上の階層に変える")}
                                       .join(QLatin1Char('\n')),
                                   page);
    tintText(description, StatusTint::secondary);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(description, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

bool SearchSheet::canSearch() const {
    return m_form.canSearch(m_run.isSearching());
}

void SearchSheet::chooseRootFolder() {
    // The choice can arrive after the sheet is gone, hence the QPointer: once the sheet is deleted
    // it is null and the answer is dropped. An empty path leaves the current root alone.
    auto chosen = [self = QPointer<SearchSheet>(this)](std::filesystem::path folder) {
        if (self && !folder.empty()) {
            self->m_form.rootURL = std::move(folder);
            self->m_formView->refreshRoot();
            self->updateSearchButton();
        }
    };
    // A chooser from the environment replaces the file dialog entirely and reports through the
    // same callback.
    if (m_environment.chooseFolder) {
        m_environment.chooseFolder(this, std::move(chosen));
        return;
    }
    auto* dialog = new QFileDialog(this, QStringLiteral("検索するフォルダを選択"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(QString::fromStdString(m_form.rootURL.native()));
    // Emitted only when a folder is accepted; dismissing the dialog changes nothing.
    connect(dialog, &QFileDialog::fileSelected, this,
            [chosen](const QString& folder) { chosen(std::filesystem::path(folder.toStdString())); });
    dialog->open();
}

void SearchSheet::startSearch() {
    // Checked again on the click, because the button may show an older state, for instance after
    // the root folder has vanished. The button is then brought up to date.
    if (!canSearch()) {
        updateSearchButton();
        return;
    }
    m_model->reset(nullptr);  // before the run forgets the files the table shows
    // start() emits updated() itself, which leads to refresh() and the progress page.
    m_run.start(m_form.makeCriteria());
}

void SearchSheet::cancelSearch() {
    // The progress page stays until the walk has noticed. Then ended() shows the table with the
    // files found so far, or the empty page if there were none.
    m_run.cancel();
}

// The files of the selected rows in the order shown. Empty while another page is up, even if the
// hidden table still has a selection.
std::vector<std::filesystem::path> SearchSheet::selection() const {
    std::vector<std::filesystem::path> files;
    if (m_area->currentWidget() != m_tablePage) {
        return files;
    }
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // selectedRows() follows the way the selection was made, not the rows' positions, so they are
    // sorted before being turned into paths.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    files.reserve(static_cast<std::size_t>(rows.size()));
    for (const auto& index : rows) {
        files.push_back(m_model->rows().at(static_cast<std::size_t>(index.row())).url());
    }
    return files;
}

void SearchSheet::registerSelection() {
    const auto files = selection();
    if (files.empty()) {
        return;
    }
    const SearchRegistrationSummary summary = registerSearchResults(files, m_context);
    m_registrationSummary = summary.text();
    auto* alert =
        new QMessageBox(QMessageBox::NoIcon, QStringLiteral("登録結果"), *m_registrationSummary, QMessageBox::Ok, this);
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The summary is kept just as long as the alert is open.
    connect(alert, &QMessageBox::finished, this, [this] { m_registrationSummary.reset(); });
    m_alert = alert;
    // Returns at once, so the lines below run while the alert is still showing.
    alert->open();
    // One registered file is enough to close the sheet after 600 ms, even if others were skipped;
    // with none it stays open. The timer has the sheet as its context, so it does not fire into a
    // deleted one.
    if (summary.registered >= 1) {
        QTimer::singleShot(600, this, [this] { accept(); });
    }
}

// Returns null for an empty list. The menu is a child of the sheet; a caller that wants it gone
// earlier must arrange that itself, as showRowMenu() does.
QMenu* SearchSheet::rowContextMenu(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    const SymbolLabel reveal = revealInFinderLabel();
    connect(menu->addAction(symbolIcon(reveal.symbol), reveal.text), &QAction::triggered, this,
            [this, files] { revealInFinder(files); });
    // The question sheet takes a single file, so a larger selection gets no such entry.
    if (isLanguageModelSheetAvailable() && files.size() == 1) {
        const SymbolLabel ask = askAILabel();
        connect(menu->addAction(symbolIcon(ask.symbol), ask.text), &QAction::triggered, this,
                [this, file = files.front()] { askAI(file); });
    }
    return menu;
}

void SearchSheet::showRowMenu(const QPoint& position) {
    const QModelIndex clicked = m_table->indexAt(position);
    if (!clicked.isValid()) {
        return;
    }
    std::vector<std::filesystem::path> files;
    // A click inside the selection stands for all of it: with rows 2 to 4 selected, row 3 gives
    // three files. A click on an unselected row gives that row's file alone.
    if (m_table->selectionModel()->isRowSelected(clicked.row(), {})) {
        files = selection();
    } else {
        files.push_back(m_model->rows().at(static_cast<std::size_t>(clicked.row())).url());
    }
    if (QMenu* menu = rowContextMenu(files)) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The position is relative to the viewport, below the header, so it has to be mapped from
        // there and not from the table. popup() does not block, which is why the menu deletes
        // itself on closing.
        menu->popup(m_table->viewport()->mapToGlobal(position));
    }
}

void SearchSheet::revealInFinder(const std::vector<std::filesystem::path>& files) {
    m_environment.revealer->reveal(files);
}

void SearchSheet::askAI(const std::filesystem::path& url) {
    // A new id for each question tells two questions about the same file apart.
    m_askAITarget = AIAskTarget{QUuid::createUuid(), url};
    m_askAISheet = presentAskAI(this, *m_askAITarget, m_environment.languageModel);
    connect(m_askAISheet, &QDialog::finished, this, [this, id = m_askAITarget->id] {
        // A sheet that finishes late must not clear the target of a newer one: only the question
        // that set the current id may reset it.
        if (m_askAITarget && m_askAITarget->id == id) {
            m_askAITarget.reset();
        }
    });
}

// accept() and reject() both end here, so the close button and the delayed close after a
// registration take the same way out.
void SearchSheet::done(int result) {
    // However the sheet goes, the search is asked to stop; nothing waits.
    m_run.cancel();
    QDialog::done(result);
}

void SearchSheet::updateSearchButton() {
    // A removed path leaves the watch by itself; one that is back is watched again.
    const bool watching = !m_rootWatcher->files().isEmpty() || !m_rootWatcher->directories().isEmpty();
    // The watch is renewed when the root has changed or when nothing is watched any more. With the
    // same root still watched, a call only updates the button, which keeps the frequent calls from
    // refresh() cheap.
    if (m_watchedRoot != m_form.rootURL || !watching) {
        const QStringList watched = m_rootWatcher->files() + m_rootWatcher->directories();
        if (!watched.isEmpty()) {
            m_rootWatcher->removePaths(watched);
        }
        m_watchedRoot = m_form.rootURL;
        std::error_code error;
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // missing. Nothing is watched then, so the next call finds `watching` false and tries
        // again.
        if (!m_watchedRoot.empty() && std::filesystem::exists(m_watchedRoot, error)) {
            m_rootWatcher->addPath(QFile::decodeName(QByteArray::fromStdString(m_watchedRoot.native())));
        }
    }
    m_search->setEnabled(canSearch());
}

void SearchSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Also when the user comes back to the sheet: the path may have gone
    // where no watch reaches (a network share).
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        updateSearchButton();
    }
}

// The order of the tests is the precedence: a running search hides everything else, and a failed
// one shows its error even if it had found files. A cancelled search has no error, so its files
// are shown.
void SearchSheet::refresh() {
    const bool searching = m_run.isSearching();
    updateSearchButton();
    if (searching) {
        m_progressText->setText(QStringLiteral("%1 ファイルをスキャン中… (一致 %2 件)")
                                    .arg(m_run.progress().scanned)
                                    .arg(m_run.progress().matched));
        showPage(m_progressPage);
    } else if (m_run.error()) {
        m_errorText->setText(*m_run.error());
        showPage(m_errorPage);
    } else if (!m_run.results().empty()) {
        showPage(m_tablePage);
    } else {
        showPage(m_emptyPage);
    }
    // Comes after the page change, because selected rows are counted only while the table is the
    // current page.
    refreshFooter();
}

void SearchSheet::showPage(QWidget* page) {
    // Updates arrive up to ten times a second during a search; without this each one would start
    // the fade again.
    if (m_area->currentWidget() == page) {
        return;
    }
    m_area->setCurrentWidget(page);
    // The result area's views change with the shared ease-in-out fade.
    fadeInPage(page);
}

void SearchSheet::refreshFooter() {
    const std::size_t results = m_run.results().size();
    // Summed over the selection's ranges: listing every selected row would
    // cost a list of 200,000 indexes on each click.
    std::size_t selected = 0;
    if (m_area->currentWidget() == m_tablePage) {
        for (const QItemSelectionRange& range : m_table->selectionModel()->selection()) {
            // Rows may be split into several ranges by column; counting only those that start at
            // column 0 counts each row once. Rows 0 to 4 and row 9 give 5 + 1 = 6.
            if (range.left() == 0) {
                selected += static_cast<std::size_t>(range.height());
            }
        }
    }
    m_footer->setText(results == 0 ? QStringLiteral(" ")
                                   : QStringLiteral("結果: %1 件 / 選択: %2 件").arg(results).arg(selected));
    m_register->setText(QStringLiteral("選択を登録 (%1)").arg(selected));
    m_register->setEnabled(selected > 0);
}

// Opens the sheet without blocking. It deletes itself on closing, so a caller must not use the
// returned pointer after that.
SearchSheet* openSearchSheet(QWidget* parent, models::ModelContext& context) {
    auto* sheet = new SearchSheet(parent, context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

}  // namespace tolvane::views
