/*
 * Builds the dialog that shows a file's name, the question about it and the model's answer, and
 * presents it. build() creates the widgets for all states once; refresh() then picks the visible
 * ones from the model's phase and answer, on each changed() signal. The first show event starts
 * the ask, and the buttons call the model directly, so their effect comes back through the same
 * signal. Closing the dialog goes through done(), which cancels a running answer.
 */
#include "views/tools/AskAISheet.h"

#include "support/Utf8Text.h"
#include "views/shared/SharedLabels.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/tools/ToolWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// Starts empty; callers set the text, which wraps to the width the layout gives it.
QLabel* selectableText(QWidget* parent) {
    auto* label = plainLabel(QString(), parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A small label with its symbol, as a section heading.
QWidget* heading(const QString& symbol, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QColor secondary = statusColor(StatusTint::secondary, row->palette());
    layout->addWidget(symbolLabel(symbol, secondary, 14, row));
    auto* label = plainLabel(text, row);
    makeSecondaryCaption(label);
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

// Returns a view into the caller's string, which must outlive it: "/tmp/a.txt" gives "a.txt", and
// a path without a slash comes back whole.
std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* pushButton = new QPushButton(text, parent);
    // Push buttons in a QDialog are auto-default, so Enter would press one of them, such as the
    // one that cancels the answer.
    pushButton->setAutoDefault(false);
    return pushButton;
}

}  // namespace

AskAISheet::AskAISheet(QWidget* parent, std::filesystem::path url, std::shared_ptr<LanguageModelProvider> provider)
    : QDialog(parent), m_model(std::move(url), std::move(provider)) {
    setWindowTitle(askAILabel().text);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 460);
    resize(680, 560);
    build();
    // Connected after build(), since refresh() uses the widgets made there. The direct call below
    // sets the first state, as an idle model has not emitted anything.
    connect(&m_model, &AskAIModel::changed, this, &AskAISheet::refresh);
    refresh();
}

void AskAISheet::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    // The file.
    auto* header = new QHBoxLayout;
    header->addWidget(symbolLabel(QStringLiteral("sparkles.rectangle.stack.fill"),
                                  palette().color(QPalette::Active, QPalette::Highlight), 32, this));
    auto* names = new QVBoxLayout;
    // A reference into m_model, which lives as long as the sheet.
    const std::string& path = m_model.url().native();
    auto* name = plainLabel(QString::fromStdString(support::validUtf8(lastComponent(path))), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto* folder = plainLabel(QString::fromStdString(support::pathText(m_model.url().parent_path())), this);
    makeSecondaryCaption(folder);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    names->addWidget(folder);
    header->addLayout(names, 1);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    // The question and the answer.
    auto* scroll = new QScrollArea(this);
    // The content follows the width of the viewport, so the wrapped labels grow downwards instead
    // of sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that appeared only when the answer outgrew the view would narrow the text and wrap it
    // anew in the middle of streaming.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->addWidget(heading(QStringLiteral("questionmark.bubble"), QStringLiteral("質問"), content));
    m_question = selectableText(content);
    m_question->setText(m_model.prompt());
    colorText(m_question, statusColor(StatusTint::secondary, palette()));
    m_question->setMargin(8);
    // A label paints its Window colour only with this set; the tint below would not show
    // otherwise.
    m_question->setAutoFillBackground(true);
    {
        // Starts from the label's own palette, so only the background role changes. An alpha of
        // 0.08 leaves a faint tint of the secondary colour.
        QPalette tinted = m_question->palette();
        QColor background = statusColor(StatusTint::secondary, palette());
        background.setAlphaF(0.08f);
        tinted.setColor(QPalette::Window, background);
        m_question->setPalette(tinted);
    }
    column->addWidget(m_question);
    column->addSpacing(12);
    column->addWidget(heading(QStringLiteral("sparkles"), QStringLiteral("Apple Intelligence"), content));

    // Problem, waiting row and answer share this column; refresh() hides those that don't fit the
    // phase, and hidden widgets take no room in the layout.
    m_problem = new QWidget(content);
    auto* problem = new QVBoxLayout(m_problem);
    problem->setContentsMargins(0, 0, 0, 0);
    auto* problemRow = new QHBoxLayout;
    m_problemIcon = new QLabel(m_problem);
    m_problemTitle = plainLabel(QString(), m_problem);
    problemRow->addWidget(m_problemIcon);
    problemRow->addWidget(m_problemTitle);
    problemRow->addStretch(1);
    problem->addLayout(problemRow);
    m_problemText = selectableText(m_problem);
    makeSecondaryCaption(m_problemText);
    problem->addWidget(m_problemText);
    column->addWidget(m_problem);

    m_waiting = new QWidget(content);
    auto* waiting = new QHBoxLayout(m_waiting);
    waiting->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(m_waiting);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(60);
    auto* generating = plainLabel(QStringLiteral("回答を生成中…"), m_waiting);
    colorText(generating, statusColor(StatusTint::secondary, palette()));
    waiting->addWidget(spinner);
    waiting->addWidget(generating);
    waiting->addStretch(1);
    column->addWidget(m_waiting);

    m_answer = selectableText(content);
    column->addWidget(m_answer);
    // Takes the spare height, so a short answer stays at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));

    // The buttons.
    auto* buttons = new QHBoxLayout;
    m_cancel = button(QStringLiteral("キャンセル"), this);
    m_askAgain = button(QStringLiteral("もう一度聞く"), this);
    m_askAgain->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    m_close = button(QStringLiteral("閉じる"), this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_askAgain);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // These two go straight to the model, which emits changed() and so brings refresh() to run;
    // the close button goes through reject() and thus done().
    connect(m_cancel, &QPushButton::clicked, &m_model, &AskAIModel::cancel);
    connect(m_askAgain, &QPushButton::clicked, &m_model, &AskAIModel::askAgain);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

void AskAISheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Asked when first shown; showing it again while an answer is being
    // generated starts no second one.
    if (!m_asked && !m_model.isStreaming()) {
        // Set before the call, because ask() emits changed() before it returns. It is never reset,
        // so a sheet asks by itself once, even when the model turns out to be unavailable.
        m_asked = true;
        m_model.ask();
    }
}

