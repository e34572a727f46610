// The About sheet's paragraph renderer.

#include "views/info/InlineMarkup.h"

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

// One row of the table: the typed text and the markup expected for it. The html leaves out the
// outer span, which the test adds through inSpan.
struct MarkupCase {
    const char* name;
    QString text;
    QString html;  // inside the pre-wrap span
};

QString inSpan(const QString& html) {
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + html + QStringLiteral("</span>");
}

// Each row isolates one rule. For example, "`**x**`" keeps its asterisks because code content is
// not searched for bold, and "a ** b ` c" stays as typed because neither mark has a partner.
TEST(InlineMarkupTest, RendersTheTwoMarksAndKeepsEverythingElseAsTyped) {
    const MarkupCase cases[] = {
        {"bold", QStringLiteral("Mac の **SSD 容量を空けられます**。"),
         QStringLiteral("Mac の <b>SSD 容量を空けられます</b>。")},
        {"code", QStringLiteral("`--help` で確認"), QStringLiteral("<code>--help</code> で確認")},
        {"escaping", QStringLiteral("a < b & c > \"d\""), QStringLiteral("a &lt; b &amp; c &gt; &quot;d&quot;")},
        {"escaped inside marks", QStringLiteral("**<x>** `a&b`"),
         QStringLiteral("<b>&lt;x&gt;</b> <code>a&amp;b</code>")},
        {"blank line kept", QStringLiteral("例:\n\n・一つ\n・二つ"), QStringLiteral("例:<br><br>・一つ<br>・二つ")},
        {"Markdown syntax is text", QStringLiteral("# 見出し\n1. 一\n* 星"),
         QStringLiteral("# 見出し<br>1. 一<br>* 星")},
        {"unpaired marks shown", QStringLiteral("a ** b ` c"), QStringLiteral("a ** b ` c")},
        {"asterisks inside code", QStringLiteral("`**x**`"), QStringLiteral("<code>**x**</code>")},
        {"percent kept", QStringLiteral("60〜90%"), QStringLiteral("60〜90%")},
    };
    for (const MarkupCase& c : cases) {
        // The row's name is printed on failure, since all rows share this line.
        EXPECT_EQ(renderInlineMarkup(c.text), inSpan(c.html)) << c.name;
    }
}

TEST(InlineMarkupTest, ProductNameIsInsertedBeforeRendering) {
    // Both placeholders are replaced, while the bare percent sign after 90 stays.
    const QString text = withProductName(QStringLiteral("`open -a %1 --args` と %1 は 90%"));
    EXPECT_EQ(text, QStringLiteral("`open -a Brisma --args` と Brisma は 90%"));
    // The order matters: "**%1**" first becomes "**<B&>**", and rendering then escapes the name
    // inside the bold tags. Inserting it afterwards would put raw markup into the result.
    const QString html = renderInlineMarkup(withProductName(QStringLiteral("**%1**"), QStringLiteral("<B&>")));
    EXPECT_EQ(html, inSpan(QStringLiteral("<b>&lt;B&amp;&gt;</b>")));
    EXPECT_FALSE(renderInlineMarkup(text).contains(QLatin1Char('`')));
    EXPECT_FALSE(renderInlineMarkup(text).contains(QStringLiteral("%1")));
}

}  // namespace
}  // namespace tolvane::views
