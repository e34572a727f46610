/*
 * Shows a read-only text that a worker thread fetches while the dialog can already be used. The
 * constructor builds the widgets around a placeholder and then starts the loader, which looks up
 * and decodes the notices and posts the finished string to the GUI thread. Only the posted
 * function touches the text view.
 */
#include "views/info/NoticesSheet.h"

#include "views/shared/SymbolIcons.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::views {

NoticesSheet::NoticesSheet(NoticesEnvironment environment, QWidget* parent)
    : QDialog(parent), m_environment(std::move(environment)) {
    // Being a child of the dialog, it is deleted by the base class destructor, after m_loader has
    // been destroyed; a call still queued for it is discarded then.
    m_receiver = new QObject(this);
    setWindowTitle(QStringLiteral("ライセンス情報 / NOTICES"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(600, 480);
    resize(720, 600);

    m_text = new QPlainTextEdit;
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->document()->setDocumentMargin(20);
    m_text->setPlainText(QStringLiteral("読み込み中…"));

    auto* buttons = new QDialogButtonBox;
    m_copy = buttons->addButton(QStringLiteral("コピー"), QDialogButtonBox::ActionRole);
    m_copy->setIcon(symbolIcon(QStringLiteral("doc.on.doc")));
    m_copy->setToolTip(QStringLiteral("全文をクリップボードにコピー"));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would press one of
    // them.
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, &NoticesSheet::copyAll);
    QPushButton* close = buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addWidget(buttons);

    // Started last, when the widgets that the posted function uses exist. The lookup is copied, so
    // the thread never reads m_environment; an unset lookup counts as missing notices.
    m_loader = std::jthread([lookup = m_environment.lookup, receiver = m_receiver, this] {
        QString text = noticesText(lookup ? lookup() : std::nullopt);
        QMetaObject::invokeMethod(
            receiver,
            [this, text = std::move(text)] {
                m_text->setPlainText(text);
                emit loaded();
            },
            Qt::QueuedConnection);
    });
}

// The loader is joined before the receiver goes, so its result is dropped.
NoticesSheet::~NoticesSheet() = default;

QString NoticesSheet::content() const {
    return m_text->toPlainText();
}

void NoticesSheet::copyAll() {
    if (m_environment.copyToClipboard) {
        m_environment.copyToClipboard(content());
    } else {
        QGuiApplication::clipboard()->setText(content());
    }
}

}  // namespace tolvane::views
