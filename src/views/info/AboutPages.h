#pragma once
// The static pages of the About sheet as data: the overview, the explainer
// of transparent compression and the usage guide. Paragraph texts carry the
// two inline marks of InlineMarkup and "%1" where the product name goes.

#include <QList>
#include <QString>

namespace tolvane::views {

struct AboutBlock {
    enum class Kind { section, subsection, paragraph, note, smallNote, divider };
    Kind kind = Kind::paragraph;
    QString text;    // title of a header, markup of a paragraph or note
    QString symbol;  // SF Symbol name of a header
};

struct GuideStep {
    int number = 0;
    QString symbol;
    QString title;
    QString text;  // markup
};

[[nodiscard]] QList<AboutBlock> overviewBlocks();
[[nodiscard]] QList<AboutBlock> explainerBlocks();
[[nodiscard]] QString guideIntroduction();
[[nodiscard]] QList<GuideStep> guideSteps();

}  // namespace tolvane::views
