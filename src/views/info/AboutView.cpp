/*
 * Assembles the About dialog from its tabs and keeps the statistics tab supplied with data. Store
 * figures are read at construction and again after store changes, with bursts of changes merged
 * into one queued reading. Diagnostics are collected on a worker thread, first when the statistics
 * tab is opened and then on request, and come back through a queued call to the dialog's thread.
 * The two long text pages are built when first shown. Access to the store, the process and the
 * browser goes through the functions in AboutEnvironment, and the members that use them check for
 * an empty one first.
 */
#include "views/info/AboutView.h"

#include "app/BuildInfo.h"
#include "models/SqliteDatabase.h"
#include "support/Log.h"
#include "views/info/AboutBlocks.h"
#include "views/info/AboutCreditsTab.h"
#include "views/info/AboutPages.h"
#include "views/info/AboutStatisticsTab.h"
#include "views/info/InlineMarkup.h"
#include "views/shared/DesktopActions.h"
#include "views/shared/ErrorDescription.h"
#include "views/shared/SymbolIcons.h"
#include "views/shared/WebLinks.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

constexpr support::Logger aboutLog(support::LogCategory::ui);

// The pages scroll with a slim thumb darker than a clear track. The default
// style draws a light thumb on a grey track, and on a long page (whose thumb
// fills most of the track) the grey rest of the track read as the thumb: it
// sat at the bottom at the top of the page and moved against the drag.
QString pageScrollBars() {
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 12px; margin: 0; }"
        "QScrollBar::handle:vertical { background: palette(mid); border-radius: 4px; min-height: 32px;"
        " margin: 2px 2px 2px 2px; }"
        "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: palette(dark); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
}

// Heads the first tab with icon, name and version. A missing icon is left out entirely, so the
// text moves to the left edge instead of leaving a gap.
QWidget* identityRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    const QIcon icon = symbolIcon(QStringLiteral("rectangle.compress.vertical"));
    if (!icon.isNull()) {
        auto* image = new QLabel;
        image->setPixmap(icon.pixmap(64, 64));
        layout->addWidget(image);
    }
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    QLabel* name = plainLabel(productName());
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 2.0);
    big.setBold(true);
    name->setFont(big);
    lines->addWidget(name);
    QLabel* version =
        plainLabel(QStringLiteral("v") + QStringLiteral(TOLVANE_SHORT_VERSION) + QStringLiteral(" (build ") +
                   QStringLiteral(TOLVANE_BUILD_NUMBER) + QStringLiteral(")"));
    lines->addWidget(version);
    lines->addWidget(plainLabel(QStringLiteral("macOS の透過圧縮で SSD を空ける")));
    // The column takes the rest of the row, so its lines wrap only when the
    // sheet is narrower than they are.
    layout->addLayout(lines, 1);
    return row;
}

// Appends the block widgets behind `leading`, which is taken by value so that it can serve as the
// working list.
QWidget* pageOf(const QList<AboutBlock>& blocks, QList<QWidget*> leading = {}) {
    for (const AboutBlock& block : blocks) {
        leading.append(blockWidget(block));
    }
    return tabFrame(leading);
}

// The number sits in a column of fixed width, so the texts of all steps line up whether the number
// has one digit or two.
QWidget* guideStepWidget(const GuideStep& step) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    QLabel* number = plainLabel(QString::number(step.number));
    QFont font = number->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    number->setFont(font);
    number->setFixedWidth(28);
    number->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(number, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    right->addWidget(subsectionHeader(step.title, step.symbol));
    right->addWidget(paragraphLabel(step.text, ParagraphTone::secondary));
    layout->addLayout(right, 1);
    return row;
}

QWidget* guidePage() {
    QList<QWidget*> blocks{sectionHeader(QStringLiteral("典型的な使い方"), QStringLiteral("questionmark.circle")),
                           paragraphLabel(guideIntroduction(), ParagraphTone::secondary)};
    for (const GuideStep& step : guideSteps()) {
        blocks.append(guideStepWidget(step));
    }
    return tabFrame(blocks);
}

}  // namespace

// The functions that touch the store hold the container by reference, so it must outlive the
// returned environment and any view using it. The collector captures nothing, as it is run on a
// worker thread.
AboutEnvironment defaultAboutEnvironment(models::ModelContainer& container) {
    return AboutEnvironment{
        .readStatistics = [&container] { return AboutStatistics::read(container.database()); },
        .observeStore =
            [&container](std::function<void()> changed) {
                // Passes on changes to the two tables AboutStatistics::read() counts and sums;
                // other saves cannot alter the figures and cause no reading.
                return container.observeChanges([changed = std::move(changed)](const models::StoreChange& change) {
                    if (change.registeredItems || change.compressionLogs) {
                        changed();
                    }
                });
            },
        .collectDiagnostics = [] { return AboutDiagnostics::collect(AboutDiagnostics::defaultSources()); },
        .openUrl = [](const QUrl& url) { openWebLink(url); },
    };
}

