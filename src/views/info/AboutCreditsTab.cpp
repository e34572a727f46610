/*
 * Builds the whole credits page in the constructor: a list of section widgets is filled from top
 * to bottom and handed to tabFrame at the end. The tab opens nothing itself. An activated link
 * goes to the callback it was given, and the button is passed on as the noticesRequested signal,
 * so the owner decides what happens in both cases.
 */
#include "views/info/AboutCreditsTab.h"

#include "gate/MakerSite.h"
#include "views/info/AboutBlocks.h"
#include "views/info/InlineMarkup.h"
#include "views/shared/SymbolIcons.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// A one-line label that shortens its text in the middle when narrow; the
// selection and copy still give the whole text.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QString text) : m_full(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setMinimumWidth(40);
        // With the width hint ignored, a long text cannot force the page wider; the label takes
        // the width it is given, down to the minimum of 40.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Shows the whole text even while the label is shortened.
        setToolTip(m_full);
        QLabel::setText(m_full);
    }
    [[nodiscard]] const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Shortens from the full text and not from what is shown, so widening the label brings the
        // hidden middle back. The new text does not ask for another width, because the size policy
        // ignores the hint.
        QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }
    void keyPressEvent(QKeyEvent* event) override {
        // The base class would copy the selected part of the shortened text, with its ellipsis.
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(m_full);
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    QString m_full;
};

}  // namespace

