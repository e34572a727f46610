/*
 * Builds the parts of the progress dialog once, in the constructor, then shows, hides and refills
 * them from the shared OperationProgress as it reports changes. onFieldChanged sends a reported
 * field to the update methods that depend on it, and a one-second timer reruns updateTimed for the
 * figures that move with the clock. Completion and cancellation go through updateAll, which
 * refreshes everything, refits the height and, once the run has finished, stops the timer. The
 * buttons call the progress's cancel() or the owner's callbacks and never close the dialog
 * themselves: until dismiss() sets m_dismissed, reject and closeEvent keep it open.
 */
#include "views/main/OperationProgressSheet.h"

#include "operations/ProgressSheetTexts.h"
#include "support/Format.h"
#include "views/shared/PlainText.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/shared/TintedSymbol.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::views {

using operations::OperationProgress;
using operations::ProgressSheetTexts;
using operations::SheetTint;
using Field = OperationProgress::Field;

// A one-line label that elides its text in the middle to fit its width.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // With the horizontal policy Ignored the text's width has no say in the layout, so a long
        // file name is shortened instead of widening the sheet.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        m_full = text;
        refit();
    }
    // text() returns the shortened form that is on screen; the whole name is kept here, and refit
    // needs it to show more again when the label grows.
    [[nodiscard]] const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    // Always elides from m_full, not from the text shown, so repeated resizing loses nothing. The
    // floor of 40 pixels keeps a few characters while the label has little or no width, as before
    // its first layout.
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, qMax(width(), 40))); }
    QString m_full;
};

namespace {

QLabel* plainLabel(QWidget* parent, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from guessing: a file name or message that contains something like <b>
    // is shown as written, not rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Works on a copy, so the caller's font stays as it was. The weight is set either way: leaving
// bold out also clears a bold the font came with.
QFont scaled(QFont font, double factor, bool bold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QFont digitsFont(double factor = 0.9) {
    return scaled(QFontDatabase::systemFont(QFontDatabase::FixedFont), factor);
}

void setColor(QLabel* label, const QColor& color) {
    // Starts from the label's present palette so that the other colour roles survive. Calling it
    // again simply replaces the text colour, which updateMemoryAndVolume relies on.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QString rgba(const QColor& color, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

QFrame* tintedBox(QWidget* parent, const QColor& color, int radius, const char* name) {
    auto* box = new QFrame(parent);
    box->setObjectName(QString::fromLatin1(name));
    // The selector names the object, not just the class: QLabel derives from QFrame, so a plain
    // QFrame rule would put the background and border on every label inside the box as well. The
    // name must therefore be a valid style sheet identifier.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                           .arg(QString::fromLatin1(name), rgba(color, 0.08), rgba(color, 0.25))
                           .arg(radius));
    return box;
}

// Symbols are drawn in one colour, as the sheet's texts beside them are.
QLabel* symbolLabel(QWidget* parent, const QString& symbol, const QColor& color, int size) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedSymbol(symbol, color, size));
    label->setFixedSize(size, size);
    return label;
}

// Pixels for a size in points, on this widget's screen.
int pointsToPixels(const QWidget* widget, double points) {
    // A point is 1/72 inch, so 28 points give 28 * 96 / 72 = 37.3, rounded to 37 pixels, at 96
    // dpi, and 28 pixels at 72 dpi.
    return qRound(points * widget->logicalDpiY() / 72.0);
}

// A grid label cell: symbol and title, with its explanation as tool tip.
QWidget* gridLabel(QWidget* parent, const QString& symbol, const QString& title, const QString& tip) {
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(symbolLabel(cell, symbol, statusColor(StatusTint::secondary, parent->palette()), 14));
    layout->addWidget(plainLabel(cell, title));
    cell->setToolTip(plainToolTip(tip));
    return cell;
}

QString bytes(std::int64_t count) {
    return QString::fromStdString(support::formatBytes(count));
}

}  // namespace

