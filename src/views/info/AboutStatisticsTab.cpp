/*
 * Lays out the statistics tab as a scrolling column of titled groups and fills their value labels
 * from what the sheet passes in. The constructor writes the fixed facts, such as version and
 * system, straight away and keeps pointers to the labels that change. setStatistics() and
 * setDiagnostics() then overwrite those labels independently of each other, in any order and as
 * often as needed. The refresh button merely emits a signal, and links go to the callback given at
 * construction, so this class neither measures nor opens anything itself.
 */
#include "views/info/AboutStatisticsTab.h"

#include "app/BuildInfo.h"
#include "gate/MakerSite.h"
#include "support/Format.h"
#include "support/Log.h"
#include "views/info/AboutBlocks.h"
#include "views/info/LogExportSection.h"
#include "views/info/ProcessFigures.h"
#include "views/shared/SymbolIcons.h"

#include <QDir>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QTimeZone>
#include <QVBoxLayout>

#include <limits>

namespace tolvane::views {

namespace {

// Stands in the three size rows until a snapshot arrives. The dash below serves the other snapshot
// rows, and also marks a serial or previous launch that a finished snapshot lacks.
const QString measuring = QStringLiteral("計測中…");
const QString none = QStringLiteral("—");

// Caps at the signed maximum because the formatters are given signed counts. A plain cast would
// turn 2^63 into a negative number; here it becomes 9223372036854775807.
std::int64_t limited(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > largest ? largest : bytes);
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Reports the architecture the program was built for, not that of the machine: an Intel build
// running translated on Apple Silicon still shows as Intel.
QString architectureText() {
    const QString architecture = QSysInfo::buildCpuArchitecture();
    return architecture == QStringLiteral("x86_64") ? QStringLiteral("Intel (x86_64)") : architecture;
}

// Puts the rounded size in the row and the exact count in its tooltip, both from the same capped
// value so that they cannot disagree.
void showBytes(QLabel* label, std::uint64_t bytes) {
    label->setText(text(support::formatBytes(limited(bytes))));
    label->setToolTip(text(support::formatExactBytes(limited(bytes))));
}

}  // namespace

// The three store rows stay blank until setStatistics() is called. The snapshot rows get their
// placeholders from the last call in this constructor.
AboutStatisticsTab::AboutStatisticsTab(std::function<void(const QUrl&)> openLink, QWidget* parent)
    : QWidget(parent), m_openLink(std::move(openLink)) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(sectionHeader(QStringLiteral("利用統計 / 内部情報"), QStringLiteral("chart.bar.fill")), 1);
    m_refresh = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), QStringLiteral("更新"));
    m_refresh->setToolTip(QStringLiteral("メモリ使用量 / アプリサイズ等を再計測"));
    connect(m_refresh, &QPushButton::clicked, this, &AboutStatisticsTab::refreshRequested);
    header->addWidget(m_refresh, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Adds a titled box to the column and returns its form, so groups appear in the order of these
    // calls. The column is already installed on `content`, which therefore owns each box at once.
    const auto group = [&](const QString& title) {
        auto* box = new QGroupBox(title);
        auto* form = new QFormLayout(box);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        column->addWidget(box);
        return form;
    };

    QFormLayout* registry = group(QStringLiteral("レジストリ"));
    m_registered = addRow(registry, QStringLiteral("登録項目数"));
    QFormLayout* history = group(QStringLiteral("圧縮履歴"));
    m_logs = addRow(history, QStringLiteral("ログ件数"));
    m_saved = addRow(history, QStringLiteral("累計削減量"));

    QFormLayout* app = group(QStringLiteral("アプリ"));
    addRow(app, QStringLiteral("バージョン"))
        ->setText(QStringLiteral(TOLVANE_SHORT_VERSION) + QStringLiteral(" (build ") +
                  QStringLiteral(TOLVANE_BUILD_NUMBER) + QStringLiteral(")"));
    addRow(app, QStringLiteral("Bundle ID"), true)->setText(text(support::logSubsystem()));
    m_bundle = addRow(app, QStringLiteral("アプリ占有サイズ"));
    m_database = addRow(app, QStringLiteral("データベース"));

    QFormLayout* runtime = group(QStringLiteral("ランタイム"));
    m_memory = addRow(runtime, QStringLiteral("消費メモリ（RSS）"));
    m_launches = addRow(runtime, QStringLiteral("起動回数"));
    m_selfCheck = addRow(runtime, QStringLiteral("動作確認"));
    m_serial = addRow(runtime, QStringLiteral("停止情報の版"), false, true);
    m_previousLaunch = addRow(runtime, QStringLiteral("前回起動"), false, true);
    m_uptime = addRow(runtime, QStringLiteral("プロセス稼働時間"), false, true);

    // Kept as a member because setDiagnostics() later appends the data folder row to this group
    // and takes it out again.
    m_environmentForm = group(QStringLiteral("環境"));
    addRow(m_environmentForm, QStringLiteral("macOS"))
        ->setText(QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() +
                  QStringLiteral(")"));
    addRow(m_environmentForm, QStringLiteral("アーキテクチャ"))->setText(architectureText());
    addRow(m_environmentForm, QStringLiteral("ロケール"))->setText(QLocale::system().name());
    addRow(m_environmentForm, QStringLiteral("タイムゾーン"))
        ->setText(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    addRow(m_environmentForm, QStringLiteral("ホーム"), true)->setText(QDir::homePath());

    QFormLayout* links = group(QStringLiteral("リンク"));
    // The address is escaped because it lands inside an HTML attribute. Passing both values to one
    // arg() call fills them in a single pass, so a sequence like "%2F" in the address is not
    // mistaken for the second marker.
    auto* support =
        new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(text(gate::productPageURL()).toHtmlEscaped(), QStringLiteral("サポート / 不具合報告")));
    support->setTextFormat(Qt::RichText);
    // QLabel emits this signal as long as it has not been told to open external links itself,
    // which leaves the decision to the callback.
    connect(support, &QLabel::linkActivated, this, [this](const QString& link) {
        // Calling an empty std::function would throw, so without a callback a click does nothing.
        if (m_openLink) {
            m_openLink(QUrl(link));
        }
    });
    links->addRow(support);

    QFormLayout* exportForm = group(QStringLiteral("ログ書き出し"));
    exportForm->addRow(new LogExportSection(this));
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always present keeps the width for the rows constant, whatever the height of
    // the content.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Must follow the creation of the rows, since it writes to their labels without checking the
    // pointers.
    setDiagnostics(std::nullopt);
}

