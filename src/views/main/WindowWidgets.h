#pragma once
// Small pieces the main window's bars and sheets share: plain-text labels,
// a label that elides its text in the middle, fonts and tints.

#include "views/shared/StatusColors.h"

#include <QLabel>

namespace tolvane::views {

// A label that shows its text on one line, elided in the middle when the
// room is short; the full text stays available as its tooltip. Plain text.
class MiddleElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr, int lines = 1);
    void setFullText(const QString& text);
    [[nodiscard]] const QString& fullText() const { return m_full; }
    [[nodiscard]] QSize minimumSizeHint() const override;
    // Room for the whole text on its lines, up to a sensible width.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();
    QString m_full;
    int m_lines = 1;
};

[[nodiscard]] QLabel* textLabel(const QString& text, QWidget* parent);
// The widget's font scaled by `factor`, optionally bold.
[[nodiscard]] QFont scaledFont(const QFont& font, double factor, bool bold = false);

}  // namespace tolvane::views