OperationProgressSheet::OperationProgressSheet(std::shared_ptr<OperationProgress> progress,
                                               ProgressSheetOptions options, QWidget* parent)
    : QDialog(parent), m_progress(std::move(progress)), m_options(std::move(options)) {
    // The progress must not be null: the constructor connects to it and every update method
    // dereferences it without a check.
    Q_ASSERT(m_progress);
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setMinimumWidth(480);
    // The width set here is the one fitHeight keeps. The height is provisional, since no layout
    // exists yet; updateAll at the end of the constructor replaces it.
    resize(520, sizeHint().height());
    const QColor green = statusColor(StatusTint::green, palette());
    const QColor orange = statusColor(StatusTint::orange, palette());
    const QColor secondary = statusColor(StatusTint::secondary, palette());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(18);

    // 1. Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    m_spinner = new QProgressBar(this);
    // Equal minimum and maximum turn the bar into Qt's busy indicator, which moves without a
    // value.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(24, 8);
    m_symbol = new QLabel(this);
    // Kept as a member because updateHeader draws the completion symbol later and must use the
    // same size as this fixed label.
    m_symbolSize = pointsToPixels(this, 28);
    m_symbol->setFixedSize(m_symbolSize, m_symbolSize);
    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(2);
    m_title = plainLabel(this);
    m_title->setFont(scaled(font(), 1.1, true));
    m_fileName = new ElidedLabel(this);
    m_fileName->setFont(scaled(font(), 0.95));
    setColor(m_fileName, secondary);
    m_summary = plainLabel(this);
    m_summary->setFont(scaled(font(), 0.95));
    setColor(m_summary, secondary);
    headerText->addWidget(m_title);
    headerText->addWidget(m_fileName);
    headerText->addWidget(m_summary);
    header->addWidget(m_spinner, 0, Qt::AlignVCenter);
    header->addWidget(m_symbol, 0, Qt::AlignTop);
    header->addLayout(headerText, 1);
    root->addLayout(header);

    // 2. Savings card.
    m_card = tintedBox(this, green, 10, "savingsCard");
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(10);
    m_savedRow = new QWidget(m_card);
    auto* saved = new QHBoxLayout(m_savedRow);
    saved->setContentsMargins(0, 0, 0, 0);
    saved->setSpacing(8);
    m_savedSymbol = new QLabel(m_savedRow);
    m_savedBytes = plainLabel(m_savedRow);
    m_savedBytes->setFont(scaled(QFontDatabase::systemFont(QFontDatabase::FixedFont), 1.6, true));
    setColor(m_savedBytes, green);
    auto* savedWord = plainLabel(m_savedRow, QStringLiteral("削減"));
    setColor(savedWord, secondary);
    m_percentDot = plainLabel(m_savedRow, QStringLiteral("·"));
    setColor(m_percentDot, secondary);
    m_percent = plainLabel(m_savedRow);
    m_percent->setFont(digitsFont(1.0));
    setColor(m_percent, green);
    for (QWidget* w :
         {static_cast<QWidget*>(m_savedSymbol), static_cast<QWidget*>(m_savedBytes), static_cast<QWidget*>(savedWord),
          static_cast<QWidget*>(m_percentDot), static_cast<QWidget*>(m_percent)}) {
        // Baseline alignment lets the large byte count and the smaller words beside it stand on
        // one line of text, although their fonts differ in height.
        saved->addWidget(w, 0, Qt::AlignBaseline);
    }
    saved->addStretch();
    m_sizesRow = new QWidget(m_card);
    auto* sizes = new QHBoxLayout(m_sizesRow);
    sizes->setContentsMargins(0, 0, 0, 0);
    sizes->setSpacing(6);
    m_before = plainLabel(m_sizesRow);
    QFont struck = digitsFont(0.85);
    struck.setStrikeOut(true);
    m_before->setFont(struck);
    setColor(m_before, secondary);
    m_after = plainLabel(m_sizesRow);
    m_after->setFont(digitsFont(0.85));
    sizes->addWidget(m_before);
    sizes->addWidget(symbolLabel(m_sizesRow, QStringLiteral("arrow.right"), secondary, 12));
    sizes->addWidget(m_after);
    sizes->addStretch();
    m_encouragement = plainLabel(m_card);
    m_encouragement->setWordWrap(true);
    card->addWidget(m_savedRow);
    card->addWidget(m_sizesRow);
    card->addWidget(m_encouragement);
    root->addWidget(m_card);

    // 3. Size note.
    m_sizeNote = tintedBox(this, orange, 8, "sizeNote");
    auto* note = new QHBoxLayout(m_sizeNote);
    note->setContentsMargins(10, 10, 10, 10);
    note->setSpacing(10);
    note->addWidget(symbolLabel(m_sizeNote, QStringLiteral("exclamationmark.triangle.fill"), orange, 16), 0,
                    Qt::AlignTop);
    auto* noteText = new QVBoxLayout;
    noteText->setSpacing(2);
    m_sizeNoteTitle = plainLabel(m_sizeNote);
    m_sizeNoteTitle->setWordWrap(true);
    m_sizeNoteBytes = plainLabel(m_sizeNote);
    setColor(m_sizeNoteBytes, secondary);
    auto* why = plainLabel(m_sizeNote, QStringLiteral("macOS の透過圧縮（decmpfs）が扱える 1 ファイルの上限が 2 GB "
                                                      "のためです。設定では変更できません。"));
    why->setWordWrap(true);
    setColor(why, secondary);
    noteText->addWidget(m_sizeNoteTitle);
    noteText->addWidget(m_sizeNoteBytes);
    noteText->addWidget(why);
    note->addLayout(noteText, 1);
    root->addWidget(m_sizeNote);

    // 4. Progress bar.
    m_barBox = new QWidget(this);
    auto* barLayout = new QVBoxLayout(m_barBox);
    barLayout->setContentsMargins(0, 0, 0, 0);
    m_bar = new QProgressBar(m_barBox);
    // Counts in thousandths instead of files, which gives the bar the same scale for any total;
    // updateBar does the conversion.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    auto* barLabels = new QHBoxLayout;
    m_barLabel = plainLabel(m_barBox);
    m_barLabel->setFont(digitsFont(0.85));
    setColor(m_barLabel, secondary);
    m_barFailures = plainLabel(m_barBox);
    m_barFailures->setFont(digitsFont(0.85));
    setColor(m_barFailures, statusColor(StatusTint::red, palette()));
    barLabels->addWidget(m_barLabel);
    barLabels->addWidget(m_barFailures);
    barLabels->addStretch();
    barLayout->addWidget(m_bar);
    barLayout->addLayout(barLabels);
    root->addWidget(m_barBox);

    // 5. Statistics grid.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    auto value = [this] {
        QLabel* label = plainLabel(this);
        label->setFont(digitsFont());
        return label;
    };
    m_elapsed = value();
    m_remaining = value();
    m_speed = value();
    m_concurrency = value();
    m_volume = value();
    m_memoryUsed = value();
    m_memoryFree = value();
    grid->addWidget(gridLabel(this, QStringLiteral("clock"), QStringLiteral("経過"),
                              QStringLiteral("処理を開始してからの経過時間")),
                    0, 0, Qt::AlignLeft);
    grid->addWidget(m_elapsed, 0, 1);
    grid->addWidget(
        gridLabel(this, QStringLiteral("hourglass"), QStringLiteral("残り"),
                  QStringLiteral("これまでの処理速度から推定した残り時間。処理開始直後は計測中と表示されます。")),
        0, 2);
    grid->addWidget(m_remaining, 0, 3);
    grid->addWidget(gridLabel(this, QStringLiteral("speedometer"), QStringLiteral("速度"),
                              QStringLiteral("1 秒あたりに処理しているバイト数。スキップしたファイルは計算から除外され"
                                             "るため、実際の圧縮速度を反映します。")),
                    1, 0, Qt::AlignLeft);
    grid->addWidget(m_speed, 1, 1);
    grid->addWidget(gridLabel(this, QStringLiteral("rectangle.split.3x1"), QStringLiteral("並列度"),
                              QStringLiteral("同時に処理しているファイル数。最大 8 並列で、件数が少ない場合はその数まで"
                                             "に制限されます。")),
                    1, 2);
    grid->addWidget(m_concurrency, 1, 3);
    QWidget* volumeLabel = gridLabel(this, QStringLiteral("tray.full"), QStringLiteral("処理量"),
                                     QStringLiteral("これまでに処理したバイト数 / 対象全体のバイト数"));
    grid->addWidget(volumeLabel, 2, 0, Qt::AlignLeft);
    grid->addWidget(m_volume, 2, 1, 1, 3);
    // The label and its value are separate grid cells, so they are listed together to be shown or
    // hidden as a pair.
    m_volumeRow = {volumeLabel, m_volume};
    QWidget* usedLabel = gridLabel(this, QStringLiteral("memorychip"), QStringLiteral("メモリ使用"),
                                   QStringLiteral("自プロセスの現在の物理メモリ使用量 / 操作中の最大値。16 MiB 以上の"
                                                  "ファイルはストリーミング処理のため消費はほぼ一定です。"));
    QWidget* freeLabel = gridLabel(this, QStringLiteral("memorychip.fill"), QStringLiteral("メモリ空き"),
                                   QStringLiteral("システム全体の空きメモリ（free + speculative + purgeable）/ 搭載メモ"
                                                  "リ。空きが減りすぎているとスワップが発生して動作が重くなります。"));
    grid->addWidget(usedLabel, 3, 0, Qt::AlignLeft);
    grid->addWidget(m_memoryUsed, 3, 1, 1, 3);
    grid->addWidget(freeLabel, 4, 0, Qt::AlignLeft);
    grid->addWidget(m_memoryFree, 4, 1, 1, 3);
    // Both memory rows depend on the same condition in updateMemoryAndVolume, hence one list for
    // the four widgets.
    m_memoryRows = {usedLabel, m_memoryUsed, freeLabel, m_memoryFree};
    // Only the last column stretches. Spare width collects at the right edge and the labels stay
    // close to their values.
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, column == 3 ? 1 : 0);
    auto* gridBox = new QWidget(this);
    // The cells were created with the sheet as parent; installing the layout moves them under
    // gridBox. That is how the caption font set on the box reaches the titles made by gridLabel,
    // which set no font of their own.
    gridBox->setLayout(grid);
    QFont caption = scaled(font(), 0.9);
    gridBox->setFont(caption);
    root->addWidget(gridBox);

    // 6. Notes while running.
    m_notes = new QWidget(this);
    auto* notes = new QVBoxLayout(m_notes);
    notes->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(m_notes);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    notes->addWidget(divider);
    // Builds one row of symbol and wrapped text. It captures the local colour by reference, so it
    // may be called only while the constructor runs and must not be stored or connected to a
    // signal.
    auto noteLine = [this, &secondary](const QString& symbol, const QColor& tint, const QString& text) {
        auto* line = new QWidget(m_notes);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(symbolLabel(line, symbol, tint, 14), 0, Qt::AlignTop);
        QLabel* label = plainLabel(line, text);
        label->setWordWrap(true);
        setColor(label, secondary);
        layout->addWidget(label, 1);
        return line;
    };
    auto* safety = new QVBoxLayout;
    safety->setSpacing(4);
    safety->addWidget(noteLine(QStringLiteral("checkmark.shield.fill"), green,
                               QStringLiteral("rename 経由のアトミック差し替え + SHA-256 往復検証で動作中。\n"
                                              "クラッシュやキャンセルが発生しても元ファイルは保護されます。")));
    // The one note line kept as a member, because updateRunningParts shows or hides it apart from
    // the others.
    m_sleepNote =
        noteLine(QStringLiteral("moon.zzz"), secondary, QStringLiteral("処理中はマシンのスリープを抑制しています。"));
    safety->addWidget(m_sleepNote);
    notes->addLayout(safety);
    auto* anytime = new QVBoxLayout;
    anytime->setSpacing(2);
    for (const QString& text :
         {QStringLiteral("いつでも中断できます"),
          QStringLiteral("中断しても圧縮済みのファイルはそのまま残り、残りは「圧縮」ボタンから後で続けられます。")}) {
        QLabel* label = plainLabel(m_notes, text);
        label->setWordWrap(true);
        label->setFont(caption);
        setColor(label, secondary);
        anytime->addWidget(label);
    }
    notes->addLayout(anytime);
    root->addWidget(m_notes);

    // 7. Buttons. Qt makes a dialog's push buttons take Return by default;
    // while a run works no button may, so the defaults are set by hand.
    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    m_showLog = new QPushButton(QStringLiteral("履歴を見る"), this);
    m_close = new QPushButton(QStringLiteral("閉じる"), this);
    for (QPushButton* button : {m_cancel, m_showLog, m_close}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(m_showLog);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_close);
    // Height the user adds goes below the content, above the buttons,
    // instead of opening gaps between the parts.
    root->addStretch(1);
    root->addLayout(buttons);

    // Only passes the request on. The sheet stays as it is until the progress reports a change, so
    // a cancelled run still gets its result shown before the sheet closes.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_progress->cancel(); });
    // Leaves closing to the owner, which is expected to drop the progress and call dismiss().
    // Without a callback the click has no effect.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_options.onClose)
            m_options.onClose();
    });
    connect(m_showLog, &QPushButton::clicked, this, [this] {
        if (m_options.onShowLog)
            m_options.onShowLog();
    });
    // With the sheet as receiver, Qt drops the connection when the sheet is destroyed, even if
    // others still hold the progress and it goes on reporting.
    connect(m_progress.get(), &OperationProgress::fieldChanged, this, &OperationProgressSheet::onFieldChanged);

    // Elapsed time, remaining time and speed change even while no field does, as during one long
    // file, so they need a clock of their own. It is started before updateAll because that call
    // stops it again if the run has already finished.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &OperationProgressSheet::tick);
    m_timer->start();
    updateAll();
}

