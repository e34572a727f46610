#pragma once
// The About sheet's paragraphs: plain text with two inline marks, a phrase
// between double asterisks shown bold and a phrase between backticks shown
// as code. Everything else is shown exactly as typed: every line break is
// kept (blank lines too), and "*", "#", "1." or "<" at a line's start stay
// text. Qt's own Markdown reader would join lines and read lists and
// headings, so the sheet uses this one instead.

#include <QString>

namespace tolvane::views {

// The product name as the sheet's texts show it.
[[nodiscard]] QString productName();

// `text` with every "%1" replaced by `name` (no other "%" sequence is
// touched, so "60〜90%" stays as it is).
[[nodiscard]] QString withProductName(const QString& text, const QString& name = productName());

// Qt rich text for a label: HTML-escaped text, <b> and <code> for the two
// marks, <br> for each line break. A mark without its closing partner is
// shown as typed; inside a code span asterisks are text.
[[nodiscard]] QString renderInlineMarkup(const QString& text);

}  // namespace tolvane::views
