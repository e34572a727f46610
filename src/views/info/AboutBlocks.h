#pragma once
// The building blocks every About tab uses: the two header styles, the
// paragraph label and the shared scrolling tab frame.

#include "views/info/AboutPages.h"

#include <QList>
#include <QString>

class QLabel;
class QScrollArea;
class QWidget;

namespace tolvane::views {

// Accent bar 4 × 24 with radius 2, the symbol's icon when one is known, the
// title large and bold.
[[nodiscard]] QWidget* sectionHeader(const QString& title, const QString& symbol);
// The symbol's icon and the title in a semibold headline size.
[[nodiscard]] QWidget* subsectionHeader(const QString& title, const QString& symbol);

enum class ParagraphTone { primary, secondary, secondarySmall };

// A wrapping label with the rendered markup (product name inserted first);
// it grows with its text and is never cut off.
[[nodiscard]] QLabel* paragraphLabel(const QString& markup, ParagraphTone tone = ParagraphTone::primary);

// A wrapping label that shows `text` exactly as given.
[[nodiscard]] QLabel* plainLabel(const QString& text, ParagraphTone tone = ParagraphTone::primary);

[[nodiscard]] QWidget* horizontalDivider();

// The widget of one page block.
[[nodiscard]] QWidget* blockWidget(const AboutBlock& block);

// A vertical scroll area with a leading column of `blocks`, 18 between
// blocks and 24 of padding.
[[nodiscard]] QScrollArea* tabFrame(const QList<QWidget*>& blocks);

}  // namespace tolvane::views
