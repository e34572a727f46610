#pragma once
// One line of plain text cut with "…" where it does not fit: at the head
// for paths, whose end says the most.

#include <QWidget>

namespace tolvane::views {

class WizardElidedLabel final : public QWidget {
    Q_OBJECT

public:
    WizardElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Qt::TextElideMode m_mode;
};

}  // namespace tolvane::views