OperationProgressSheet::~OperationProgressSheet() = default;

void OperationProgressSheet::dismiss() {
    // Set before done(), so that a reject or close event arriving from here on takes the normal
    // QDialog path instead of being turned down.
    m_dismissed = true;
    m_timer->stop();
    done(QDialog::Accepted);
}

void OperationProgressSheet::tick() {
    updateTimed();
}

QString OperationProgressSheet::titleText() const {
    return m_title->text();
}
QString OperationProgressSheet::elapsedText() const {
    return m_elapsed->text();
}
QString OperationProgressSheet::speedText() const {
    return m_speed->text();
}
QString OperationProgressSheet::remainingText() const {
    return m_remaining->text();
}
// Asks isHidden, not isVisible: a child of a sheet that hasn't been opened yet is never visible,
// while isHidden tells what updateHeader decided.
bool OperationProgressSheet::showsSpinner() const {
    return !m_spinner->isHidden();
}

void OperationProgressSheet::reject() {
    // Escape and the window manager's close land here: only Escape while the
    // run can be cancelled does something, and it is the cancel button.
    if (m_dismissed) {
        // After dismiss() nothing is held back any more and the dialog may close as usual.
        QDialog::reject();
        return;
    }
    // Pressing the button in code keeps one path for cancelling. The button is enabled only once
    // the progress has a task, so an earlier Escape does nothing, and so does Escape after the
    // end.
    if (!m_progress->isFinished() && m_cancel->isEnabled())
        m_cancel->click();
}

