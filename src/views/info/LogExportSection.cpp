/*
 * Runs one log export at a time from button press to written file. exportLog starts a worker that
 * builds the text, a queued call brings the result back to the widget's thread in readingEnded,
 * and that asks for a path and passes the answer to save. m_exporting stays set over the whole
 * chain, including the time the path is being chosen, and is cleared on each way out just before
 * exportEnded is emitted. Widgets are touched only on their own thread; the worker works on
 * copies.
 */
#include "views/info/LogExportSection.h"

#include "support/AtomicFile.h"
#include "views/shared/ErrorDescription.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <span>
#include <system_error>

namespace tolvane::views {

namespace {

// Returns at once and calls done later, when the dialog finishes: with the first selected file
// after acceptance, with none otherwise. The dialog deletes itself on close, so no caller has to
// keep it.
void askWithSaveDialog(QWidget* parent, const QString& proposedName, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("ログを書き出し"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setNameFilter(QStringLiteral("Text (*.txt)"));
    dialog->selectFile(proposedName);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the callback's context: a closed parent deletes both.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) {
            done(files.first());
        } else {
            done(std::nullopt);
        }
    });
    dialog->open();
}

}  // namespace

LogExportSection::LogExportSection(QWidget* parent) : LogExportSection(LogExportEnvironment{}, parent) {}

LogExportSection::LogExportSection(LogExportEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)) {
    // An environment without its own way to ask gets the dialog above, so readingEnded can call
    // askSavePath without testing it.
    if (!m_environment.askSavePath) {
        m_environment.askSavePath = askWithSaveDialog;
    }
    // Context object for the worker's queued results. As a child it dies with the section, and Qt
    // then discards calls still queued for it.
    m_receiver = new QObject(this);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_range = new QComboBox(this);
    for (const LogExportRange range : allLogExportRanges) {
        m_range->addItem(label(range), rawValue(range));
    }
    // The items carry the raw value as data, so the preselection does not depend on label texts or
    // on their order.
    m_range->setCurrentIndex(m_range->findData(rawValue(LogExportRange::lastDay)));
    form->addRow(QStringLiteral("範囲"), m_range);
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    row->addStretch();
    m_busy = new QProgressBar(this);
    // Equal minimum and maximum make QProgressBar show a moving busy indicator instead of a
    // percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(48, 10);
    m_busy->hide();
    m_button = new QPushButton(this);
    m_button->setToolTip(QStringLiteral("バグ報告用に Apple unified log の該当範囲をテキストファイルに保存します"));
    connect(m_button, &QPushButton::clicked, this, &LogExportSection::exportLog);
    row->addWidget(m_busy);
    row->addWidget(m_button);
    layout->addLayout(row);

    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QFont caption = m_error->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_error->setFont(caption);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, statusColor(StatusTint::red, palette()));
    m_error->setPalette(red);
    m_error->hide();
    layout->addWidget(m_error);
    // Gives the button its initial text and icon, so it has to come after the button and the busy
    // bar exist.
    setExporting(false);
}

// The join has to happen here, while m_receiver is still alive: the worker may be about to post to
// it, and child objects are deleted only after this body. The stop request makes the worker drop
// its result, but the reading itself is not cut short, so this waits for it to end.
LogExportSection::~LogExportSection() {
    m_worker.request_stop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

// Falls back to the last day, the same range the constructor preselects, when the current item has
// no known raw value.
LogExportRange LogExportSection::range() const {
    return logExportRangeFromRaw(m_range->currentData().toString()).value_or(LogExportRange::lastDay);
}

void LogExportSection::setExporting(bool exporting) {
    m_exporting = exporting;
    m_button->setEnabled(!exporting);
    m_busy->setVisible(exporting);
    m_button->setText(exporting ? QString() : QStringLiteral("ログを書き出し…"));
    m_button->setIcon(exporting ? QIcon() : symbolIcon(QStringLiteral("square.and.arrow.up")));
}

void LogExportSection::showError(const QString& message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

// Does nothing while an export is under way, which also covers direct calls that bypass the
// disabled button. The error of the previous attempt is cleared first.
void LogExportSection::exportLog() {
    if (m_exporting) {
        return;
    }
    showError({});
    setExporting(true);
    if (m_worker.joinable()) {
        m_worker.join();  // the previous reading has delivered already
    }
    // The range is read here because the picker may be used only on the widget's thread; the
    // worker receives the plain number and its own copy of the source.
    const double h = hours(range());
    m_worker = std::jthread([this, receiver = m_receiver, source = m_environment.source, h](std::stop_token stop) {
        std::optional<std::string> text;
        QString failure;
        try {
            text = exportUnifiedLog(h, source);
        } catch (...) {
            // text stays empty after an exception, and readingEnded takes that as the sign of
            // failure. Nothing may leave the thread function, since an escaping exception would
            // end the program.
            failure = errorDescription(std::current_exception());
        }
        if (stop.stop_requested()) {
            return;
        }
        // Queued, so that readingEnded runs in the receiver's thread. The text is moved along
        // rather than copied, hence the mutable lambda.
        QMetaObject::invokeMethod(
            receiver, [this, result = std::move(text), failure]() mutable { readingEnded(std::move(result), failure); },
            Qt::QueuedConnection);
    });
}

// A failed reading ends the export here. After a successful one the export goes on until the path
// callback calls save, so the button stays disabled meanwhile.
void LogExportSection::readingEnded(std::optional<std::string> text, QString failure) {
    if (!text) {
        showError(QStringLiteral("ログ取得に失敗しました: ") + failure);
        setExporting(false);
        emit exportEnded();
        return;
    }
    // The name carries the time at which the reading ended, in the source's zone, not the time of
    // the button press.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_environment.source.now().time_since_epoch()).count();
    const QString name = logExportFileName(QDateTime::fromMSecsSinceEpoch(ms, m_environment.source.zone));
    m_environment.askSavePath(this, name,
                              [this, content = std::move(*text)](std::optional<QString> path) { save(content, path); });
}

// No path means the user cancelled: nothing is written and no error is shown, but the export still
// ends as usual.
void LogExportSection::save(const std::string& text, const std::optional<QString>& path) {
    if (path) {
        const std::filesystem::path target(QFile::encodeName(*path).toStdString());
        const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
        if (const auto failure = support::writeFileAtomically(target, bytes)) {
            // The error number and the name of the failed call are packed into a system_error so
            // that errorDescription can word it like an exception.
            const std::system_error error(failure->error, std::generic_category(), std::string(failure->call));
            showError(QStringLiteral("ファイル保存に失敗しました: ") + errorDescription(error));
        }
    }
    setExporting(false);
    emit exportEnded();
}

}  // namespace tolvane::views