AboutView::AboutView(AboutEnvironment environment, QWidget* parent)
    : QDialog(parent), m_environment(std::move(environment)) {
    // Target for the results of the worker threads. As a child of the dialog it disappears with
    // it, and Qt then discards calls still queued for it.
    m_receiver = new QObject(this);
    setWindowTitle(productName() + QStringLiteral(" について"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 480);
    resize(720, 620);
    setStyleSheet(pageScrollBars());

    m_tabs = new QTabWidget;
    // The page that is visible at once is built here, whereas the next two tabs receive empty
    // holders that buildPage() fills later.
    m_tabs->addTab(pageOf(overviewBlocks(), {identityRow(), horizontalDivider()}),
                   symbolIcon(QStringLiteral("app.badge")), QStringLiteral("概要"));
    m_tabs->addTab(lazyPage([] { return pageOf(explainerBlocks()); }),
                   symbolIcon(QStringLiteral("rectangle.compress.vertical")), QStringLiteral("透過圧縮について"));
    m_tabs->addTab(lazyPage([] { return guidePage(); }), symbolIcon(QStringLiteral("questionmark.circle")),
                   QStringLiteral("使い方"));
    m_statistics = new AboutStatisticsTab([this](const QUrl& url) { openLink(url); });
    m_tabs->addTab(m_statistics, symbolIcon(QStringLiteral("chart.bar")), QStringLiteral("統計"));
    m_credits = new AboutCreditsTab([this](const QUrl& url) { openLink(url); });
    m_tabs->addTab(m_credits, symbolIcon(QStringLiteral("info.circle")), QStringLiteral("クレジット"));
    connect(m_credits, &AboutCreditsTab::noticesRequested, this, &AboutView::showNotices);
    m_tabs->setCurrentIndex(0);

    connect(m_statistics, &AboutStatisticsTab::refreshRequested, this, &AboutView::refreshDiagnostics);
    // Connected after the tabs are in place, so adding them triggers no work. Filling the holder
    // comes first and does nothing for tabs that were built directly. A snapshot already received
    // is kept when the user returns to the statistics tab; a newer one then takes the refresh
    // button.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        buildPage(m_tabs->widget(index));
        if (m_tabs->widget(index) == m_statistics && !m_diagnostics) {
            refreshDiagnostics();
        }
    });

    auto* buttons = new QDialogButtonBox;
    QPushButton* close = buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    // Keeps Return from pressing this button merely because it is the dialog's one push button in
    // reach.
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(buttons);

    // The first reading does not wait for the tab to be opened, so the store rows are filled
    // before they can be seen.
    readStatistics();
    if (m_environment.observeStore) {
        m_storeSubscription = m_environment.observeStore([this] {
            // Several saves in one turn of the event loop give one reading.
            if (!m_rereadQueued) {
                m_rereadQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        // Cleared before the reading, so that a change reported while it runs
                        // queues another one and is not lost.
                        m_rereadQueued = false;
                        readStatistics();
                    },
                    Qt::QueuedConnection);
            }
        });
    }
}

// The order matters. Ending the subscription first stops store changes from reaching a dialog that
// is going away. Clearing the runs then joins their threads, which waits for a collection in
// progress, since the workers do not look at a stop request. `m_receiver` still exists at this
// point, so a worker can post its result, and that call is dropped when the receiver is destroyed.
AboutView::~AboutView() {
    m_storeSubscription = {};
    m_runs.clear();
}

// An unreadable store must not let an exception escape into the event loop, from where the queued
// readings are called.
void AboutView::readStatistics() {
    if (!m_environment.readStatistics) {
        return;
    }
    try {
        m_statistics->setStatistics(m_environment.readStatistics());
    } catch (const std::exception& error) {
        // The rows keep their last figures; nothing here reports an error.
        aboutLog.error("statistics unreadable: %{public}s", errorDescription(error).toStdString());
    }
}

// Starts one collection and returns at once. Runs may overlap, and the snapshot that arrives last
// is the one that stays on display.
void AboutView::refreshDiagnostics() {
    if (!m_environment.collectDiagnostics) {
        return;
    }
    // Finished runs go first so the list does not grow with every press.
    std::erase_if(m_runs, [](const Run& run) { return run.done->load(); });
    // Shared with the worker, so the flag remains valid for both sides regardless of which lets go
    // first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Run& run = m_runs.emplace_back();
    run.done = done;
    // The worker gets its own copy of the collector and does not reach into `m_environment`. It
    // carries `this` solely for the queued call, whose body runs in the receiver's thread, where
    // widgets may be touched.
    run.thread = std::jthread([collect = m_environment.collectDiagnostics, receiver = m_receiver, done, this] {
        AboutDiagnostics snapshot = collect();
        QMetaObject::invokeMethod(
            receiver,
            [this, snapshot = std::move(snapshot)] {
                m_diagnostics = snapshot;
                m_statistics->setDiagnostics(m_diagnostics);
                emit diagnosticsArrived();
            },
            Qt::QueuedConnection);
        // Set as the very last step. Erasing a run joins its thread, so a flag seen as true means
        // that join has next to nothing left to wait for.
        done->store(true);
    });
}

// Returns an empty holder to use as a tab and remembers its builder under the holder's address.
QWidget* AboutView::lazyPage(std::function<QWidget*()> build) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    m_unbuiltPages.emplace(holder, std::move(build));
    return holder;
}

// Holders not in the map, being already filled or never lazy, are left alone, so calling this on
// each tab change is harmless.
void AboutView::buildPage(QWidget* holder) {
    const auto it = m_unbuiltPages.find(holder);
    if (it == m_unbuiltPages.end()) {
        return;
    }
    holder->layout()->addWidget(it->second());
    // Erased after the call, because the builder being run lives in this entry; removing it also
    // ensures that the page is built once.
    m_unbuiltPages.erase(it);
}

// open() returns without waiting for the sheet to close. The sheet deletes itself on closing, so
// the returned pointer must not be used after that.
NoticesSheet* AboutView::showNotices() {
    auto* sheet = new NoticesSheet(m_environment.notices, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// Links from both the statistics and the credits tab pass through here, so an address that fails
// the check never reaches the opener.
void AboutView::openLink(const QUrl& url) {
    if (isOpenableWebLink(url) && m_environment.openUrl) {
        m_environment.openUrl(url);
    }
}

}  // namespace tolvane::views