void OperationProgressSheet::closeEvent(QCloseEvent* event) {
    if (m_dismissed) {
        QDialog::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window open. QDialog's own handler is left out on purpose of
    // this rule, since it calls reject(), and a close request would then cancel the run.
    event->ignore();
}

// Takes plain Return and Escape before QDialog sees them. Return is swallowed while the run works,
// so it can't press anything, and presses the close button once the run has finished. Escape goes
// to reject() and is accepted even when that did nothing.
void OperationProgressSheet::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && event->modifiers() == Qt::NoModifier) {
        if (m_progress->isFinished())
            m_close->click();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        reject();
        event->accept();
        return;
    }
    // Enter on the keypad normally carries KeypadModifier and so gets past the test above. QDialog
    // then presses the default button, which updateButtons makes the close button only after the
    // run, so the outcome is the same.
    QDialog::keyPressEvent(event);
}

// Maps a changed field to the parts that depend on it. When an update method starts reading
// another field, that field needs a case here, or the part stays stale until something else
// refreshes it; fields without a case are ignored.
void OperationProgressSheet::onFieldChanged(Field field) {
    switch (field) {
    case Field::current:
        updateHeader();
        updateBar();
        updateTimed();
        break;
    case Field::currentFileName: updateHeader(); break;
    case Field::bytesSavedSoFar:
        updateBar();
        updateCard();
        break;
    // Both figures feed the volume text and the time-based values, so speed and remaining time are
    // refreshed at once instead of at the next tick.
    case Field::bytesProcessedSoFar:
    case Field::skippedBytes:
        updateCard();
        updateMemoryAndVolume();
        updateTimed();
        break;
    case Field::failures:
        updateHeader();
        updateBar();
        updateCard();
        break;
    case Field::skippedCount:
    case Field::inUseSkippedCount:
        updateHeader();
        updateTimed();
        break;
    case Field::sizeSkippedCount:
    case Field::sizeSkippedBytes:
        updateHeader();
        updateSizeNote();
        break;
    case Field::currentMemoryBytes:
    case Field::peakMemoryBytes:
    case Field::systemAvailableMemoryBytes: updateMemoryAndVolume(); break;
    // These change the state of the whole sheet: running parts leave, results arrive, the buttons
    // swap and the height must follow. A single part's update would not be enough.
    case Field::completedAt:
    case Field::wasCancelled: updateAll(); break;
    case Field::task: updateButtons(); break;
    case Field::idleSleepHeldOff: updateRunningParts(); break;
    default: break;
    }
}

