#include "views/info/LogScreen.h"

#include "support/Format.h"

#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::views {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Tool tips guess between plain and rich text; an escaped text inside an
// explicit rich-text paragraph always shows exactly the given characters.
QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QWidget* placeholder(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    auto* title = new QLabel(QStringLiteral("履歴がまだありません"), box);
    auto* description = new QLabel(QStringLiteral("圧縮 / 解除を実行するとここに記録されます"), box);
    for (QLabel* label : {title, description}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
    }
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch();
    return box;
}

}  // namespace

LogScreen::LogScreen(QWidget* parent) : QWidget(parent) {
    setMinimumSize(720, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(placeholder(m_stack));
    m_table = new QTreeWidget(m_stack);
    m_table->setRootIsDecorated(false);
    m_table->setHeaderLabels({QStringLiteral("実行日時"), QStringLiteral("操作"), QStringLiteral("対象"),
                              QStringLiteral("圧縮前"), QStringLiteral("圧縮後"), QStringLiteral("削減"),
                              QStringLiteral("アルゴリズム"), QStringLiteral("所要"), QStringLiteral("結果"),
                              QStringLiteral("詳細")});
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack);
}

void LogScreen::setEntries(std::vector<LogRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LogRow& a, const LogRow& b) { return a.executedAt > b.executedAt; });
    m_table->clear();
    // QTreeWidgetItem texts are plain: paths and error texts are never read as markup.
    for (const LogRow& row : rows) {
        const bool compressed = row.operation == "compress";
        QString reduction = QStringLiteral("—");
        if (row.sizeBefore > 0 && row.success) {
            reduction =
                QString::fromStdString(support::formatBytes(std::max<std::int64_t>(0, row.sizeBefore - row.sizeAfter)));
        }
        const QString failure = row.errorMessage ? fromUtf8(*row.errorMessage) : QStringLiteral("失敗");
        auto* item = new QTreeWidgetItem(QStringList{
            QString::fromStdString(support::formatDateTime(row.executedAt)),
            compressed ? QStringLiteral("圧縮") : QStringLiteral("解除"),
            fromUtf8(row.targetPath),
            QString::fromStdString(support::formatBytes(row.sizeBefore)),
            QString::fromStdString(support::formatBytes(row.sizeAfter)),
            reduction,
            fromUtf8(row.algorithm),
            QString::number(row.durationMs) + QStringLiteral(" ms"),
            row.success ? QStringLiteral("成功") : failure,
            row.success ? QString() : failure,
        });
        item->setToolTip(2, plainToolTip(fromUtf8(row.targetPath)));
        m_table->addTopLevelItem(item);
    }
    m_stack->setCurrentIndex(rows.empty() ? 0 : 1);
}

}  // namespace tolvane::views