void AskAISheet::done(int result) {
    // accept(), reject(), Escape and the window's close button all end up here. cancel() does
    // nothing unless an answer is streaming, so a finished or failed state stays as it is.
    m_model.cancel();
    QDialog::done(result);
}

void AskAISheet::refresh() {
    using Phase = AskAIModel::Phase;
    // Idle with no text counts as waiting, so the indicator already shows before the first ask.
    // Streaming without text shows the indicator and the cancel button; the first text swaps the
    // indicator for the answer. Done hides both, and offers to ask again only if there is an
    // answer. Unavailable and failed show just the problem block, even if part of an answer has
    // arrived.
    const Phase phase = m_model.phase();
    const bool problem = phase == Phase::unavailable || phase == Phase::failed;
    m_problem->setVisible(problem);
    if (problem) {
        const bool unavailable = phase == Phase::unavailable;
        const QColor tint = statusColor(unavailable ? StatusTint::orange : StatusTint::red, palette());
        m_problemIcon->setPixmap(tintedSymbol(QStringLiteral("exclamationmark.triangle"), tint, 16));
        m_problemTitle->setText(unavailable ? QStringLiteral("Apple Intelligence が利用できません")
                                            : QStringLiteral("回答取得に失敗"));
        colorText(m_problemTitle, tint);
        m_problemText->setText(m_model.phaseText());
    }
    const bool answerShown = !problem && (phase == Phase::done || !m_model.streamedAnswer().isEmpty());
    m_answer->setVisible(answerShown);
    // Cleared while hidden, so no old answer remains in the label when the next one starts.
    m_answer->setText(answerShown ? m_model.streamedAnswer() : QString());
    m_waiting->setVisible(!problem && phase != Phase::done && m_model.streamedAnswer().isEmpty());
    m_cancel->setVisible(phase == Phase::streaming);
    m_askAgain->setVisible(phase == Phase::done && !m_model.streamedAnswer().isEmpty());
}

QDialog* presentAskAI(QWidget* parent, const AIAskTarget& target, std::shared_ptr<LanguageModelProvider> provider) {
    QDialog* sheet = nullptr;
    if (isLanguageModelSheetAvailable()) {
        // An empty provider is replaced here, so callers can leave it out; one that is given moves
        // into the sheet's model.
        sheet = new AskAISheet(parent, target.url, provider ? std::move(provider) : makeSystemLanguageModelProvider());
    } else {
        sheet = new QDialog(parent);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(plainLabel(QStringLiteral("Apple Intelligence は macOS 26 以降で利用可能です"), sheet));
        sheet->setWindowModality(Qt::WindowModal);
    }
    // The dialog deletes itself on closing, so the returned pointer must not be used after that; a
    // caller that keeps it needs a guard such as QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not wait for the dialog to close, unlike exec(). Showing it triggers
    // showEvent(), which starts the ask.
    sheet->open();
    return sheet;
}

}  // namespace tolvane::views