// Takes the tint as the integer value of a SheetTint, which callers cast. The colour is read from
// the current palette on each call. Secondary leaves the switch and shares the final return with
// any value outside the enum.
QColor OperationProgressSheet::tintColor(int tint) const {
    switch (static_cast<SheetTint>(tint)) {
    case SheetTint::green: return statusColor(StatusTint::green, palette());
    case SheetTint::orange: return statusColor(StatusTint::orange, palette());
    case SheetTint::red: return statusColor(StatusTint::red, palette());
    case SheetTint::secondary: break;
    }
    return statusColor(StatusTint::secondary, palette());
}

void OperationProgressSheet::updateHeader() {
    const OperationProgress& p = *m_progress;
    const bool finished = p.isFinished();
    // Counterpart of the condition in updateBar: a running operation with a total of 0 or 1 gets
    // the spinner, one with 2 or more gets the bar, and never both.
    m_spinner->setVisible(!finished && p.total() < 2);
    m_symbol->setVisible(finished);
    m_fileName->setVisible(!finished && !p.currentFileName().empty());
    m_summary->setVisible(finished);
    if (finished) {
        const operations::SheetSymbol symbol = ProgressSheetTexts::completionSymbol(p);
        m_shownSymbol = symbol.symbol;
        m_symbol->setPixmap(tintedSymbol(symbol.symbol, tintColor(static_cast<int>(symbol.tint)), m_symbolSize));
        m_title->setText(ProgressSheetTexts::completionTitle(p));
        m_summary->setText(ProgressSheetTexts::completionSummary(p));
    } else {
        // Keeps shownSymbol() empty while no completion symbol is on display.
        m_shownSymbol.clear();
        m_title->setText(ProgressSheetTexts::runningTitle(p));
        m_fileName->setFullText(QString::fromStdString(p.currentFileName()));
    }
    // The window list and the task switcher name the sheet by its heading.
    setWindowTitle(m_title->text());
}

