/*
 * Builds the form's controls once, in the constructor, and ties them to a SearchForm held by
 * reference, which must outlive the view. Each control starts from the form's value, and its
 * handler writes a change straight back, so the form is current without a separate commit step. In
 * the other direction only the folder and the age number are shown again later, through
 * refreshRoot and showDateValue; showDateControls makes the age controls follow the chosen mode.
 */
#include "views/tools/SearchFormView.h"

#include "support/Utf8Text.h"
#include "views/shared/StatusColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::views {

namespace {

// A one-line path, shortened in the middle to the width it gets.
class MiddleElidedLabel final : public QLabel {
public:
    // Plain text keeps a folder name such as "<b>" from being read as markup. The Ignored policy
    // takes the text's length out of the layout: a long path cannot widen the window, and the
    // label can shrink down to its minimum of 120.
    explicit MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(120);
    }
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(QString());
        refit();
    }

protected:
    // The elided text fits one width only, so every resize shortens the full text anew.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(width(), 40))); }
    // The whole path. The label's own text() is the shortened copy; eliding from that would never
    // bring back the lost middle when the label grows.
    QString m_full;
};

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Items are added in the order of `cases`, so a combo box index is also an index into that array.
// The handlers in the constructor rely on this to turn an index back into a value. `current` must
// be one of the cases.
template <typename Enum, std::size_t N>
QComboBox* picker(const Enum (&cases)[N], Enum current, int width, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (const Enum value : cases) {
        box->addItem(SearchForm::label(value));
    }
    box->setCurrentIndex(static_cast<int>(std::find(std::begin(cases), std::end(cases), current) - std::begin(cases)));
    box->setFixedWidth(width);
    return box;
}

QLineEdit* sizeField(const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setFixedWidth(60);
    field->setAlignment(Qt::AlignRight);
    return field;
}

}  // namespace

