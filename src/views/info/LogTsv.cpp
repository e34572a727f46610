#include "views/info/LogTsv.h"

#include "support/Format.h"
#include "views/info/HistoryTotals.h"

namespace tolvane::views {

namespace {

QString field(const std::string& text) {
    QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : value) {
        if (c == u'\t' || c == u'\n' || c == u'\r') {
            c = u' ';
        }
    }
    return value;
}

}  // namespace

QString historyTsvHeader() {
    return QStringLiteral("実行日時\t操作\t対象\t圧縮前\t圧縮後\t削減\tアルゴリズム\t所要(ms)\t結果\t詳細");
}

QString historyTsvLine(const LogRow& row) {
    const QChar tab = u'\t';
    QString line;
    line.reserve(160);
    line += field(support::formatDateTime(row.executedAt)) + tab;
    line += (row.operation == "compress" ? QStringLiteral("圧縮") : QStringLiteral("解除")) + tab;
    line += field(row.targetPath) + tab;
    line += field(support::formatBytes(row.sizeBefore)) + tab;
    line += field(support::formatBytes(row.sizeAfter)) + tab;
    line += (row.success ? field(support::formatBytes(reduction(row))) : QStringLiteral("—")) + tab;
    line += field(row.algorithm) + tab;
    line += QString::number(row.durationMs) + tab;
    line += (row.success ? QStringLiteral("成功") : QStringLiteral("失敗")) + tab;
    if (!row.success && row.errorMessage) {
        line += field(*row.errorMessage);
    }
    return line;
}

QString historyTsv(const std::vector<const LogRow*>& rows) {
    QString text = historyTsvHeader();
    text.reserve(static_cast<qsizetype>(rows.size()) * 160 + 80);
    for (const LogRow* row : rows) {
        text += u'\n';
        text += historyTsvLine(*row);
    }
    return text;
}

}  // namespace tolvane::views