// The card appears only for a finished run that freed at least one byte; a saving of 0 or a
// negative one leaves it hidden. Field changes during the run call this too and end at the early
// return.
void OperationProgressSheet::updateCard() {
    const OperationProgress& p = *m_progress;
    const std::int64_t saved = p.bytesSavedSoFar();
    m_card->setVisible(p.isFinished() && saved >= 1);
    // Tests the card's own flag, because the first call comes from the constructor, when isVisible
    // would be false for every child.
    if (m_card->isHidden())
        return;
    m_savedSymbol->setPixmap(tintedSymbol(ProgressSheetTexts::savingsSymbol(saved),
                                          statusColor(StatusTint::green, palette()), pointsToPixels(this, 20)));
    m_savedBytes->setText(bytes(saved));
    m_savedRow->setToolTip(plainToolTip(QString::fromStdString(support::formatExactBytes(saved))));
    // No value means there is no percentage to show; the dot before it goes as well, so that it
    // doesn't trail behind the byte count.
    const std::optional<long long> percent = ProgressSheetTexts::reductionPercent(p);
    m_percentDot->setVisible(percent.has_value());
    m_percent->setVisible(percent.has_value());
    if (percent)
        m_percent->setText(QStringLiteral("%1% 縮小").arg(*percent));
    const auto sizes = ProgressSheetTexts::sizesBeforeAfter(p);
    m_sizesRow->setVisible(sizes.has_value());
    if (sizes) {
        m_before->setText(sizes->before);
        m_after->setText(sizes->after);
    }
    // Cheerful words are kept for a run that was neither cancelled nor had failures. Otherwise the
    // card gives the bare figures.
    const bool encourage = !p.wasCancelled() && p.failures().empty();
    m_encouragement->setVisible(encourage);
    if (encourage)
        m_encouragement->setText(ProgressSheetTexts::encouragementText(saved));
}

