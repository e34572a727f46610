#include "views/info/SettingsForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::views::settingsform {

namespace {

// Layouts ask a wrapped label for its height at the same width many times
// per pass, and QLabel lays the whole paragraph out again for each answer;
// the captions' text and font never change after the tab is built, so the
// answer for the last width is kept.
class CaptionLabel final : public QLabel {
public:
    CaptionLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

    int heightForWidth(int width) const override {
        if (width != m_width) {
            m_height = QLabel::heightForWidth(width);
            m_width = width;
        }
        return m_height;
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            m_width = -1;
        }
        QLabel::changeEvent(event);
    }

private:
    mutable int m_width = -1;
    mutable int m_height = 0;
};

}  // namespace

QGroupBox* addSection(QVBoxLayout* form, const QString& title) {
    auto* section = new QGroupBox(title, form->parentWidget());
    new QVBoxLayout(section);
    form->addWidget(section);
    return section;
}

QVBoxLayout* sectionLayout(QGroupBox* section) {
    return static_cast<QVBoxLayout*>(section->layout());
}

void useCaptionFont(QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget->setFont(font);
}

QLabel* captionLabel(const QString& text, StatusTint tint, QWidget* parent) {
    auto* label = new CaptionLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    useCaptionFont(label);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, statusColor(tint, palette));
    label->setPalette(palette);
    return label;
}

QLabel* addValueRow(QVBoxLayout* layout, const QString& label, const QString& value, const QString& valueName) {
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(label);
    title->setTextFormat(Qt::PlainText);
    auto* valueLabel = new QLabel(value);
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setObjectName(valueName);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(valueLabel);
    layout->addLayout(row);
    return valueLabel;
}

}  // namespace tolvane::views::settingsform