// Checkboxes, pickers and size fields get their first values before their signals are connected,
// so filling them writes nothing back to the form. The widgets have this view or a child of it as
// parent, and Qt deletes them with it.
SearchFormView::SearchFormView(SearchForm& form, QWidget* parent) : QWidget(parent), m_form(form) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    // Puts the label in column 0 and returns the empty line of column 1 for the caller to fill;
    // that column takes the spare width.
    const auto addRow = [&](int row, const QString& label) {
        grid->addWidget(rowLabel(label, this), row, 0);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        grid->addLayout(line, row, 1);
        return line;
    };

    // 1: the folder.
    auto* folderRow = addRow(0, QStringLiteral("検索フォルダ:"));
    auto* root = new MiddleElidedLabel(this);
    QPalette palette = root->palette();
    palette.setColor(QPalette::WindowText, statusColor(StatusTint::secondary, palette));
    root->setPalette(palette);
    // Held as a plain QLabel, but refreshRoot casts it back, so it must stay a MiddleElidedLabel.
    m_root = root;
    m_choose = new QPushButton(QStringLiteral("選択…"), this);
    m_recursive = new QCheckBox(QStringLiteral("サブフォルダを含む"), this);
    m_recursive->setChecked(m_form.recursive);
    // The stretch gives the path what the button and checkbox leave over; its own size hint is
    // ignored.
    folderRow->addWidget(m_root, 1);
    folderRow->addWidget(m_choose);
    folderRow->addWidget(m_recursive);
    connect(m_choose, &QPushButton::clicked, this, &SearchFormView::chooseRequested);
    connect(m_recursive, &QCheckBox::toggled, this, [this](bool on) { m_form.recursive = on; });

    // 2: the age.
    auto* dateRow = addRow(1, QStringLiteral("最終更新日:"));
    m_dateMode = picker(SearchForm::allDateModes, m_form.dateMode, 130, this);
    m_dateValue = new QLineEdit(this);
    m_dateValue->setFixedWidth(50);
    m_dateValue->setAlignment(Qt::AlignRight);
    m_stepper = new QWidget(this);
    auto* arrows = new QVBoxLayout(m_stepper);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (const auto& [arrow, delta] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
        auto* button = new QToolButton(m_stepper);
        button->setArrowType(arrow);
        button->setFixedSize(18, 12);
        // While the button is held down, clicked() repeats, and each repeat is one step.
        button->setAutoRepeat(true);
        arrows->addWidget(button);
        // The step is copied into the handler, since `delta` refers to a list that is gone after
        // the loop.
        connect(button, &QToolButton::clicked, this, [this, d = delta] { step(d); });
    }
    m_dateUnit = picker(SearchForm::allDateUnits, m_form.dateUnit, 80, this);
    dateRow->addWidget(m_dateMode);
    dateRow->addWidget(m_dateValue);
    dateRow->addWidget(m_stepper);
    dateRow->addWidget(m_dateUnit);
    dateRow->addStretch(1);
    connect(m_dateMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports -1 when nothing is selected; the clamp turns that into the first
        // case. The upper bound must follow the array's size.
        m_form.dateMode = SearchForm::allDateModes[std::clamp(index, 0, 1)];
        showDateControls();
    });
    connect(m_dateUnit, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_form.dateUnit = SearchForm::allDateUnits[std::clamp(index, 0, 1)]; });
    // Any integer the locale writes: 0 and negatives keep their meaning;
    // text that is no integer leaves the number as it was.
    connect(m_dateValue, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        // Read with the same locale showDateValue writes with, so grouped digits it shows can be
        // read back. After "12", typing "12a" sets `ok` to false and the form keeps 12.
        const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
        if (ok) {
            m_form.dateValue = value;
        }
    });
    // Leaving the field or pressing Return replaces unreadable text with the number the form kept.
    connect(m_dateValue, &QLineEdit::editingFinished, this, &SearchFormView::showDateValue);
    // setText() doesn't emit textEdited, so showing the number never feeds back into the form.
    showDateValue();
    showDateControls();

    // 3: the sizes.
    auto* sizeRow = addRow(2, QStringLiteral("ファイルサイズ:"));
    m_minSize = sizeField(m_form.minSizeMB, this);
    m_maxSize = sizeField(m_form.maxSizeMB, this);
    m_maxSize->setPlaceholderText(QStringLiteral("無制限"));
    auto* between = new QLabel(QStringLiteral("〜"), this);
    between->setContentsMargins(4, 0, 4, 0);
    sizeRow->addWidget(new QLabel(QStringLiteral("最小"), this));
    sizeRow->addWidget(m_minSize);
    sizeRow->addWidget(new QLabel(QStringLiteral("MB"), this));
    sizeRow->addWidget(between);
    sizeRow->addWidget(new QLabel(QStringLiteral("最大"), this));
    sizeRow->addWidget(m_maxSize);
    sizeRow->addWidget(new QLabel(QStringLiteral("MB"), this));
    sizeRow->addStretch(1);
    // The raw text is stored, even when it is no number; it is parsed only when the criteria are
    // made, where unreadable text means no limit. textChanged also covers text set by code.
    connect(m_minSize, &QLineEdit::textChanged, this, [this](const QString& text) { m_form.minSizeMB = text; });
    connect(m_maxSize, &QLineEdit::textChanged, this, [this](const QString& text) { m_form.maxSizeMB = text; });

    // 4: the extensions.
    auto* extensionRow = addRow(3, QStringLiteral("拡張子:"));
    m_extPreset = picker(SearchForm::allExtPresets, m_form.extPreset, 220, this);
    extensionRow->addWidget(m_extPreset);
    extensionRow->addStretch(1);
    connect(m_extPreset, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_form.extPreset = SearchForm::allExtPresets[std::clamp(index, 0, 3)]; });

    // 5: the exclusions.
    auto* toggleRow = addRow(4, QString());
    toggleRow->setSpacing(16);
    m_excludeCompressed = new QCheckBox(QStringLiteral("既圧縮を除外"), this);
    m_excludeHidden = new QCheckBox(QStringLiteral("隠しファイルを除外"), this);
    m_excludeCompressed->setChecked(m_form.excludeAlreadyCompressed);
    m_excludeHidden->setChecked(m_form.excludeHidden);
    toggleRow->addWidget(m_excludeCompressed);
    toggleRow->addWidget(m_excludeHidden);
    toggleRow->addStretch(1);
    connect(m_excludeCompressed, &QCheckBox::toggled, this, [this](bool on) { m_form.excludeAlreadyCompressed = on; });
    connect(m_excludeHidden, &QCheckBox::toggled, this, [this](bool on) { m_form.excludeHidden = on; });

    // Needs m_root, so it follows the rows. The edited() it emits here comes before the creator of
    // the view can connect to it.
    refreshRoot();
}

void SearchFormView::refreshRoot() {
    static_cast<MiddleElidedLabel*>(m_root)->setFullText(QString::fromStdString(support::pathText(m_form.rootURL)));
    emit edited();
}

// The inner clamp keeps a huge typed number from overflowing when the step is added. Its bounds
// lie one outside the range so that a step from beyond lands on the edge: 500 down is 101 - 1 =
// 100, not 99, and -7 up is 0 + 1 = 1. The outer clamp then holds 100 at the top and 1 at the
// bottom.
void SearchFormView::step(int delta) {
    // The stepper's range is 1 to 100, whatever was typed beside it.
    m_form.dateValue = std::clamp(std::clamp(m_form.dateValue, 0LL, 101LL) + delta, 1LL, 100LL);
    showDateValue();
}

void SearchFormView::showDateValue() {
    m_dateValue->setText(QLocale().toString(m_form.dateValue));
}

// Must run after each change of dateMode. The controls are only hidden: number and unit stay in
// the form and reappear when the mode is chosen again.
void SearchFormView::showDateControls() {
    const bool olderThan = m_form.dateMode == SearchForm::DateMode::olderThan;
    m_dateValue->setVisible(olderThan);
    m_stepper->setVisible(olderThan);
    m_dateUnit->setVisible(olderThan);
}

}  // namespace tolvane::views