AboutCreditsTab::AboutCreditsTab(std::function<void(const QUrl&)> openLink, QWidget* parent)
    : QWidget(parent), m_openLink(std::move(openLink)) {
    // Used twice, for the web site link and for the support link at the end.
    const QUrl productPage(QString::fromStdString(gate::productPageURL()));
    const MakerCredit maker = makerCredit();

    QList<QWidget*> blocks;
    blocks.append(sectionHeader(QStringLiteral("開発"), QStringLiteral("person.fill")));
    // Grouped in one widget so that the maker's lines sit 6 apart; as separate blocks they would
    // get the 18 of tabFrame.
    auto* makerBlock = new QWidget;
    auto* makerColumn = new QVBoxLayout(makerBlock);
    makerColumn->setContentsMargins(0, 0, 0, 0);
    makerColumn->setSpacing(6);
    QLabel* makerName = plainLabel(maker.name);
    QFont makerFont = makerName->font();
    makerFont.setPointSizeF(makerFont.pointSizeF() * 1.25);
    makerFont.setWeight(QFont::DemiBold);
    makerName->setFont(makerFont);
    makerColumn->addWidget(makerName);
    makerColumn->addWidget(linkLabel(QStringLiteral("Web サイト"), productPage, QStringLiteral("globe")));
    makerColumn->addWidget(plainLabel(maker.rights, ParagraphTone::secondarySmall));
    blocks.append(makerBlock);
    blocks.append(horizontalDivider());

    blocks.append(sectionHeader(QStringLiteral("参考にしたソフトウェア"), QStringLiteral("books.vertical.fill")));
    // The %1 is left in the text on purpose: paragraphLabel puts the product name there.
    blocks.append(paragraphLabel(QStringLiteral("macOS の decmpfs を扱う公開ソフトウェア。%1 の実装はこれらと独立に"
                                                "書かれていますが、同分野の先行プロジェクトとして敬意を表して"
                                                "リンクします。"),
                                 ParagraphTone::secondary));
    for (const CreditedProject& project : creditedProjects()) {
        blocks.append(creditRow(project));
    }
    blocks.append(horizontalDivider());

    blocks.append(sectionHeader(QStringLiteral("利用ライブラリ"), QStringLiteral("shippingbox.fill")));
    // The library names become part of the markup string and are rendered with it, so they must
    // not hold markup of their own.
    blocks.append(paragraphLabel(QStringLiteral("%1 は次のライブラリを利用しています: ") +
                                     linkedLibraries().join(QStringLiteral(" / ")) +
                                     QStringLiteral("。それぞれのライセンスと帰属は NOTICES.txt に記載しています。"),
                                 ParagraphTone::secondary));
    m_notices = new QPushButton(symbolIcon(QStringLiteral("doc.text")), QStringLiteral("ライセンス情報を表示…"));
    m_notices->setToolTip(QStringLiteral("参照したソフトウェアのライセンスと帰属を記載した NOTICES.txt を表示します"));
    // Signal to signal: the tab only reports the click.
    connect(m_notices, &QPushButton::clicked, this, &AboutCreditsTab::noticesRequested);
    auto* buttonRow = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addWidget(m_notices);
    // Keeps the button at its natural width on the leading side.
    buttonLayout->addStretch(1);
    blocks.append(buttonRow);
    blocks.append(horizontalDivider());

    blocks.append(sectionHeader(QStringLiteral("フィードバック"), QStringLiteral("envelope.fill")));
    blocks.append(paragraphLabel(QStringLiteral("バグ報告 / 機能要望はお気軽にどうぞ。セキュリティに関する報告は"
                                                "非公開チャネルでお願いします。"),
                                 ParagraphTone::secondary));
    blocks.append(linkLabel(QStringLiteral("サポート"), productPage, QStringLiteral("questionmark.circle")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The blocks get their parent here, so the list must be complete by now.
    layout->addWidget(tabFrame(blocks));
}

QWidget* AboutCreditsTab::linkLabel(const QString& text, const QUrl& url, const QString& symbol) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QIcon icon = symbolIcon(symbol);
    // A symbol without an icon, such as the empty one that creditRow passes, leaves the link alone
    // in the row.
    if (!icon.isNull()) {
        auto* image = new QLabel;
        image->setPixmap(icon.pixmap(16, 16));
        layout->addWidget(image);
    }
    // The address is percent-encoded and then HTML-escaped, so a quote or an ampersand cannot
    // break out of the attribute: "?a=1&b=2" is written as "?a=1&amp;b=2". Both values go through
    // a single arg() call, which does not look for place markers in inserted text; with two
    // chained calls, a "%20" in the address could be taken for one.
    auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setObjectName(QStringLiteral("link"));
    // The label is not set to open links itself, so activation arrives here. `this` as context
    // ends the connection with the tab, whose m_openLink the lambda reads. An empty callback makes
    // the click do nothing.
    connect(label, &QLabel::linkActivated, this, [this](const QString& link) {
        if (m_openLink) {
            m_openLink(QUrl(link, QUrl::StrictMode));
        }
    });
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

QWidget* AboutCreditsTab::creditRow(const CreditedProject& project) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(4, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    // A project without an address shows its name as plain text and gets no address line below.
    if (project.url) {
        head->addWidget(linkLabel(project.name, *project.url, {}));
    } else {
        head->addWidget(plainLabel(project.name));
    }
    QLabel* badge = plainLabel(project.license);
    // plainLabel turns wrapping on; the badge has to stay on one line.
    badge->setWordWrap(false);
    badge->setObjectName(QStringLiteral("licenseBadge"));
    // The alpha of 46 out of 255 is about 18 percent, so the grey tints light and dark backgrounds
    // alike. The selector matches the object name set above.
    badge->setStyleSheet(
        QStringLiteral("QLabel#licenseBadge { background: rgba(128,128,128,46); border-radius: 8px; "
                       "padding: 2px 6px; }"));
    head->addWidget(badge);
    head->addStretch(1);
    // The column belongs to `block`, so adding the row here also makes `block` the parent of the
    // widgets in it.
    column->addLayout(head);
    column->addWidget(plainLabel(project.description, ParagraphTone::secondary));
    if (project.url) {
        // toString() gives the readable form for display; the link above carries the fully encoded
        // one.
        auto* urlLine = new ElidedLabel(project.url->toString());
        urlLine->setObjectName(QStringLiteral("urlLine"));
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        urlLine->setFont(font);
        column->addWidget(urlLine);
    }
    return block;
}

}  // namespace tolvane::views