QLabel* AboutStatisticsTab::addRow(QFormLayout* form, const QString& label, bool selectable, bool fixedDigits) {
    auto* value = new QLabel;
    value->setTextFormat(Qt::PlainText);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The key by which valueLabel() finds this row again. Text is forced to plain above, so a path
    // containing "<" is shown as it is and not read as markup.
    value->setProperty("rowLabel", label);
    if (selectable) {
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    if (fixedDigits) {
        value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }
    form->addRow(label, value);
    return value;
}

void AboutStatisticsTab::setStatistics(const AboutStatistics& figures) {
    m_registered->setText(QString::number(figures.registeredCount) + QStringLiteral(" 件"));
    m_logs->setText(QString::number(figures.logCount) + QStringLiteral(" 件"));
    m_saved->setText(text(support::formatBytes(figures.totalSaved)));
}

// Without a snapshot the rows go back to their placeholders; with one, all of them are rewritten,
// so no value from an earlier snapshot remains.
void AboutStatisticsTab::setDiagnostics(const std::optional<AboutDiagnostics>& snapshot) {
    // The old folder row goes first, in both cases, so repeated snapshots never stack up rows.
    // removeRow() deletes the label, hence the pointer is cleared at once.
    if (m_dataDirectory) {
        m_environmentForm->removeRow(m_dataDirectory);
        m_dataDirectory = nullptr;
    }
    if (!snapshot) {
        // These are the rows showBytes() gives a tooltip, so the exact count has to be cleared
        // along with the text.
        for (QLabel* label : {m_bundle, m_database, m_memory}) {
            label->setText(measuring);
            label->setToolTip({});
        }
        for (QLabel* label : {m_launches, m_selfCheck, m_serial, m_previousLaunch, m_uptime}) {
            label->setText(none);
        }
        return;
    }
    showBytes(m_bundle, snapshot->bundleSizeBytes);
    showBytes(m_database, snapshot->dbSizeBytes);
    showBytes(m_memory, snapshot->residentMemoryBytes);
    m_launches->setText(QStringLiteral("%1 回").arg(snapshot->launchCount));
    m_selfCheck->setText(snapshot->selfCheckPassed ? QStringLiteral("合格") : QStringLiteral("未確認"));
    m_serial->setText(snapshot->statusListSerial ? QString::number(*snapshot->statusListSerial) : none);
    m_previousLaunch->setText(snapshot->previousLaunchAt ? text(support::formatDateTime(*snapshot->previousLaunchAt))
                                                         : none);
    // Measured when the snapshot is shown, not when it was collected, and not updated afterwards.
    // A process started 90 seconds ago yields 90.0, as the duration counts in seconds.
    const std::chrono::duration<double> running = std::chrono::system_clock::now() - snapshot->processStartedAt;
    m_uptime->setText(formatUptime(running.count()));
    if (snapshot->applicationSupportDir) {
        m_dataDirectory = addRow(m_environmentForm, QStringLiteral("Application Support"), true);
        m_dataDirectory->setText(*snapshot->applicationSupportDir);
    }
}

// Searches the whole subtree, since the labels sit deep inside the scroll area. The captions that
// the form layouts create are labels too, but lack the property and so do not match a row name.
// The first match wins, which requires row names to be unique across groups.
QLabel* AboutStatisticsTab::valueLabel(const QString& label) const {
    for (QLabel* value : findChildren<QLabel*>()) {
        if (value->property("rowLabel").toString() == label) {
            return value;
        }
    }
    return nullptr;
}

QString AboutStatisticsTab::valueOf(const QString& label) const {
    const QLabel* value = valueLabel(label);
    return value ? value->text() : QString();
}

// An empty result can mean a missing row or a row without a tooltip; in the tab's diagnostics,
// sizes alone have one.
QString AboutStatisticsTab::toolTipOf(const QString& label) const {
    const QLabel* value = valueLabel(label);
    return value ? value->toolTip() : QString();
}

}  // namespace tolvane::views