void OperationProgressSheet::updateSizeNote() {
    const OperationProgress& p = *m_progress;
    // The texts below are set even while the note is hidden, so they are already right when the
    // first skipped file brings it up.
    m_sizeNote->setVisible(p.sizeSkippedCount() >= 1);
    m_sizeNoteTitle->setText(ProgressSheetTexts::sizeSkippedText(p));
    m_sizeNoteBytes->setVisible(p.sizeSkippedBytes() >= 1);
    m_sizeNoteBytes->setText(QStringLiteral("対象合計サイズ: ") + bytes(p.sizeSkippedBytes()));
}

void OperationProgressSheet::updateBar() {
    const OperationProgress& p = *m_progress;
    m_barBox->setVisible(!p.isFinished() && p.total() >= 2);
    if (p.total() >= 2) {
        // Turns files done into thousandths, rounded down: 3 of 8 gives 3 * 1000 / 8 = 375. The
        // test above also rules out a division by zero, and the clamp holds the bar at 1000 should
        // current ever exceed the total.
        m_bar->setValue(static_cast<int>(std::clamp<std::int64_t>(p.current() * 1000 / p.total(), 0, 1000)));
    }
    m_barLabel->setText(ProgressSheetTexts::progressLabel(p));
    m_barFailures->setText(ProgressSheetTexts::progressFailureLabel(p));
    m_barFailures->setVisible(!p.failures().empty());
}

void OperationProgressSheet::updateMemoryAndVolume() {
    const OperationProgress& p = *m_progress;
    for (QWidget* w : m_volumeRow)
        w->setVisible(p.totalBytes() >= 1);
    m_volume->setText(ProgressSheetTexts::processedText(p));
    // Zero in both figures is taken as no measurement yet. One that isn't zero is enough to show
    // both rows.
    const bool memory = p.currentMemoryBytes() != 0 || p.peakMemoryBytes() != 0;
    for (QWidget* w : m_memoryRows)
        w->setVisible(memory);
    if (!memory)
        return;
    // Supplied by the owner through the options and 0 by default. It serves as the total in the
    // free memory text and as the reference for both tints.
    const std::uint64_t physical = m_options.physicalMemoryBytes;
    m_memoryUsed->setText(ProgressSheetTexts::memoryText(p.currentMemoryBytes()) + QStringLiteral(" (最大 ") +
                          ProgressSheetTexts::memoryText(p.peakMemoryBytes()) + QStringLiteral(")"));
    // The colour follows the peak, not the current use, so it doesn't fall back when the process
    // releases memory.
    setColor(m_memoryUsed,
             tintColor(static_cast<int>(ProgressSheetTexts::peakMemoryTint(p.peakMemoryBytes(), physical))));
    m_memoryFree->setText(ProgressSheetTexts::memoryText(p.systemAvailableMemoryBytes()) + QStringLiteral(" / 搭載 ") +
                          ProgressSheetTexts::memoryText(physical));
    setColor(
        m_memoryFree,
        tintColor(static_cast<int>(ProgressSheetTexts::availableMemoryTint(p.systemAvailableMemoryBytes(), physical))));
}

void OperationProgressSheet::updateTimed() {
    const OperationProgress& p = *m_progress;
    // One reading of the clock serves all three figures, so they describe the same moment. It
    // comes from the options, which lets a test replace it; the function there must not be empty,
    // as calling an empty std::function throws.
    const auto now = m_options.now();
    m_elapsed->setText(OperationProgress::formatDuration(p.elapsedSeconds(now)));
    m_remaining->setText(p.etaText(now));
    m_speed->setText(ProgressSheetTexts::speedText(p.bytesPerSecond(now)));
    m_concurrency->setText(QString::number(p.concurrency()));
}

// Swaps the cancel button for the log and close buttons at the end. Cancelling needs a task to act
// on, so the button stays disabled until the progress has one, and through it Escape in reject()
// as well.
void OperationProgressSheet::updateButtons() {
    const bool finished = m_progress->isFinished();
    m_cancel->setVisible(!finished);
    m_cancel->setEnabled(m_progress->task().has_value());
    m_showLog->setVisible(finished);
    m_close->setVisible(finished);
    m_close->setDefault(finished);
}

void OperationProgressSheet::updateRunningParts() {
    m_notes->setVisible(!m_progress->isFinished());
    // The sleep line lies inside m_notes, so it vanishes with the notes at the end whatever its
    // own flag says.
    m_sleepNote->setVisible(m_progress->idleSleepHeldOff());
}

// Brings every part in line with the progress, at construction and whenever completion or
// cancellation is reported. The height is fitted last, because it depends on which parts the calls
// before it have shown or hidden.
void OperationProgressSheet::updateAll() {
    updateHeader();
    updateCard();
    updateSizeNote();
    updateBar();
    updateMemoryAndVolume();
    updateTimed();
    updateRunningParts();
    updateButtons();
    // updateTimed has run by now, so the final figures are in place before the ticking ends.
    if (m_progress->isFinished())
        m_timer->stop();
    // Once now, so the sheet never shows the old height, and once more after
    // the layout requests the changes posted, when nested parts (the card)
    // report their new heights.
    fitHeight();
    QMetaObject::invokeMethod(this, &OperationProgressSheet::fitHeight, Qt::QueuedConnection);
}

void OperationProgressSheet::fitHeight() {
    // Parts come and go with the run's state (the notes leave at the end,
    // the card arrives): the sheet takes the height of what it shows now,
    // as wide as it is.
    QLayout* root = layout();
    // Drops the cached sizes and lays out at once. Otherwise the hint read below could still count
    // parts that have just been hidden.
    root->invalidate();
    root->activate();
    // Wrapped labels need more lines the narrower the sheet is, so the height is asked for at the
    // present width where the layout supports it. A height the user has dragged is replaced.
    resize(width(), hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height());
}

}  // namespace tolvane::views
